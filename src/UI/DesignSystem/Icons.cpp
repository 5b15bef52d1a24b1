/*
 * Turns a symbol name into an icon in two steps: symbolNames gives the freedesktop name, and
 * themed finds that name in an icon theme. icon then recolours the result through tinted, while
 * callers of themed get the theme's own colours. themed also prepares Qt's theme settings, which
 * the whole application shares: the search paths once, the theme and fallback names whenever it
 * finds them unset. A symbol missing from the table ends as a null icon without the theme being
 * asked.
 */
#include "UI/DesignSystem/Icons.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>

namespace {

// Built on the first call and shared afterwards. Several symbols may share one theme icon: mic and
// mic.fill both give audio-input-microphone-symbolic, so those two look the same in a given
// colour.
const QHash<QString, QString>& symbolNames()
{
    static const QHash<QString, QString> names{
        {QStringLiteral("record.circle"), QStringLiteral("media-record-symbolic")},
        {QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop-symbolic")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause-symbolic")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("view-fullscreen-symbolic")},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"), QStringLiteral("view-restore-symbolic")},
        {QStringLiteral("speaker.wave.2"), QStringLiteral("audio-volume-medium-symbolic")},
        {QStringLiteral("mic"), QStringLiteral("audio-input-microphone-symbolic")},
        {QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone-symbolic")},
        {QStringLiteral("mic.slash"), QStringLiteral("microphone-disabled-symbolic")},
        {QStringLiteral("folder"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("waveform"), QStringLiteral("audio-x-generic-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("video.fill"), QStringLiteral("camera-video-symbolic")},
        {QStringLiteral("video.slash.fill"), QStringLiteral("camera-disabled-symbolic")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select-symbolic")},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information-symbolic")},
        // The assistant panel.
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("window-close-symbolic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("character.bubble"), QStringLiteral("chat-message-new-symbolic")},
        {QStringLiteral("globe"), QStringLiteral("web-browser-symbolic")},
        {QStringLiteral("checkmark.seal.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("circle.dashed"), QStringLiteral("content-loading-symbolic")},
        {QStringLiteral("text.document"), QStringLiteral("x-office-document-symbolic")},
        {QStringLiteral("doc.plaintext"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("doc.richtext"), QStringLiteral("x-office-document-symbolic")},
        {QStringLiteral("doc.text"), QStringLiteral("x-office-document-symbolic")},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("utilities-terminal-symbolic")},
        {QStringLiteral("tablecells"), QStringLiteral("x-office-spreadsheet-symbolic")},
        {QStringLiteral("curlybraces"), QStringLiteral("package-x-generic-symbolic")},
        {QStringLiteral("person.2.wave.2"), QStringLiteral("network-workgroup-symbolic")},
        {QStringLiteral("checkmark.seal"), QStringLiteral("emblem-default-symbolic")},
        // The graph review sheet.
        {QStringLiteral("xmark"), QStringLiteral("window-close-symbolic")},
        // The knowledge tab and its document rows.
        {QStringLiteral("ellipsis.circle"), QStringLiteral("view-more-horizontal-symbolic")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("xmark.octagon.fill"), QStringLiteral("process-stop-symbolic")},
        {QStringLiteral("questionmark.folder"), QStringLiteral("dialog-question-symbolic")},
        {QStringLiteral("tray.and.arrow.down"), QStringLiteral("folder-download-symbolic")},
        {QStringLiteral("point.3.connected.trianglepath.dotted"), QStringLiteral("network-wired-symbolic")},
        {QStringLiteral("pause.circle"), QStringLiteral("media-playback-pause-symbolic")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find-symbolic")},
        // Empty states.
        {QStringLiteral("text.badge.checkmark"), QStringLiteral("tools-check-spelling-symbolic")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new-symbolic")},
    };
    return names;
}

// Draws the icon at the given size, then replaces its colour; a null pixmap comes back as it is,
// since a painter cannot open on one.
QPixmap tinted(const QIcon& source, const QColor& colour, int size)
{
    QPixmap pixmap = source.pixmap(QSize(size, size));
    if (pixmap.isNull())
        return pixmap;
    // Symbolic icons are one shape in one colour: keep the shape, paint the colour.
    QPainter painter(&pixmap);
    // SourceIn keeps the alpha already in the pixmap and takes the colour from the fill, so
    // transparent pixels stay transparent and soft edges stay soft.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    return pixmap;
}

} // namespace

namespace Icons {

QString themeName(const QString& symbol)
{
    // A missing key gives an empty string, which icon tests before it asks the theme.
    return symbolNames().value(symbol);
}

QIcon themed(const QString& name)
{
    // Without a desktop's own theme (a bare window manager, the offscreen
    // platform) Qt looks in no theme, and maybe not even in the system's folders.
    static const bool searched = [] {
        // A static initialiser runs once, so the folders are added on the first call only; they go
        // after the paths Qt already has, and a folder already listed is skipped.
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& folder :
             QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                       QStandardPaths::LocateDirectory)) {
            if (!paths.contains(folder))
                paths.append(folder);
        }
        QIcon::setThemeSearchPaths(paths);
        return true;
    }();
    Q_UNUSED(searched);
    // Checked on every call; a theme that is already named stays.
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    // hicolor is the base theme that applications install their own icons into, so as a fallback
    // it may lack the symbolic ones; it is replaced just like an empty name.
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    return QIcon::fromTheme(name);
}

QIcon icon(const QString& symbol, const QColor& colour, int size)
{
    const QString name = themeName(symbol);
    if (name.isEmpty())
        return {};
    const QIcon source = themed(name);
    if (source.isNull())
        return {};
    QIcon result;
    // For size 16 this draws pixmaps at 16 and 32, and QIcon picks the one that suits the size and
    // screen it is drawn for. Each is rendered from the theme icon, so the larger is not a
    // stretched copy of the smaller.
    for (int scale : {1, 2}) {
        const QPixmap pixmap = tinted(source, colour, size * scale);
        // One size that fails makes the whole icon null, so a caller never gets an icon with only
        // one of the two.
        if (pixmap.isNull())
            return {};
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace Icons
