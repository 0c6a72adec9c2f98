#pragma once
// Paints the rows of an access list (AccessRowListModel) as the page's cards: the panel
// colour with a hairline border and the theme's soft shadow, the lines (a bold title, muted,
// accent and small note lines, wrapped and elided to the room), and the row's action buttons
// at the right, greyed out when disabled. Heights depend on the row and the list's width only:
// they are kept per width and forgotten for a row when it changes.
#include <map>
#include <vector>

#include <QAbstractItemDelegate>
#include <QFont>
#include <QHash>

#include "view/widgets/app_elided_label.h"
#include "view/widgets/row_heights.h"

#include "view/pages/access/access_row_list_model.h"

class AccessRowDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    explicit AccessRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The button's square in a row laid out in rowRect (the row's rectangle in the view).
    static QRect buttonRect(const QRect& rowRect, int buttons, int button);
    // The card's rectangle in rowRect (the shadow and the gap below it excluded).
    static QRect cardRect(const QRect& rowRect);

    // The cache follows the model's rows: call these from its signals.
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void rowMoved(int from, int to);
    // Forgets the rows' heights; whether any row's height at the width is now another.
    bool rowsChanged(const QStyleOptionViewItem& option, const QModelIndex& first, const QModelIndex& last);
    void dropSizes();

    // How often a height was worked out rather than looked up.
    int measurements() const { return _measurements; }

    static constexpr int kSide = 16;    // the list's padding left and right of the cards
    static constexpr int kGap = 10;     // between two cards
    static constexpr int kButton = 28;  // an action button's square

private:
    int measure(const AccessRow& row, int width) const;
    void followFont(const QFont& font) const;
    const QFont& fontOf(AccessRowLine::Tone tone) const;
    // The line's text broken to the room: whole when it fits, which is most often told
    // without measuring it (its length times the widest a character can be), else by its
    // advance (kept per text), and only a text too long for the room is shaped.
    AppElidedLabel::Shaped lineShape(const AccessRowLine& line, int room) const;

    mutable bool _fontSet = false;
    mutable QFont _font;
    mutable QFont _bold;
    mutable QFont _small;
    mutable int _charBound[4] = {0, 0, 0, 0};  // by tone
    mutable QHash<QString, int> _advances[4];
    mutable RowHeights _heights;
    mutable int _measurements = 0;
};
