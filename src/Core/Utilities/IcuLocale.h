#pragma once

#include <QByteArray>
#include <QLocale>

// The ICU locale id of a Qt locale, for the texts formatted with ICU's CLDR data
// (DateText, NumberText). Qt's "C" locale writes the US English way; ICU's root
// locale would not.
QByteArray icuLocaleID(const QLocale& locale);
