#include "view/pages/log_view.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "appwrite/user_permissions.h"
#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/app_theme_context.h"
#include "view/pages/device_page_glyphs.h"
#include "view/pages/log/log_heading_row.h"
#include "view/pages/log/log_record_delegate.h"
#include "view/pages/log/log_record_list_model.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_divider.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_empty_state.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_spinner.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/dashboard_page.h"
#include "view/widgets/feature_visibility.h"
#include "view_model/log_view_model.h"

namespace {
using Indicator = LogViewModel::IndicatorState;

QString logCss(const QColor& c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

// The indicator's text; `Last updated at` follows a result.
QString indicatorText(Indicator state, bool refresh, const AppLocalizations& l)
{
    switch (state) {
    case Indicator::idle: return refresh ? l.pick("Pull to refresh", "下拉刷新") : l.pick("Pull to load", "上拉加载");
    case Indicator::working: return refresh ? l.pick("Refreshing...", "刷新中...") : l.pick("Loading...", "加载中...");
    case Indicator::succeeded: return l.pick("Operation successful", "操作成功");
    case Indicator::nothingMore: return l.pick("No more", "没有更多");
    case Indicator::failed: return l.pick("Operation failed", "操作失败");
    }
    return {};
}
} // namespace

LogView::LogView(const QString& title, LogViewModel& model, UserPermissions& permissions, QWidget* parent)
    : DevicePage({.start = ModelStart::everyShowAndLanguage}, parent), _model(model), _permissions(permissions)
{
    setObjectName(QStringLiteral("logView"));
    // The panel fills the height the page leaves below its header; the page frame gives
    // that height to a child that asks to expand.
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("logPanelHolder"));
    holder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    _pageColumn = new QVBoxLayout(holder);
    _pageColumn->setContentsMargins(0, 0, 0, 0);
    setPage(new DashboardPage({.title = title, .icon = DevicePageGlyphs::icon(DevicePageGlyph::receipt),
                               .children = {holder},
                               .headerAction = [this](QWidget* context, bool mobile) {
                                   return buildClearAction(context, mobile);
                               },
                               .scrollable = false, .maxWidth = 1440, .spacing = 16}));

    connect(&_model, &LogViewModel::changed, this, &LogView::scheduleRefresh);
    connect(&_permissions, &UserPermissions::changed, this, &LogView::_syncReadAccess);
    _syncReadAccess();
}

LogView::~LogView()
{
    disconnect(&_permissions, nullptr, this, nullptr);
    _model.setReadEnabled(false);
}

QWidget* LogView::buildClearAction(QWidget*, bool mobile)
{
    QAbstractButton* button = nullptr;
    if (mobile) {
        auto* icon = new QToolButton;
        icon->setAutoRaise(true);
        icon->setIconSize(QSize(22, 22));
        icon->setToolTip(tr2("Clear logs", "清除日志"));
        button = icon;
    } else {
        auto* tonal = new QPushButton(tr2("Clear logs", "清除日志"));
        tonal->setIconSize(QSize(18, 18));
        button = tonal;
    }
    button->setObjectName(QStringLiteral("logClearButton"));
    button->setAccessibleName(tr2("Clear logs", "清除日志"));
    button->setCursor(Qt::PointingHandCursor);
    new FeatureVisibility(AppFeature::logsClear, button, _permissions);
    connect(button, &QAbstractButton::clicked, this, [this] { fireAndForget(confirmAndClear(), "log.clear"); });
    _clearAction = button;
    styleClearAction();
    return button;
}

void LogView::styleClearAction()
{
    if (!_clearAction)
        return;
    const AppThemeData& theme = AppThemeContext::theme(this);
    const QColor danger = theme.colors.danger;
    _clearAction->setIcon(QIcon(AppIcons::tinted(DevicePageGlyphs::icon(DevicePageGlyph::deleteSweep), danger, 22,
                                                 devicePixelRatioF())));
    if (qobject_cast<QPushButton*>(_clearAction)) {
        QColor fill = danger;
        fill.setAlphaF(theme.isDark() ? 0.20 : 0.12);
        QColor hover = danger;
        hover.setAlphaF(theme.isDark() ? 0.28 : 0.18);
        // The label reads on the stronger hover tint, and so on the lighter one at rest.
        _clearAction->setStyleSheet(
            QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 12px;"
                           " min-height: 40px; padding: 0px 16px; font-weight: 600; }"
                           "QPushButton:hover { background-color: %3; }")
                .arg(logCss(fill), logCss(theme.toneText(danger, hover.alphaF())), logCss(hover)));
    }
}

