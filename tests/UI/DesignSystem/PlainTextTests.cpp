// Outside text is shown as text: the plain-text helpers, the elided label and the
// confirmation, seen through what the widgets show.
#include "UI/DesignSystem/Confirmation.h"
#include "UI/DesignSystem/ElidedLabel.h"
#include "UI/DesignSystem/PlainText.h"

#include "support/AsyncTest.h"
#include "support/QtPrinters.h"
#include "support/ShownText.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

const QString markup = QStringLiteral("Meet - <b>Payroll</b> <img src=\"/tmp/x.png\"> & R&D");

TEST(PlainText, LabelsAndTooltipsShowMarkupAsText)
{
    QLabel* label = PlainText::label(markup);
    std::unique_ptr<QLabel> owned(label);
    EXPECT_EQ(ShownText::of(label), markup);
    QLabel existing;
    existing.setText(QStringLiteral("<i>before</i>"));
    PlainText::show(&existing, markup);
    EXPECT_EQ(ShownText::of(&existing), markup);
    std::unique_ptr<QLabel> paragraph(PlainText::paragraph(markup, nullptr));
    EXPECT_EQ(ShownText::of(paragraph.get()), markup);
    EXPECT_EQ(ShownText::ofToolTip(PlainText::toolTip(markup)), markup);
    EXPECT_EQ(PlainText::toolTip(QString()), QString());
}

TEST(PlainText, ButtonsAndMenuItemsKeepTheirAmpersand)
{
    const char* names[] = {"R&D", "&&", "Sales & Ops", "A&", "no ampersand"};
    for (const char* name : names) {
        QPushButton button(PlainText::withoutMnemonic(QString::fromUtf8(name)));
        EXPECT_EQ(ShownText::of(&button), QString::fromUtf8(name));
        EXPECT_FALSE(ShownText::hasMnemonic(button.text())) << name;
    }
}

TEST(PlainText, OutsideNamesShowOnOneLine)
{
    // u"\u2068" FSI, u"\u2069" PDI, u"\u202E" RLO, u"\u2067" RLI.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"Weekly sync", u"Weekly sync"},
        {u"Q3 plan\nbudget", u"Q3 plan budget"},
        {u"Q3 plan\r\nbudget", u"Q3 plan budget"},
        {u"a\tb\rc\u2028d\u2029e\vf\u0085g", u"a b c d e f g"},
        {u"বাংলা সভা", u"বাংলা সভা"}, // left to right: unchanged
        {u"שלום", u"\u2068שלום\u2069"},
        {u"invoice\u202Efdp.exe", u"\u2068invoice\u202Efdp.exe\u2069"},
        // A stray PDI would close the isolation early: dropped. An open isolate is closed.
        {u"a\u2069\u202Eb", u"\u2068a\u202Eb\u2069"},
        {u"\u2067a\nb", u"\u2068\u2067a b\u2069\u2069"},
        {u"", u""},
    };
    for (const auto& [raw, shown] : cases) {
        const QString text = QString::fromUtf16(raw);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(PlainText::oneLine(text), QString::fromUtf16(shown));
        EXPECT_EQ(PlainText::oneLine(PlainText::oneLine(text)), QString::fromUtf16(shown)) << "shown twice";
    }
    // Cut to a width: the isolation survives the cut.
    const QFontMetrics metrics(QApplication::font());
    const QString cut = PlainText::oneLine(QStringLiteral("\u202E") + QString(200, QLatin1Char('x')), metrics, 50);
    EXPECT_TRUE(cut.startsWith(QChar(0x2068)));
    EXPECT_TRUE(cut.endsWith(QChar(0x2069)));
    EXPECT_TRUE(cut.contains(QChar(0x2026)));
}

// Laid out in a line of the row, a name with a right-to-left override leaves the
// text after it in its own order: each following character stands right of the
// one before, as in a line without the name.
TEST(PlainText, AnIsolatedNameCannotTurnRoundTheTextAfterIt)
{
    const QString name = QStringLiteral("Budget\u202E review");
    const QString after = QStringLiteral(" starts at 10:00");
    const auto positions = [&](const QString& shownName) {
        const QString line = QStringLiteral("Meeting ") + shownName + after;
        QTextLayout layout(line, QApplication::font());
        layout.beginLayout();
        QTextLine textLine = layout.createLine();
        textLine.setLineWidth(10000);
        layout.endLayout();
        std::vector<qreal> x;
        for (qsizetype i = line.size() - after.size(); i < line.size(); ++i)
            x.push_back(textLine.cursorToX(int(i)));
        return x;
    };
    const auto rising = [](const std::vector<qreal>& x) { return std::is_sorted(x.begin(), x.end()) && x.front() < x.back(); };
    EXPECT_FALSE(rising(positions(name))) << "the override turns the text round when not isolated";
    EXPECT_TRUE(rising(positions(PlainText::oneLine(name))));
}

TEST(Confirmation, AsksWithTheNameAsItIsAndCancelAsTheDefault)
{
    QWidget window;
    int confirmed = 0;
    QMessageBox* box = Confirmation::ask(&window, QStringLiteral("Delete \u201C") + markup + QStringLiteral("\u201D?"),
                                         QStringLiteral("It cannot be undone."), QStringLiteral("Delete & Forget"),
                                         [&] { ++confirmed; });
    EXPECT_EQ(box->objectName(), QStringLiteral("confirmation"));
    EXPECT_EQ(ShownText::ofMaybeRichText(box->text(), box->textFormat()),
              QStringLiteral("Delete \u201C") + markup + QStringLiteral("\u201D?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("It cannot be undone."));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
    QAbstractButton* destructive = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::DestructiveRole)
            destructive = button;
    ASSERT_NE(destructive, nullptr);
    EXPECT_EQ(ShownText::of(destructive), QStringLiteral("Delete & Forget"));
    destructive->click();
    EXPECT_EQ(confirmed, 1);
}

// At most three lines, the last one cut: never part of a fourth line, and the
// label is as tall as what it shows.
TEST(ElidedLabel, ShowsAtMostItsLinesWhateverTheText)
{
    const QString excerpt = QString(QStringLiteral("The mailer retries a bounced invoice email twice. ")).repeated(20);
    QWidget card;
    auto* layout = new QVBoxLayout(&card);
    auto* label = new ElidedLabel(3, &card);
    label->setFullText(excerpt);
    layout->addWidget(label);
    layout->addStretch(1);
    card.resize(260, 400);
    card.show();
    ASSERT_TRUE(spinUntil([&] { return label->width() > 0 && label->isElided(); }));
    const int lines = QFontMetrics(label->font()).lineSpacing();
    EXPECT_LE(label->height(), 3 * lines + 2);
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_TRUE(label->text().endsWith(QStringLiteral("…")));
    EXPECT_EQ(label->fullText(), excerpt);
    EXPECT_EQ(label->accessibleName(), excerpt);

    // A short text shows whole.
    label->setFullText(QStringLiteral("Short."));
    ASSERT_TRUE(spinUntil([&] { return !label->isElided(); }));
    EXPECT_EQ(label->text(), QStringLiteral("Short."));

    // One line: a long title asks for no width of its own.
    ElidedLabel title(1);
    title.setFullText(QStringLiteral("<b>Quarterly</b> ") + excerpt);
    EXPECT_LT(title.minimumSizeHint().width(), 100);
    title.resize(200, title.sizeHint().height());
    EXPECT_TRUE(title.isElided());
    EXPECT_TRUE(title.text().startsWith(QStringLiteral("<b>Quarterly</b>")));
    EXPECT_EQ(title.textFormat(), Qt::PlainText);
}

} // namespace
