#include "view/pages/ctrl/ctrl_firmware_card.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/app_progress_bar.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/stale_values_mark.h"
#include "view_model/ctrl_firmware_flow.h"

namespace {
QLabel* cardLabel(const char* objectName = nullptr, bool strong = false)
{
    auto* l = new QLabel;
    l->setTextFormat(Qt::PlainText);
    if (objectName)
        l->setObjectName(QString::fromLatin1(objectName));
    if (strong) {
        QFont f = l->font();
        f.setWeight(QFont::DemiBold);
        l->setFont(f);
    }
    return l;
}

QString orDashes(const QString& text) { return text.isEmpty() ? QStringLiteral("--") : text; }

// A name above its value, as one tile.
QWidget* tile(QLabel* name, QLabel* value)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(name);
    column->addWidget(value);
    return new AppSurface(box, AppSurface::Options{.padding = QMargins(12, 10, 12, 10), .cornerRadius = 10});
}

AppColorToken chipColor(FirmwareCloudState state)
{
    switch (state) {
    case FirmwareCloudState::upToDate: return AppColorToken::success;
    case FirmwareCloudState::available: return AppColorToken::warning;
    case FirmwareCloudState::failed: return AppColorToken::danger;
    default: return AppColorToken::accent;
    }
}

QString chipText(FirmwareCloudState state)
{
    switch (state) {
    case FirmwareCloudState::waitingForDevice: return tr2("Waiting for BMS device information", "等待 BMS 设备信息");
    case FirmwareCloudState::checking: return tr2("Checking for updates", "正在检查更新");
    case FirmwareCloudState::upToDate: return tr2("The current firmware is up to date", "当前已是最新版本");
    case FirmwareCloudState::available: return tr2("New BMS Firmware Available", "发现新的 BMS 固件");
    case FirmwareCloudState::failed: return tr2("Firmware update check failed", "固件更新检查失败");
    }
    return {};
}
} // namespace

