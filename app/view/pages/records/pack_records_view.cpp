#include "view/pages/records/pack_records_view.h"

#include <limits>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "model/bms_script/pack_record_store.h"
#include "view/pages/records/pack_record_card.h"
#include "view/pages/records/pack_record_deletion.h"
#include "view/pages/records/pack_record_dialogs.h"
#include "view/pages/records/pack_record_texts.h"
#include "view/pages/records/pack_records_icons.h"
#include "view/pages/records/pack_storage_view.h"
#include "view/widgets/access_icons.h"
#include "view/widgets/app_divider.h"
#include "view/widgets/app_page_route.h"
#include "view/widgets/app_progress_bar.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/app_wrap_layout.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/pack_records_view_model.h"

namespace {
constexpr int kPackChoiceWidth = 320;

QLabel* recordLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QToolButton* recordIconButton(const QIcon& icon, const QString& objectName, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setIcon(icon);
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setFixedSize(40, 40);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void setTip(QToolButton* button, const QString& text)
{
    button->setToolTip(text);
    button->setAccessibleName(text);
}

QPushButton* textButton(const QString& text, const QString& objectName, const char* style, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setProperty("appButton", QString::fromLatin1(style));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A labelled control of the filter bar.
QWidget* recordField(QLabel*& label, QWidget* control, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label = recordLabel(QString(), box);
    column->addWidget(label);
    control->setParent(box);
    column->addWidget(control);
    return box;
}

QString dayText(const std::optional<QDate>& day)
{
    return day ? day->toString(QStringLiteral("yyyy-MM-dd")) : QStringLiteral("—");
}



QString serialLabel() { return tr2("Device / production serial", "设备 / 生产编号"); }

// The choices with their values (an empty value: no filter), each text cut to a width with
// its full form as tool tip; left alone when they are already those.
void fillChoice(QComboBox* box, const QStringList& texts, const QStringList& values, int width)
{
    bool same = box->count() == texts.size();
    for (int i = 0; same && i < texts.size(); ++i)
        same = box->itemData(i, Qt::ToolTipRole).toString() == texts[i] && box->itemData(i).toString() == values[i];
    if (same)
        return;
    box->clear();
    const QFontMetrics metrics(box->font());
    for (int i = 0; i < texts.size(); ++i) {
        box->addItem(metrics.elidedText(texts[i], Qt::ElideRight, width),
                     values[i].isEmpty() ? QVariant() : QVariant(values[i]));
        box->setItemData(i, texts[i], Qt::ToolTipRole);
    }
}
} // namespace

PackRecordsView::PackRecordsView(PackRecordStore& store, PackRecordExporter& exporter, QWidget* parent)
    : QWidget(parent), _viewModel(new PackRecordsViewModel(store, exporter, this))
{
    setObjectName(QStringLiteral("packRecordsPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _titleActions = buildTitleActions();
    outer->addWidget(_titleActions, 0, Qt::AlignRight);

    // Over the top of the page rather than in its column: shown for each refresh, it moves
    // nothing, so that the page is neither laid out nor painted anew for it.
    _progress = new AppProgressBar(std::nullopt, AppColorToken::accent, 3, this);
    _progress->setObjectName(QStringLiteral("records-progress"));
    _error = recordLabel(QString(), this);
    _error->setObjectName(QStringLiteral("records-error"));
    _error->setContentsMargins(20, 8, 20, 0);
    outer->addWidget(_error);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("records-scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setProperty("appTransparent", true);
    auto* holder = new QWidget;
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(20, 16, 20, 24);
    auto* content = new QWidget(holder);
    content->setMaximumWidth(1000);
    // The list grows downwards as its cards come: only what it gains is painted, not again
    // the cards already shown.
    holder->setAttribute(Qt::WA_StaticContents);
    content->setAttribute(Qt::WA_StaticContents);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(buildFilters());
    _count = recordLabel(QString(), content);
    _count->setObjectName(QStringLiteral("records-count"));
    column->addWidget(_count);
    _empty = recordLabel(QString(), content);
    _empty->setObjectName(QStringLiteral("records-empty"));
    _empty->setAlignment(Qt::AlignCenter);
    column->addWidget(_empty);
    _cardList = content;
    _cards = new QVBoxLayout;
    _cards->setSpacing(10);
    column->addLayout(_cards);
    column->addStretch(1);
    centre->addWidget(content, 1, Qt::AlignTop);
    _scroll->setWidget(holder);
    outer->addWidget(_scroll, 1);
    // Below the list rather than after its last card: in reach however far it is scrolled.
    outer->addWidget(new AppDivider(this));
    QWidget* pager = buildPager();
    pager->setContentsMargins(0, 8, 0, 12);
    outer->addWidget(pager, 0, Qt::AlignHCenter);

    retranslate();
    connect(_viewModel, &PackRecordsViewModel::changed, this, &PackRecordsView::scheduleRebuild);
    rebuild();
    run(_viewModel->refresh(), "pack records first refresh");
}

PackRecordsView::~PackRecordsView()
{
    _viewModel->dispose();
}

QCoro::Task<void> PackRecordsView::open(QWidget* context, PackRecordStore& store, PackRecordExporter& exporter)
{
    auto* page = new PackRecordsView(store, exporter);
    QList<QWidget*> bar{page->takeTitleActions()};
    co_await showAppPage(context, tr2("Run records", "运行记录"), PackRecordsIcons::icon(PackRecordsGlyph::history),
                         page, std::move(bar));
}

QWidget* PackRecordsView::takeTitleActions()
{
    layout()->removeWidget(_titleActions);
    _titleActions->setParent(nullptr);
    return _titleActions;
}

void PackRecordsView::run(QCoro::Task<void> task, const char* what)
{
    fireAndForget(std::move(task), what);
}

QWidget* PackRecordsView::buildTitleActions()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("records-title-actions"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    _storage = recordIconButton(PackRecordsIcons::icon(PackRecordsGlyph::storage), QStringLiteral("records-storage"), box);
    connect(_storage, &QToolButton::clicked, this, [this] { run(openStorage(), "pack records storage page"); });
    row->addWidget(_storage);
    _refresh = recordIconButton(WorkspaceIcons::icon(WorkspaceGlyph::refresh), QStringLiteral("records-refresh"), box);
    connect(_refresh, &QToolButton::clicked, this, [this] { run(_viewModel->refresh(), "pack records refresh"); });
    row->addWidget(_refresh);
    return box;
}

QWidget* PackRecordsView::buildFilters()
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("records-filters"));
    auto* wrap = new AppWrapLayout(bar, 12, 10);
    wrap->setContentsMargins(0, 0, 0, 0);

    _pack = new QComboBox;
    _pack->setObjectName(QStringLiteral("records-pack"));
    _pack->setMinimumWidth(220);
    _pack->setMinimumHeight(42);
    connect(_pack, &QComboBox::activated, this, [this](int index) {
        const QVariant id = _pack->itemData(index);
        _viewModel->setPackageId(id.isValid() ? std::optional<QString>(id.toString()) : std::nullopt);
        run(_viewModel->refresh(true), "pack records pack filter");
    });
    wrap->addWidget(recordField(_packLabel, _pack, bar));

    _status = new QComboBox;
    _status->setObjectName(QStringLiteral("records-status"));
    _status->setMinimumWidth(160);
    _status->setMinimumHeight(42);
    connect(_status, &QComboBox::activated, this, [this](int index) {
        const QVariant status = _status->itemData(index);
        _viewModel->setStatus(status.isValid() ? std::optional<QString>(status.toString()) : std::nullopt);
        run(_viewModel->refresh(true), "pack records status filter");
    });
    wrap->addWidget(recordField(_statusLabel, _status, bar));

    auto* searchBox = new QWidget;
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(0, 0, 0, 0);
    searchRow->setSpacing(4);
    _search = new QLineEdit(searchBox);
    _search->setObjectName(QStringLiteral("records-search"));
    _search->setMinimumWidth(200);
    searchRow->addWidget(_search);
    _searchButton = recordIconButton(AccessIcons::icon(AccessGlyph::search), QStringLiteral("records-search-button"), searchBox);
    searchRow->addWidget(_searchButton);
    const auto submit = [this] {
        _viewModel->setSearch(_search->text());
        run(_viewModel->refresh(true), "pack records serial search");
    };
    connect(_search, &QLineEdit::returnPressed, this, submit);
    connect(_searchButton, &QToolButton::clicked, this, submit);
    wrap->addWidget(recordField(_searchLabel, searchBox, bar));

    _from = textButton(QString(), QStringLiteral("records-from"), "outlined", bar);
    _from->setIcon(PackRecordsIcons::icon(PackRecordsGlyph::calendar));
    connect(_from, &QPushButton::clicked, this, [this] { run(chooseDate(true), "pack records from date"); });
    wrap->addWidget(_from);
    _through = textButton(QString(), QStringLiteral("records-through"), "outlined", bar);
    _through->setIcon(PackRecordsIcons::icon(PackRecordsGlyph::calendar));
    connect(_through, &QPushButton::clicked, this, [this] { run(chooseDate(false), "pack records through date"); });
    wrap->addWidget(_through);
    _clear = textButton(QString(), QStringLiteral("records-clear-filters"), "text", bar);
    connect(_clear, &QPushButton::clicked, this, [this] {
        _search->clear();
        _viewModel->clearFilters();
        run(_viewModel->refresh(true), "pack records clear filters");
    });
    wrap->addWidget(_clear);
    return new AppSurface(bar);
}

QWidget* PackRecordsView::buildPager()
{
    auto* pager = new QWidget;
    pager->setObjectName(QStringLiteral("records-pager"));
    auto* row = new QHBoxLayout(pager);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    _previous = recordIconButton(PackRecordsIcons::icon(PackRecordsGlyph::previous), QStringLiteral("records-previous"), pager);
    connect(_previous, &QToolButton::clicked, this, [this] { run(_viewModel->previousPage(), "pack records previous page"); });
    row->addWidget(_previous);
    _pageLabel = recordLabel(QString(), pager);
    _pageLabel->setObjectName(QStringLiteral("records-page"));
    _pageLabel->setWordWrap(false);
    row->addWidget(_pageLabel);
    _next = recordIconButton(PackRecordsIcons::icon(PackRecordsGlyph::next), QStringLiteral("records-next"), pager);
    connect(_next, &QToolButton::clicked, this, [this] { run(_viewModel->nextPage(), "pack records next page"); });
    row->addWidget(_next);
    return pager;
}

void PackRecordsView::retranslate()
{
    setTip(_storage, tr2("Storage management", "存储管理"));
    setTip(_refresh, tr2("Refresh", "刷新"));
    _packLabel->setText(tr2("Script pack", "脚本包"));
    _statusLabel->setText(tr2("Run status", "运行状态"));
    _searchLabel->setText(serialLabel());
    setTip(_searchButton, tr2("Search", "搜索"));
    _clear->setText(tr2("Clear filters", "清除筛选"));
    _empty->setText(tr2("No saved run records", "暂无已保存的运行记录"));
    setTip(_previous, tr2("Previous page", "上一页"));
    setTip(_next, tr2("Next page", "下一页"));
}

void PackRecordsView::updateFilters()
{
    const PackRecordsViewModel& model = *_viewModel;
    const bool idle = !model.loading() && !model.busy();

    // Filled again only when the choices changed, so that an open list stays open.
    QStringList packTexts{tr2("All script packs", "全部脚本包")};
    QStringList packIds{QString()};
    for (const SqliteRow& row : model.packages()) {
        const QString id = row.text(QStringLiteral("package_id")).value_or(QString());
        packTexts << row.text(QStringLiteral("package_name")).value_or(QString()) + QStringLiteral(" (") + id + QStringLiteral(")");
        packIds << id;
    }
    const QSignalBlocker packBlock(_pack);
    fillChoice(_pack, packTexts, packIds, kPackChoiceWidth);
    const std::optional<QString> shownPack = model.shownPackageId();
    _pack->setCurrentIndex(shownPack ? std::max(0, _pack->findData(*shownPack)) : 0);

    QStringList statusTexts{tr2("All statuses", "全部状态")};
    QStringList statusIds{QString()};
    for (const QString& status : PackRecordTexts::statuses()) {
        statusTexts << PackRecordTexts::statusLabel(status);
        statusIds << status;
    }
    const QSignalBlocker statusBlock(_status);
    fillChoice(_status, statusTexts, statusIds, kPackChoiceWidth);
    _status->setCurrentIndex(model.status() ? std::max(0, _status->findData(*model.status())) : 0);

    _from->setText(tr2("From", "开始日期") + QStringLiteral(": ") + dayText(model.from()));
    _through->setText(tr2("Through", "结束日期") + QStringLiteral(": ") + dayText(model.through()));
    for (QWidget* control : std::initializer_list<QWidget*>{_pack, _status, _search, _searchButton, _from, _through, _clear})
        control->setEnabled(idle);
}

void PackRecordsView::rebuild(std::size_t newCards)
{
    const PackRecordsViewModel& model = *_viewModel;
    // Disabling or replacing the focused control hands the focus on, and the scroll area
    // scrolls to wherever it went: the list keeps its place unless a new listing starts.
    QScrollBar* bar = _scroll->verticalScrollBar();
    const int scrolled = bar->value();
    _storage->setEnabled(!model.busy());
    _refresh->setEnabled(!model.loading() && !model.busy());
    if (model.loading() || model.busy()) {
        placeProgress();
        _progress->show();
    } else {
        _progress->hide();
    }
    _error->setVisible(model.error().has_value());
    if (model.error())
        _error->setText(tr2("Unable to complete the record operation", "运行记录操作失败") + QLatin1Char('\n') + *model.error());
    updateFilters();

    QString count = tr2("Records", "记录数量") + QStringLiteral(": ") + QString::number(model.page().total);
    // A record that cannot be read is left out of its page, never silently.
    if (model.page().unreadable > 0)
        count += QStringLiteral(" · ") + tr2("%1 on this page cannot be read", "本页有 %1 条无法读取").arg(model.page().unreadable);
    _count->setText(count);
    _empty->setVisible(!model.loading() && model.page().records.empty());
    showCards(newCards);
    updateCardButtons();

    _previous->setEnabled(model.canGoPrevious());
    _next->setEnabled(model.canGoNext());
    _pageLabel->setText(QString::number(model.currentPage()) + QStringLiteral(" / ") + QString::number(model.pageCount()));
    if (model.listing() != _shownListing) {
        _shownListing = model.listing();
        bar->setValue(0);
    } else {
        bar->setValue(scrolled);
    }
}

void PackRecordsView::showCards(std::size_t newCards)
{
    const std::vector<PackRecord>& records = _viewModel->page().records;
    const std::size_t unmade = records.size() - std::min(records.size(), _cardPool.size());
    const std::size_t shown = std::min(records.size(), _cardPool.size() + std::min(unmade, newCards));
    const bool retranslated = _cardsOutdated;
    _cardsOutdated = false;
    bool moved = false;
    // Each card shown in a laid-out list would lay out the whole list again: the list is laid
    // out once, after the last one.
    QLayout* list = _cardList->layout();
    list->setEnabled(false);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i == _cardPool.size()) {
            PackRecordCard::Actions actions{
                [this](const QString& id) { run(showDetails(id), "pack record details"); },
                [this](const QString& id, std::optional<QString> fileKey) {
                    const char* what = fileKey ? "pack report export" : "pack record export";
                    run(exportRecord(id, std::move(fileKey)), what);
                },
                [this](const QString& id) { run(deleteRecord(id), "pack record delete"); }};
            auto* card = new PackRecordCard(std::move(actions), _cardList);
            // Laid out at the list's width from the start, not at a default one first.
            card->resize(_cardList->width(), card->height());
            _cards->addWidget(card);
            _cardPool.push_back(card);
        }
        PackRecordCard* card = _cardPool[i];
        const QString before = card->recordId();
        if (!card->showRecord(records[i]) && retranslated)
            card->retranslate();
        moved = moved || card->recordId() != before;
        card->show();
    }
    for (std::size_t i = shown; i < _cardPool.size(); ++i)
        _cardPool[i]->clear();
    list->setEnabled(true);
    // The requests the disabled layout dropped.
    QCoreApplication::postEvent(_cardList, new QEvent(QEvent::LayoutRequest));
    // The rest of the page's cards at the next turns, so that no turn makes them all. A timer
    // rather than a posted call: the loop lays out and paints what is there, and runs its
    // other timers, before the next cards come.
    if (shown < records.size()) {
        _moreCards.start(0, this);
    } else {
        _moreCards.stop();
        // At the next turn, once the loop has laid out and painted the whole page.
        if (!_viewModel->loading())
            QTimer::singleShot(0, this, [this] { _viewModel->pageShown(); });
    }
    // A button that had the focus may show another record now.
    if (moved)
        _focusBeforeBusy.clear();
    _cardButtons.clear();
    for (std::size_t i = 0; i < shown; ++i)
        _cardButtons << _cardPool[i]->buttons();
}

void PackRecordsView::updateCardButtons()
{
    const bool idle = !_viewModel->busy();
    QWidget* focus = QApplication::focusWidget();
    const bool takesFocus = !idle && focus && _cardButtons.contains(focus);
    for (QPushButton* button : std::as_const(_cardButtons))
        button->setEnabled(idle);
    if (takesFocus) {
        _focusBeforeBusy = focus;
        _focusWhileBusy = QApplication::focusWidget();
    }
    if (!idle)
        return;
    // The pressed button takes the focus back, unless the user has moved it meanwhile.
    if (_focusBeforeBusy && (!QApplication::focusWidget() || QApplication::focusWidget() == _focusWhileBusy))
        _focusBeforeBusy->setFocus(Qt::OtherFocusReason);
    _focusBeforeBusy.clear();
    _focusWhileBusy.clear();
}

void PackRecordsView::rebuildNow()
{
    _rebuild.cancel();
    rebuild(std::numeric_limits<std::size_t>::max());
}

void PackRecordsView::placeProgress()
{
    const int top = _titleActions->parentWidget() == this ? _titleActions->geometry().bottom() + 1 : 0;
    _progress->setGeometry(0, top, width(), _progress->height());
    _progress->raise();
}

void PackRecordsView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != _moreCards.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    _moreCards.stop();
    rebuild();
}

