/*
 * Shows the cloud entries as one column that is emptied and filled again from the view model's
 * current state. Model signals, changes of theme or language, and the start and end of a load ask
 * for this through scheduleRebuild(). User actions run as coroutines: each takes what it needs
 * before its first wait, tests afterwards whether the page still exists, and then reports by snack
 * bar or stores an error for the next rebuild. Cards are the exception to building anew: one is
 * kept while the key of its entry's contents stays the same.
 */
#include "view/pages/cloud_config_page_view.h"

#include <set>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "model/cloud_config/cloud_config_entry.h"
#include "view/app_theme.h"
#include "view/app_with_providers.h"
#include "view/pages/cloud_config/cloud_config_error.h"
#include "view/pages/cloud_config/cloud_config_upload.h"
#include "view/widgets/app_page_route.h"
#include "view/widgets/app_progress_bar.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/feature_visibility.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/cloud_config_view_model.h"

namespace {
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    // Remarks and names are free text from other users, so markup in them has to appear as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Times are converted to the local zone; a missing one gives an empty text.
QString shownTime(const std::optional<QDateTime>& time)
{
    return time ? time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

QPushButton* button(const QString& text, const QString& objectName, const char* style)
{
    auto* b = new QPushButton(text);
    b->setObjectName(objectName);
    b->setProperty("appButton", QString::fromLatin1(style));
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(38);
    return b;
}

QString modelLabel() { return tr2("BMS model", "具体型号"); }
} // namespace

// A null model means the one provided around the parent. Just a reference is kept in either case,
// so the model must outlive the page.
CloudConfigPageView::CloudConfigPageView(CloudConfigViewModel* model, QWidget* parent)
    : QWidget(parent), _model(model ? *model : AppWithProviders::of(parent).read<CloudConfigViewModel>())
{
    setObjectName(QStringLiteral("cloudConfigPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("cloudConfigScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(20, 18, 20, 24);
    _content = new QWidget(holder);
    // Up to this width the content grows with the page; beyond it the layout centres it.
    _content->setMaximumWidth(1000);
    _column = new QVBoxLayout(_content);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(14);
    centre->addWidget(_content, 1, Qt::AlignTop);
    scroll->setWidget(holder);
    outer->addWidget(scroll);
    connect(&_model, &CloudConfigViewModel::changed, this, &CloudConfigPageView::scheduleRebuild);
    // Built directly, so the page has its content before it is first shown. Later changes go
    // through scheduleRebuild().
    rebuild();
}

CloudConfigPageView::~CloudConfigPageView() = default;

QCoro::Task<void> CloudConfigPageView::open(QWidget* context)
{
    // The new page has no parent to find a model through, so the one from the context's providers
    // is passed in.
    auto* page = new CloudConfigPageView(&AppWithProviders::of(context).read<CloudConfigViewModel>());
    co_await showAppPage(context, tr2("Cloud configurations", "云端配置"), WorkspaceIcons::icon(WorkspaceGlyph::cloud),
                         page);
}

void CloudConfigPageView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A show event comes again whenever the page reappears, and just the first one starts a load.
    if (_firstShown)
        return;
    _firstShown = true;
    // Starts the load from the event loop, after the show has finished. With the page as context,
    // nothing runs if it is deleted before that.
    QTimer::singleShot(0, this, [this] {
        fireAndForget(refresh({.loadModels = true, .nextPage = false, .showDeleted = std::nullopt}), "cloud.refresh");
    });
}

void CloudConfigPageView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The lines take their colours and texts from the theme and language when built.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange) {
        // The card keys contain neither theme nor language, so without this flag rebuild() would
        // keep cards in the old colours and texts.
        _cardsOutdated = true;
        scheduleRebuild();
    }
}

