#pragma once
// The page navigation of the main view in its three forms: a horizontally scrolling chip
// strip (mobile), an icon rail 76 wide (tablet) and a labelled rail 224 wide with the
// product mark and name (desktop). The selected item shows its selected icon, an accent
// tint and border and a bold title.
#include <QList>
#include <QWidget>

#include "view/page_kind.h"
#include "view/responsive.h"

class QAbstractButton;
class QHBoxLayout;
class QScrollArea;
class QVariantAnimation;

class MainNavigation : public QWidget {
    Q_OBJECT
public:
    explicit MainNavigation(QWidget* parent = nullptr);

    void setDestinations(const QList<PageDestination>& destinations);
    void setLayoutClass(ResponsiveLayout layout);
    void setSelected(int index);
    int selected() const { return _selected; }
    ResponsiveLayout layoutClass() const { return _layout; }
    QList<QAbstractButton*> items() const { return _items; }
    QScrollArea* strip() const { return _strip; }

    static constexpr int kTabletRailWidth = 76;
    static constexpr int kDesktopRailWidth = 224;

Q_SIGNALS:
    void selectionRequested(int index);

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void restyle();
    // The selected chip to the middle of the strip after the next frame; several requests
    // before it give one scroll.
    void requestCentre();
    void centreSelectedChip();

    QList<PageDestination> _destinations;
    QList<QAbstractButton*> _items;
    ResponsiveLayout _layout = ResponsiveLayout::desktop;
    int _selected = 0;
    QScrollArea* _strip = nullptr;
    QVariantAnimation* _scroll = nullptr;
    bool _centrePending = false;
    bool _tintedDark = false;
};
