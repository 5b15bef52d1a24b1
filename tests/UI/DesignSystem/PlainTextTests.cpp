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
