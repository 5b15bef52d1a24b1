/*
 * Gives the extraction tests a way to run the extractor in process and to build small zip-based
 * documents in memory. extractFile turns the result or the thrown ExtractionError into an Outcome,
 * which expectText and expectError then compare. docxWithBody and odtWithText wrap markup in the
 * XML around it and pass it to zipOf, whose bytes can go straight into extractFile.
 */
#pragma once

#include "Knowledge/Extraction/DocumentExtractor.h"
#include "Knowledge/Extraction/ExtractionError.h"

#include "support/QtPrinters.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

// The outcome of one extraction: the full text, or the error's description.
struct Outcome {
    // extractFile sets exactly one of these two. describe() relies on that, as it dereferences
    // error whenever text is empty.
    std::optional<QString> text;
    std::optional<ExtractionError> error;

    QString describe() const { return text ? u"text: "_qs + *text : u"error: "_qs + error->description(); }
};

inline Outcome extractFile(const QByteArray& data, DocumentKind kind, const QString& fileName)
{
    // Only ExtractionError is caught. Any other exception leaves this function and fails the
    // running test, which the tests on damaged files depend on.
    try {
        return {DocumentExtractor::extract(data, kind, QUrl::fromLocalFile(u"/documents/"_qs + fileName)).fullText(),
                std::nullopt};
    } catch (const ExtractionError& error) {
        return {std::nullopt, error};
    }
}

inline void expectText(const Outcome& outcome, const QString& expected)
{
    if (!outcome.text) {
        ADD_FAILURE() << "expected text, got " << outcome.describe().toStdString();
        // ADD_FAILURE records the failure but does not leave the function; without this return the
        // empty optional would be dereferenced below.
        return;
    }
    EXPECT_EQ(*outcome.text, expected);
}

inline void expectError(const Outcome& outcome, const ExtractionError& expected)
{
    if (!outcome.error) {
        ADD_FAILURE() << "expected an error, got " << outcome.describe().toStdString();
        return;
    }
    EXPECT_EQ(*outcome.error, expected) << outcome.error->description().toStdString();
}

// A zip archive of the given entries, compressed as Office and LibreOffice do.
inline QByteArray zipOf(const std::vector<std::pair<QString, QByteArray>>& entries)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QuaZip zip(&buffer);
    // QuaZip closes its device along with the archive by default; this leaves the buffer under the
    // control of this function.
    zip.setAutoClose(false);
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(zip.open(QuaZip::mdCreate));
    for (const auto& [name, bytes] : entries) {
        QuaZipFile file(&zip);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)));
        file.write(bytes);
        file.close();
    }
    // Closing writes the central directory, so the bytes must be taken after it. Each entry is
    // closed before the next one opens for the same archive.
    zip.close();
    return buffer.data();
}

inline const QByteArray wordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A .docx whose main part holds the given body markup.
inline QByteArray docxWithBody(const QByteArray& body)
{
    // The body goes in unescaped, so the caller must supply well-formed XML and may use just the
    // prefixes w and mc declared here.
    return zipOf({{u"word/document.xml"_qs,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"" + wordNamespace
                       + "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>" + body
                       + "</w:body></w:document>"}});
}

// An .odt whose content part holds the given office:text markup.
inline QByteArray odtWithText(const QByteArray& text)
{
    // As with the .docx, the markup goes in as it is; a prefix that the root element does not
    // declare would make the XML invalid.
    return zipOf({{u"mimetype"_qs, "application/vnd.oasis.opendocument.text"},
                  {u"content.xml"_qs,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content"
                   " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
                   " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
                   " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
                   " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
                   " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
                   " xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                   "<office:body><office:text>"
                       + text + "</office:text></office:body></office:document-content>"}});
}
