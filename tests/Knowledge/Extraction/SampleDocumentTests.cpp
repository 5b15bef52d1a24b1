/*
 * Reads stored sample documents and compares the result with the text of the source they share.
 * The rich-text formats must match sampleText and revisionsText character by character, while the
 * PDF is compared word by word and page by page. The remaining tests cover password-protected
 * files and text files whose encoding has to be detected.
 */
#include "ExtractionTestSupport.h"

#include "support/SampleDocuments.h"

#include "Knowledge/Extraction/ExtractedText.h"

#include <QRegularExpression>

namespace {

// The text of support/documents/sample.fodt, as every rich-text format must give
// it back: the heading, accented English, Bangla, a tab, three spaces kept, the
// empty second page as one empty line.
const QString sampleText = u"Project Notes\n"
                           "Café résumé naïve: déjà vu at the Zürich office.\n"
                           "আমরা আগামীকাল মিটিং করব।\n"
                           "Name\tValue\n"
                           "Three   spaces here\n"
                           "\n"
                           "Final page text."_qs;

// The text of support/documents/revisions.fodt: the tracked deletion, the field's
// instruction and the footnote left out, the field's result kept, a table row as a
// block of cell lines.
const QString revisionsText = u"The budget stands.\n"
                              "Page 1 of the notes.\n"
                              "First line\n"
                              "second line\n"
                              "Noted here.\n"
                              "Left cell\n"
                              "Right cell\n"
                              "\n"
                              "After the table."_qs;

// Splits at runs of white space and drops empty pieces, so a comparison ignores line breaks and
// spacing: "Three   spaces here\n" gives three words.
QStringList wordsOf(const QString& text)
{
    static const QRegularExpression space(u"\\s+"_qs);
    return text.split(space, Qt::SkipEmptyParts);
}

// The parameter is a file extension without its dot; the test joins it to both sample names.
class RichTextSample : public testing::TestWithParam<const char*> { };

TEST_P(RichTextSample, GivesTheSourceTextAsOnePageWithoutNumber)
{
    const QString extension = QString::fromUtf8(GetParam());
    for (const auto& [name, expected] : {std::pair{u"sample"_qs, sampleText}, std::pair{u"revisions"_qs, revisionsText}}) {
        SCOPED_TRACE((name + u'.' + extension).toStdString());
        const QByteArray bytes = SampleDocuments::read(name + u'.' + extension);
        ASSERT_FALSE(bytes.isEmpty());
        // An ExtractionError is caught here so that the failure shows its description.
        try {
            const ExtractedText text = DocumentExtractor::extract(
                bytes, DocumentKind::richText, QUrl::fromLocalFile(u"/documents/"_qs + name + u'.' + extension));
            ASSERT_EQ(text.pages.size(), 1u);
            // Rich text comes back as a single page, and that page must have no number rather than
            // the number 1.
            EXPECT_FALSE(text.pages[0].number.has_value());
            EXPECT_EQ(text.pages[0].text, expected);
        } catch (const ExtractionError& error) {
            FAIL() << error.description().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RichTextSample, testing::Values("docx", "doc", "odt", "rtf"));

TEST(PdfSample, EmptySecondPageIsLeftOutTheOthersKeepTheirNumbers)
{
    const ExtractedText text = DocumentExtractor::extract(SampleDocuments::read(u"sample.pdf"_qs), DocumentKind::pdf,
                                                          QUrl::fromLocalFile(u"/documents/sample.pdf"_qs));
    ASSERT_EQ(text.pages.size(), 2u);
    // Numbers are positions in the file, not in the list: the empty second page is dropped and the
    // last one stays 3.
    EXPECT_EQ(text.pages[0].number, 1);
    EXPECT_EQ(text.pages[1].number, 3);
    // The first empty line in sampleText stands for the empty page, so it divates the expected
    // text into page one and page three. An empty line added earlier in sampleText would move this
    // split.
    const qsizetype pageBreak = sampleText.indexOf(u"\n\n");
    EXPECT_EQ(wordsOf(text.pages[0].text), wordsOf(sampleText.left(pageBreak)));
    EXPECT_EQ(wordsOf(text.pages[1].text), wordsOf(sampleText.mid(pageBreak)));
}

TEST(PdfSample, LockedPdfIsPasswordProtected)
{
    const Outcome outcome = extractFile(SampleDocuments::read(u"locked.pdf"_qs), DocumentKind::pdf, u"locked.pdf"_qs);
    ASSERT_TRUE(outcome.error) << outcome.describe().toStdString();
    // A locked PDF has an error of its own, unlike the locked OpenDocument text below, which is
    // reported as unreadable with a reason.
    EXPECT_EQ(*outcome.error, ExtractionError::passwordProtected());
}

TEST(OpenDocumentSample, PasswordProtectedTextSaysSo)
{
    // Stored by LibreOffice with a password: its parts are encrypted, its manifest says how.
    const Outcome outcome = extractFile(SampleDocuments::read(u"locked.odt"_qs), DocumentKind::richText, u"locked.odt"_qs);
    ASSERT_TRUE(outcome.error) << outcome.describe().toStdString();
    EXPECT_EQ(*outcome.error, ExtractionError::unreadable(u"the OpenDocument text is password-protected"_qs));
}

TEST(EncodedTextSample, DetectedEncodingsGiveTheSourceText)
{
    for (const QString& name : {u"latin1.txt"_qs, u"cyrillic.txt"_qs}) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray encoded = SampleDocuments::read(name);
        ASSERT_FALSE(encoded.isEmpty());
        // If the sample equalled its UTF-8 source, decoding it would prove nothing about
        // detection.
        ASSERT_NE(encoded, SampleDocuments::readSource(name)) << "the sample must not be UTF-8";
        // No encoding is passed in, so decodeText has to find it from the bytes alone.
        EXPECT_EQ(DocumentExtractor::decodeText(encoded), QString::fromUtf8(SampleDocuments::readSource(name)));
    }
}

} // namespace
