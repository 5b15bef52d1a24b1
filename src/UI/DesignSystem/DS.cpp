#include "UI/DesignSystem/DS.h"

#include <QApplication>

#include <algorithm>
#include <cmath>

namespace DS {

namespace Colour {

QColor primary(const QPalette& palette)
{
    return palette.color(QPalette::WindowText);
}

QColor secondary(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.62);
}

QColor tertiary(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.38);
}

QColor quaternaryFill(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.10);
}

QColor accent(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

QColor green()
{
    return QColor(0x34, 0xC7, 0x59);
}

QColor orange()
{
    return QColor(0xFF, 0x95, 0x00);
}

QColor red()
{
    return QColor(0xFF, 0x3B, 0x30);
}

QColor yellow()
{
    return QColor(0xFF, 0xCC, 0x00);
}

QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(float(std::clamp(colour.alphaF() * opacity, 0.0, 1.0)));
    return colour;
}

} // namespace Colour

namespace Font {

namespace {
QFont scaled(double factor)
{
    QFont font = QApplication::font();
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    font.setPointSizeF(base * factor);
    return font;
}
} // namespace

QFont caption()
{
    return scaled(0.85);
}

QFont smallCaption()
{
    return scaled(0.78);
}

QFont callout()
{
    return scaled(0.95);
}

QFont system(double pointSize)
{
    QFont font = QApplication::font();
    if (std::isfinite(pointSize) && pointSize > 0)
        font.setPointSizeF(pointSize);
    return font;
}

} // namespace Font

QString languageShortName(MeetingLanguage language)
{
    switch (language) {
    case MeetingLanguage::english:
        return QStringLiteral("EN");
    case MeetingLanguage::bangla:
        return QStringLiteral("\u09AC\u09BE\u0982");
    }
    return {};
}

QString languageFullName(MeetingLanguage language)
{
    switch (language) {
    case MeetingLanguage::english:
        return QStringLiteral("English");
    case MeetingLanguage::bangla:
        return QStringLiteral("\u09AC\u09BE\u0982\u09B2\u09BE");
    }
    return {};
}

QString languageHelp(MeetingLanguage language)
{
    return QStringLiteral("Meeting language: ") + languageFullName(language);
}

double levelFraction(float level)
{
    if (!(level > 0))
        return 0;
    return std::min(double(level) * 4, 1.0);
}

} // namespace DS