CtrlFirmwareCard::CtrlFirmwareCard(CtrlFirmwareFlow& model, QWidget* parent) : QWidget(parent), _model(model)
{
    setObjectName(QStringLiteral("ctrlFirmwareCard"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    _header = new QBoxLayout(QBoxLayout::LeftToRight);
    _title = cardLabel("ctrlFirmwareTitle", true);
    QFont titleFont = _title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    _title->setFont(titleFont);
    _header->addWidget(_title, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    _check = new QPushButton;
    _check->setObjectName(QStringLiteral("ctrlCheckUpdates"));
    _check->setProperty("appButton", QStringLiteral("outlined"));
    _openFile = new QPushButton;
    _openFile->setObjectName(QStringLiteral("ctrlOpenFile"));
    _openFile->setProperty("appButton", QStringLiteral("outlined"));
    buttons->addWidget(_check);
    buttons->addWidget(_openFile);
    _header->addLayout(buttons);
    column->addLayout(_header);

    auto* cloud = new QWidget;
    auto* cloudColumn = new QVBoxLayout(cloud);
    cloudColumn->setContentsMargins(0, 0, 0, 0);
    cloudColumn->setSpacing(8);
    auto* cloudHead = new QBoxLayout(QBoxLayout::LeftToRight);
    _cloudHead = cloudHead;
    cloudHead->setSpacing(8);
    _cloudHeading = cardLabel(nullptr, true);
    _chip = new AppPill({});
    _chip->setObjectName(QStringLiteral("ctrlCloudChip"));
    cloudHead->addWidget(_cloudHeading);
    cloudHead->addStretch(1);
    cloudHead->addWidget(_chip, 0, Qt::AlignLeft);
    cloudColumn->addLayout(cloudHead);
    auto* values = new QBoxLayout(QBoxLayout::LeftToRight);
    _values = values;
    values->setSpacing(10);
    _currentVersionName = cardLabel();
    _currentVersion = cardLabel("ctrlCurrentVersion", true);
    _cloudVersionName = cardLabel();
    _cloudVersion = cardLabel("ctrlCloudVersion", true);
    _bmsTypeName = cardLabel();
    _bmsType = cardLabel("ctrlBmsType", true);
    _currentVersionTile = tile(_currentVersionName, _currentVersion);
    values->addWidget(_currentVersionTile, 1);
    values->addWidget(tile(_cloudVersionName, _cloudVersion), 1);
    _bmsTypeTile = tile(_bmsTypeName, _bmsType);
    values->addWidget(_bmsTypeTile, 1);
    cloudColumn->addLayout(values);
    _checkError = cardLabel("ctrlCheckError");
    _checkError->setWordWrap(true);
    cloudColumn->addWidget(_checkError);
    column->addWidget(new AppSurface(cloud));

    auto* sourceBox = new QWidget;
    auto* sourceColumn = new QVBoxLayout(sourceBox);
    sourceColumn->setContentsMargins(0, 0, 0, 0);
    _sourceName = cardLabel(nullptr, true);
    _source = cardLabel("ctrlFirmwareSource");
    _source->setWordWrap(true);
    _source->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sourceColumn->addWidget(_sourceName);
    sourceColumn->addWidget(_source);
    column->addWidget(new AppSurface(sourceBox, AppSurface::Options{.padding = QMargins(12, 10, 12, 10), .cornerRadius = 10}));

    _tiles = new QBoxLayout(QBoxLayout::LeftToRight);
    _tiles->setSpacing(10);
    _hardwareTypeName = cardLabel();
    _hardwareType = cardLabel("ctrlHardwareType", true);
    _fileDateName = cardLabel();
    _fileDate = cardLabel("ctrlFileDate", true);
    _tiles->addWidget(tile(_hardwareTypeName, _hardwareType), 1);
    _tiles->addWidget(tile(_fileDateName, _fileDate), 1);
    column->addLayout(_tiles);

    auto* stateRow = new QHBoxLayout;
    _state = cardLabel("ctrlDownloadState");
    _percent = cardLabel("ctrlDownloadPercent", true);
    stateRow->addWidget(_state, 1);
    stateRow->addWidget(_percent);
    column->addLayout(stateRow);
    // Why the last installation failed: it stays after its snack bar has gone.
    _failure = cardLabel("ctrlFailureReason");
    _failure->setWordWrap(true);
    _failure->hide();
    column->addWidget(_failure);
    _bar = new AppProgressBar(0.0);
    _bar->setObjectName(QStringLiteral("ctrlDownloadProgress"));
    column->addWidget(_bar);

    _start = new QPushButton;
    _start->setObjectName(QStringLiteral("ctrlStartDownload"));
    _start->setProperty("appButton", QStringLiteral("filled"));
    column->addWidget(_start, 0, Qt::AlignRight);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AppSurface(content));

    connect(_check, &QPushButton::clicked, this, [this] { fireAndForget(_model.checkForUpdates(true), "check for updates"); });
    connect(_openFile, &QPushButton::clicked, this, [this] { fireAndForget(_model.openDownloadFile(), "open firmware package"); });
    connect(_start, &QPushButton::clicked, this, [this] {
        fireAndForget([](CtrlFirmwareFlow& m) -> QCoro::Task<void> { co_await m.startDownload(); }(_model), "install firmware");
    });
}

void CtrlFirmwareCard::refresh(ResponsiveLayout layout)
{
    const CtrlFirmwareFlow& m = _model;
    _title->setText(tr2("Firmware Upgrade", "固件升级"));
    _header->setDirection(layout == ResponsiveLayout::desktop ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    const bool early = m.cloudState() == FirmwareCloudState::waitingForDevice || m.cloudState() == FirmwareCloudState::checking;
    _check->setText(early ? tr2("Check for Updates", "检查更新") : tr2("Check Again", "重新检查"));
    _check->setEnabled(m.canCheckForUpdates());
    _openFile->setText(tr2("Open", "打开") + tr2("File", "文件"));
    _openFile->setEnabled(!m.installing());

    _cloudHeading->setText(tr2("Cloud Update Status", "云端更新状态"));
    _chip->setText(chipText(m.cloudState()));
    _chip->setColor(chipColor(m.cloudState()));
    _currentVersionName->setText(tr2("Current Version", "当前版本"));
    _currentVersion->setText(orDashes(m.currentFirmwareVersion()));
    _cloudVersionName->setText(tr2("Cloud Version", "云端版本"));
    _cloudVersion->setText(orDashes(m.currentOffer() ? m.currentOffer()->targetFirmwareVersion : QString()));
    _bmsTypeName->setText(tr2("BMS", "电池管理系统") + tr2("Type", "类型"));
    _bmsType->setText(orDashes(m.knownModel()));
    // Read from a BMS that no longer answers or is gone: dimmed, as the monitor shows such values.
    if (m.identityStale() != _identityDimmed) {
        _identityDimmed = m.identityStale();
        StaleValuesMark::dim(_currentVersionTile, _identityDimmed);
        StaleValuesMark::dim(_bmsTypeTile, _identityDimmed);
    }
    _checkError->setText(m.checkError().value_or(QString()));
    _checkError->setVisible(m.checkError().has_value());
    _checkError->setStyleSheet(QStringLiteral("color: %1;")
                                   .arg(AppThemeContext::appColors(this).danger.name()));

    _sourceName->setText(tr2("Firmware Source", "固件来源"));
    if (m.source() == FirmwarePackageSource::none) {
        _source->setText(tr2("Please select file first", "请先选择文件"));
    } else {
        QStringList parts;
        parts << (m.source() == FirmwarePackageSource::cloud ? tr2("Cloud Update", "云端更新") : tr2("Local File", "本地文件"));
        if (!m.fileName().isEmpty())
            parts << m.fileName();
        if (!m.version().isEmpty())
            parts << QStringLiteral("V") + m.version();
        if (!m.sourceText().isEmpty())
            parts << m.sourceText();
        _source->setText(parts.join(QStringLiteral(" · ")));
    }
    // On mobile the chip goes below its heading and the values and tiles are stacked: side
    // by side they would make the card wider than the narrowest window.
    const QBoxLayout::Direction across = layout == ResponsiveLayout::mobile ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    _cloudHead->setDirection(across);
    _cloudHead->setStretch(1, across == QBoxLayout::LeftToRight ? 1 : 0);
    _values->setDirection(across);
    _tiles->setDirection(across);
    _hardwareTypeName->setText(tr2("Hardware", "硬件") + tr2("Type", "类型"));
    _hardwareType->setText(orDashes(m.hardwareType()));
    _fileDateName->setText(tr2("File", "文件") + tr2("Date", "日期"));
    _fileDate->setText(orDashes(m.fileDate()));

    const QString step = m.stepText().isEmpty() ? tr2("Wait", "等待") : m.stepText();
    _state->setText(tr2("Download State", "下载状态") + QStringLiteral(": ") + step);
    _failure->setText(m.failureReason());
    _failure->setVisible(!m.failureReason().isEmpty());
    _failure->setStyleSheet(QStringLiteral("color: %1;").arg(AppThemeContext::appColors(this).danger.name()));
    _percent->setText(QString::number(std::lround(m.progress() * 100.0)) + QLatin1Char('%'));
    _bar->setFraction(std::clamp(m.progress(), 0.0, 1.0));

    _start->setText(m.source() == FirmwarePackageSource::cloud ? tr2("Download and Upgrade", "下载并升级")
                                                              : tr2("Start Download", "开始下载"));
    _start->setEnabled(m.canStartDownload());
}
