// Damaged and hostile documents: every one must give text or an ExtractionError,
// never a crash (the sanitizers watch), a hang (the test timeout watches) or any
// other exception. Mutations are deterministic: a fixed seed and a bounded count.
#include "ExtractionTestSupport.h"

#include "support/HostileFiles.h"
#include "support/SampleDocuments.h"

#include "Knowledge/Extraction/ZipXmlPackage.h"

#include <QtEndian>

#include <random>

namespace {

// Changing the seed or the counts below changes which mutants exist, and MutatedDocument needs at
// least one text and one error from each file.
constexpr std::uint32_t seed = 0x0B5E55ED;
constexpr int truncations = 48;
constexpr int flipMutants = 120;

struct Target {
    const char* file;
    DocumentKind kind;
    // Names must match the archive's entry names byte for byte; the list is empty for files that
    // are not zip archives.
    std::vector<const char*> zipParts; // entries whose recorded sizes are falsified
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.file; }

// The offsets of the size fields of an entry, in its local header and in the
// central directory.
std::vector<qsizetype> sizeFieldOffsets(const QByteArray& zip, const QByteArray& name)
{
    std::vector<qsizetype> offsets;
    // A local header has 30 fixed bytes before the name: the compressed size at 18, the
    // uncompressed size at 22 and the name length at 26. The signature can also turn up by chance
    // inside compressed data, so a hit counts only if the name matches too.
    for (qsizetype at = zip.indexOf("PK\x03\x04"); at >= 0; at = zip.indexOf("PK\x03\x04", at + 4)) {
        // Keeps the reads below inside the array. Later hits would lie even closer to the end, so
        // the search can stop here.
        if (at + 30 > zip.size())
            break;
        const quint16 nameLength = qFromLittleEndian<quint16>(zip.constData() + at + 26);
        if (zip.mid(at + 30, nameLength) == name)
            offsets.insert(offsets.end(), {at + 18, at + 22});
    }
    // Central directory records repeat the sizes, with 46 fixed bytes before the name: the sizes
    // at 20 and 24, the name length at 28. An entry found once in each place therefore yields four
    // offsets.
    for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 4)) {
        if (at + 46 > zip.size())
            break;
        const quint16 nameLength = qFromLittleEndian<quint16>(zip.constData() + at + 28);
        if (zip.mid(at + 46, nameLength) == name)
            offsets.insert(offsets.end(), {at + 20, at + 24});
    }
    return offsets;
}

