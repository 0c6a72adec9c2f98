#include "view/pages/battery_info_write_view.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "model/bms_model/task/future_value.h"
#include "view/app_theme_context.h"
#include "view/pages/monitor/monitor_glyphs.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icon_badge.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_input_decoration.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/app_progress_bar.h"
#include "view/widgets/app_section_header.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/dashboard_page.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/battery_info_write_view_model.h"

namespace {
// The order of the inputs on the page (the rules and the values alike).
const QList<BatteryInfoWriteField> kPageOrder = {
    BatteryInfoWriteField::bmsModel,       BatteryInfoWriteField::manufacturer,
    BatteryInfoWriteField::batteryModel,   BatteryInfoWriteField::productionTime,
    BatteryInfoWriteField::productionLotNumber, BatteryInfoWriteField::batterySerial,
};

int columnsFor(ResponsiveLayout layout)
{
    return layout == ResponsiveLayout::mobile ? 1 : layout == ResponsiveLayout::tablet ? 2 : 3;
}

QWidget* card(QWidget* content, const char* name, AppSurface** out = nullptr)
{
    auto* surface = new AppSurface(content);
    surface->setObjectName(QString::fromLatin1(name));
    if (out)
        *out = surface;
    return surface;
}

QWidget* column(std::initializer_list<QWidget*> children, int spacing = 12)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : children)
        layout->addWidget(child);
    return box;
}

QPushButton* button(const char* name, const char* role)
{
    auto* b = new QPushButton;
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty("appButton", QString::fromLatin1(role));
    return b;
}

bool allowedCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_' ||
        u == ':' || u == '/' || u == '-';
}

void setTextKeepingCursor(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text)
        edit->setText(text);
}
} // namespace

BatteryInfoWriteView::BatteryInfoWriteView(const QString& title, BatteryInfoWriteViewModel& model, QWidget* parent)
    : DevicePage({.start = ModelStart::once}, parent), _model(model)
{
    setObjectName(QStringLiteral("batteryInfoWriteView"));
    setPage(new DashboardPage({.title = title, .icon = WorkspaceIcons::icon(WorkspaceGlyph::batterySaver),
                               .children = {buildDeviceCard(), buildRulesCard(), buildScanCard(), buildValuesCard(),
                                            buildStatusCard(), buildHistoryCard()},
                               .headerAction = {}, .scrollable = true, .maxWidth = 1440, .spacing = 16}));
    connect(&_model, &BatteryInfoWriteViewModel::changed, this, &BatteryInfoWriteView::scheduleRefresh);
}

BatteryInfoWriteView::~BatteryInfoWriteView() = default;

QWidget* BatteryInfoWriteView::buildDeviceCard()
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    _deviceBadge = new AppIconBadge({.icon = WorkspaceIcons::icon(WorkspaceGlyph::link), .color = AppColorToken::success});
    row->addWidget(_deviceBadge, 0, Qt::AlignVCenter);
    _deviceTitle = new AppElidedLabel;
    _deviceTitle->setBold(true);
    _deviceSerial = new AppElidedLabel;
    _deviceSerial->setObjectName(QStringLiteral("batteryWriteDeviceSerial"));
    _deviceSerial->setTone(AppElidedLabel::Tone::secondary);
    row->addWidget(column({_deviceTitle, _deviceSerial}, 2), 1, Qt::AlignVCenter);
    _devicePill = new AppPill({}, AppColorToken::info);
    _devicePill->setObjectName(QStringLiteral("batteryWriteDevicePill"));
    row->addWidget(_devicePill, 0, Qt::AlignVCenter);
    return card(content, "batteryWriteDeviceCard");
}