void LogView::_syncReadAccess()
{
    const bool read = _permissions.allows(AppFeature::logsRead);
    _model.setReadEnabled(read);
    if (read && !_panel) {
        buildPanel();
    } else if (!read && _panel) {
        delete _panel;
        _records = nullptr;
        _delegate = nullptr;
        _rowsChinese.reset();
    }
    scheduleRefresh();
}

void LogView::buildPanel()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Header: history icon, count, the running read's hint and the refresh control.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* history = new QWidget;
    history->setFixedSize(20, 20);
    history->setObjectName(QStringLiteral("logHistoryIcon"));
    history->installEventFilter(this);
    header->addWidget(history, 0, Qt::AlignVCenter);
    _count = new AppElidedLabel;
    _count->setObjectName(QStringLiteral("logCount"));
    _count->setBold(true);
    header->addWidget(_count, 1, Qt::AlignVCenter);
    _spinner = new AppSpinner(16, AppColorToken::accent);
    header->addWidget(_spinner, 0, Qt::AlignVCenter);
    _hint = new AppElidedLabel;
    _hint->setObjectName(QStringLiteral("logReadHint"));
    _hint->setTone(AppElidedLabel::Tone::secondary);
    _hint->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    header->addWidget(_hint, 0, Qt::AlignVCenter);
    _refresh = new QToolButton;
    _refresh->setObjectName(QStringLiteral("logRefresh"));
    _refresh->setAutoRaise(true);
    _refresh->setIconSize(QSize(20, 20));
    _refresh->setIcon(DevicePageGlyphs::icon(DevicePageGlyph::history));
    _refresh->setCursor(Qt::PointingHandCursor);
    connect(_refresh, &QToolButton::clicked, this, [this] { _model.refershLog(); });
    header->addWidget(_refresh, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Column headings of the table (desktop only).
    _headings = new LogHeadingRow;
    column->addWidget(_headings);
    column->addWidget(new AppDivider);

    // One list view over the records: it asks the delegate for the rows in sight only, and
    // for heights from its cache. The padding around the rows stays put as they scroll.
    _body = new QStackedWidget;
    auto* listHolder = new QWidget;
    _listPadding = new QVBoxLayout(listHolder);
    _listPadding->setContentsMargins(0, 0, 0, 0);
    _list = new QListView;
    _list->setObjectName(QStringLiteral("logList"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    _list->viewport()->setAutoFillBackground(false);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->verticalScrollBar()->setSingleStep(24);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setMouseTracking(false);
    // One pass over all rows: a pass in batches would show a shorter list for a moment,
    // and the scroll position at its end would ask for the next page.
    _list->setLayoutMode(QListView::SinglePass);
    _records = new LogRecordListModel(_model, _list);
    _delegate = new LogRecordDelegate(_list);
    _list->setItemDelegate(_delegate);
    _list->setModel(_records);
    connect(_records, &QAbstractItemModel::modelReset, _delegate, &LogRecordDelegate::dropRows);
    connect(_records, &QAbstractItemModel::rowsInserted, _delegate, [this](const QModelIndex&, int first, int last) {
        _delegate->measureRows(*_records, first, last, _list->font());
    });
    _list->viewport()->installEventFilter(this);
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &LogView::_onScroll);
    _listPadding->addWidget(_list);
    _body->addWidget(listHolder);
    _applyRowStyle(true);
    auto* emptyHolder = new QWidget;
    auto* emptyColumn = new QVBoxLayout(emptyHolder);
    _empty = new AppEmptyState({.icon = DevicePageGlyphs::icon(DevicePageGlyph::inbox), .message = {}, .title = QString()});
    _empty->setObjectName(QStringLiteral("logEmptyState"));
    _empty->setMinimumHeight(300);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(_empty, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    _body->addWidget(emptyHolder);
    column->addWidget(_body, 1);

    _indicator = new AppElidedLabel;
    _indicator->setObjectName(QStringLiteral("logIndicator"));
    _indicator->setTone(AppElidedLabel::Tone::secondary);
    _indicator->setTextAlignment(Qt::AlignHCenter);
    column->addWidget(_indicator);

    auto* surface = new AppSurface(content);
    surface->setObjectName(QStringLiteral("logPanel"));
    _panel = surface;
    _panelRefreshed = false;
    _pageColumn->addWidget(surface, 1);
}

bool LogView::showsEmptyState() const { return _panel && _body->currentIndex() == 1; }

int LogView::rowCount() const { return _panel ? _records->rowCount() : 0; }

bool LogView::showsTable() const { return _panel && _delegate->isTable(); }

QList<QString> LogView::columnHeadings() const
{
    if (_panel && !_headings->isHidden())
        return _headings->texts();
    return {};
}

void LogView::_applyRowStyle(bool table)
{
    _delegate->setTable(table);
    // Table rows all have one height: the list then asks the delegate for one row only.
    _list->setUniformItemSizes(table);
    const int pad = LogRecordDelegate::padding(table);
    _listPadding->setContentsMargins(0, pad, 0, pad - LogRecordDelegate::gap(table));
}

QCoro::Task<void> LogView::confirmAndClear()
{
    // Clearing cannot be undone: it is confirmed first (one confirmation at a time).
    if (_clearing)
        co_return;
    _clearing = true;
    QPointer<LogView> self(this);
    auto* cancel = new QPushButton(tr2("Cancel", "取消"));
    cancel->setObjectName(QStringLiteral("logClearCancel"));
    cancel->setProperty("appButton", QStringLiteral("text"));
    // Enter keeps the log: only a deliberate press of the destructive action clears it.
    cancel->setDefault(true);
    auto* confirm = new QPushButton(tr2("Clear logs", "清除日志"));
    confirm->setObjectName(QStringLiteral("logClearConfirm"));
    confirm->setProperty("appButton", QStringLiteral("filled"));
    auto* text = new AppElidedLabel(tr2("All event records stored in the BMS will be deleted. This cannot be undone.",
                                        "BMS 中保存的所有事件记录都将被删除，且无法恢复。"));
    text->setMaxLines(4);
    auto* dialog = new AppDialog({.title = tr2("Clear logs", "清除日志"),
                                  .icon = DevicePageGlyphs::icon(DevicePageGlyph::deleteSweep),
                                  .content = text,
                                  .actions = {cancel, confirm},
                                  .tone = AppFeedbackTone::danger,
                                  .maxWidth = 480,
                                  .closeButton = false});
    dialog->setObjectName(QStringLiteral("logClearDialog"));
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(false); });
    connect(confirm, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    const QVariant answer = co_await showAppDialog(this, dialog, true);
    if (!self)
        co_return;
    _clearing = false;
    if (!answer.isValid() || !answer.toBool())
        co_return;
    co_await _model.onErasePressed();
}

void LogView::keepRecordInView()
{
    // Once per layout pass, before anything of it changed.
    if (_rowsWidthChanged || _keptRecord.isValid() || !_list)
        return;
    const QRect shown = _list->viewport()->rect();
    const QModelIndex current = _list->currentIndex();
    _keptIsCurrent = _list->hasFocus() && current.isValid() && shown.intersects(_list->visualRect(current));
    if (_keptIsCurrent) {
        _keptRecord = current;
        return;
    }
    // The first record whose rows show at the top (the gap between two cards holds none).
    for (int y = shown.top(); y < std::min(shown.bottom(), shown.top() + 64) && !_keptRecord.isValid(); y += 4)
        _keptRecord = _list->indexAt(QPoint(shown.center().x(), y));
}

bool LogView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("logHistoryIcon")) {
        auto* icon = static_cast<QWidget*>(watched);
        QPainter p(icon);
        p.drawPixmap(icon->rect(), AppIcons::tinted(DevicePageGlyphs::icon(DevicePageGlyph::history),
                                                    AppThemeContext::theme(this).colors.accent, 20,
                                                    icon->devicePixelRatioF()));
        return true;
    }
    if (event->type() == QEvent::Resize && _list && watched == _list->viewport()) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        _headings->setRowWidth(resize->size().width());
        // Cards grow and shrink with the width: laid out again at the page's refresh, once
        // the layout class for the new width is known.
        if (resize->size().width() != resize->oldSize().width()) {
            keepRecordInView();
            _rowsWidthChanged = true;
            scheduleRefresh();
        }
    }
    // Turning the wheel on at the end of the list asks for the next page, as pulling up
    // does on a touch screen; not once the log has said there is no more.
    // The event type first: while the view is torn down its half-destroyed scroll area still
    // sends events here, and must not be asked for its viewport then.
    if (event->type() == QEvent::Wheel && _list && watched == _list->viewport()) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QScrollBar* bar = _list->verticalScrollBar();
        if (wheel->angleDelta().y() < 0 && bar->value() >= bar->maximum() - kLoadDistance && !_model.isLoading() &&
            _model.loadIndicator() != Indicator::nothingMore && !_model.logs().isEmpty())
            _model.readLog();
    }
    return QWidget::eventFilter(watched, event);
}