void PackRecordsView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeProgress();
}

void PackRecordsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && _storage) {
        retranslate();
        _cardsOutdated = true;
        scheduleRebuild();
    } else if (event->type() == QEvent::PaletteChange) {
        _cardsOutdated = true;
        scheduleRebuild();
    }
}

QCoro::Task<void> PackRecordsView::exportRecord(QString recordId, std::optional<QString> fileKey)
{
    QPointer<PackRecordsView> self(this);
    std::exception_ptr failure;
    try {
        const bool exported = co_await _viewModel->exportRecord(recordId, fileKey);
        if (exported && self)
            showAppSnackBar(self, tr2("File exported", "文件已导出"), AppFeedbackTone::success);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        co_await PackRecordDialogs::showFailure(self, failure);
}

QCoro::Task<void> PackRecordsView::showDetails(QString recordId)
{
    QPointer<PackRecordsView> self(this);
    PackRecordStore& store = _viewModel->store();
    std::exception_ptr failure;
    try {
        const std::optional<PackRecord> record = co_await store.get(recordId);
        if (!record || !self)
            co_return;
        co_await PackRecordDialogs::showDetails(self, *record);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        co_await PackRecordDialogs::showFailure(self, failure);
}

QCoro::Task<void> PackRecordsView::deleteRecord(QString recordId)
{
    co_await PackRecordDeletion::run(this, *_viewModel, std::nullopt, recordId);
}

QCoro::Task<void> PackRecordsView::chooseDate(bool from)
{
    QPointer<PackRecordsView> self(this);
    const std::optional<QDate> current = from ? _viewModel->from() : _viewModel->through();
    const QString title = from ? tr2("From", "开始日期") : tr2("Through", "结束日期");
    const std::optional<QDate> chosen = co_await PackRecordDialogs::chooseDate(this, title, current.value_or(QDate::currentDate()));
    if (!chosen || !self)
        co_return;
    if (from)
        self->_viewModel->chooseFrom(*chosen);
    else
        self->_viewModel->chooseThrough(*chosen);
    co_await self->_viewModel->refresh(true);
}

QCoro::Task<void> PackRecordsView::openStorage()
{
    auto* storage = new PackStorageView(*_viewModel);
    co_await showAppPage(this, tr2("Storage management", "存储管理"), PackRecordsIcons::icon(PackRecordsGlyph::storage),
                         storage);
}