QWidget* BatteryInfoWriteView::buildRulesCard()
{
    auto* toggle = new QToolButton;
    toggle->setObjectName(QStringLiteral("batteryWriteRulesToggle"));
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setIcon(WorkspaceIcons::icon(WorkspaceGlyph::chevronRight));
    _rulesToggle = toggle;
    _rulesHeader = new AppSectionHeader({.title = {}, .icon = WorkspaceIcons::icon(WorkspaceGlyph::code),
                                         .accent = AppColorToken::violet, .trailing = toggle});
    _rulesSubtitle = new AppElidedLabel;
    _rulesSubtitle->setTone(AppElidedLabel::Tone::secondary);
    _rulesSubtitle->setMaxLines(3);

    _rulesBody = new QWidget;
    auto* body = new QVBoxLayout(_rulesBody);
    body->setContentsMargins(0, 4, 0, 0);
    body->setSpacing(10);
    _clearRules = button("batteryWriteClearRules", "outlined");
    body->addWidget(_clearRules, 0, Qt::AlignRight);
    _rulesGrid = new QGridLayout;
    body->addLayout(_rulesGrid);
    for (BatteryInfoWriteField field : kPageOrder) {
        FieldInputs& inputs = _inputs[field];
        inputs.rule = new QLineEdit;
        inputs.rule->setObjectName(QStringLiteral("batteryWriteRule_") + batteryInfoWriteFieldName(field));
        inputs.ruleCell = appInputDecoration(inputs.rule, {.label = fieldLabel(field, AppLocalizations::current()),
                                                           .hint = {}, .icon = {}, .dense = false});
        connect(inputs.rule, &QLineEdit::textEdited, this,
                [this, field](const QString& text) { _model.setRule(field, text); });
    }
    _rulesBody->hide();
    connect(toggle, &QToolButton::toggled, this, [this, toggle](bool open) {
        _rulesBody->setVisible(open);
        toggle->setIcon(WorkspaceIcons::icon(open ? WorkspaceGlyph::chevronDown : WorkspaceGlyph::chevronRight));
    });
    connect(_clearRules, &QPushButton::clicked, this, [this] { _model.clearRules(); });
    return card(column({_rulesHeader, _rulesSubtitle, _rulesBody}, 8), "batteryWriteRulesCard");
}

QWidget* BatteryInfoWriteView::buildScanCard()
{
    _scanHeader = new AppSectionHeader({.title = {}, .icon = WorkspaceIcons::icon(WorkspaceGlyph::tag),
                                        .accent = AppColorToken::accent, .trailing = nullptr});
    _scan = new QLineEdit;
    _scan->setObjectName(QStringLiteral("batteryWriteScanInput"));
    _parse = button("batteryWriteParse", "filled");
    auto* inputRow = new QWidget;
    _scanRow = new QGridLayout(inputRow);
    _scanRow->setContentsMargins(0, 0, 0, 0);
    _scanRow->setSpacing(10);
    _autoWrite = new QCheckBox;
    _autoWrite->setObjectName(QStringLiteral("batteryWriteAutoWrite"));
    _autoWriteNote = new AppElidedLabel;
    _autoWriteNote->setTone(AppElidedLabel::Tone::secondary);
    _autoWriteNote->setMaxLines(2);
    connect(_scan, &QLineEdit::returnPressed, this, [this] { fireAndForget(submitScan(), "batteryWrite.scan"); });
    connect(_scan, &QLineEdit::textChanged, this, &BatteryInfoWriteView::scheduleRefresh);
    connect(_parse, &QPushButton::clicked, this, [this] { fireAndForget(submitScan(), "batteryWrite.parse"); });
    connect(_autoWrite, &QCheckBox::clicked, this,
            [this](bool on) { fireAndForget(_model.setAutoWrite(on), "batteryWrite.autoWrite"); });
    return card(column({_scanHeader, inputRow, _autoWrite, _autoWriteNote}, 10), "batteryWriteScanCard");
}

