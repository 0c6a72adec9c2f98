/*
 * Keeps the rows of an access list and swaps in a new set as single steps the view can follow,
 * where a reset would lose its current row. Old and new rows are matched by key: first the
 * removals, from the bottom, then one walk down the new order that updates, inserts or moves. Row
 * numbers and references handed out hold only until the next setRows.
 */
#include "view/pages/access/access_row_list_model.h"

#include <QSet>

// The first button with the action, so a row should hold each action once. The pointer leads into
// the row's own vector and lasts no longer than that.
const AccessRowButton* AccessRow::button(AccessRowAction action) const
{
    for (const AccessRowButton& b : buttons)
        if (b.action == action)
            return &b;
    return nullptr;
}

AccessRowListModel::AccessRowListModel(QObject* parent) : QAbstractListModel(parent) {}

int AccessRowListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant AccessRowListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(_rows.size()))
        return {};
    const AccessRow& r = _rows[std::size_t(index.row())];
    switch (role) {
    case KeyRole: return r.key;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        QStringList texts;
        for (const AccessRowLine& line : r.lines)
            texts << line.text;
        // A user row reads like "Ann · u1 · Unassigned".
        return texts.join(QStringLiteral(" · "));
    }
    default: return {};
    }
}

int AccessRowListModel::rowOf(const QString& key) const
{
    for (std::size_t i = 0; i < _rows.size(); ++i)
        if (_rows[i].key == key)
            return int(i);
    return -1;
}

QStringList AccessRowListModel::keys() const
{
    QStringList keys;
    keys.reserve(qsizetype(_rows.size()));
    for (const AccessRow& r : _rows)
        keys << r.key;
    return keys;
}

void AccessRowListModel::setRows(std::vector<AccessRow> next)
{
    QSet<QString> nextKeys;
    nextKeys.reserve(qsizetype(next.size()));
    for (const AccessRow& r : next)
        nextKeys.insert(r.key);
    // A repeated key leaves fewer keys than rows, and rows could no longer be matched one to one.
    if (nextKeys.size() != qsizetype(next.size())) {
        beginResetModel();
        _rows = std::move(next);
        endResetModel();
        return;
    }

    // Rows gone, a run at a time from the bottom.
    for (int i = int(_rows.size()) - 1; i >= 0; --i) {
        if (nextKeys.contains(_rows[std::size_t(i)].key))
            continue;
        const int last = i;
        // Walks up to the start of the run: with rows 2 to 4 gone, i goes from 4 to 2 and one
        // removal covers them. The rows above keep their numbers.
        while (i > 0 && !nextKeys.contains(_rows[std::size_t(i - 1)].key))
            --i;
        beginRemoveRows({}, i, last);
        _rows.erase(_rows.begin() + i, _rows.begin() + last + 1);
        endRemoveRows();
    }

    // Every row left is in the new set: walk the new order, inserting what is new, moving up
    // what comes later here, and noting runs of rows whose content changed.
    QSet<QString> kept;
    kept.reserve(qsizetype(_rows.size()));
    for (const AccessRow& r : _rows)
        kept.insert(r.key);
    int changedFirst = -1;
    int changedLast = -1;
    auto flushChanged = [&] {
        if (changedFirst >= 0)
            Q_EMIT dataChanged(index(changedFirst), index(changedLast));
        changedFirst = changedLast = -1;
    };
    const int count = int(next.size());
    for (int i = 0; i < count;) {
        AccessRow& wanted = next[std::size_t(i)];
        // Rows above i are already in the new order. From A, C to C, A, E: C moves up to 0, A then
        // matches at 1 and E is inserted at 2.
        if (i < int(_rows.size()) && _rows[std::size_t(i)].key == wanted.key) {
            if (!(_rows[std::size_t(i)] == wanted)) {
                _rows[std::size_t(i)] = std::move(wanted);
                // A gap ends the run: with rows 1, 2 and 4 changed, 1 to 2 is sent at 4 and a new
                // run starts there.
                if (changedLast != i - 1)
                    flushChanged();
                if (changedFirst < 0)
                    changedFirst = i;
                changedLast = i;
            }
            ++i;
            continue;
        }
        flushChanged();
        if (!kept.contains(wanted.key)) {
            int end = i;
            while (end + 1 < count && !kept.contains(next[std::size_t(end + 1)].key))
                ++end;
            beginInsertRows({}, i, end);
            _rows.insert(_rows.begin() + i, std::make_move_iterator(next.begin() + i),
                         std::make_move_iterator(next.begin() + end + 1));
            endInsertRows();
            i = end + 1;
            continue;
        }
        // The wanted row was kept but is neither at i nor above it, so with unique keys it lies
        // further down and the search needs no end test.
        int from = i + 1;
        while (_rows[std::size_t(from)].key != wanted.key)
            ++from;
        beginMoveRows({}, from, from, {}, i);
        AccessRow moved = std::move(_rows[std::size_t(from)]);
        _rows.erase(_rows.begin() + from);
        _rows.insert(_rows.begin() + i, std::move(moved));
        endMoveRows();
        // Compared at i on the next turn.
    }
    flushChanged();
}
