#include "view/pages/battery_info_write_view.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "model/bms_model/task/future_value.h"
#include "view/pages/battery_info_write/battery_write_device_card.h"
#include "view/pages/battery_info_write/battery_write_layout.h"
#include "view/pages/battery_info_write/battery_write_rules_card.h"
#include "view/pages/battery_info_write/battery_write_scan_card.h"
#include "view/pages/battery_info_write/battery_write_status_card.h"
#include "view/pages/battery_info_write/battery_write_values_card.h"
#include "view/widgets/dashboard_page.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/battery_info_write_view_model.h"

BatteryInfoWriteView::BatteryInfoWriteView(const QString& title, BatteryInfoWriteViewModel& model, QWidget* parent)
    : DevicePage({.start = ModelStart::once}, parent), _model(model), _device(new BatteryWriteDeviceCard),
      _rules(new BatteryWriteRulesCard), _scan(new BatteryWriteScanCard), _values(new BatteryWriteValuesCard),
      _status(new BatteryWriteStatusCard), _history(new BatteryWriteHistoryCard)
{
    setObjectName(QStringLiteral("batteryInfoWriteView"));
    setPage(new DashboardPage({.title = title, .icon = WorkspaceIcons::icon(WorkspaceGlyph::batterySaver),
                               .children = {_device, _rules, _scan, _values, _status, _history},
                               .headerAction = {}, .scrollable = true, .maxWidth = 1440, .spacing = 16}));

    connect(&_model, &BatteryInfoWriteViewModel::changed, this, &BatteryInfoWriteView::scheduleRefresh);
    connect(_rules, &BatteryWriteRulesCard::ruleEdited, this,
            [this](BatteryInfoWriteField field, const QString& text) { _model.setRule(field, text); });
    connect(_rules, &BatteryWriteRulesCard::clearRequested, this, [this] { _model.clearRules(); });
    connect(_scan, &BatteryWriteScanCard::submitted, this, [this] { fireAndForget(submitScan(), "batteryWrite.scan"); });
    connect(_scan, &BatteryWriteScanCard::textChanged, this, &BatteryInfoWriteView::scheduleRefresh);
    connect(_scan, &BatteryWriteScanCard::autoWriteClicked, this,
            [this](bool on) { fireAndForget(_model.setAutoWrite(on), "batteryWrite.autoWrite"); });
    connect(_values, &BatteryWriteValuesCard::valueEdited, this,
            [this](BatteryInfoWriteField field, const QString& text) { _model.setValue(field, text); });
    connect(_values, &BatteryWriteValuesCard::writeRequested, this,
            [this] { fireAndForget(submitWrite(), "batteryWrite.write"); });
}

BatteryInfoWriteView::~BatteryInfoWriteView() = default;

QLineEdit* BatteryInfoWriteView::scanInput() const { return _scan->input(); }
QPushButton* BatteryInfoWriteView::parseButton() const { return _scan->parseButton(); }
QPushButton* BatteryInfoWriteView::writeButton() const { return _values->writeButton(); }
QPushButton* BatteryInfoWriteView::clearRulesButton() const { return _rules->clearButton(); }
QAbstractButton* BatteryInfoWriteView::rulesToggle() const { return _rules->toggle(); }
QWidget* BatteryInfoWriteView::rulesBody() const { return _rules->body(); }
QCheckBox* BatteryInfoWriteView::autoWriteSwitch() const { return _scan->autoWriteSwitch(); }
QLineEdit* BatteryInfoWriteView::ruleInput(BatteryInfoWriteField field) const { return _rules->input(field); }
QLineEdit* BatteryInfoWriteView::valueInput(BatteryInfoWriteField field) const { return _values->input(field); }
AppElidedLabel* BatteryInfoWriteView::valueError(BatteryInfoWriteField field) const { return _values->error(field); }
QList<BatteryInfoWriteField> BatteryInfoWriteView::shownValueFields() const { return _values->shownFields(); }
AppElidedLabel* BatteryInfoWriteView::deviceTitle() const { return _device->title(); }
AppElidedLabel* BatteryInfoWriteView::deviceSerial() const { return _device->serial(); }
AppPill* BatteryInfoWriteView::devicePill() const { return _device->pill(); }
AppElidedLabel* BatteryInfoWriteView::statusText() const { return _status->text(); }
AppElidedLabel* BatteryInfoWriteView::progressText() const { return _status->progressText(); }
AppProgressBar* BatteryInfoWriteView::progressBar() const { return _status->progressBar(); }
AppIconBadge* BatteryInfoWriteView::statusBadge() const { return _status->badge(); }
AppPill* BatteryInfoWriteView::historyPill() const { return _history->countPill(); }
AppElidedLabel* BatteryInfoWriteView::historyEmpty() const { return _history->emptyLabel(); }
const QList<BatteryWriteHistoryCard::Row>& BatteryInfoWriteView::historyRows() const { return _history->rows(); }

