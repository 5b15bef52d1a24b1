/*
 * Asks the desktop's file manager over D-Bus to select a file, and opens the containing folder
 * through the stored opener if that call fails.
 */
#include "Features/Settings/DataFolderRevealer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <qcorodbuspendingcall.h>

DataFolderRevealer::DataFolderRevealer(Opener openFolder)
    : m_openFolder(openFolder ? std::move(openFolder) : Opener([](const QUrl& url) { return QDesktopServices::openUrl(url); }))
{
}

QCoro::Task<bool> DataFolderRevealer::reveal(QString file) const
{
    // Copied first: the revealer may be gone once the bus has answered.
    const Opener open = m_openFolder;
    // The bus call needs a URL, not a path; full encoding turns a space into %20.
    const QUrl fileUrl = QUrl::fromLocalFile(file);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{fileUrl.toString(QUrl::FullyEncoded)} << QString();
    // Waits at most 5000 ms. A timeout counts as an error, like a missing service, and leads to
    // the folder opener.
    const QDBusPendingReply<> reply = co_await QDBusConnection::sessionBus().asyncCall(call, 5000);
    if (!reply.isError())
        co_return true;
    co_return open(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}
