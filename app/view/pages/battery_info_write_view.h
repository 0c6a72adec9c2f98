#pragma once
// The production operator's station for battery information: the connected device, the
// scan parsing rules, the scan input (which keeps the focus between packs, so a hand-held
// scanner can type each label and Enter), the values to write, the state of the running
// write and the results of the batch, each a card of battery_info_write/. All decisions
// are BatteryInfoWriteViewModel's; the page hands the cards its state when it notifies and
// the user's input back to it.
#include <QList>
#include <qcoro/qcorotask.h>

#include "model/bms_model/task/battery_info_write_field.h"
#include "view/pages/battery_info_write/battery_write_history_card.h"
#include "view/pages/device_page.h"

class AppElidedLabel;
class AppIconBadge;
class AppPill;
class AppProgressBar;
class BatteryInfoWriteViewModel;
class BatteryWriteDeviceCard;
class BatteryWriteRulesCard;
class BatteryWriteScanCard;
class BatteryWriteStatusCard;
class BatteryWriteValuesCard;
class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QPushButton;

class BatteryInfoWriteView : public DevicePage {
    Q_OBJECT
public:
    BatteryInfoWriteView(const QString& title, BatteryInfoWriteViewModel& model, QWidget* parent = nullptr);
    ~BatteryInfoWriteView() override;

    BatteryInfoWriteViewModel& model() const { return _model; }

    QLineEdit* scanInput() const;
    QPushButton* parseButton() const;
    QPushButton* writeButton() const;
    QPushButton* clearRulesButton() const;
    QAbstractButton* rulesToggle() const;
    QWidget* rulesBody() const;
    QCheckBox* autoWriteSwitch() const;
    QLineEdit* ruleInput(BatteryInfoWriteField field) const;
    QLineEdit* valueInput(BatteryInfoWriteField field) const;
    AppElidedLabel* valueError(BatteryInfoWriteField field) const;
    // The value inputs shown, in their order.
    QList<BatteryInfoWriteField> shownValueFields() const;
    AppElidedLabel* deviceTitle() const;
    AppElidedLabel* deviceSerial() const;
    AppPill* devicePill() const;
    AppElidedLabel* statusText() const;
    AppElidedLabel* progressText() const;
    AppProgressBar* progressBar() const;
    AppIconBadge* statusBadge() const;
    AppPill* historyPill() const;
    AppElidedLabel* historyEmpty() const;
    const QList<BatteryWriteHistoryCard::Row>& historyRows() const;

    // Enter in the scan input or "Parse"; "Write and Verify".
    QCoro::Task<void> submitScan();
    QCoro::Task<void> submitWrite();

protected:
    void startModel() override;
    bool modelReady() const override;
    void refresh() override;
    void applyLayoutClass(ResponsiveLayout layout) override;

private:
    QCoro::Task<void> openPage();

    BatteryInfoWriteViewModel& _model;
    int _shownValuesRevision = -1;
    int _shownRulesRevision = -1;
    BatteryWriteDeviceCard* _device;
    BatteryWriteRulesCard* _rules;
    BatteryWriteScanCard* _scan;
    BatteryWriteValuesCard* _values;
    BatteryWriteStatusCard* _status;
    BatteryWriteHistoryCard* _history;
};
