#include "view/pages/config_view.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "appwrite/user_permissions.h"
#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "view/app_theme_context.h"
#include "view/pages/config/config_item_grid.h"
#include "view/widgets/app_elided_button.h"
#include "view/widgets/app_wrap_layout.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/dashboard_page.h"
#include "view/widgets/feature_visibility.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/cloud_config_view_model.h"
#include "view_model/config_view_model.h"
#include "view/pages/cloud_config/cloud_config_error.h"
#include "view/pages/cloud_config/cloud_config_upload.h"
#include "view/pages/cloud_config_page_view.h"
#include "view/widgets/app_progress_bar.h"

ConfigView::ConfigView(const QString& title, ConfigViewModel& model, UserPermissions& permissions, QWidget* parent)
    : DevicePage({.start = ModelStart::once}, parent), _model(model), _permissions(permissions)
{
    setObjectName(QStringLiteral("configView"));
    _grid = new ConfigItemGrid(_model);
    auto* page = new DashboardPage({.title = title, .icon = WorkspaceIcons::icon(WorkspaceGlyph::tune),
                                    .children = {buildOperationCard(), _grid}, .headerAction = {}, .scrollable = true,
                                    .maxWidth = 1440, .spacing = 16});
    _grid->setScrollArea(page->scrollArea());
    setPage(page);

    connect(&_model, &ConfigViewModel::changed, this, &ConfigView::scheduleRefresh);
    connect(&_permissions, &UserPermissions::changed, this, &ConfigView::scheduleRefresh);
    connect(_read, &QPushButton::clicked, this, [this] { _model.onUploadPressed(); });
    connect(_write, &QPushButton::clicked, this, [this] { _model.onDownloadPressed(); });
    connect(_load, &QPushButton::clicked, this, [this] { fireAndForget(_model.onLoadPressed(), "config.load"); });
    connect(_save, &QPushButton::clicked, this, [this] { fireAndForget(_model.onSavePressed(), "config.save"); });
    connect(_cloudUpload, &QPushButton::clicked, this, [this] {
        if (_cloud)
            fireAndForget(showCloudConfigUpload(this, *_cloud.data()), "config.cloudUpload");
    });
    connect(_cloudBrowse, &QPushButton::clicked, this,
            [this] { fireAndForget(CloudConfigPageView::open(this), "config.cloudBrowse"); });
    applyTexts();
}

ConfigView::~ConfigView() = default;

QPushButton* ConfigView::actionButton(const char* objectName, const char* style)
{
    // Two share a row on the narrower layouts: a label longer than its half shortens, whole
    // in the tooltip.
    auto* button = new AppElidedButton;
    button->setObjectName(QString::fromLatin1(objectName));
    button->setProperty("appButton", QString::fromLatin1(style));
    button->setCursor(Qt::PointingHandCursor);
    _buttonOrder << button;
    return button;
}

QWidget* ConfigView::buildOperationCard()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    // The CRC badge: a label and the value, which can be selected and copied.
    auto* badge = new QWidget;
    badge->setObjectName(QStringLiteral("configCrcBadge"));
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    badgeRow->setSpacing(10);
    _crcLabel = new AppElidedLabel(QStringLiteral("CRC"));
    _crcLabel->setTone(AppElidedLabel::Tone::secondary);
    _crcLabel->setBold(true);
    _crcLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    badgeRow->addWidget(_crcLabel, 0, Qt::AlignVCenter);
    _crcValue = new QLabel(crcText(_model.crc()));
    _crcValue->setObjectName(QStringLiteral("configCrc"));
    _crcValue->setTextFormat(Qt::PlainText);
    _crcValue->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = _crcValue->font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setBold(true);
    mono.setPointSizeF(mono.pointSizeF() + 2);
    _crcValue->setFont(mono);
    badgeRow->addWidget(_crcValue, 0, Qt::AlignVCenter);
    badgeRow->addStretch(1);
    column->addWidget(badge);

    _read = actionButton("configRead", "tonal");
    _write = actionButton("configWrite", "filled");
    _load = actionButton("configLoad", "outlined");
    _save = actionButton("configSave", "outlined");
    _cloudUpload = actionButton("configCloudUpload", "tonal");
    _cloudBrowse = actionButton("configCloudBrowse", "outlined");
    for (const auto& [button, feature] : {std::pair{_read, AppFeature::configRead}, std::pair{_write, AppFeature::configWrite},
                                          std::pair{_load, AppFeature::configImport}, std::pair{_save, AppFeature::configExport},
                                          std::pair{_cloudUpload, AppFeature::configCloudUpload}})
        new FeatureVisibility(feature, button, _permissions);
    // Upload waits for the cloud view model; browse follows that model's own rule, which
    // spans three rights.
    FeatureVisibility::of(_cloudUpload)->setWanted(false);
    _cloudBrowse->hide();
    _buttonBox = new QWidget;
    _buttonBox->setObjectName(QStringLiteral("configActions"));
    for (QPushButton* button : _buttonOrder)
        button->setParent(_buttonBox);
    column->addWidget(_buttonBox);
    _cloudStatus = new QLabel;
    _cloudStatus->setObjectName(QStringLiteral("configCloudStatus"));
    _cloudStatus->setTextFormat(Qt::PlainText);
    _cloudStatus->setWordWrap(true);
    _cloudStatus->hide();
    column->addWidget(_cloudStatus);
    _cloudProgress = new AppProgressBar;
    _cloudProgress->setObjectName(QStringLiteral("configCloudProgress"));
    _cloudProgress->hide();
    column->addWidget(_cloudProgress);

    auto* card = new AppSurface(content);
    card->setObjectName(QStringLiteral("configOperationCard"));
    return card;
}

