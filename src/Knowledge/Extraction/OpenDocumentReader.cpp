#include "Knowledge/Extraction/OpenDocumentReader.h"

#include "Knowledge/Extraction/ExtractionError.h"
#include "Knowledge/Extraction/ZipXmlPackage.h"

#include <QXmlStreamReader>

namespace {

const QString invalidReason = QStringLiteral("not a valid OpenDocument text");

constexpr QLatin1String textNamespace("urn:oasis:names:tc:opendocument:xmlns:text:1.0");
constexpr QLatin1String officeNamespace("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
constexpr QLatin1String tableNamespace("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
constexpr QLatin1String svgNamespace("urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0");

constexpr QLatin1String manifestNamespace("urn:oasis:names:tc:opendocument:xmlns:manifest:1.0");

// A counted space element repeats at most this many spaces.
constexpr int maxCountedSpaces = 1024;

// A password-protected document keeps its parts encrypted; the manifest lists
// how each one was encrypted.
bool isEncrypted(const ZipXmlPackage& package)
{
    const QString manifest = QStringLiteral("META-INF/manifest.xml");
    if (!package.contains(manifest))
        return false;
    bool inContentEntry = false;
    bool encrypted = false;
    package.readXml(manifest, [&](QXmlStreamReader& xml) {
        if (xml.namespaceUri() != manifestNamespace)
            return;
        if (xml.isStartElement() && xml.name() == u"file-entry")
            inContentEntry = xml.attributes().value(manifestNamespace, QLatin1String("full-path")) == u"content.xml";
        else if (xml.isEndElement() && xml.name() == u"file-entry")
            inContentEntry = false;
        else if (xml.isStartElement() && xml.name() == u"encryption-data" && inContentEntry)
            encrypted = true;
    });
    return encrypted;
}

class BodyText {
public:
    explicit BodyText(const TextLimit& limit)
        : m_limit(limit)
    {
    }

    void visit(QXmlStreamReader& xml)
    {
        switch (xml.tokenType()) {
        case QXmlStreamReader::StartElement:
            start(xml);
            break;
        case QXmlStreamReader::EndElement:
            end(xml);
            break;
        case QXmlStreamReader::Characters:
            if (m_skipDepth == 0 && m_paragraphDepth > 0)
                characters(xml.text());
            break;
        default:
            break;
        }
    }

    QString take() { return std::move(m_text); }

private:
    void start(QXmlStreamReader& xml)
    {
        if (m_skipDepth > 0) {
            ++m_skipDepth;
            return;
        }
        const QStringView uri = xml.namespaceUri();
        const QStringView name = xml.name();
        if (uri == officeNamespace) {
            if (name == u"body")
                ++m_bodyDepth;
            else if (name == u"annotation" || name == u"binary-data")
                m_skipDepth = 1;
            return;
        }
        if (uri == svgNamespace) {
            // Titles and descriptions of drawings are not part of the text flow.
            if (name == u"title" || name == u"desc")
                m_skipDepth = 1;
            return;
        }
        if (uri != textNamespace || m_bodyDepth == 0)
            return;
        if (name == u"tracked-changes" || name == u"note" || name == u"number") {
            m_skipDepth = 1;
        } else if (name == u"p" || name == u"h") {
            // A paragraph inside another one (a text box) starts a line of its own.
            if (m_paragraphDepth > 0 && !m_text.isEmpty() && !m_text.endsWith(u'\n'))
                m_text += u'\n';
            ++m_paragraphDepth;
            m_suppressSpace = true;
        } else if (m_paragraphDepth > 0) {
            if (name == u"s") {
                bool ok = false;
                const int count = xml.attributes().value(textNamespace, QLatin1String("c")).toInt(&ok);
                appendLiteral(QString(ok ? std::clamp(count, 1, maxCountedSpaces) : 1, u' '));
            } else if (name == u"tab") {
                appendLiteral(QStringLiteral("\t"));
            } else if (name == u"line-break") {
                appendLiteral(QStringLiteral("\n"));
            }
        }
    }

    void end(QXmlStreamReader& xml)
    {
        if (m_skipDepth > 0) {
            --m_skipDepth;
            return;
        }
        const QStringView uri = xml.namespaceUri();
        const QStringView name = xml.name();
        if (uri == officeNamespace && name == u"body" && m_bodyDepth > 0) {
            --m_bodyDepth;
        } else if (uri == textNamespace && (name == u"p" || name == u"h") && m_paragraphDepth > 0) {
            --m_paragraphDepth;
            appendLiteral(QStringLiteral("\n"));
            m_suppressSpace = true;
        } else if (uri == tableNamespace && name == u"table-row" && m_bodyDepth > 0) {
            // A table row ends with an empty line, so each row stays a block of
            // its cells, one per line.
            appendLiteral(QStringLiteral("\n"));
            m_suppressSpace = true;
        }
    }

    // In a paragraph, every run of spaces, tabs and line breaks of the markup is
    // one space, and none at the paragraph's start; the document's own spaces,
    // tabs and line breaks are elements.
    void characters(QStringView text)
    {
        for (QChar c : text) {
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
                if (m_suppressSpace)
                    continue;
                m_text += u' ';
                m_suppressSpace = true;
            } else {
                m_text += c;
                m_suppressSpace = false;
            }
        }
        checkLength();
    }

    void appendLiteral(const QString& text)
    {
        m_text += text;
        m_suppressSpace = false;
        checkLength();
    }

    void checkLength() const { m_limit.check(m_text.size()); }

    TextLimit m_limit;
    QString m_text;
    int m_skipDepth = 0; // > 0 inside an element whose content is not text
    int m_bodyDepth = 0;
    int m_paragraphDepth = 0;
    bool m_suppressSpace = true;
};

} // namespace

namespace OpenDocumentReader {

QString text(const QByteArray& data, const TextLimit& limit)
{
    const ZipXmlPackage package(data, invalidReason);
    if (isEncrypted(package))
        throw ExtractionError::unreadable(QStringLiteral("the OpenDocument text is password-protected"));
    BodyText text(limit);
    package.readXml(QStringLiteral("content.xml"), [&](QXmlStreamReader& xml) { text.visit(xml); });
    return text.take();
}

} // namespace OpenDocumentReader
