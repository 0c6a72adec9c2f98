#pragma once
// The configuration items as a grid of cards: 1, 2 or 3 columns by layout class, cards of
// a fixed height, made only when they come into view of the page's scroll area.
#include <map>

#include <QPointer>
#include <QWidget>

#include "view/responsive.h"

class ConfigItemWidget;
class ConfigViewModel;
class QScrollArea;

class ConfigItemGrid : public QWidget {
    Q_OBJECT
public:
    explicit ConfigItemGrid(ConfigViewModel& model, QWidget* parent = nullptr);

    // The scroll area whose viewport decides which cards exist.
    void setScrollArea(QScrollArea* area);
    void setLayoutClass(ResponsiveLayout layout);
    // A new revision of the model: a new description drops every card, new values are
    // shown by the cards that exist.
    void rebuild();
    void setReadOnly(bool readOnly);

    int columns() const;
    int cardHeight() const;
    int gap() const;
    // The card of an item, or null while it has not come into view.
    ConfigItemWidget* card(int index) const;
    int createdCards() const { return int(_cards.size()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int itemCount() const;
    QRect slot(int index) const;
    void placeCards();
    void createVisibleCards();

    ConfigViewModel& _model;
    QPointer<QScrollArea> _scroll;
    ResponsiveLayout _layout = ResponsiveLayout::desktop;
    bool _readOnly = false;
    int _boardType = 0;
    int _count = 0;
    std::map<int, ConfigItemWidget*> _cards;
};
