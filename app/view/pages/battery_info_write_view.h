#pragma once
// The production operator's station for battery information: the connected device, the
// scan parsing rules, the scan input (which keeps the focus between packs, so a hand-held
// scanner can type each label and Enter), the values to write, the state of the running
// write and the results of the batch. All decisions are BatteryInfoWriteViewModel's; the
// page reads its state and rebuilds when it notifies.
#include <map>
#include <optional>

#include <QList>
#include <qcoro/qcorotask.h>

#include "model/bms_model/task/battery_info_write_field.h"
#include "view/pages/device_page.h"
#include "view_model/battery_info_write_history_entry.h"

class AppElidedLabel;
class AppIconBadge;
class AppPill;
class AppProgressBar;
class AppSectionHeader;
class AppSurface;
class AppLocalizations;
class BatteryInfoWriteViewModel;
class QAbstractButton;
class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class BatteryInfoWriteView : public DevicePage {
    Q_OBJECT
public:
    BatteryInfoWriteView(const QString& title, BatteryInfoWriteViewModel& model, QWidget* parent = nullptr);
    ~BatteryInfoWriteView() override;

    BatteryInfoWriteViewModel& model() const { return _model; }

    QLineEdit* scanInput() const { return _scan; }
    QPushButton* parseButton() const { return _parse; }
    QPushButton* writeButton() const { return _write; }
    QPushButton* clearRulesButton() const { return _clearRules; }
    QAbstractButton* rulesToggle() const { return _rulesToggle; }
    QWidget* rulesBody() const { return _rulesBody; }
    QCheckBox* autoWriteSwitch() const { return _autoWrite; }
    QLineEdit* ruleInput(BatteryInfoWriteField field) const;
    QLineEdit* valueInput(BatteryInfoWriteField field) const;
    AppElidedLabel* valueError(BatteryInfoWriteField field) const;
    // The value inputs shown, in their order.
    QList<BatteryInfoWriteField> shownValueFields() const;
    AppElidedLabel* deviceTitle() const { return _deviceTitle; }
    AppElidedLabel* deviceSerial() const { return _deviceSerial; }
    AppPill* devicePill() const { return _devicePill; }
    AppElidedLabel* statusText() const { return _statusText; }
    AppElidedLabel* progressText() const { return _progressText; }
    AppProgressBar* progressBar() const { return _progressBar; }
    AppIconBadge* statusBadge() const { return _statusBadge; }
    AppPill* historyPill() const { return _historyPill; }
    AppElidedLabel* historyEmpty() const { return _historyEmpty; }
    // Per shown history row: the serial (title), the scan (subtitle) and the time.
    struct HistoryRow {
        QWidget* row = nullptr;
        AppElidedLabel* title = nullptr;
        AppElidedLabel* subtitle = nullptr;
        AppElidedLabel* time = nullptr;
        bool succeeded = false;
    };
    const QList<HistoryRow>& historyRows() const { return _historyRows; }

    // Texts of the screen, by the model's state, in a catalogue's language.
    static QString fieldLabel(BatteryInfoWriteField field, const AppLocalizations& l10n);
    static QString failureText(const std::optional<QString>& code, const std::optional<QString>& message,
                               const AppLocalizations& l10n);
    // What the value inputs let through as the user types: cut to the limit, then only
    // A-Z, a-z, 0-9, ".", "_", ":", "/" and "-".
    static QString restrictTyped(const QString& text, int limit);

    // Enter in the scan input or "Parse"; "Write and Verify".
    QCoro::Task<void> submitScan();
    QCoro::Task<void> submitWrite();

protected:
    void startModel() override;
    bool modelReady() const override;
    void refresh() override;
    void applyLayoutClass(ResponsiveLayout layout) override;

private:
    struct FieldInputs {
        QLineEdit* rule = nullptr;
        QWidget* ruleCell = nullptr;
        QLineEdit* value = nullptr;
        AppElidedLabel* error = nullptr;
        QWidget* valueCell = nullptr;
    };
    QWidget* buildDeviceCard();
    QWidget* buildRulesCard();
    QWidget* buildScanCard();
    QWidget* buildValuesCard();
    QWidget* buildStatusCard();
    QWidget* buildHistoryCard();
    QCoro::Task<void> openPage();
    void layoutValueGrid();
    void refreshTexts(const AppLocalizations& l10n);
    void refreshHistory(const AppLocalizations& l10n);

    BatteryInfoWriteViewModel& _model;
    int _shownValuesRevision = -1;
    int _shownRulesRevision = -1;
    QList<BatteryInfoWriteField> _shownFields;

    AppIconBadge* _deviceBadge = nullptr;
    AppElidedLabel* _deviceTitle = nullptr;
    AppElidedLabel* _deviceSerial = nullptr;
    AppPill* _devicePill = nullptr;

    AppSectionHeader* _rulesHeader = nullptr;
    AppElidedLabel* _rulesSubtitle = nullptr;
    QAbstractButton* _rulesToggle = nullptr;
    QWidget* _rulesBody = nullptr;
    QPushButton* _clearRules = nullptr;
    QGridLayout* _rulesGrid = nullptr;

    AppSectionHeader* _scanHeader = nullptr;
    QLineEdit* _scan = nullptr;
    QPushButton* _parse = nullptr;
    QGridLayout* _scanRow = nullptr;
    QCheckBox* _autoWrite = nullptr;
    AppElidedLabel* _autoWriteNote = nullptr;

    AppSectionHeader* _valuesHeader = nullptr;
    QGridLayout* _valuesGrid = nullptr;
    QPushButton* _write = nullptr;
    std::map<BatteryInfoWriteField, FieldInputs> _inputs;

    AppSurface* _statusCard = nullptr;
    AppIconBadge* _statusBadge = nullptr;
    AppElidedLabel* _statusText = nullptr;
    AppElidedLabel* _progressText = nullptr;
    AppProgressBar* _progressBar = nullptr;

    AppSectionHeader* _historyHeader = nullptr;
    AppPill* _historyPill = nullptr;
    AppElidedLabel* _historyEmpty = nullptr;
    QVBoxLayout* _historyList = nullptr;
    QList<HistoryRow> _historyRows;
    QList<BatteryInfoWriteHistoryEntry> _shownHistory;
    bool _historyShown = false;
};