// Clears the old error and rebuilds at once, loads, then rebuilds again with the outcome.
QCoro::Task<void> CloudConfigPageView::refresh(RefreshOptions options)
{
    QPointer<CloudConfigPageView> self(this);
    // A local reference, because reaching the member goes through the page, which may be deleted
    // during a wait.
    CloudConfigViewModel& model = _model;
    _error.reset();
    scheduleRebuild();
    std::exception_ptr failure;
    try {
        // The list of models is loaded for administrators alone, even when the options ask for it.
        if (options.loadModels && model.isAdministrator())
            co_await model.loadModels();
        // A page closed while the models were loading asks for no entries. The selection is read
        // here, after that first wait, so a change made meanwhile counts.
        if (self)
            co_await model.load(model.selectedModel(), options.nextPage, options.showDeleted);
    } catch (...) {
        failure = std::current_exception();
    }
    // From here on the code touches members, so a deleted page has to end the coroutine first.
    if (!self)
        co_return;
    if (failure)
        _error = cloudConfigError(failure);
    // The error belongs to the page, not to the model, so no model signal would bring it on
    // screen.
    scheduleRebuild();
}

// The entry is taken by value, because the list it came from may be reloaded while the dialog is
// open.
QCoro::Task<void> CloudConfigPageView::downloadEntry(CloudConfigEntry entry)
{
    QPointer<CloudConfigPageView> self(this);
    CloudConfigViewModel& model = _model;
    // Read before the dialog, so the model is handed the device and user of the moment of the
    // click, not those found after the answer.
    const auto device = model.deviceContext();
    const auto user = model.userId();
    const bool yes = co_await confirmCloudConfigAction(
        this, tr2("Download to page", "下载到界面"),
        tr2("Replace the parameters currently shown on this page with the selected cloud configuration? This will not "
            "write to the BMS.",
            "将用所选云端配置替换当前界面的参数。此操作不会写入 BMS。"),
        QStringLiteral("cloudDownloadDialog"));
    // The order matters: isVisible() is a call on the page itself and may run just when self is
    // not null.
    if (!yes || !self || !isVisible())
        co_return;
    std::exception_ptr failure;
    try {
        co_await model.download(entry, device, user);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isVisible())
        co_return;
    if (failure)
        showAppSnackBar(this, cloudConfigError(failure), AppFeedbackTone::danger);
    else
        showAppSnackBar(this, tr2("Operation successful", "操作成功"), AppFeedbackTone::success);
}

// Goes through the same steps as downloadEntry(): context first, then the question, the request
// and the check of the page.
QCoro::Task<void> CloudConfigPageView::deleteEntry(CloudConfigEntry entry)
{
    QPointer<CloudConfigPageView> self(this);
    CloudConfigViewModel& model = _model;
    const auto device = model.deviceContext();
    const auto user = model.userId();
    const bool yes = co_await confirmCloudConfigAction(
        this, tr2("Delete", "删除"),
        tr2("Mark this configuration as deleted and hide it from the available configurations. The files will remain "
            "in cloud storage.",
            "将此配置标记为已删除，并从可用配置列表中隐藏。文件会保留在云端。"),
        QStringLiteral("cloudDeleteDialog"));
    if (!yes || !self || !isVisible())
        co_return;
    std::exception_ptr failure;
    try {
        co_await model.markDeleted(entry, device, user);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isVisible())
        co_return;
    if (failure) {
        showAppSnackBar(this, cloudConfigError(failure), AppFeedbackTone::danger);
        co_return;
    }
    // Takes the place of a success message: the reloaded list shows the result.
    co_await refresh({.loadModels = false, .nextPage = false, .showDeleted = std::nullopt});
}

// The list shows the new entry at once: reloaded from its first page, as after a delete.
QCoro::Task<void> CloudConfigPageView::uploadEntry()
{
    QPointer<CloudConfigPageView> self(this);
    const bool uploaded = co_await showCloudConfigUpload(this, _model);
    // self is tested before _model is read, as that goes through the page.
    if (uploaded && self)
        co_await refresh({.loadModels = _model.isAdministrator(), .nextPage = false, .showDeleted = std::nullopt});
}

void CloudConfigPageView::rebuildNow() { rebuild(); }

QWidget* CloudConfigPageView::notice(const QString& text, const QString& objectName, bool error)
{
    auto* label = plainLabel(text);
    label->setObjectName(objectName);
    const AppThemeData& theme = AppTheme::current();
    // The colour is fixed when the label is made, which is why a palette change needs a rebuild.
    label->setStyleSheet(QStringLiteral("color: %1;").arg((error ? theme.colors.danger : theme.secondaryText).name()));
    return label;
}