QWidget* BatteryInfoWriteView::buildValuesCard()
{
    _valuesHeader = new AppSectionHeader({.title = {}, .icon = MonitorGlyphs::icon(MonitorGlyph::battery),
                                          .accent = AppColorToken::teal, .trailing = nullptr});
    auto* grid = new QWidget;
    _valuesGrid = new QGridLayout(grid);
    _valuesGrid->setContentsMargins(0, 0, 0, 0);
    for (BatteryInfoWriteField field : kPageOrder) {
        FieldInputs& inputs = _inputs[field];
        inputs.value = new QLineEdit;
        inputs.value->setObjectName(QStringLiteral("batteryWriteValue_") + batteryInfoWriteFieldName(field));
        inputs.error = new AppElidedLabel;
        inputs.error->setObjectName(QStringLiteral("batteryWriteError_") + batteryInfoWriteFieldName(field));
        inputs.error->setColor(AppColorToken::danger);
        inputs.error->setMaxLines(2);
        inputs.error->hide();
        QWidget* decorated = appInputDecoration(inputs.value, {.label = fieldLabel(field, AppLocalizations::current()),
                                                               .hint = {}, .icon = {}, .dense = false});
        inputs.valueCell = column({decorated, inputs.error}, 4);
        inputs.valueCell->hide();
        const int limit = BatteryInfoWriteViewModel::byteLimit(field);
        QLineEdit* edit = inputs.value;
        connect(edit, &QLineEdit::textEdited, this, [this, edit, field, limit](const QString& text) {
            const QString kept = restrictTyped(text, limit);
            if (kept != text) {
                const int cursor = std::min<int>(edit->cursorPosition(), kept.size());
                edit->setText(kept);
                edit->setCursorPosition(cursor);
            }
            _model.setValue(field, kept);
        });
    }
    _write = button("batteryWriteWrite", "filled");
    connect(_write, &QPushButton::clicked, this, [this] { fireAndForget(submitWrite(), "batteryWrite.write"); });
    auto* content = column({_valuesHeader, grid}, 12);
    static_cast<QVBoxLayout*>(content->layout())->addWidget(_write, 0, Qt::AlignRight);
    return card(content, "batteryWriteValuesCard");
}

QWidget* BatteryInfoWriteView::buildStatusCard()
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    _statusBadge = new AppIconBadge({.icon = AppIcons::icon(AppGlyph::info), .color = AppColorToken::muted,
                                     .size = 36, .iconSize = 20, .cornerRadius = 11});
    row->addWidget(_statusBadge, 0, Qt::AlignVCenter);
    _statusText = new AppElidedLabel;
    _statusText->setObjectName(QStringLiteral("batteryWriteStatusText"));
    _statusText->setBold(true);
    _statusText->setMaxLines(3);
    row->addWidget(_statusText, 1, Qt::AlignVCenter);
    layout->addLayout(row);
    _progressText = new AppElidedLabel;
    _progressText->setObjectName(QStringLiteral("batteryWriteProgressText"));
    _progressText->setTone(AppElidedLabel::Tone::secondary);
    _progressText->hide();
    layout->addWidget(_progressText);
    _progressBar = new AppProgressBar(0.0, AppColorToken::warning, 6);
    _progressBar->setObjectName(QStringLiteral("batteryWriteProgressBar"));
    _progressBar->hide();
    layout->addWidget(_progressBar);
    return card(content, "batteryWriteStatusCard", &_statusCard);
}

QWidget* BatteryInfoWriteView::buildHistoryCard()
{
    _historyPill = new AppPill(QStringLiteral("0"), AppColorToken::accent);
    _historyPill->setObjectName(QStringLiteral("batteryWriteHistoryCount"));
    _historyHeader = new AppSectionHeader({.title = {}, .icon = MonitorGlyphs::icon(MonitorGlyph::history),
                                           .accent = AppColorToken::accent, .trailing = _historyPill});
    _historyEmpty = new AppElidedLabel;
    _historyEmpty->setObjectName(QStringLiteral("batteryWriteHistoryEmpty"));
    _historyEmpty->setTone(AppElidedLabel::Tone::secondary);
    auto* list = new QWidget;
    _historyList = new QVBoxLayout(list);
    _historyList->setContentsMargins(0, 0, 0, 0);
    _historyList->setSpacing(6);
    return card(column({_historyHeader, _historyEmpty, list}, 10), "batteryWriteHistoryCard");
}