QString ConfigView::crcText(quint32 crc)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}

void ConfigView::applyTexts()
{
    const auto label = [](QPushButton* button, const QString& text) { static_cast<AppElidedButton*>(button)->setLabel(text); };
    label(_read, tr2("Read BMS configuration", "读取 BMS 配置"));
    label(_write, tr2("Write BMS configuration", "写入 BMS 配置"));
    label(_load, tr2("Load", "加载"));
    label(_save, tr2("Save", "保存"));
    label(_cloudUpload, tr2("Upload to cloud", "上传到云端"));
    label(_cloudBrowse, tr2("Cloud configurations", "云端配置"));
}

void ConfigView::setCloudConfig(CloudConfigViewModel* cloud)
{
    if (_cloud)
        disconnect(_cloud, nullptr, this, nullptr);
    _cloud = cloud;
    if (_cloud)
        connect(_cloud, &CloudConfigViewModel::changed, this, &ConfigView::scheduleRefresh);
    scheduleRefresh();
}

void ConfigView::startModel()
{
    if (_cloudSource && !_cloud)
        setCloudConfig(_cloudSource());
    _model.init(this);
    scheduleRefresh();
}

bool ConfigView::modelReady() const { return _model.loaded(); }

void ConfigView::applyLayoutClass(ResponsiveLayout layout) { _grid->setLayoutClass(layout); }

void ConfigView::layOutButtons(ResponsiveLayout layout)
{
    QList<QPushButton*> shown;
    QString signature = QString::number(int(layout));
    for (QPushButton* button : _buttonOrder) {
        if (!button->isHidden()) {
            shown << button;
            signature += button->objectName();
        }
    }
    if (signature == _buttonSignature)
        return;
    _buttonSignature = signature;
    delete _buttonBox->layout();
    const bool desktop = layout == ResponsiveLayout::desktop;
    if (desktop) {
        auto* flow = new AppWrapLayout(_buttonBox, 10, 10);
        for (QPushButton* button : shown) {
            button->setFixedHeight(44);
            button->setMinimumWidth(0);
            button->setMaximumWidth(QWIDGETSIZE_MAX);
            flow->addWidget(button);
        }
    } else {
        // Two buttons a row, each half the card less the gap.
        auto* grid = new QGridLayout(_buttonBox);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(10);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        for (int i = 0; i < shown.size(); ++i) {
            shown[i]->setFixedHeight(46);
            shown[i]->setMinimumWidth(0);
            grid->addWidget(shown[i], i / 2, i % 2);
        }
    }
}

void ConfigView::refreshCloud()
{
    FeatureVisibility* upload = FeatureVisibility::of(_cloudUpload);
    upload->setWanted(_cloud && !_cloud->isDisposed());
    if (!_cloud || _cloud->isDisposed()) {
        _cloudBrowse->hide();
        _cloudStatus->hide();
        _cloudProgress->hide();
        return;
    }
    const bool uploadAllowed = upload->allowed();
    _cloudUpload->setEnabled(_cloud->canUpload());
    _cloudBrowse->setVisible(_cloud->canBrowse());
    _cloudBrowse->setEnabled(!_cloud->busy() && _cloud->configured() &&
                             (_cloud->isAdministrator() || _cloud->deviceReady()));
    std::optional<QString> status;
    if ((_cloud->canBrowse() || uploadAllowed) && !_cloud->configured())
        status = cloudConfigErrorForCode(QStringLiteral("not_configured"));
    else if (_cloud->hasCloudAccess() && !_cloud->deviceReady())
        status = cloudConfigErrorForCode(QStringLiteral("not_connected"));
    _cloudStatus->setVisible(status.has_value());
    if (status)
        _cloudStatus->setText(*status);
    _cloudProgress->setVisible(_cloud->busy());
}

void ConfigView::refresh()
{
    showPage();  // the grid makes only the cards it shows
    const ResponsiveLayout layout = layoutClass();

    const bool busy = _model.busy();
    const bool canTransfer = _model.canTransferBmsConfig();
    _read->setEnabled(canTransfer);
    _write->setEnabled(canTransfer);
    _load->setEnabled(!busy);
    _save->setEnabled(!busy);
    refreshCloud();
    layOutButtons(layout);

    _crcValue->setText(crcText(_model.crc()));
    if (_model.revision() != _shownRevision) {
        _shownRevision = _model.revision();
        _grid->rebuild();
    }
    _grid->setReadOnly(busy || !FeatureVisibility::of(_write)->allowed());
}
