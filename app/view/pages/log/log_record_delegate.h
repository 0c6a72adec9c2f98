#pragma once
// Paints the rows of the log list (LogRecordListModel): a table row on the desktop layout
// (number badge, event with its dot, time, value, location), a card on the others (badge,
// event over time, value and location chips that wrap). A row's height depends on the
// list's width only: heights are kept per width, and an event name is broken into lines
// once per width, so that a layout pass over tens of thousands of rows costs lookups.
#include <map>
#include <vector>

#include <QAbstractItemDelegate>
#include <QFont>
#include <QHash>
#include <QPixmap>

#include "view/widgets/app_elided_label.h"

class LogRecordDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    explicit LogRecordDelegate(QObject* parent = nullptr);

    // Table rows (desktop) or cards.
    void setTable(bool table);
    bool isTable() const { return _table; }
    // Forgets the heights and line breaks (the texts or the rows changed).
    void dropSizes();

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The horizontal room of the table's five columns (number, event, time, value,
    // location) in a row of that width: x from the row's left edge and width.
    struct Column {
        int x = 0;
        int width = 0;
    };
    static std::vector<Column> tableColumns(int rowWidth);

    // Padding around the list and the gap below each row.
    static int padding(bool table) { return table ? 8 : 10; }
    static int gap(bool table) { return table ? 2 : 8; }
    static constexpr int kTableRowHeight = 58;
    static constexpr int kBadgeColumn = 54;

    // How often a height was worked out rather than looked up (the test's view of the cache).
    int measurements() const { return _measurements; }

private:
    struct CardShape;
    int measure(const QStyleOptionViewItem& option, const QModelIndex& index, int width) const;
    CardShape cardShape(const QModelIndex& index, int width) const;
    const AppElidedLabel::Shaped& eventLines(const QString& text, int width) const;
    void followFont(const QFont& font) const;
    QPixmap chipIcon(int glyph, const QColor& color, qreal dpr) const;
    void paintTableRow(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintCard(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    bool _table = true;
    mutable bool _fontSet = false;
    mutable QFont _font;
    mutable QFont _bold;
    // Row heights by list width; -1 where not yet worked out.
    mutable std::map<int, std::vector<int>> _heights;
    mutable QHash<QPair<int, QString>, AppElidedLabel::Shaped> _eventLines;
    mutable QHash<QString, QPixmap> _icons;
    mutable int _measurements = 0;
};