QLineEdit* BatteryInfoWriteView::ruleInput(BatteryInfoWriteField field) const { return _inputs.at(field).rule; }
QLineEdit* BatteryInfoWriteView::valueInput(BatteryInfoWriteField field) const { return _inputs.at(field).value; }
AppElidedLabel* BatteryInfoWriteView::valueError(BatteryInfoWriteField field) const { return _inputs.at(field).error; }
QList<BatteryInfoWriteField> BatteryInfoWriteView::shownValueFields() const { return _shownFields; }

QString BatteryInfoWriteView::fieldLabel(BatteryInfoWriteField field, const AppLocalizations& l10n)
{
    switch (field) {
    case BatteryInfoWriteField::manufacturer: return l10n.pick("Battery Manufacturer", "电池生产厂商");
    case BatteryInfoWriteField::batteryModel: return l10n.pick("Battery Model", "电池型号");
    case BatteryInfoWriteField::productionTime: return l10n.pick("Battery Production Date", "电池生产日期");
    case BatteryInfoWriteField::bmsModel: return l10n.pick("BMS Model Number", "BMS具体型号");
    case BatteryInfoWriteField::productionLotNumber: return l10n.pick("Battery Batch Number", "电池生产批号");
    case BatteryInfoWriteField::batterySerial: return l10n.pick("Battery Serial Number", "电池序列号");
    }
    return {};
}

QString BatteryInfoWriteView::failureText(const std::optional<QString>& code, const std::optional<QString>& message,
                                          const AppLocalizations& l10n)
{
    const QString c = code.value_or(QString());
    if (c == QLatin1String("batteryInfo.scan.parse"))
        return l10n.pick("A scan parsing rule failed", "扫码规则解析失败");
    if (c == QLatin1String("batteryInfo.input.invalid"))
        return l10n.pick("A value contains unsupported characters or exceeds its byte limit", "含有不支持的字符或超过字节限制");
    if (c == QLatin1String("batteryInfo.device.notConnected"))
        return l10n.pick("No BMS device is connected", "尚未连接 BMS 设备");
    if (c == QLatin1String("batteryInfo.write.duplicate"))
        return l10n.pick("The same scan was already written to the current device", "当前设备已写入过相同扫码内容");
    if (c == QLatin1String("batteryInfo.device.changed"))
        return l10n.pick("The connected device changed during the write", "写入过程中连接设备已变更");
    if (message && !message->isEmpty())
        return *message;
    return l10n.pick("Battery information write failed", "电池信息写入失败");
}

QString BatteryInfoWriteView::restrictTyped(const QString& text, int limit)
{
    QString kept;
    for (const QChar c : text.left(limit))
        if (allowedCharacter(c))
            kept.append(c);
    return kept;
}

void BatteryInfoWriteView::startModel() { fireAndForget(openPage(), "batteryWrite.open"); }

bool BatteryInfoWriteView::modelReady() const { return _model.initialized(); }

QCoro::Task<void> BatteryInfoWriteView::openPage()
{
    QPointer<BatteryInfoWriteView> self(this);
    co_await futureValue(_model.init());
    if (!self)
        co_return;
    refreshNow();
    _scan->setFocus();
}

QCoro::Task<void> BatteryInfoWriteView::submitScan()
{
    QPointer<BatteryInfoWriteView> self(this);
    const QString text = _scan->text();
    if (text.isEmpty())
        co_return;
    co_await _model.processScan(text);
    if (!self)
        co_return;
    // A pack written: the input is ready for the next label; otherwise it keeps the text.
    if (_model.status() == BatteryInfoWriteStatus::succeeded)
        _scan->clear();
    refreshNow();
    _scan->setFocus();
}

QCoro::Task<void> BatteryInfoWriteView::submitWrite()
{
    QPointer<BatteryInfoWriteView> self(this);
    const bool written = co_await _model.write();
    if (!self)
        co_return;
    if (written)
        _scan->clear();
    refreshNow();
    _scan->setFocus();
}

