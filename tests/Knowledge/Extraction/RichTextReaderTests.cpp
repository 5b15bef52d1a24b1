/*
 * Feeds small documents built in the tests to extractFile and compares the text, or the exact
 * error, that comes back. Word, OpenDocument and RTF content is held in tables of cases. The XML
 * fragments are wrapped into a zip package by docxWithBody or odtWithText, while RTF goes in as it
 * stands. The Word binary tests instead patch a sample .doc at an offset found by
 * fileInformationOffset, or build a compound file with libgsf. The file name passed beside the
 * bytes matters as well, because several cases give a name whose extension does not match the
 * content.
 */
#include "ExtractionTestSupport.h"

#include "support/SampleDocuments.h"

#include <QtEndian>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

namespace {

// One row of the three MarkupGivesItsText tables. For Word and OpenDocument the markup is a
// fragment that a helper wraps into a package; for RTF it is the complete file.
struct MarkupCase {
    const char* name;
    QByteArray markup;
    QString expected;
};

// Word (.docx) main-part markup and the text it must give.
TEST(WordXmlReader, MarkupGivesItsText)
{
    // The nested field is the hardest case: the inner result "1" lies inside the outer field's
    // instruction, so it is dropped and only the outer result "yes" remains. The text box stands
    // in the markup twice, once as Choice and once as Fallback, and reading both would give
    // "Boxed" twice. In the table each cell paragraph is a line and an empty line closes each row,
    // hence "A1\nB1\n\nA2\nB2\n\nAfter". A w:tab inside w:tabs defines a tab stop and gives
    // nothing, while the same element inside a run is a tab character.
    const MarkupCase cases[] = {
        MarkupCase{"ParagraphsAndHeadingsEndLines",
                   "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Title</w:t></w:r></w:p>"
                   "<w:p><w:r><w:t xml:space=\"preserve\">Body </w:t></w:r><w:r><w:t>text</w:t></w:r></w:p>",
                   u"Title\nBody text"_qs},
        MarkupCase{"TabsAndBreaksAreCharactersTabStopsAreNot",
                   "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
                   "<w:r><w:t>Name</w:t><w:tab/><w:t>Value</w:t><w:br/><w:t>Next</w:t><w:cr/><w:t>Last</w:t></w:r></w:p>",
                   u"Name\tValue\nNext\nLast"_qs},
        MarkupCase{"DeletedAndMovedAwayTextIsNotText",
                   "<w:p><w:r><w:t xml:space=\"preserve\">The </w:t></w:r>"
                   "<w:del w:id=\"1\" w:author=\"A\"><w:r><w:delText>old </w:delText></w:r></w:del>"
                   "<w:ins w:id=\"2\" w:author=\"A\"><w:r><w:t xml:space=\"preserve\">new </w:t></w:r></w:ins>"
                   "<w:moveFrom w:id=\"3\" w:author=\"A\"><w:r><w:t>gone</w:t></w:r></w:moveFrom>"
                   "<w:r><w:t>plan</w:t></w:r></w:p>",
                   u"The new plan"_qs},
        MarkupCase{"FieldInstructionsAreNotTextResultsAre",
                   "<w:p><w:r><w:t xml:space=\"preserve\">Page </w:t></w:r>"
                   "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
                   "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>7</w:t></w:r>"
                   "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
                   "<w:fldSimple w:instr=\"NUMPAGES\"><w:r><w:t xml:space=\"preserve\"> of 9</w:t></w:r></w:fldSimple></w:p>",
                   u"Page 7 of 9"_qs},
        MarkupCase{"NestedFieldInsideAnInstruction",
                   "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>IF </w:instrText></w:r>"
                   "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>"
                   "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r>"
                   "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:instrText> = 1 \"yes\"</w:instrText></w:r>"
                   "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>yes</w:t></w:r>"
                   "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:t xml:space=\"preserve\"> done</w:t></w:r></w:p>",
                   u"yes done"_qs},
        MarkupCase{"TextBoxFallbackCopyIsLeftOut",
                   "<w:p><w:r><w:t>Before</w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\">"
                   "<w:txbxContent><w:p><w:r><w:t>Boxed</w:t></w:r></w:p></w:txbxContent></mc:Choice>"
                   "<mc:Fallback><w:txbxContent><w:p><w:r><w:t>Boxed</w:t></w:r></w:p></w:txbxContent></mc:Fallback>"
                   "</mc:AlternateContent></w:r></w:p>",
                   u"Before\nBoxed"_qs},
        MarkupCase{"TableRowsAreBlocksOfCellLines",
                   "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>A1</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>B1</w:t></w:r></w:p></w:tc></w:tr>"
                   "<w:tr><w:tc><w:p><w:r><w:t>A2</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>B2</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
                   "<w:p><w:r><w:t>After</w:t></w:r></w:p>",
                   u"A1\nB1\n\nA2\nB2\n\nAfter"_qs},
    };
    for (const MarkupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected strings carry no newline after the last paragraph, so a paragraph end
        // counts only when more text follows it.
        expectText(extractFile(docxWithBody(c.markup), DocumentKind::richText, u"a.docx"_qs), c.expected);
    }
}

TEST(WordXmlReader, FollowsThePackageRelationshipsToTheMainPart)
{
    // The main part is stored as word/main.xml instead of the usual word/document.xml, so a reader
    // that assumes the usual path finds nothing here.
    const QByteArray document = "<?xml version=\"1.0\"?><w:document xmlns:w=\"" + wordNamespace
        + "\"><w:body><w:p><w:r><w:t>Main text</w:t></w:r></w:p></w:body></w:document>";
    // The target starts with a slash, which means the package root, while the zip entry below is
    // named without one. The reader has to bring the two forms together to find the part.
    const QByteArray relationships =
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\""
        " Target=\"/word/main.xml\"/></Relationships>";
    const Outcome outcome = extractFile(zipOf({{u"_rels/.rels"_qs, relationships}, {u"word/main.xml"_qs, document}}),
                                        DocumentKind::richText, u"a.docx"_qs);
    // Stops the test with the error's description when there is no text, because the next line
    // dereferences it.
    ASSERT_TRUE(outcome.text) << outcome.describe().toStdString();
    EXPECT_EQ(*outcome.text, u"Main text"_qs);
}

// A package whose relationships name `mainPart` as the office document, holding
// that part with a root element of the given namespace and the words "Quarterly
// figures" inside it: what another Office program writes, renamed to .docx.
QByteArray packageWithMainPart(const QString& mainPart, const QByteArray& root, const QByteArray& rootNamespace)
{
    // The target is written relative to the package root, without a leading slash, so it equals
    // the entry name that zipOf gets below.
    const QByteArray relationships =
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\""
        " Target=\"" + mainPart.toUtf8() + "\"/></Relationships>";
    // Only the root element belongs to the foreign namespace. The paragraph inside uses the w
    // prefix bound to the Word namespace, so a reader that collects w:t elements without looking
    // at the root would return "Quarterly figures" instead of refusing the file.
    const QByteArray part = "<?xml version=\"1.0\"?><" + root + " xmlns=\"" + rootNamespace + "\" xmlns:w=\""
        + wordNamespace + "\"><w:p><w:r><w:t>Quarterly figures</w:t></w:r></w:p></" + root + ">";
    return zipOf({{u"_rels/.rels"_qs, relationships}, {mainPart, part}});
}

// One file that must be refused. The data is the whole file as bytes, and the extension of
// fileName tells which format it claims to be.
struct FailureCase {
    const char* name;
    QByteArray data;
    const char* fileName;
    // Compared as the complete reason of an unreadable error, so changing a message in a reader
    // means changing it here too.
    QString reason;
};

TEST(RichText, UnreadableFilesSayWhy)
{
    // The malformed .docx breaks off inside an open w:t, and its partial text "open" must not come
    // back as a result. WordPathHoldingNoWordDocument has the usual path but an XHTML root, so the
    // path alone does not make a Word document. The Word2File bytes are no compound file either,
    // yet they must get the more exact reason about their age. Their length 4 is given explicitly
    // because the last byte is zero, and a QByteArray made from the bare literal would end after
    // three bytes.
    const FailureCase cases[] = {
        FailureCase{"DocxThatIsNoZip", "plain words", "a.docx", u"not a valid Word document"_qs},
        FailureCase{"DocxWithoutMainPart", zipOf({{u"other.xml"_qs, "<a/>"}}), "a.docx", u"not a valid Word document"_qs},
        FailureCase{"DocxWithMalformedXml", docxWithBody("<w:p><w:r><w:t>open"), "a.docx",
                    u"not a valid Word document"_qs},
        FailureCase{"WorkbookRenamedToDocx",
                    packageWithMainPart(u"xl/workbook.xml"_qs, "workbook",
                                        "http://schemas.openxmlformats.org/spreadsheetml/2006/main"),
                    "a.docx", u"not a valid Word document"_qs},
        FailureCase{"PresentationRenamedToDocx",
                    packageWithMainPart(u"ppt/presentation.xml"_qs, "presentation",
                                        "http://schemas.openxmlformats.org/presentationml/2006/main"),
                    "a.docx", u"not a valid Word document"_qs},
        FailureCase{"WordPathHoldingNoWordDocument",
                    packageWithMainPart(u"word/document.xml"_qs, "body", "http://www.w3.org/1999/xhtml"), "a.docx",
                    u"not a valid Word document"_qs},
        FailureCase{"OdtThatIsNoZip", "plain words", "a.odt", u"not a valid OpenDocument text"_qs},
        FailureCase{"OdtWithoutContent", zipOf({{u"mimetype"_qs, "application/vnd.oasis.opendocument.text"}}),
                    "a.odt", u"not a valid OpenDocument text"_qs},
        FailureCase{"RtfThatIsNoRtf", "plain words", "a.rtf", u"not a valid RTF document"_qs},
        FailureCase{"DocThatIsNoCompoundFile", "plain words", "a.doc", u"not a valid Word 97-2003 document"_qs},
        FailureCase{"Word2File", QByteArray("\xDB\xA5\x2D\x00", 4) + QByteArray(200, 'x'), "a.doc",
                    u"Word documents older than Word 97 are not supported"_qs},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectError(extractFile(c.data, DocumentKind::richText, QString::fromUtf8(c.fileName)),
                    ExtractionError::unreadable(c.reason));
    }
}

// OpenDocument content markup and the text it must give.
TEST(OpenDocumentReader, MarkupGivesItsText)
{
    // White space in the markup collapses: "  Two\n   words" gives "Two words", and the line break
    // between heading and paragraph adds nothing. Spaces written as text:s are counted instead, so
    // text:c="3" gives exactly three. That count comes from the file, so it is capped: 2000000000
    // gives 1024 spaces and the "b" after them is still read. A text box splits the paragraph
    // around it, which puts "Before", "Boxed" and "after" on separate lines.
    const MarkupCase cases[] = {
        MarkupCase{"MarkupWhiteSpaceCollapsesCountedSpacesStay",
                   "<text:h text:outline-level=\"1\">Title</text:h>\n  <text:p>  Two\n   words<text:s text:c=\"3\"/>and"
                   "<text:tab/>tab<text:line-break/>next <text:span>span</text:span></text:p>",
                   u"Title\nTwo words   and\ttab\nnext span"_qs},
        MarkupCase{"DeletionsCommentsNotesAndLabelsAreNotText",
                   "<text:tracked-changes><text:changed-region text:id=\"c1\"><text:deletion><text:p>removed</text:p>"
                   "</text:deletion></text:changed-region></text:tracked-changes>"
                   "<text:list><text:list-item><text:number>1.</text:number><text:p>The <text:change text:change-id=\"c1\"/>"
                   "plan<office:annotation><dc:creator>A</dc:creator><text:p>a comment</text:p></office:annotation>"
                   "<text:note text:note-class=\"footnote\"><text:note-citation>1</text:note-citation><text:note-body>"
                   "<text:p>a note</text:p></text:note-body></text:note> holds.</text:p></text:list-item></text:list>",
                   u"The plan holds."_qs},
        MarkupCase{"TextBoxInsideAParagraphAndImageTitles",
                   "<text:p>Before<draw:frame><svg:title>Chart title</svg:title><draw:text-box><text:p>Boxed</text:p>"
                   "</draw:text-box></draw:frame>after</text:p>",
                   u"Before\nBoxed\nafter"_qs},
        MarkupCase{"TableRowsAreBlocksOfCellLines",
                   "<table:table><table:table-row><table:table-cell><text:p>A1</text:p></table:table-cell>"
                   "<table:table-cell><text:p>B1</text:p></table:table-cell></table:table-row>"
                   "<table:table-row><table:table-cell><text:p>A2</text:p></table:table-cell></table:table-row>"
                   "</table:table><text:p>After</text:p>",
                   u"A1\nB1\n\nA2\n\nAfter"_qs},
        MarkupCase{"HugeSpaceCountIsBounded", "<text:p>a<text:s text:c=\"2000000000\"/>b</text:p>",
                   u"a"_qs + QString(1024, u' ') + u"b"_qs},
    };
    for (const MarkupCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectText(extractFile(odtWithText(c.markup), DocumentKind::richText, u"a.odt"_qs), c.expected);
    }
}

// RTF and the text it must give.
TEST(RtfReader, MarkupGivesItsText)
{
    const MarkupCase cases[] = {
        MarkupCase{"ParagraphsLinesTabsAndEscapes",
                   "{\\rtf1\\ansi First\\par Second\\line Third\\tab x \\{braces\\} back\\\\slash\\~nbsp}",
                   u"First\nSecond\nThird\tx {braces} back\\slash nbsp"_qs},
        MarkupCase{"HexBytesInTheDocumentCodePage",
                   "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}", u"Привет"_qs},
        MarkupCase{"HexBytesInWindows1252ByDefault", "{\\rtf1\\ansi caf\\'e9 \\'93quoted\\'94}",
                   u"café “quoted”"_qs},
        MarkupCase{"FontCharsetChoosesTheCodePage",
                   "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fcharset204 Arial Cyr;}}\\f0 Hi \\f1\\'cf\\'f0\\'e8}",
                   u"Hi При"_qs},
        MarkupCase{"DoubleByteCodePage", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'82\\'a2}", u"あい"_qs},
        MarkupCase{"UnicodeWithFallbackSkipped",
                   "{\\rtf1\\ansi \\u2438\\'3f\\u2478?{\\uc2\\u8364\\'80\\'80} \\uc0\\u233 x}", u"আম€ éx"_qs},
        MarkupCase{"NegativeUnicodeAndSurrogatePairs", "{\\rtf1\\ansi \\u-10179?\\u-8704?!}", u"😀!"_qs},
        MarkupCase{"OutOfRangeUnicodeIsAReplacementCharacter", "{\\rtf1\\ansi a\\u99999999999?b\\u70000?c}",
                   u"a\uFFFDb\uFFFDc"_qs},
        MarkupCase{"DestinationsAreSkipped",
                   "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}{\\colortbl;\\red0\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}"
                   "{\\info{\\title Secret title}}{\\*\\generator Writer;}{\\*\\unknowndest hidden}"
                   "{\\pict\\pngblip 89504e47}{\\header Head}{\\footnote Foot}{\\listtext 1.\\tab}Visible"
                   "{\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}}",
                   u"Visible3"_qs},
        MarkupCase{"DeletedTextIsNotText",
                   "{\\rtf1\\ansi The {\\deleted old }{\\deleted0 new }plan{\\deleted gone\\plain  back}}",
                   u"The new plan back"_qs},
        MarkupCase{"BinaryDataIsSkipped", "{\\rtf1\\ansi a\\bin4 {}\\}b}", u"ab"_qs},
        MarkupCase{"TableCellsAndRows",
                   "{\\rtf1\\ansi\\trowd\\cellx1000\\cellx2000 \\intbl A1\\cell B1\\cell\\row\\pard After\\par}",
                   u"A1\nB1\n\nAfter"_qs},
        MarkupCase{"BinaryClaimingMoreThanThereIs", "{\\rtf1\\ansi before\\bin2147483648 rest", u"before"_qs},
    };
    for (const MarkupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The markup is passed unwrapped, since an RTF file is a single stream with no package
        // around it.
        expectText(extractFile(c.markup, DocumentKind::richText, u"a.rtf"_qs), c.expected);
    }
}

TEST(RtfReader, NestingBeyondTheBoundIsRefused)
{
    // The braces are balanced, so the depth of the nesting is the only thing to object to. A
    // reader that recursed once per group without a bound could run out of stack here.
    const QByteArray deep = "{\\rtf1 " + QByteArray(100000, '{') + "x" + QByteArray(100000, '}') + "}";
    const Outcome outcome = extractFile(deep, DocumentKind::richText, u"deep.rtf"_qs);
    ASSERT_TRUE(outcome.error) << outcome.describe().toStdString();
    EXPECT_EQ(*outcome.error, ExtractionError::unreadable(u"the RTF document is nested too deeply"_qs));

    // The other side of the bound: 500 groups inside the outer one must still be read. Any limit
    // on depth therefore has to allow at least 501 open groups.
    const QByteArray ordinary = "{\\rtf1 " + QByteArray(500, '{') + "x" + QByteArray(500, '}') + "}";
    EXPECT_EQ(extractFile(ordinary, DocumentKind::richText, u"ordinary.rtf"_qs).text, u"x"_qs);
}

TEST(RichText, WordWritesRtfUnderTheDocExtension)
{
    // The content decides here, not the name: bytes that start as RTF go to the RTF reader even
    // under .doc. The upper-case extension also checks that letter case does not matter, and the
    // closing \par leaves no newline at the end.
    EXPECT_EQ(extractFile("{\\rtf1\\ansi Saved as doc\\par}", DocumentKind::richText, u"letter.DOC"_qs).text,
              u"Saved as doc"_qs);
}

// The offset of the Word file information block inside a .doc file: the start of
// the WordDocument stream, found by its mark and a Word 97 version number at a
// (mini) sector boundary.
qsizetype fileInformationOffset(const QByteArray& doc)
{
    // The search starts at 512, behind the compound file header, and moves by 64, the size of a
    // mini sector. As 512 is a multiple of 64, the starts of full sectors are visited too. The
    // condition keeps all four bytes read below inside the data.
    for (qsizetype at = 512; at + 4 <= doc.size(); at += 64) {
        // The two mark bytes alone could turn up by chance in other data, so the little-endian
        // version number right behind them must fit as well.
        if (doc.mid(at, 2) == QByteArray("\xEC\xA5", 2) && qFromLittleEndian<quint16>(doc.constData() + at + 2) >= 0xC1)
            return at;
    }
    // Also the result for data shorter than 516 bytes, where the loop never runs. Callers must
    // check for it before they use the offset.
    return -1;
}

TEST(WordBinaryReader, EncryptedAndPreWord97FilesSaySo)
{
    const QByteArray original = SampleDocuments::read(u"sample.doc"_qs);
    const qsizetype at = fileInformationOffset(original);
    // The offset is used below for writing through raw pointers, so a failed search, -1, has to
    // end the test here.
    ASSERT_GT(at, 0);

    QByteArray encrypted = original;
    // Sets one bit in the 16-bit flags at offset 0x0A and keeps the others, so the file differs
    // from the readable sample only in being marked as encrypted. The text itself stays
    // unencrypted, which means the reader has to go by the flag.
    qToLittleEndian<quint16>(qFromLittleEndian<quint16>(encrypted.constData() + at + 0x0A) | 0x0100,
                             encrypted.data() + at + 0x0A);
    const Outcome locked = extractFile(encrypted, DocumentKind::richText, u"locked.doc"_qs);
    ASSERT_TRUE(locked.error) << locked.describe().toStdString();
    EXPECT_EQ(*locked.error, ExtractionError::unreadable(u"the Word document is encrypted"_qs));

    // Starts again from the untouched sample. With the encryption bit still set, the reader could
    // report that reason instead of the old version.
    QByteArray word95 = original;
    // Overwrites the version number behind the mark with 0x0068, below the 0xC1 that
    // fileInformationOffset asks for. The mark and the container stay valid, so only the version
    // can lead to the refusal.
    qToLittleEndian<quint16>(0x0068, word95.data() + at + 2);
    const Outcome old = extractFile(word95, DocumentKind::richText, u"old.doc"_qs);
    ASSERT_TRUE(old.error) << old.describe().toStdString();
    EXPECT_EQ(*old.error, ExtractionError::unreadable(u"Word documents older than Word 97 are not supported"_qs));
}

TEST(WordBinaryReader, PasswordProtectedDocxIsAnEncryptedPackage)
{
    // Office stores a password-protected .docx as a compound file holding the
    // encrypted package; made here with the same library that reads it.
    gsf_init();
    // The container writes into this memory output, which therefore has to outlive it and is
    // released last.
    GsfOutput* memory = gsf_output_memory_new();
    GsfOutfile* container = gsf_outfile_msole_new(memory);
    // Each child stream is written, closed and released before the next one is opened, and both
    // are closed before the container.
    GsfOutput* info = gsf_outfile_new_child(container, "EncryptionInfo", FALSE);
    // The length is passed as 8 because the literal contains zero bytes and cannot be measured as
    // a C string.
    gsf_output_write(info, 8, reinterpret_cast<const guint8*>("\x04\x00\x04\x00\x40\x00\x00\x00"));
    gsf_output_close(info);
    g_object_unref(info);
    GsfOutput* package = gsf_outfile_new_child(container, "EncryptedPackage", FALSE);
    // Plain filler instead of a real encrypted package: the streams' presence has to be enough for
    // the reader to recognise the file, as nothing here could be decrypted.
    const QByteArray noise(4096, '\x5A');
    gsf_output_write(package, size_t(noise.size()), reinterpret_cast<const guint8*>(noise.constData()));
    gsf_output_close(package);
    g_object_unref(package);
    // Closing the container writes out its directory and sector tables. Bytes taken from the
    // memory output before this would not form a complete compound file.
    gsf_output_close(GSF_OUTPUT(container));
    g_object_unref(container);
    // Makes a deep copy, since the buffer belongs to the memory output and goes away with it
    // below.
    const QByteArray bytes(reinterpret_cast<const char*>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory))),
                           qsizetype(gsf_output_size(memory)));
    g_object_unref(memory);

    // The name says .docx but the bytes are no zip. The answer must still be that the document is
    // encrypted, not the general "not a valid Word document".
    const Outcome outcome = extractFile(bytes, DocumentKind::richText, u"locked.docx"_qs);
    ASSERT_TRUE(outcome.error) << outcome.describe().toStdString();
    EXPECT_EQ(*outcome.error, ExtractionError::unreadable(u"the Word document is encrypted"_qs));
}

} // namespace
