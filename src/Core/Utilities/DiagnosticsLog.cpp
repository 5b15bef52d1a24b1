#include "Core/Utilities/DiagnosticsLog.h"

#include "Core/Configuration/DataFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

Q_LOGGING_CATEGORY(lcDiagnostics, "com.brennovale.app.Diagnostics", QtInfoMsg)

namespace {

std::optional<QString> defaultDirectory()
{
    try {
        return QDir(DataFolder::location()).filePath(QStringLiteral("Logs"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

DiagnosticsLog::DiagnosticsLog(std::optional<QString> directory)
    : m_writer(QStringLiteral("brennovale.log"))
{
    // Touch the category first so it outlives the log, whose destructor still
    // writes queued lines, also when that happens during exit.
    (void)lcDiagnostics();

    const std::optional<QString> folder = directory ? directory : defaultDirectory();
    if (!folder)
        return;
    QDir().mkpath(*folder); // failure ignored: the writes then fail quietly
    m_url = QDir(*folder).filePath(QStringLiteral("diagnostics.log"));
}

std::optional<QString> DiagnosticsLog::rotatedURL() const
{
    if (!m_url)
        return std::nullopt;
    return *m_url + QStringLiteral(".1");
}

void DiagnosticsLog::write(QString message)
{
    m_writer.post([this, message = std::move(message)] { append(message); });
}

void DiagnosticsLog::clear()
{
    m_writer.post([this] { removeFile(); });
}

void DiagnosticsLog::drain() { m_writer.drain(); }

void DiagnosticsLog::append(const QString& message)
{
    // The logging copy goes out first, so it exists even when the file cannot be written.
    qCInfo(lcDiagnostics, "%s", qUtf8Printable(message));
    if (!m_url)
        return;

    const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate); // "…T09:26:53Z"
    const QByteArray line = (stamp + u' ' + message + u'\n').toUtf8();

    rotateIfNeeded();
    QFile file(*m_url);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line); // a short or failed write is ignored
}

void DiagnosticsLog::removeFile()
{
    if (!m_url)
        return;
    QFile::remove(*m_url);
    QFile::remove(*rotatedURL());
}

void DiagnosticsLog::rotateIfNeeded()
{
    const QFileInfo info(*m_url);
    if (!info.exists() || info.size() <= maxBytes)
        return;
    const QString rotated = *rotatedURL();
    QFile::remove(rotated);
    QFile::rename(*m_url, rotated);
}