void BatteryInfoWriteView::applyLayoutClass(ResponsiveLayout layout)
{
    const int columns = columnsFor(layout);
    const int gap = gridSpacing(layout);
    for (BatteryInfoWriteField field : kPageOrder)
        _rulesGrid->removeWidget(_inputs[field].ruleCell);
    _rulesGrid->setSpacing(gap);
    for (int c = 0; c < 3; ++c)
        _rulesGrid->setColumnStretch(c, c < columns ? 1 : 0);
    for (int i = 0; i < kPageOrder.size(); ++i)
        _rulesGrid->addWidget(_inputs[kPageOrder[i]].ruleCell, i / columns, i % columns);

    _scanRow->removeWidget(_scan);
    _scanRow->removeWidget(_parse);
    _scanRow->setColumnStretch(0, 1);
    _scanRow->addWidget(_scan, 0, 0);
    if (layout == ResponsiveLayout::mobile)
        _scanRow->addWidget(_parse, 1, 0);
    else
        _scanRow->addWidget(_parse, 0, 1);
    _shownFields.clear(); // the value grid is laid out anew
}

void BatteryInfoWriteView::layoutValueGrid()
{
    const QList<BatteryInfoWriteField> active = _model.activeFields();
    if (active == _shownFields)
        return;
    _shownFields = active;
    const int columns = columnsFor(layoutClass());
    for (BatteryInfoWriteField field : kPageOrder) {
        _valuesGrid->removeWidget(_inputs[field].valueCell);
        _inputs[field].valueCell->hide();
    }
    _valuesGrid->setSpacing(gridSpacing(layoutClass()));
    for (int c = 0; c < 3; ++c)
        _valuesGrid->setColumnStretch(c, c < columns ? 1 : 0);
    int i = 0;
    for (BatteryInfoWriteField field : kPageOrder) {
        if (!active.contains(field))
            continue;
        _valuesGrid->addWidget(_inputs[field].valueCell, i / columns, i % columns, Qt::AlignTop);
        _inputs[field].valueCell->show();
        ++i;
    }
}

void BatteryInfoWriteView::refresh()
{
    const AppLocalizations& l10n = AppLocalizations::current();
    layoutValueGrid();

    // The inputs take the model's texts when the model replaced them, never while typing.
    if (_shownRulesRevision != _model.rulesRevision()) {
        _shownRulesRevision = _model.rulesRevision();
        for (BatteryInfoWriteField field : kPageOrder)
            setTextKeepingCursor(_inputs[field].rule, _model.ruleFor(field));
    }
    if (_shownValuesRevision != _model.valuesRevision()) {
        _shownValuesRevision = _model.valuesRevision();
        for (BatteryInfoWriteField field : kPageOrder)
            setTextKeepingCursor(_inputs[field].value, _model.valueFor(field));
    }

    const bool busy = _model.isBusy();
    const bool hasDevice = _model.connected() && !_model.serial().isEmpty();
    _clearRules->setEnabled(!busy);
    for (BatteryInfoWriteField field : kPageOrder) {
        FieldInputs& inputs = _inputs[field];
        inputs.rule->setEnabled(!busy);
        inputs.value->setEnabled(!busy);
        const std::optional<QString> error = _model.errorFor(field);
        inputs.error->setText(error.value_or(QString()));
        inputs.error->setVisible(error.has_value());
    }
    _scan->setEnabled(!busy);
    _parse->setEnabled(!busy && !_scan->text().isEmpty());
    _autoWrite->setEnabled(!busy);
    if (_autoWrite->isChecked() != _model.autoWrite())
        _autoWrite->setChecked(_model.autoWrite());
    _write->setEnabled(!busy && hasDevice);

    _deviceBadge->setIcon(WorkspaceIcons::icon(hasDevice ? WorkspaceGlyph::link : WorkspaceGlyph::cloudOff));
    _deviceBadge->setColor(hasDevice ? AppColorToken::success : AppColorToken::warning);
    _deviceSerial->setText(hasDevice ? _model.serial() : l10n.pick("No BMS device is connected", "尚未连接 BMS 设备"));
    _devicePill->setVisible(hasDevice);
    _devicePill->setText(_model.supportsExtendedInfo() ? l10n.pick("Extended battery information", "扩展电池信息")
                                                       : l10n.pick("Basic battery information", "基础电池信息"));

    refreshTexts(l10n);
    refreshHistory(l10n);
}

