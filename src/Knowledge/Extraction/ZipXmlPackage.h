#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QBuffer;
class QuaZip;
class QXmlStreamReader;

// A zip package of XML parts (Office Open XML, OpenDocument) held in memory.
// Parts are inflated piece by piece straight into the XML reader, so a part is
// never held whole, and inflating stops at a fixed cap: a small file cannot
// unpack into gigabytes. No external entity is ever read; the XML reader's limit
// on entity expansion stays on.
class ZipXmlPackage {
public:
    // The most bytes one part may inflate to.
    static constexpr qint64 inflateCap = qint64(256) * 1024 * 1024;

    // Opens the archive; throws ExtractionError::unreadable(invalidReason) when the
    // bytes are no zip archive.
    ZipXmlPackage(const QByteArray& data, QString invalidReason);
    ~ZipXmlPackage();
    ZipXmlPackage(const ZipXmlPackage&) = delete;
    ZipXmlPackage& operator=(const ZipXmlPackage&) = delete;

    // Why a package that unpacks into too much is refused.
    static QString tooLargeReason();

    bool contains(const QString& part) const;

    // Streams one part through an XML reader and calls `visit` after every token
    // the reader produced (the reader is positioned on it). Throws
    // ExtractionError::unreadable: the invalid reason for a missing, damaged or
    // malformed part, tooLargeReason() past the cap or for a single XML token of
    // more than 16 MiB.
    void readXml(const QString& part, const std::function<void(QXmlStreamReader&)>& visit) const;

private:
    std::unique_ptr<QBuffer> m_buffer;
    std::unique_ptr<QuaZip> m_zip;
    QString m_invalidReason;
};