std::vector<QByteArray> mutantsOf(const QByteArray& original, const Target& target)
{
    std::vector<QByteArray> mutants;
    // The generator is local, so a file's mutants do not depend on which tests ran before.
    std::mt19937 random(seed);
    // The cuts are spread evenly and leave out the whole file: of 4900 bytes, i = 1 keeps 100 and
    // i = 48 keeps 4800.
    for (int i = 1; i <= truncations; ++i)
        mutants.push_back(original.left(original.size() * i / (truncations + 1)));
    // Short cuts damage just the end of the file, where a zip archive keeps its end record and a
    // PDF its trailer.
    for (qsizetype cut : {1, 2, 3, 7, 100})
        mutants.push_back(original.left(original.size() - cut));

    // Needs a non-empty original, since the range would otherwise run from 0 to -1; the test
    // asserts that before it calls this function.
    std::uniform_int_distribution<qsizetype> position(0, original.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> flips(1, 8);
    for (int i = 0; i < flipMutants; ++i) {
        QByteArray mutant = original;
        // The number of writes is drawn once per mutant. A write may hit the same position again
        // or store the byte already there, so fewer bytes than drawn may really change.
        for (int n = flips(random); n > 0; --n)
            mutant[position(random)] = char(byte(random));
        mutants.push_back(mutant);
    }

    for (const char* part : target.zipParts) {
        const std::vector<qsizetype> offsets = sizeFieldOffsets(original, part);
        // Without this check a misspelt or missing entry would quietly add no mutants at all.
        EXPECT_FALSE(offsets.empty()) << "no zip entry " << part;
        for (qsizetype offset : offsets) {
            const quint32 real = qFromLittleEndian<quint32>(original.constData() + offset);
            // For a recorded size of 1000 the values are 0, 1, 500, 1001, 2100 and 4294967295.
            // Each mutant falsifies a single field, so the local header and the central directory
            // can contradict each other.
            for (quint32 value : {0u, 1u, real / 2, real + 1, real * 2 + 100, 0xFFFFFFFFu}) {
                QByteArray mutant = original;
                qToLittleEndian<quint32>(value, mutant.data() + offset);
                mutants.push_back(mutant);
            }
        }
    }
    return mutants;
}

class MutatedDocument : public testing::TestWithParam<Target> { };

TEST_P(MutatedDocument, GivesTextOrAnExtractionError)
{
    const Target& target = GetParam();
    const QString name = QString::fromUtf8(target.file);
    const QByteArray original = SampleDocuments::read(name);
    ASSERT_FALSE(original.isEmpty());
    int texts = 0;
    int errors = 0;
    for (const QByteArray& mutant : mutantsOf(original, target)) {
        // An exception other than ExtractionError is not caught on the way and ends the test as a
        // failure.
        const Outcome outcome = extractFile(mutant, target.kind, name);
        outcome.text ? ++texts : ++errors;
    }
    // Both outcomes occur: damage is noticed, and not every change is fatal.
    EXPECT_GT(texts, 0);
    EXPECT_GT(errors, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, MutatedDocument,
    testing::Values(Target{"sample.docx", DocumentKind::richText, {"word/document.xml", "_rels/.rels"}},
                    Target{"sample.odt", DocumentKind::richText, {"content.xml"}},
                    Target{"sample.rtf", DocumentKind::richText, {}},
                    Target{"sample.doc", DocumentKind::richText, {}},
                    Target{"sample.pdf", DocumentKind::pdf, {}},
                    Target{"cyrillic.txt", DocumentKind::text, {}}),
    [](const testing::TestParamInfo<Target>& info) {
        // Test names may hold only letters, digits and underscores, so sample.docx becomes
        // sample_docx.
        return QString::fromUtf8(info.param.file).replace(u'.', u'_').toStdString();
    });

// Built during static initialisation from wordNamespace, which is ready by then because the header
// defines it earlier in this translation unit.
const QByteArray documentStart = "<?xml version=\"1.0\"?><w:document xmlns:w=\"" + wordNamespace + "\"><w:body>";

TEST(HostileDocument, ZipBombStopsAtTheInflateCap)
{
    // The division rounds down by less than one mebibyte, so 8 more always take the filler past
    // the cap, whatever its value.
    const int mebibytes = int(ZipXmlPackage::inflateCap / (1024 * 1024)) + 8;
    // A short, valid document followed by hundreds of mebibytes of filler in the
    // same entry: all of it is inflated (the entry's checksum is checked) but only
    // up to the cap.
    const QByteArray trailing = HostileFiles::zipBomb(
        u"word/document.xml"_qs, documentStart + "<w:p><w:r><w:t>Hi</w:t></w:r></w:p></w:body></w:document>",
        QByteArray(1024 * 1024, ' '), mebibytes, {});
    EXPECT_LT(trailing.size(), 2 * 1024 * 1024);
    const Outcome outcome = extractFile(trailing, DocumentKind::richText, u"bomb.docx"_qs);
    // The description is cut to 200 characters because on failure it could hold the whole unpacked
    // text.
    ASSERT_TRUE(outcome.error) << outcome.describe().left(200).toStdString();
    EXPECT_EQ(*outcome.error, ExtractionError::unreadable(u"the document is too large once unpacked"_qs));
}

TEST(HostileDocument, OneHugeTextRunIsRefusedBeforeTheReaderHoldsItAll)
{
    // 40 MiB in one text token: within the inflate cap and the text limit, so only
    // the bound on a single token refuses it.
    const QByteArray bomb =
        HostileFiles::zipBomb(u"word/document.xml"_qs, documentStart + "<w:p><w:r><w:t>", QByteArray(1024 * 1024, 'a'),
                              40, "</w:t></w:r></w:p></w:body></w:document>");
    const Outcome outcome = extractFile(bomb, DocumentKind::richText, u"bomb.docx"_qs);
    ASSERT_TRUE(outcome.error) << outcome.describe().left(200).toStdString();
    // The inflate cap gives the same message, so this comparison cannot tell the two bounds apart.
    // The 40 MiB must stay below the cap for the test to show what its name says.
    EXPECT_EQ(*outcome.error, ExtractionError::unreadable(u"the document is too large once unpacked"_qs));
}

TEST(HostileDocument, XmlEntityBombIsRefused)
{
    QByteArray entities = "<!ENTITY e0 \"laugh\">";
    // Each entity names the one before it ten times, so e1 stands for 50 characters and e11 for 5
    // × 10^11, from a document of a few hundred bytes.
    for (int i = 1; i < 12; ++i) {
        entities += "<!ENTITY e" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j)
            entities += "&e" + QByteArray::number(i - 1) + ";";
        entities += "\">";
    }
    const QByteArray document = "<?xml version=\"1.0\"?><!DOCTYPE w:document [" + entities + "]><w:document xmlns:w=\""
        + wordNamespace + "\"><w:body><w:p><w:r><w:t>&e11;</w:t></w:r></w:p></w:body></w:document>";
    const Outcome outcome = extractFile(zipOf({{u"word/document.xml"_qs, document}}), DocumentKind::richText, u"bomb.docx"_qs);
    ASSERT_TRUE(outcome.error) << outcome.describe().left(200).toStdString();
    EXPECT_EQ(*outcome.error, ExtractionError::unreadable(u"not a valid Word document"_qs));
}

TEST(HostileDocument, ExternalEntitiesAreNeverRead)
{
    QFile secret(QStringLiteral(BRENNOVALE_SAMPLE_DOCUMENTS_SOURCE "/latin1.txt"));
    // If the file were missing, nothing could be read from it and the test would pass without
    // showing anything.
    ASSERT_TRUE(secret.exists());
    const QByteArray document = "<?xml version=\"1.0\"?><!DOCTYPE office:document-content [<!ENTITY secret SYSTEM \"file://"
        + secret.fileName().toUtf8() + "\">]>"
        + "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
          " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>"
          "<text:p>Visible &secret; text</text:p></office:text></office:body></office:document-content>";
    const Outcome outcome = extractFile(zipOf({{u"content.xml"_qs, document}}), DocumentKind::richText, u"a.odt"_qs);
    // Refusing the document is as good as leaving the entity out, so an error passes as well. The
    // check has force only while latin1.txt contains the word looked for.
    if (outcome.text) {
        EXPECT_FALSE(outcome.text->contains(u"Résumé"_qs)) << outcome.text->toStdString();
    }
}

struct RtfCase {
    const char* name;
    QByteArray rtf;
};

TEST(HostileDocument, RtfGivesTextOrAnExtractionError)
{
    // The numbers sit at or beyond integer limits: 2147483648 is one more than a signed 32-bit
    // integer holds, and 65536 one more than 16 bits hold. The 100000 braces would exhaust the
    // stack of a reader that recursed deeply for each group, and "\'4" ends before its second hex
    // digit.
    const RtfCase cases[] = {
        RtfCase{"DeepNesting", "{\\rtf1 " + QByteArray(100000, '{') + "x" + QByteArray(100000, '}') + "}"},
        RtfCase{"UnclosedNesting", "{\\rtf1 " + QByteArray(100000, '{')},
        RtfCase{"BinaryLengthBeyondTheFile", "{\\rtf1 a\\bin2147483648 b}"},
        RtfCase{"NegativeBinaryLength", "{\\rtf1 a\\bin-5 b}"},
        RtfCase{"UnicodeOutOfRange", "{\\rtf1 \\u99999999999999999999 \\u-99999999 \\u65536}"},
        RtfCase{"HugeFallbackCount", "{\\rtf1\\uc2147483647 \\u65 abc}"},
        RtfCase{"DanglingEscapes", "{\\rtf1 \\'4"},
        RtfCase{"LongControlWord", "{\\rtf1 \\" + QByteArray(100000, 'a') + "1234567890123456789 x}"},
        RtfCase{"OnlyClosingBraces", "{\\rtf1 }}}}}}}} text"},
    };
    for (const RtfCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = extractFile(c.rtf, DocumentKind::richText, u"hostile.rtf"_qs);
        // extractFile sets one of the two whenever it returns, so the real demand is that it
        // returns at all, without a crash, a hang or a different exception.
        EXPECT_TRUE(outcome.text || outcome.error);
    }
}

} // namespace