void BatteryInfoWriteView::refreshTexts(const AppLocalizations& l10n)
{
    _deviceTitle->setText(l10n.pick("Current Device", "当前设备"));
    _rulesHeader->setTitle(l10n.pick("Scan Parsing Rules", "扫码解析规则"));
    _rulesSubtitle->setText(l10n.pick(
        "Supports regular expressions and JavaScript prefixed with js:. Regular expressions prefer the first capture group.",
        "支持普通正则和 js: 开头的 JavaScript；正则优先取第一个捕获组。"));
    _clearRules->setText(l10n.pick("Clear Rules", "清空规则"));
    for (BatteryInfoWriteField field : kPageOrder) {
        _inputs[field].rule->setPlaceholderText(
            l10n.pick("Regular expression or js: JavaScript expression", "正则或 js: JavaScript 表达式"));
        for (QLineEdit* edit : {_inputs[field].rule, _inputs[field].value}) {
            edit->setAccessibleName(fieldLabel(field, l10n));
            if (auto* label = edit->parentWidget()->findChild<AppElidedLabel*>(QStringLiteral("appInputLabel")))
                label->setText(fieldLabel(field, l10n));
        }
    }
    _scanHeader->setTitle(l10n.pick("Scan Input", "扫码输入"));
    _scan->setPlaceholderText(l10n.pick("Scan a code or paste its content, then press Enter", "请扫描条码或粘贴内容，回车后解析"));
    _parse->setText(l10n.pick("Parse", "解析"));
    _autoWrite->setText(l10n.pick("Write automatically after a successful parse", "解析成功后自动写入"));
    _autoWriteNote->setText(l10n.pick("After the write is verified, the scan field receives focus again automatically.",
                                      "写入完成并回读一致后，扫码框会自动重新获得焦点。"));
    _valuesHeader->setTitle(l10n.pick("Data to Write", "待写入数据"));
    _write->setText(l10n.pick("Write and Verify", "写入并校验"));
    _historyHeader->setTitle(l10n.pick("Current Batch Results", "本次批量记录"));
    _historyEmpty->setText(l10n.pick("No write results yet", "暂无写入记录"));

    // Status.
    const BatteryInfoWriteStatus status = _model.status();
    QString text;
    AppColorSpec color;
    QIcon icon = AppIcons::icon(AppGlyph::info);
    switch (status) {
    case BatteryInfoWriteStatus::idle:
        text = l10n.pick("Waiting for a scan or manual input", "等待扫码或手动输入");
        color = AppThemeContext::theme(this).secondaryText;
        break;
    case BatteryInfoWriteStatus::parsing:
        text = l10n.pick("Parse", "解析");
        color = AppColorToken::info;
        break;
    case BatteryInfoWriteStatus::ready:
        text = l10n.pick("Data is ready", "数据已就绪");
        color = AppColorToken::info;
        break;
    case BatteryInfoWriteStatus::queued:
        text = l10n.pick("Wait", "等待");
        color = AppColorToken::warning;
        break;
    case BatteryInfoWriteStatus::writing:
        text = l10n.pick("Writing battery information", "正在写入电池信息");
        color = AppColorToken::warning;
        break;
    case BatteryInfoWriteStatus::verifying:
        text = l10n.pick("Reading back and verifying", "正在回读校验");
        color = AppColorToken::warning;
        break;
    case BatteryInfoWriteStatus::succeeded:
        text = l10n.pick("Battery information was written and verified", "电池信息写入并校验成功");
        color = AppColorToken::success;
        icon = AppIcons::icon(AppGlyph::checkCircle);
        break;
    case BatteryInfoWriteStatus::failed:
        text = failureText(_model.failureCode(), _model.failureMessage(), l10n);
        // Which rule failed, and why, below the headline (each field also shows its own).
        if (_model.failureCode() == QLatin1String("batteryInfo.scan.parse") && !_model.errors().empty()) {
            const auto& [field, error] = *_model.errors().begin();
            text += QLatin1Char('\n') + l10n.pick("Rule of %1: %2", "%1 的规则：%2").arg(fieldLabel(field, l10n), error);
        }
        color = AppColorToken::danger;
        icon = AppIcons::icon(AppGlyph::errorCircle);
        break;
    }
    _statusText->setText(text);
    _statusText->setColor(color);
    _statusBadge->setIcon(icon);
    _statusBadge->setColor(color);
    _statusBadge->setSpinning(_model.isBusy());
    QColor border = color.resolve(AppThemeContext::theme(this).secondaryText);
    border.setAlphaF(0.38);
    _statusCard->setBorderColor(border);

    const std::optional<BatteryInfoWriteProgress>& progress = _model.progress();
    _progressText->setVisible(progress.has_value());
    _progressBar->setVisible(progress.has_value());
    if (progress) {
        const bool verifying = progress->phase == BatteryInfoWritePhase::verifying;
        const QString phase = verifying ? l10n.pick("Reading back and verifying", "正在回读校验")
                                        : l10n.pick("Writing battery information", "正在写入电池信息");
        const QString counts = QStringLiteral("%1/%2").arg(progress->index).arg(progress->total);
        _progressText->setText(l10n.isChinese()
                                   ? phase + QStringLiteral("：") + fieldLabel(progress->field, l10n) +
                                       QStringLiteral("（") + counts + QStringLiteral("）")
                                   : phase + QStringLiteral(": ") + fieldLabel(progress->field, l10n) +
                                       QStringLiteral(" (") + counts + QStringLiteral(")"));
        const double fraction =
            progress->total > 0 ? ((progress->index - 1) + (verifying ? 0.5 : 0.0)) / double(progress->total) : 0.0;
        _progressBar->setFraction(std::clamp(fraction, 0.0, 1.0));
        _progressBar->setColor(color);
    }
}