// Administrators get a choice of model and the switch for deleted entries. Others see the model of
// the connected device, or an empty box when there is none.
QWidget* CloudConfigPageView::buildFilter()
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const bool busy = _model.busy();
    if (_model.isAdministrator()) {
        auto* row = new QHBoxLayout;
        row->addWidget(plainLabel(modelLabel()));
        auto* models = new QComboBox;
        models->setObjectName(QStringLiteral("cloudModelFilter"));
        // This item carries no data, and the handler below reads the missing data as no selected
        // model.
        models->addItem(tr2("All models", "全部型号"));
        QStringList choices = _model.models();
        const auto& selected = _model.selectedModel();
        // A selected model can be missing from the list. Without this step findData() would return
        // -1 and the box would show no choice at all.
        if (selected && !choices.contains(*selected))
            choices << *selected;
        for (const QString& m : choices)
            models->addItem(m, m);
        models->setCurrentIndex(selected ? models->findData(*selected) : 0);
        models->setEnabled(!busy);
        models->setMinimumWidth(220);
        // activated is emitted for a choice by the user, not for setCurrentIndex(), so filling the
        // box starts no load.
        connect(models, &QComboBox::activated, this, [this, models](int index) {
            const QVariant data = models->itemData(index);
            _model.setSelectedModel(data.isValid() ? std::optional<QString>(data.toString()) : std::nullopt);
            fireAndForget(refresh({.loadModels = false, .nextPage = false, .showDeleted = std::nullopt}), "cloud.refresh");
        });
        row->addWidget(models, 1);
        column->addLayout(row);
        auto* deleted = new QCheckBox(tr2("Show deleted configurations", "显示已删除配置"));
        deleted->setObjectName(QStringLiteral("cloudShowDeleted"));
        deleted->setChecked(_model.showDeleted());
        deleted->setEnabled(!busy);
        // Connected after setChecked(), which emits toggled when it ticks the box. The other way
        // round, each rebuild with deleted entries shown would start a new load.
        connect(deleted, &QCheckBox::toggled, this, [this](bool on) {
            fireAndForget(refresh({.loadModels = false, .nextPage = false, .showDeleted = on}), "cloud.refresh");
        });
        column->addWidget(deleted);
    } else if (const auto device = _model.deviceContext()) {
        auto* line = plainLabel(modelLabel() + QStringLiteral(": ") + device->model);
        line->setObjectName(QStringLiteral("cloudDeviceModel"));
        column->addWidget(line);
    }
    return box;
}

QWidget* CloudConfigPageView::buildButtons()
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* refreshButton = button(tr2("Refresh", "刷新"), QStringLiteral("cloudRefresh"), "outlined");
    refreshButton->setEnabled(!_model.busy());
    connect(refreshButton, &QPushButton::clicked, this, [this] {
        fireAndForget(refresh({.loadModels = _model.isAdministrator(), .nextPage = false, .showDeleted = std::nullopt}),
                      "cloud.refresh");
    });
    row->addWidget(refreshButton);
    auto* upload = button(tr2("Upload to cloud", "上传到云端"), QStringLiteral("cloudUpload"), "tonal");
    // Two separate conditions: the permission governs whether the button is visible, canUpload()
    // whether it is enabled.
    new FeatureVisibility(AppFeature::configCloudUpload, upload, _model.permissions());
    upload->setEnabled(_model.canUpload());
    connect(upload, &QPushButton::clicked, this, [this] { fireAndForget(uploadEntry(), "cloud.upload"); });
    row->addWidget(upload);
    row->addStretch(1);
    return box;
}

