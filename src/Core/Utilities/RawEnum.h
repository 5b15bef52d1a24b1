#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <utility>

// Enumerations that are stored or sent under a text ("raw value") specialise
// RawEnumTraits with their cases in declaration order:
//
//   template <> struct RawEnumTraits<MeetingLanguage> {
//       static constexpr std::array cases{ std::pair{MeetingLanguage::english, "en"}, ... };
//   };
//
// toRaw/fromRaw then convert both ways; fromRaw matches exactly (case-sensitive).
template <typename E>
struct RawEnumTraits;

template <typename E>
QString toRaw(E value)
{
    for (const auto& [item, raw] : RawEnumTraits<E>::cases) {
        if (item == value)
            return QString::fromUtf8(raw);
    }
    return {};
}

template <typename E>
std::optional<E> fromRaw(QStringView text)
{
    for (const auto& [item, raw] : RawEnumTraits<E>::cases) {
        if (text == QLatin1String(raw))
            return item;
    }
    return std::nullopt;
}

template <typename E>
constexpr auto allCases()
{
    constexpr auto& cases = RawEnumTraits<E>::cases;
    std::array<E, cases.size()> result{};
    for (std::size_t i = 0; i < cases.size(); ++i)
        result[i] = cases[i].first;
    return result;
}