void BatteryInfoWriteView::refreshHistory(const AppLocalizations& l10n)
{
    const QList<BatteryInfoWriteHistoryEntry> history = _model.history();
    _historyPill->setText(QString::number(history.size()));
    _historyEmpty->setVisible(history.isEmpty());
    bool same = _historyShown && history.size() == _shownHistory.size();
    for (int i = 0; same && i < history.size(); ++i)
        same = history[i].time == _shownHistory[i].time && history[i].serial == _shownHistory[i].serial &&
            history[i].scan == _shownHistory[i].scan && history[i].succeeded == _shownHistory[i].succeeded;
    if (same)
        return;
    _historyShown = true;
    _shownHistory = history;
    for (HistoryRow& row : _historyRows)
        delete row.row;
    _historyRows.clear();
    const QLocale locale(l10n.localeName());
    for (int i = 0; i < history.size(); ++i) {
        const BatteryInfoWriteHistoryEntry& entry = history[i];
        HistoryRow row;
        row.succeeded = entry.succeeded;
        row.row = new QWidget;
        row.row->setObjectName(QStringLiteral("batteryWriteHistoryRow_%1").arg(i));
        auto* layout = new QHBoxLayout(row.row);
        layout->setContentsMargins(4, 2, 4, 2);
        layout->setSpacing(10);
        auto* mark = new AppIconBadge({.icon = AppIcons::icon(entry.succeeded ? AppGlyph::checkCircle : AppGlyph::errorCircle),
                                       .color = entry.succeeded ? AppColorToken::success : AppColorToken::danger,
                                       .size = 28, .iconSize = 18, .cornerRadius = 9});
        layout->addWidget(mark, 0, Qt::AlignVCenter);
        row.title = new AppElidedLabel(entry.serial);
        row.title->setBold(true);
        row.subtitle = new AppElidedLabel(entry.scan.isEmpty() ? QStringLiteral("-") : entry.scan);
        row.subtitle->setTone(AppElidedLabel::Tone::secondary);
        layout->addWidget(column({row.title, row.subtitle}, 1), 1, Qt::AlignVCenter);
        row.time = new AppElidedLabel(locale.toString(entry.time.time(), QStringLiteral("HH:mm")));
        row.time->setTone(AppElidedLabel::Tone::secondary);
        layout->addWidget(row.time, 0, Qt::AlignVCenter);
        _historyList->addWidget(row.row);
        _historyRows << row;
    }
}