// Whatever is read from the entry here must also be part of cardKey(), or a kept card would go on
// showing the old value.
QWidget* CloudConfigPageView::buildCard(const CloudConfigEntry& entry)
{
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("cloudEntry_") + entry.id);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);
    auto* title = plainLabel(entry.remark);
    title->setObjectName(QStringLiteral("cloudEntryRemark"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 1);
    title->setFont(bold);
    column->addWidget(title);
    const auto line = [column](const QString& label, const QString& value) {
        auto* l = plainLabel(label + QStringLiteral(": ") + value);
        l->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::current().secondaryText.name()));
        column->addWidget(l);
    };
    line(modelLabel(), entry.model);
    line(tr2("BMS serial number", "BMS 串号"), entry.serialNumber);
    line(tr2("Uploaded by", "上传者"), entry.uploaderName);
    line(tr2("Uploaded at", "上传时间"), shownTime(entry.uploadedAt));
    line(tr2("Hardware / software version", "硬件 / 软件版本"), entry.hardwareVersion + QStringLiteral(" / ") + entry.softwareVersion);
    if (entry.deleted) {
        auto* mark = plainLabel(tr2("Deleted", "已删除"));
        mark->setObjectName(QStringLiteral("cloudEntryDeleted"));
        mark->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(AppTheme::current().colors.danger.name()));
        column->addWidget(mark);
        // A missing name leaves its place empty, and the line is still shown.
        const QString by = entry.deletedByName.value_or(QString());
        column->addWidget(plainLabel(
            AppLocalizations::current().isChinese()
                ? QStringLiteral("删除人：") + by + QStringLiteral("；删除时间：") + shownTime(entry.deletedAt)
                : QStringLiteral("Deleted by: ") + by + QStringLiteral("; deleted at: ") + shownTime(entry.deletedAt)));
    }
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    actions->addStretch(1);
    // updateCardActions() finds the button by this name, so the two have to be changed together.
    auto* download = button(tr2("Download to page", "下载到界面"), QStringLiteral("cloudDownload_") + entry.id, "filled");
    new FeatureVisibility(AppFeature::configCloudDownload, download, _model.permissions());
    // The handler holds its own copy of the entry. It acts on the entry as it was when the card
    // was built, so a changed entry needs a new card.
    connect(download, &QPushButton::clicked, this,
            [this, entry] { fireAndForget(downloadEntry(entry), "cloud.download"); });
    actions->addWidget(download);
    // The entry itself decides whether there is a delete button; permission and the model's
    // canDelete() then decide on its visibility and state.
    if (entry.canDelete) {
        auto* remove = button(tr2("Delete", "删除"), QStringLiteral("cloudDelete_") + entry.id, "outlined");
        new FeatureVisibility(AppFeature::configCloudDelete, remove, _model.permissions());
        connect(remove, &QPushButton::clicked, this, [this, entry] { fireAndForget(deleteEntry(entry), "cloud.delete"); });
        actions->addWidget(remove);
    }
    column->addLayout(actions);
    auto* card = new AppSurface(body);
    card->setObjectName(QStringLiteral("cloudEntryCard"));
    // A new card gets its button states from the same function as a kept one, so the two cannot
    // differ.
    updateCardActions(card, entry);
    return card;
}

// These states depend on the model as well as on the entry, so the card key cannot cover them and
// they are set at each rebuild. A card without a delete button is simply passed over.
void CloudConfigPageView::updateCardActions(QWidget* card, const CloudConfigEntry& entry)
{
    if (auto* download = card->findChild<QPushButton*>(QStringLiteral("cloudDownload_") + entry.id)) {
        const bool can = _model.canDownload(entry);
        download->setEnabled(can);
        download->setToolTip(can ? tr2("Download to page", "下载到界面")
                                 : tr2("This configuration is incompatible with the connected BMS model or board type",
                                       "此配置与当前 BMS 型号或配置类型不兼容"));
    }
    if (auto* remove = card->findChild<QPushButton*>(QStringLiteral("cloudDelete_") + entry.id))
        remove->setEnabled(_model.canDelete(entry));
}

// Everything of the entry that its card shows, or that its actions capture.
QString CloudConfigPageView::cardKey(const CloudConfigEntry& entry)
{
    // Keeps neighbouring fields apart: without a separator "ab" and "c" would join to the same key
    // as "a" and "bc".
    const QChar gap(0x1f);
    return QStringList{entry.id, entry.model, entry.serialNumber, QString::number(entry.boardType), entry.hardwareVersion,
                       entry.softwareVersion, entry.remark, entry.uploadedAt.toString(Qt::ISODateWithMs),
                       entry.uploaderUserId, entry.uploaderName, entry.sha256, QString::number(entry.sizeBytes),
                       QString::number(int(entry.deleted)),
                       entry.deletedAt ? entry.deletedAt->toString(Qt::ISODateWithMs) : QString(),
                       entry.deletedByName.value_or(QString()), QString::number(int(entry.canDelete))}
        .join(gap);
}

