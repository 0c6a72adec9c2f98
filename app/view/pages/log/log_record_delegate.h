#pragma once
// Paints the rows of the log list (LogRecordListModel): a table row on the desktop layout
// (number badge, event with its dot, time, value, location), a card on the others (badge,
// event over time, value and location chips that wrap). A row's height depends on the
// list's width only: heights are kept per width, and an event name is broken into lines
// once per width, so that a layout pass over tens of thousands of rows costs lookups.
#include <array>
#include <map>
#include <optional>
#include <vector>

#include <QAbstractItemDelegate>
#include <QFont>
#include <QHash>
#include <QPixmap>

#include "view/widgets/app_elided_label.h"
#include "view/widgets/row_heights.h"

class LogRecordDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    explicit LogRecordDelegate(QObject* parent = nullptr);

    // Table rows (desktop) or cards.
    void setTable(bool table);
    bool isTable() const { return _table; }
    // Forgets the heights and line breaks (another language or layout).
    void dropSizes();
    // Forgets everything measured of the rows (the list began again).
    void dropRows();
    // Measures what of the rows does not depend on the width, as they arrive a page at a
    // time, so that the first layout as cards does not measure them all at once.
    void measureRows(const QAbstractItemModel& model, int first, int last, const QFont& font);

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
    // The advances of a row's value and location texts; -1 until measured.
    struct Advances {
        int value = -1;
        int location = -1;
    };
    struct ChipLabels {
        bool chinese = false;
        QString value;
        QString location;
        int valueAdvance = 0;
        int locationAdvance = 0;
    };
    const Advances& advances(const QModelIndex& index) const;
    const ChipLabels& chipLabels() const;
    int badgeWidth(int number) const;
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
    mutable RowHeights _heights;
    mutable QHash<QPair<int, QString>, AppElidedLabel::Shaped> _eventLines;
    mutable QHash<QString, QPixmap> _icons;
    mutable std::vector<Advances> _advances;
    mutable std::optional<ChipLabels> _labels;
    mutable std::array<int, 7> _badgeWidths{-1, -1, -1, -1, -1, -1, -1};
    mutable int _measurements = 0;
};