void BatteryInfoWriteView::startModel() { fireAndForget(openPage(), "batteryWrite.open"); }

bool BatteryInfoWriteView::modelReady() const { return _model.initialized(); }

QCoro::Task<void> BatteryInfoWriteView::openPage()
{
    QPointer<BatteryInfoWriteView> self(this);
    co_await futureValue(_model.init());
    if (!self)
        co_return;
    refreshNow();
    scanInput()->setFocus();
}

QCoro::Task<void> BatteryInfoWriteView::submitScan()
{
    QPointer<BatteryInfoWriteView> self(this);
    const QString text = scanInput()->text();
    if (text.isEmpty())
        co_return;
    co_await _model.processScan(text);
    if (!self)
        co_return;
    // A pack written: the input is ready for the next label; otherwise it keeps the text.
    if (_model.status() == BatteryInfoWriteStatus::succeeded)
        scanInput()->clear();
    refreshNow();
    scanInput()->setFocus();
}

QCoro::Task<void> BatteryInfoWriteView::submitWrite()
{
    QPointer<BatteryInfoWriteView> self(this);
    const bool written = co_await _model.write();
    if (!self)
        co_return;
    if (written)
        scanInput()->clear();
    refreshNow();
    scanInput()->setFocus();
}

void BatteryInfoWriteView::applyLayoutClass(ResponsiveLayout layout)
{
    _device->applyLayoutClass(layout);
    _rules->applyLayoutClass(layout);
    _scan->applyLayoutClass(layout);
    _values->applyLayoutClass(layout);
}

void BatteryInfoWriteView::refresh()
{
    const AppLocalizations& l10n = AppLocalizations::current();
    _values->setFields(_model.activeFields());

    // The inputs take the model's texts when the model replaced them, never while typing.
    const QList<BatteryInfoWriteField>& fields = BatteryWriteLayout::pageOrder();
    if (_shownRulesRevision != _model.rulesRevision()) {
        _shownRulesRevision = _model.rulesRevision();
        for (BatteryInfoWriteField field : fields)
            _rules->setRule(field, _model.ruleFor(field));
    }
    if (_shownValuesRevision != _model.valuesRevision()) {
        _shownValuesRevision = _model.valuesRevision();
        for (BatteryInfoWriteField field : fields)
            _values->setValue(field, _model.valueFor(field));
    }

    const bool busy = _model.isBusy();
    const bool hasDevice = _model.connected() && !_model.serial().isEmpty();
    _rules->setBusy(busy);
    for (BatteryInfoWriteField field : fields)
        _values->setError(field, _model.errorFor(field));
    _scan->setState(busy, _model.autoWrite());
    _values->setState(busy, hasDevice);
    _device->setDevice(hasDevice, _model.serial(), _model.supportsExtendedInfo(), l10n);

    _rules->applyTexts(l10n);
    _scan->applyTexts(l10n);
    _values->applyTexts(l10n);
    _status->setState(_model, l10n);
    _history->setHistory(_model.history(), l10n);
}
