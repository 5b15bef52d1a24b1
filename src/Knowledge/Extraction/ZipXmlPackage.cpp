#include "Knowledge/Extraction/ZipXmlPackage.h"

#include "Knowledge/Extraction/ExtractionError.h"

#include <QBuffer>
#include <QXmlStreamReader>
#include <quazip.h>
#include <quazipfile.h>

namespace {

constexpr qint64 readChunk = 64 * 1024;

// The XML reader holds one token whole (more than twice its size in memory):
// markup without a single token boundary in this span is no document.
constexpr qint64 maxTokenSpan = qint64(16) * 1024 * 1024;

} // namespace

ZipXmlPackage::ZipXmlPackage(const QByteArray& data, QString invalidReason)
    : m_buffer(std::make_unique<QBuffer>())
    , m_invalidReason(std::move(invalidReason))
{
    m_buffer->setData(data);
    m_zip = std::make_unique<QuaZip>(m_buffer.get());
    if (!m_zip->open(QuaZip::mdUnzip))
        throw ExtractionError::unreadable(m_invalidReason);
}

ZipXmlPackage::~ZipXmlPackage() = default;

QString ZipXmlPackage::tooLargeReason()
{
    return QStringLiteral("the document is too large once unpacked");
}

bool ZipXmlPackage::contains(const QString& part) const
{
    return m_zip->setCurrentFile(part, QuaZip::csSensitive);
}

void ZipXmlPackage::readXml(const QString& part, const std::function<void(QXmlStreamReader&)>& visit) const
{
    if (!m_zip->setCurrentFile(part, QuaZip::csSensitive))
        throw ExtractionError::unreadable(m_invalidReason);
    QuaZipFile file(m_zip.get());
    if (!file.open(QIODevice::ReadOnly))
        throw ExtractionError::unreadable(m_invalidReason);

    // The sizes in the archive's headers are not trusted: only the bytes that
    // actually come out of the inflater count against the cap.
    qint64 inflated = 0;
    qint64 inflatedAtToken = 0;
    QByteArray chunk(readChunk, Qt::Uninitialized);
    QXmlStreamReader xml;
    // Reads the next piece of the part into `chunk`; 0 once the part has ended.
    const auto readPiece = [&]() -> qint64 {
        const qint64 count = file.read(chunk.data(), readChunk);
        if (count < 0)
            throw ExtractionError::unreadable(m_invalidReason);
        inflated += count;
        if (inflated > inflateCap)
            throw ExtractionError::unreadable(tooLargeReason());
        return count;
    };

    while (true) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::Invalid) {
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
                if (inflated - inflatedAtToken > maxTokenSpan)
                    throw ExtractionError::unreadable(tooLargeReason());
                if (const qint64 count = readPiece(); count > 0) {
                    xml.addData(QByteArray(chunk.constData(), count));
                    continue;
                }
            }
            throw ExtractionError::unreadable(m_invalidReason);
        }
        inflatedAtToken = inflated;
        visit(xml);
        if (token == QXmlStreamReader::EndDocument)
            break;
    }
    // A checksum or size mismatch shows only once the part is read to its end;
    // what follows the document element is not parsed.
    while (readPiece() > 0) {
    }
    file.close();
    if (file.getZipError() != UNZ_OK)
        throw ExtractionError::unreadable(m_invalidReason);
}
