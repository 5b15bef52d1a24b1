// One text limit for every reader, checked while the text grows: each format's
// sample stops once a limit below its length is passed, and is read whole under
// the standard limit.
#include "ExtractionTestSupport.h"

#include "support/SampleDocuments.h"

namespace {

struct Sample {
    const char* file;
    DocumentKind kind;
};

// GoogleTest finds this by argument-dependent lookup and prints the file name for a parameter
// instead of its raw bytes.
void PrintTo(const Sample& sample, std::ostream* os) { *os << sample.file; }

class ReaderTextLimit : public testing::TestWithParam<Sample> { };

TEST_P(ReaderTextLimit, StopsOncePassedAndReadsWholeUnderTheStandardLimit)
{
    const QString name = QString::fromUtf8(GetParam().file);
    const QByteArray bytes = SampleDocuments::read(name);
    ASSERT_FALSE(bytes.isEmpty());
    const QUrl url = QUrl::fromLocalFile(u"/documents/"_qs + name);
    QString whole;
    try {
        // The first read uses the default limit and gives the full length, from which the smaller
        // limit is derived.
        whole = DocumentExtractor::extract(bytes, GetParam().kind, url).fullText();
    } catch (const ExtractionError& error) {
        FAIL() << error.description().toStdString();
    }
    // Keeps the halved limit meaningful: with at least 21 characters it is 10 or more, and still
    // below the full length.
    ASSERT_GT(whole.size(), 20);

    const TextLimit half{whole.size() / 2};
    try {
        const QString cut = DocumentExtractor::extract(bytes, GetParam().kind, url, half).fullText();
        // Reached only when extract returned normally, which means the limit was not applied.
        ADD_FAILURE() << "read past the limit: " << cut.size() << " characters";
    } catch (const ExtractionError& error) {
        EXPECT_EQ(error, half.tooLong()) << error.description().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderTextLimit,
                         testing::Values(Sample{"sample.docx", DocumentKind::richText},
                                         Sample{"sample.odt", DocumentKind::richText},
                                         Sample{"sample.rtf", DocumentKind::richText},
                                         Sample{"sample.doc", DocumentKind::richText},
                                         Sample{"sample.pdf", DocumentKind::pdf},
                                         Sample{"cyrillic.txt", DocumentKind::text}),
                         [](const testing::TestParamInfo<Sample>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "sample.docx" becomes "sample_docx".
                             return QString::fromUtf8(info.param.file).replace(u'.', u'_').toStdString();
                         });

TEST(TextLimit, SaysWhichLimitWasPassed)
{
    // The default limit is worded in millions, a small one such as 1500 as the plain number.
    EXPECT_EQ(TextLimit{}.tooLong(), ExtractionError::unreadable(u"the text is longer than 64 million characters"_qs));
    EXPECT_EQ(TextLimit{1500}.tooLong(), ExtractionError::unreadable(u"the text is longer than 1500 characters"_qs));
    // The limit is inclusive: a length of 10 passes a limit of 10, and 11 is the first to throw.
    EXPECT_NO_THROW(TextLimit{10}.check(10));
    EXPECT_THROW(TextLimit{10}.check(11), ExtractionError);
}

} // namespace
