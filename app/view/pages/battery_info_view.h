#pragma once
// The battery information page: three cards (device and identity, usage and health, pack
// design data) of label and value tiles from BatteryInfoViewModel, read-only. The
// widgets are made once; each notification updates their texts in place.
#include <memory>

#include <QList>

#include "view/pages/device_page.h"
#include "view_model/battery_info_section.h"

class AppPill;
class AppSectionHeader;
class BatteryInfoTile;
class BatteryInfoViewModel;
class BmsSilenceNotice;
class QGridLayout;
class StaleValuesMark;

class BatteryInfoView : public DevicePage {
    Q_OBJECT
public:
    BatteryInfoView(const QString& title, BatteryInfoViewModel& model, QWidget* parent = nullptr);
    ~BatteryInfoView() override;

    BatteryInfoViewModel& model() const { return _model; }
    // The tiles of a section, in row order.
    QList<BatteryInfoTile*> tiles(BatteryInfoSection section) const;
    AppPill* countPill(BatteryInfoSection section) const;
    AppSectionHeader* sectionHeader(BatteryInfoSection section) const;
    // The tile's value of the row with that label in the section; empty when none.
    QString valueOf(BatteryInfoSection section, const QString& label) const;
    // Shown, with the cards dimmed, while the rows are not live.
    BmsSilenceNotice* staleNotice() const { return _notice; }
    bool showsValuesAsStale() const;

protected:
    void startModel() override;
    bool modelReady() const override;
    void refresh() override;
    void applyLayoutClass(ResponsiveLayout layout) override;

private:
    struct Card {
        BatteryInfoSection section;
        QWidget* surface = nullptr;
        AppSectionHeader* header = nullptr;
        AppPill* pill = nullptr;
        QGridLayout* grid = nullptr;
        QList<BatteryInfoTile*> tiles;
    };

    BatteryInfoViewModel& _model;
    QList<Card> _cards;
    BmsSilenceNotice* _notice = nullptr;
    std::unique_ptr<StaleValuesMark> _stale;
};
