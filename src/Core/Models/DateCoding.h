#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The one conversion between a point in time and the text stored in every date
// column: "2026-12-15T11:36:04.123", always UTC, fixed width and without a zone
// letter, so stored dates compare and sort correctly as text.
namespace DateCoding {

// Only meaningful for a storable date (see below): an invalid date has no text.
QString string(const QDateTime& date);

// Whether the date has a stored text that reads back as the same time: a valid
// date in the years 1 to 9999 (UTC), the only ones the fixed-width form holds.
bool isStorable(const QDateTime& date);

// Parses the form `string` writes (also accepts 0-9 fractional digits and a
// trailing "Z"); anything else gives no time. Always read as UTC, whatever the
// machine's time zone.
std::optional<QDateTime> date(QStringView text);

} // namespace DateCoding
