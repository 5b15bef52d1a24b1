/*
 * Lays out the settings pages: makePage() gives a page one scrolling column that ends in a
 * stretch, and addSection() relies on that stretch being last when it adds a titled form.
 */
#include "Features/Settings/SettingsForm.h"
#include "UI/DesignSystem/PlainText.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace SettingsForm {

QVBoxLayout* makePage(QWidget* page)
{
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    // Lets the content follow the page's width; otherwise it would keep its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return column;
}

QFormLayout* addSection(QVBoxLayout* column, const QString& header, const QString& footer)
{
    // The column belongs to the scrolled widget, so this is the content and not the page.
    auto* parent = column->parentWidget();
    auto* box = new QGroupBox(header, parent);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Sections go before the closing stretch.
    int at = column->count() - 1;
    // In a new page count() is 1: the box goes to 0, its footer to 1, and the stretch moves to 2.
    column->insertWidget(at++, box);
    if (!footer.isEmpty())
        column->insertWidget(at, secondaryText(footer, parent));
    return form;
}

QLabel* secondaryText(const QString& text, QWidget* parent)
{
    auto* label = PlainText::label(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace SettingsForm
