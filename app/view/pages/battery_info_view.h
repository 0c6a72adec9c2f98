#pragma once
// The battery information page: three cards (device and identity, usage and health, pack
// design data) of label and value tiles from BatteryInfoViewModel, read-only. The
// widgets are made once; each notification updates their texts in place.
#include <QList>
#include <QWidget>

#include "view/responsive.h"
#include "view_model/battery_info_section.h"

class AppLoadingState;
class AppPill;
class AppSectionHeader;
class BatteryInfoTile;
class BatteryInfoViewModel;
class DashboardPage;
class QGridLayout;
class QStackedLayout;

class BatteryInfoView : public QWidget {
    Q_OBJECT
public:
    BatteryInfoView(const QString& title, BatteryInfoViewModel& model, QWidget* parent = nullptr);
    ~BatteryInfoView() override;

    BatteryInfoViewModel& model() const { return _model; }
    bool isShowingLoadingState() const;
    DashboardPage* page() const { return _page; }
    ResponsiveLayout layoutClass() const { return _layout; }
    // The tiles of a section, in row order.
    QList<BatteryInfoTile*> tiles(BatteryInfoSection section) const;
    AppPill* countPill(BatteryInfoSection section) const;
    AppSectionHeader* sectionHeader(BatteryInfoSection section) const;
    // The tile's value of the row with that label in the section; empty when none.
    QString valueOf(BatteryInfoSection section, const QString& label) const;

    void refreshNow();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Card {
        BatteryInfoSection section;
        QWidget* surface = nullptr;
        AppSectionHeader* header = nullptr;
        AppPill* pill = nullptr;
        QGridLayout* grid = nullptr;
        QList<BatteryInfoTile*> tiles;
    };
    void scheduleInit();
    void scheduleRefresh();
    void refresh();
    void applyLayoutClass(ResponsiveLayout layout);

    BatteryInfoViewModel& _model;
    QStackedLayout* _stack;
    AppLoadingState* _loading;
    DashboardPage* _page = nullptr;
    QList<Card> _cards;
    ResponsiveLayout _layout = ResponsiveLayout::desktop;
    bool _layoutApplied = false;
    bool _initPending = false;
    bool _refreshPending = false;
};
