#pragma once
// The page navigation of the main view in its three forms: a horizontally scrolling chip
// strip (mobile), an icon rail 76 wide (tablet) and a labelled rail 224 wide with the
// product mark and name (desktop). The selected item shows its selected icon, an accent
// tint and border and a bold title. A strip wider than the window shows a chevron at each
// end that scrolls it (so the chips off screen are seen to exist); Tab reaches every chip,
// the arrow keys move between them and the strip follows the focus, the wheel scrolls it.
#include <QList>
#include <QWidget>

#include "view/page_kind.h"
#include "view/responsive.h"

class QAbstractButton;
class QHBoxLayout;
class QScrollArea;
class QToolButton;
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
    // The strip's chevrons ("Previous pages", "More pages"); null outside the mobile form.
    QAbstractButton* previousButton() const;
    QAbstractButton* nextButton() const;
    // Whether the strip is moving or about to: a scroll runs or waits for the next frame.
    bool scrolling() const;

    static constexpr int kTabletRailWidth = 76;
    static constexpr int kDesktopRailWidth = 224;

Q_SIGNALS:
    void selectionRequested(int index);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void restyle();
    // The selected chip to the middle of the strip after the next frame; several requests
    // before it give one scroll.
    void requestCentre();
    void centreSelectedChip();
    // Scrolls the strip to a position, over 250 ms with an ease-out curve.
    void scrollStripTo(int value);
    // One view of chips further on (+1) or back (-1).
    void pageStrip(int direction);
    // The chip whole in view, scrolling no further than needed.
    void revealChip(QWidget* chip);
    // The chevrons show while the chips overflow; each is enabled while there is more its way.
    void updateChevrons();
    QToolButton* chevron(bool forward);

    QList<PageDestination> _destinations;
    QList<QAbstractButton*> _items;
    ResponsiveLayout _layout = ResponsiveLayout::desktop;
    int _selected = 0;
    QScrollArea* _strip = nullptr;
    QToolButton* _previous = nullptr;
    QToolButton* _next = nullptr;
    QVariantAnimation* _scroll = nullptr;
    bool _centrePending = false;
    bool _revealPending = false;
    bool _tintedDark = false;
};
