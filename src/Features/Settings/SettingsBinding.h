#pragma once

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLocale>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QString>

// Controls bound both ways to one preference: a change of the control stores the
// value at once, a change of the preference (from anywhere) shows in the control.
// Each control carries the preference's name as its object name.
namespace SettingsBinding {

template <typename Store, typename Setter, typename Signal>
QCheckBox* toggle(QWidget* parent, const QString& text, const char* name, Store& store, bool (Store::*get)() const,
                  Setter set, Signal changed)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setChecked((store.*get)());
    QObject::connect(&store, changed, box, [box](bool value) {
        const QSignalBlocker block(box);
        box->setChecked(value);
    });
    QObject::connect(box, &QCheckBox::toggled, parent, [&store, set](bool value) { (store.*set)(value); });
    return box;
}

// An integer stepper over `minimum`…`maximum` in steps of `step`; its text is the
// value followed by `suffix`.
template <typename Store, typename Setter, typename Signal>
QSpinBox* stepper(QWidget* parent, const char* name, int minimum, int maximum, int step, const QString& suffix,
                  Store& store, int (Store::*get)() const, Setter set, Signal changed)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    box->setSuffix(suffix);
    box->setValue((store.*get)());
    QObject::connect(&store, changed, box, [box](int value) {
        const QSignalBlocker block(box);
        box->setValue(value);
    });
    QObject::connect(box, &QSpinBox::valueChanged, parent, [&store, set](int value) { (store.*set)(value); });
    return box;
}

// A decimal stepper over `minimum`…`maximum` in steps of `step`, showing
// `decimals` fraction digits with a point whatever the user's locale. The value
// is rounded to those digits, so repeated steps never drift (0.3 + 0.05 stores 0.35).
template <typename Store, typename Setter, typename Signal>
QDoubleSpinBox* decimalStepper(QWidget* parent, const char* name, double minimum, double maximum, double step,
                               int decimals, Store& store, double (Store::*get)() const, Setter set, Signal changed)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setLocale(QLocale::c());
    box->setDecimals(decimals);
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    box->setValue((store.*get)());
    QObject::connect(&store, changed, box, [box](double value) {
        const QSignalBlocker block(box);
        box->setValue(value);
    });
    QObject::connect(box, &QDoubleSpinBox::valueChanged, parent, [&store, set](double value) { (store.*set)(value); });
    return box;
}

template <typename Store, typename Setter, typename Signal>
QLineEdit* textField(QWidget* parent, const char* name, Store& store, QString (Store::*get)() const, Setter set,
                     Signal changed)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setText((store.*get)());
    QObject::connect(&store, changed, field, [field](const QString& value) {
        if (field->text() != value) {
            const QSignalBlocker block(field);
            field->setText(value);
        }
    });
    QObject::connect(field, &QLineEdit::textEdited, parent, [&store, set](const QString& value) { (store.*set)(value); });
    return field;
}

} // namespace SettingsBinding