void CloudConfigPageView::rebuild()
{
    // This run already uses the latest state, so a rebuild still waiting would just repeat it.
    _rebuild.cancel();
    // Holds back painting until the column is complete again; the last line must turn it back on.
    setUpdatesEnabled(false);
    // The cards of entries that did not change are kept (their actions' states are set
    // again below): the availability check rebuilds every second, whatever was loaded.
    std::map<QString, CachedCard> kept;
    // The swap moves the cards into kept. When they are outdated they stay in _cards instead, so
    // the loop over the layout finds none to spare and deletes them with the rest.
    if (!_cardsOutdated)
        kept.swap(_cards);
    _cardsOutdated = false;
    std::set<QWidget*> keptWidgets;
    for (const auto& [id, cached] : kept)
        if (cached.card)
            keptWidgets.insert(cached.card);
    // takeAt() hands over the layout item, not the widget, so each is dealt with by itself. The
    // stretch at the end has no widget. deleteLater() lets a handler of such a widget that is
    // still running finish first.
    while (QLayoutItem* item = _column->takeAt(0)) {
        if (QWidget* w = item->widget(); w && !keptWidgets.count(w))
            w->deleteLater();
        delete item;
    }
    _cards.clear();
    _column->addWidget(buildFilter());
    _column->addWidget(buildButtons());
    if (!_model.configured())
        _column->addWidget(notice(cloudConfigErrorForCode(QStringLiteral("not_configured")),
                                  QStringLiteral("cloudNotConfigured"), false));
    // An administrator can browse without a device, so the notice would be wrong for that account.
    if (!_model.deviceReady() && !_model.isAdministrator())
        _column->addWidget(notice(cloudConfigErrorForCode(QStringLiteral("not_connected")),
                                  QStringLiteral("cloudNotConnected"), false));
    if (_error)
        _column->addWidget(notice(*_error, QStringLiteral("cloudError"), true));
    if (_model.busy()) {
        auto* progress = new AppProgressBar;
        progress->setObjectName(QStringLiteral("cloudProgress"));
        _column->addWidget(progress);
    }
    // Waits for a finished load, so the page does not claim an empty list before the first answer
    // or while another load runs.
    if (_model.loaded() && _model.entries().empty() && !_model.busy())
        _column->addWidget(notice(tr2("No available configurations", "暂无可用配置"), QStringLiteral("cloudEmpty"), false));
    for (const CloudConfigEntry& entry : _model.entries()) {
        const QString key = cardKey(entry);
        QWidget* card = nullptr;
        // The id finds the card and the key tells whether it is still right. An entry with the
        // same id but an edited remark has another key: its old card stays in kept and a new one
        // is built.
        if (const auto it = kept.find(entry.id); it != kept.end() && it->second.card && it->second.key == key) {
            card = it->second.card;
            // Taken out of kept, because whatever is left there is deleted below.
            kept.erase(it);
            updateCardActions(card, entry);
        } else {
            card = buildCard(entry);
        }
        _cards[entry.id] = CachedCard{key, card};
        _column->addWidget(card);
    }
    // What remains belongs to entries that are gone or have changed. These cards were spared when
    // the column was emptied, so they have to be deleted here.
    for (const auto& [id, cached] : kept)
        if (cached.card)
            cached.card->deleteLater();
    // The button exists just while the model holds a cursor, and asks for the page that follows.
    if (_model.cursor()) {
        auto* more = button(tr2("Load more", "加载更多"), QStringLiteral("cloudLoadMore"), "outlined");
        more->setEnabled(!_model.busy());
        connect(more, &QPushButton::clicked, this, [this] {
            fireAndForget(refresh({.loadModels = false, .nextPage = true, .showDeleted = std::nullopt}), "cloud.refresh");
        });
        _column->addWidget(more, 0, Qt::AlignHCenter);
    }
    _column->addStretch(1);
    setUpdatesEnabled(true);
}
