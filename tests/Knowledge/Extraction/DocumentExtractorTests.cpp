/*
 * Checks what DocumentExtractor makes of plain text, of bytes that are not text and of a broken
 * PDF, using small inputs built in memory. Input mostly goes through extractFile, which turns a
 * thrown ExtractionError into an Outcome, so text and errors can be compared as values; one test
 * calls the extractor directly because it needs the page list. The last two tests build
 * ExtractionError and ExtractedText by hand and extract nothing.
 */
#include "ExtractionTestSupport.h"

#include "Knowledge/Extraction/ExtractedText.h"

#include <QBuffer>
#include <QImage>

namespace {

struct CleaningCase {
    const char* name;
    QByteArray input;
    QString expected;
};

TEST(DocumentExtractor, PlainTextComesBackDecodedAndCleaned)
{
    // Some literals are split, as in "\xA0" "b", because a hex escape takes in every hex digit
    // after it and would swallow the b. The blanks before a control character pin an order: in "a
    // \x01\nb" the control must go before line ends are trimmed, or "a " would keep its blank.
    // Only the escape byte of "\x1B[0m" is removed, so "[0m" stays. One bad UTF-8 sequence
    // switches the decoding to Latin-1, where a lone C3 reads as Ã.
    const CleaningCase cases[] = {
        CleaningCase{"WindowsLineEnds", "First line  \r\nSecond line\t\r\n\r\n\r\n\r\n\r\n\r\nThird line\r\n",
                     u"First line\nSecond line\n\nThird line"_qs},
        CleaningCase{"LoneCarriageReturns", "one\rtwo\r\rthree", u"one\ntwo\n\nthree"_qs},
        CleaningCase{"NoBreakSpaceAndFormFeed", "a\xC2\xA0" "b\x0C" "c\td", u"a bc\td"_qs},
        CleaningCase{"ControlCharactersGoTabsStay", "a\x01\x7F" "b\xC2\x85" "c\t\x1B[0m", u"abc\t[0m"_qs},
        CleaningCase{"BlanksBeforeARemovedControlAtLineEnd", "a \x01\nb", u"a\nb"_qs},
        CleaningCase{"BlankLinesOfBlanksCollapse", "text\n \n\t\n \nmore", u"text\n\nmore"_qs},
        CleaningCase{"TrimmedAtBothEnds", "\n\n  \t text inside \n\n", u"text inside"_qs},
        CleaningCase{"ByteOrderMarkDropped", "\xEF\xBB\xBF# Heading\nBody", u"# Heading\nBody"_qs},
        CleaningCase{"Latin1ByteIsNotUtf8", "caf\xE9 au lait, r\xE9sum\xE9 for the team",
                     u"café au lait, résumé for the team"_qs},
        CleaningCase{"TruncatedUtf8SequenceIsNotUtf8", "price: 10\xC3", u"price: 10Ã"_qs},
        CleaningCase{"Bangla", "আমরা আগামীকাল মিটিং করব।", u"আমরা আগামীকাল মিটিং করব।"_qs},
    };
    for (const CleaningCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectText(extractFile(c.input, DocumentKind::text, u"notes.txt"_qs), c.expected);
    }
}

TEST(DocumentExtractor, NulInTheFirst8192BytesMeansBinaryLaterNulIsRemoved)
{
    QByteArray early(100, 'a');
    // Offset 50 lies well inside the first 8192 bytes, so a single NUL is enough to refuse the
    // file.
    early[50] = '\0';
    const Outcome binary = extractFile(early, DocumentKind::code, u"main.c"_qs);
    ASSERT_TRUE(binary.error);
    EXPECT_EQ(*binary.error, ExtractionError::binary());
    EXPECT_EQ(binary.error->description(), u"The file looks like binary data, not text."_qs);

    // The 8192 letters fill offsets 0 to 8191, which puts the NUL at offset 8192, the first one
    // past the checked range. It must then vanish without leaving a gap before "tail".
    QByteArray late(8192, 'a');
    late += '\0';
    late += "tail";
    const Outcome text = extractFile(late, DocumentKind::text, u"notes.txt"_qs);
    ASSERT_TRUE(text.text) << text.describe().toStdString();
    EXPECT_EQ(*text.text, QString(8192, u'a') + u"tail"_qs);
}

TEST(DocumentExtractor, PngImageNamedTxtIsBinary)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&png, "PNG"));
    // A PNG has a NUL right after its 8-byte signature, in the length of the first chunk, so the
    // content decides here and not the .txt name.
    const Outcome outcome = extractFile(png.data(), DocumentKind::text, u"picture.txt"_qs);
    ASSERT_TRUE(outcome.error) << outcome.describe().toStdString();
    EXPECT_EQ(*outcome.error, ExtractionError::binary());
}