void LogView::_onScroll()
{
    const QScrollBar* bar = _list->verticalScrollBar();
    if (_model.isLoading() || bar->maximum() <= 0)
        return;
    if (bar->value() >= bar->maximum() - kLoadDistance)
        _model.readLog();
}

void LogView::startModel() { _model.init(this, AppLocalizations::current()); }

bool LogView::modelReady() const { return _model.initialised(); }

void LogView::refresh()
{
    showPage();  // the panel reads the log once it is on screen
    if (_clearAction) {
        _clearAction->setToolTip(tr2("Clear logs", "清除日志"));
        if (auto* button = qobject_cast<QPushButton*>(_clearAction))
            button->setText(tr2("Clear logs", "清除日志"));
    }
    if (!_panel)
        return;
    // The panel reads the log once by itself when it is first shown.
    if (!_panelRefreshed && _panel->isVisible()) {
        _panelRefreshed = true;
        _model.refershLog();
    }

    const AppLocalizations& l = AppLocalizations::current();
    const ResponsiveLayout layout = layoutClass();
    const bool desktop = layout == ResponsiveLayout::desktop;
    const QList<BmsLog>& logs = _model.logs();
    _count->setText(QString::number(logs.size()) + l.pick(" records", " 条记录"));
    const bool loading = _model.isLoading();
    _spinner->setVisible(loading);
    _hint->setVisible(loading);
    _hint->setText(_model.isRefreshing() ? l.pick("Refreshing...", "刷新中...") : l.pick("Loading...", "加载中..."));
    _hint->updateGeometry();
    _refresh->setToolTip(indicatorText(Indicator::idle, true, l));
    _refresh->setEnabled(_model.readEnabled());

    _headings->setVisible(desktop);
    const char* headings[5][2] = {{"#", "#"}, {"Event", "事件"}, {"Time", "时间"}, {"Value", "值"}, {"Location", "位置"}};
    QList<QString> headingTexts;
    for (const auto& heading : headings)
        headingTexts << l.pick(heading[0], heading[1]);
    _headings->setTexts(headingTexts);

    // Rows: the records read since are appended; a read from the start begins the list
    // again. A new layout class or language lays the rows out again, nothing else does.
    bool relayout = false;
    keepRecordInView();
    if (_delegate->isTable() != desktop) {
        _applyRowStyle(desktop);
        relayout = true;
    }
    if (_rowsChinese != l.isChinese()) {
        _rowsChinese = l.isChinese();
        _delegate->dropSizes();
        _records->retranslate();
        relayout = true;
    }
    _records->sync();
    if (relayout || (_rowsWidthChanged && !desktop)) {
        _list->doItemsLayout();
        // The pixel offset stays as the rows change height: the record that was in view is
        // brought back into it.
        if (_keptRecord.isValid())
            _list->scrollTo(_keptRecord, _keptIsCurrent ? QAbstractItemView::EnsureVisible
                                                        : QAbstractItemView::PositionAtTop);
    }
    _rowsWidthChanged = false;
    _keptRecord = QPersistentModelIndex();
    if (_list->accessibleName() != _count->text())
        _list->setAccessibleName(_count->text());

    const bool empty = logs.isEmpty() && !loading;
    _body->setCurrentIndex(empty ? 1 : 0);
    _empty->titleLabel()->setText(l.pick("No log records", "暂无日志记录"));
    _empty->messageLabel()->setText(l.pick("Pull down to read the latest BMS logs", "下拉即可读取最新的 BMS 日志"));

    // The indicator line: what the last read did, and when.
    const Indicator refreshState = _model.refreshIndicator();
    const Indicator loadState = _model.loadIndicator();
    QString status;
    if (loading)
        status = indicatorText(Indicator::working, _model.isRefreshing(), l);
    else if (loadState != Indicator::idle)
        status = indicatorText(loadState, false, l);
    else if (refreshState != Indicator::idle)
        status = indicatorText(refreshState, true, l);
    if (!loading && (loadState == Indicator::failed || (loadState == Indicator::idle && refreshState == Indicator::failed))
        && !_model.failureCause().isEmpty())
        status += QStringLiteral(": ") + _model.failureCause();
    if (_model.lastUpdated() && !loading)
        status += QStringLiteral(" · ") +
            l.pick("Last updated at %T", "最后更新于 %T")
                .replace(QStringLiteral("%T"), _model.lastUpdated()->toLocalTime().toString(QStringLiteral("HH:mm:ss")));
    _indicator->setText(status);
}
