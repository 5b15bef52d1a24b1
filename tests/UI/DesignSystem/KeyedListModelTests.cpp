/*
 * Runs the model through a table of before and after lists, checking both the rows it ends with
 * and the signals it sends on the way. Lists are written as words of the form key=value, which
 * helpers turn into rows and back. A row with the same key and another value therefore counts as
 * changed, not as removed and added.
 */
#include "UI/DesignSystem/KeyedListModel.h"

#include "support/QtPrinters.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// A row "key=value": the key before the "=".
class Rows : public KeyedListModel<QString> {
public:
    QVariant data(const QModelIndex& index, int role) const override
    {
        return role == Qt::DisplayRole && index.isValid() ? QVariant(at(index.row())) : QVariant();
    }

private:
    QString keyOf(const QString& row) const override { return row.section(u'=', 0, 0); }
};

std::vector<QString> rows(const QString& list)
{
    // Skipping empty parts makes "" a list of no rows instead of one blank row, which the
    // "emptied" and "filled" cases rely on.
    std::vector<QString> split;
    for (const QString& row : list.split(u' ', Qt::SkipEmptyParts))
        split.push_back(row);
    return split;
}

QString shown(const Rows& model)
{
    QStringList all;
    for (const QString& row : model.rows())
        all << row;
    return all.join(u' ');
}

TEST(KeyedListModel, ReplacesAListByKeyTouchingOnlyWhatChanged)
{
    struct Case {
        const char* name;
        const char* before;
        const char* after;
        const char* shown;   // without a later duplicate
        const char* changes; // the signals, in order: -start..end +start..end ~start..end, or "reset"
    };
    // Each signal carries the indices valid at that moment. Removals come first, from the bottom
    // up, so earlier ones do not shift later ones; insertions follow from the top down, then
    // changes. In "removed, added and changed", b leaves row 1, x enters at row 0, and a, now at
    // row 1, is reported as ~1..1.
    const Case cases[] = {
        {"same", "a=1 b=1 c=1", "a=1 b=1 c=1", "a=1 b=1 c=1", ""},
        {"one changed", "a=1 b=1 c=1", "a=1 b=2 c=1", "a=1 b=2 c=1", "~1..1"},
        {"new first", "b=1 c=1", "a=1 b=1 c=1", "a=1 b=1 c=1", "+0..0"},
        {"new in two places", "b=1 d=1", "a=1 b=1 c=1 d=1 e=1", "a=1 b=1 c=1 d=1 e=1", "+0..0 +2..2 +4..4"},
        {"removed in runs", "a=1 b=1 c=1 d=1 e=1", "a=1 d=1", "a=1 d=1", "-4..4 -1..2"},
        {"removed, added and changed", "a=1 b=1 c=1", "x=1 a=2 c=1", "x=1 a=2 c=1", "-1..1 +0..0 ~1..1"},
        {"emptied", "a=1 b=1", "", "", "-0..1"},
        {"filled", "", "a=1 b=1", "a=1 b=1", "+0..1"},
        {"reordered", "a=1 b=1 c=1", "c=1 a=1 b=1", "c=1 a=1 b=1", "reset"},
        {"a repeated key counts once", "a=1", "a=1 b=1 a=2", "a=1 b=1", "+1..1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows model;
        model.setRows(rows(QString::fromUtf8(c.before)));
        // Connected only after the first setRows, so filling the model is not recorded.
        QStringList changes;
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
            changes << QStringLiteral("-%1..%2").arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
            changes << QStringLiteral("+%1..%2").arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& first, const QModelIndex& last) {
            changes << QStringLiteral("~%1..%2").arg(first.row()).arg(last.row());
        });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { changes << QStringLiteral("reset"); });
        model.setRows(rows(QString::fromUtf8(c.after)));
        EXPECT_EQ(shown(model), QString::fromUtf8(c.shown));
        EXPECT_EQ(changes.join(u' '), QString::fromUtf8(c.changes));
        // Lookup by key must follow shifted rows: after "new first", b is found at row 1, no
        // longer 0.
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(model.rowOf(model.at(row).section(u'=', 0, 0)), row);
    }
}

} // namespace
