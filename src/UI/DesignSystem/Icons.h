#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The one map from the symbol names the views use ("record.circle", "mic.fill", …)
// to icons: monochrome freedesktop theme icons (the "-symbolic" ones), tinted with
// the colour the view asks for. Adwaita serves as the fallback theme, so a desktop
// without an icon theme of its own still shows them.
namespace Icons {

// The freedesktop icon name of a symbol; empty for an unknown symbol.
QString themeName(const QString& symbol);

// The symbol drawn in `colour` at `size` pixels (and twice that for high density
// screens); a null icon for an unknown symbol or one the theme lacks.
QIcon icon(const QString& symbol, const QColor& colour, int size = 16);

// A full-colour icon of the theme by its freedesktop name, looked up as `icon`
// looks up symbols (Adwaita when the desktop names no theme).
QIcon themed(const QString& name);

} // namespace Icons
