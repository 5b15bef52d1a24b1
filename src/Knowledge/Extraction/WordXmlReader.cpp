#include "Knowledge/Extraction/WordXmlReader.h"

#include "Knowledge/Extraction/ExtractionError.h"
#include "Knowledge/Extraction/ZipXmlPackage.h"

#include <QDir>
#include <QXmlStreamReader>

#include <vector>

namespace {

const QString invalidReason = QStringLiteral("not a valid Word document");
const QString defaultMainPart = QStringLiteral("word/document.xml");

// Transitional and strict Office Open XML name the same elements in two namespaces.
bool isWordNamespace(QStringView uri)
{
    return uri == u"http://schemas.openxmlformats.org/wordprocessingml/2006/main"
        || uri == u"http://purl.oclc.org/ooxml/wordprocessingml/main";
}

QStringView wordAttribute(const QXmlStreamAttributes& attributes, QStringView name)
{
    for (const QXmlStreamAttribute& attribute : attributes) {
        if (attribute.name() == name && isWordNamespace(attribute.namespaceUri()))
            return attribute.value();
    }
    return {};
}

bool isMarkupCompatibility(QStringView uri)
{
    return uri == u"http://schemas.openxmlformats.org/markup-compatibility/2006";
}

// The package relationships name the main part; it is "word/document.xml" in
// practice, but not by rule.
QString mainPart(const ZipXmlPackage& package)
{
    const QString relationships = QStringLiteral("_rels/.rels");
    if (!package.contains(relationships))
        return defaultMainPart;
    QString target;
    package.readXml(relationships, [&](QXmlStreamReader& xml) {
        if (!target.isEmpty() || !xml.isStartElement() || xml.name() != u"Relationship")
            return;
        const auto attributes = xml.attributes();
        if (attributes.value(QLatin1String("Type")).endsWith(u"/officeDocument"))
            target = attributes.value(QLatin1String("Target")).toString();
    });
    // Targets are relative to the package root; one that leaves it is not used.
    while (target.startsWith(u'/'))
        target.remove(0, 1);
    target = QDir::cleanPath(target);
    if (target.isEmpty() || target == u"." || target.startsWith(u"../") || target == u".."
        || !package.contains(target))
        return defaultMainPart;
    return target;
}

class MainPartText {
public:
    explicit MainPartText(const TextLimit& limit)
        : m_limit(limit)
    {
    }

    void visit(QXmlStreamReader& xml)
    {
        // The main part of another kind of package (a workbook, a presentation)
        // renamed to .docx has no Word text: it is no Word document at all.
        if (!m_rootSeen && xml.isStartElement()) {
            m_rootSeen = true;
            if (xml.name() != u"document" || !isWordNamespace(xml.namespaceUri()))
                throw ExtractionError::unreadable(invalidReason);
        }
        switch (xml.tokenType()) {
        case QXmlStreamReader::StartElement:
            start(xml);
            break;
        case QXmlStreamReader::EndElement:
            end(xml);
            break;
        case QXmlStreamReader::Characters:
            if (m_skipDepth == 0 && m_textDepth > 0 && m_instructionLevels == 0)
                add(xml.text());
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
        const QStringView name = xml.name();
        if (isMarkupCompatibility(xml.namespaceUri())) {
            // A text box is written twice: the drawing and a fallback copy.
            if (name == u"Fallback")
                m_skipDepth = 1;
            return;
        }
        if (!isWordNamespace(xml.namespaceUri()))
            return;
        if (name == u"del" || name == u"moveFrom" || name == u"delText" || name == u"instrText"
            || name == u"delInstrText") {
            m_skipDepth = 1;
        } else if (name == u"p") {
            // A paragraph inside another one (a text box) starts a line of its own.
            if (!m_text.isEmpty() && !m_text.endsWith(u'\n'))
                add(u'\n');
        } else if (name == u"r") {
            ++m_runDepth;
        } else if (name == u"t") {
            ++m_textDepth;
        } else if (m_runDepth > 0) {
            // Inside a run: tab stops and breaks are characters (outside one,
            // "tab" is a tab-stop definition of the paragraph properties).
            if (name == u"tab" || name == u"ptab")
                append(u'\t');
            else if (name == u"br" || name == u"cr")
                append(u'\n');
            else if (name == u"noBreakHyphen")
                append(QChar(0x2011));
            else if (name == u"fldChar")
                fieldCharacter(xml.attributes());
        }
    }

    void end(QXmlStreamReader& xml)
    {
        if (m_skipDepth > 0) {
            --m_skipDepth;
            return;
        }
        if (!isWordNamespace(xml.namespaceUri()))
            return;
        const QStringView name = xml.name();
        // A table row ends with an empty line, so each row stays a block of its
        // cells, one per line.
        if (name == u"p" || name == u"tr")
            add(u'\n');
        else if (name == u"r" && m_runDepth > 0)
            --m_runDepth;
        else if (name == u"t" && m_textDepth > 0)
            --m_textDepth;
    }

    void append(QChar c)
    {
        if (m_instructionLevels == 0)
            add(c);
    }

    template <typename T>
    void add(const T& text)
    {
        m_text += text;
        m_limit.check(m_text.size());
    }

    // A complex field: "begin", the instruction, "separate", the shown result,
    // "end". Only the result is text; fields nest.
    void fieldCharacter(const QXmlStreamAttributes& attributes)
    {
        const QStringView type = wordAttribute(attributes, u"fldCharType");
        if (type == u"begin") {
            m_fields.push_back(false);
            ++m_instructionLevels;
        } else if (type == u"separate") {
            if (!m_fields.empty() && !m_fields.back()) {
                m_fields.back() = true;
                --m_instructionLevels;
            }
        } else if (type == u"end") {
            if (!m_fields.empty()) {
                if (!m_fields.back())
                    --m_instructionLevels;
                m_fields.pop_back();
            }
        }
    }

    TextLimit m_limit;
    QString m_text;
    bool m_rootSeen = false;
    int m_skipDepth = 0;  // > 0 inside an element whose content is not text
    int m_runDepth = 0;
    int m_textDepth = 0;
    std::vector<bool> m_fields; // open fields: true once past their instruction
    int m_instructionLevels = 0; // open fields still in their instruction
};

} // namespace

namespace WordXmlReader {

QString text(const QByteArray& data, const TextLimit& limit)
{
    const ZipXmlPackage package(data, invalidReason);
    MainPartText text(limit);
    package.readXml(mainPart(package), [&](QXmlStreamReader& xml) { text.visit(xml); });
    return text.take();
}

} // namespace WordXmlReader