TEST(DocumentExtractor, EmptyOrWhiteSpaceOnlyHasNoText)
{
    // The second input holds blanks, line ends and a no-break space; cleaning leaves nothing of
    // it, so it must end in the same error as no bytes at all.
    for (const QByteArray& input : {QByteArray(), QByteArray(" \n\t\r\n  \xC2\xA0\n")}) {
        const Outcome outcome = extractFile(input, DocumentKind::markdown, u"notes.md"_qs);
        ASSERT_TRUE(outcome.error) << outcome.describe().toStdString();
        EXPECT_EQ(*outcome.error, ExtractionError::empty());
        EXPECT_EQ(outcome.error->description(),
                  u"No text found (a scanned PDF needs OCR, which is not supported yet)."_qs);
    }
}

TEST(DocumentExtractor, PlainTextIsOnePageWithoutNumber)
{
    // Outcome keeps just the joined text, so the pages have to be read from the extractor's own
    // result. The comma-separated rows come back as written, without the final line end.
    const ExtractedText text = DocumentExtractor::extract("a,b\n1,2\n", DocumentKind::table,
                                                          QUrl::fromLocalFile(u"/x/data.csv"_qs));
    ASSERT_EQ(text.pages.size(), 1u);
    EXPECT_FALSE(text.pages[0].number.has_value());
    EXPECT_EQ(text.pages[0].text, u"a,b\n1,2"_qs);
}

TEST(DocumentExtractor, BytesThatAreNoPdf)
{
    const Outcome outcome = extractFile("This is not a PDF at all.\n", DocumentKind::pdf, u"report.pdf"_qs);
    ASSERT_TRUE(outcome.error) << outcome.describe().toStdString();
    EXPECT_EQ(*outcome.error, ExtractionError::unreadable(u"not a valid PDF"_qs));
    // The reason given to unreadable() appears after a fixed opening, so reasons are written as
    // sentence fragments.
    EXPECT_EQ(outcome.error->description(), u"Could not read the file: not a valid PDF"_qs);
}

TEST(ExtractionError, EqualWhenSameKindAndSameText)
{
    EXPECT_EQ(ExtractionError::unreadable(u"x"_qs), ExtractionError::unreadable(u"x"_qs));
    EXPECT_FALSE(ExtractionError::unreadable(u"x"_qs) == ExtractionError::unreadable(u"y"_qs));
    EXPECT_FALSE(ExtractionError::empty() == ExtractionError::binary());
    EXPECT_EQ(ExtractionError::passwordProtected().description(), u"The PDF is password-protected."_qs);
}

TEST(ExtractedText, FullTextJoinsPagesWithABlankLine)
{
    // The page numbers 1 and 3 leave a gap on purpose: fullText() neither prints the numbers nor
    // fills in for page 2.
    const ExtractedText text{{{1, u"one"_qs}, {3, u"three"_qs}}};
    EXPECT_EQ(text.fullText(), u"one\n\nthree"_qs);
}

} // namespace
