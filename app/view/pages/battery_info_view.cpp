#include "view/pages/battery_info_view.h"

#include <QEvent>
#include <QGridLayout>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/pages/battery_info/battery_info_tile.h"
#include "view/pages/monitor/monitor_glyphs.h"
#include "view/widgets/app_loading_state.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/app_section_header.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/dashboard_page.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/battery_info_view_model.h"

namespace {
AppColorToken sectionColor(BatteryInfoSection section)
{
    switch (section) {
    case BatteryInfoSection::deviceAndIdentity: return AppColorToken::info;
    case BatteryInfoSection::usageAndHealth: return AppColorToken::success;
    case BatteryInfoSection::packSpecifications: return AppColorToken::violet;
    }
    return AppColorToken::accent;
}

QIcon sectionIcon(BatteryInfoSection section)
{
    switch (section) {
    case BatteryInfoSection::deviceAndIdentity: return WorkspaceIcons::icon(WorkspaceGlyph::tag);
    case BatteryInfoSection::usageAndHealth: return MonitorGlyphs::icon(MonitorGlyph::health);
    case BatteryInfoSection::packSpecifications: return MonitorGlyphs::icon(MonitorGlyph::battery);
    }
    return {};
}

const char* sectionName(BatteryInfoSection section)
{
    switch (section) {
    case BatteryInfoSection::deviceAndIdentity: return "identity";
    case BatteryInfoSection::usageAndHealth: return "usage";
    case BatteryInfoSection::packSpecifications: return "pack";
    }
    return "";
}
} // namespace

BatteryInfoView::BatteryInfoView(const QString& title, BatteryInfoViewModel& model, QWidget* parent)
    : QWidget(parent), _model(model)
{
    setObjectName(QStringLiteral("batteryInfoView"));
    _stack = new QStackedLayout(this);
    _loading = new AppLoadingState(std::nullopt, 60);
    _stack->addWidget(_loading);

    QList<QWidget*> children;
    for (BatteryInfoSection section : {BatteryInfoSection::deviceAndIdentity, BatteryInfoSection::usageAndHealth,
                                       BatteryInfoSection::packSpecifications}) {
        Card card{section};
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        card.pill = new AppPill(QString(), sectionColor(section));
        card.pill->setObjectName(QStringLiteral("batteryInfoCount_%1").arg(QLatin1String(sectionName(section))));
        card.header = new AppSectionHeader({.title = {}, .icon = sectionIcon(section), .accent = sectionColor(section),
                                            .trailing = card.pill, .badgeSize = 34, .iconSize = 19});
        column->addWidget(card.header);
        card.grid = new QGridLayout;
        column->addLayout(card.grid);
        card.surface = new AppSurface(content);
        card.surface->setObjectName(QStringLiteral("batteryInfoCard_%1").arg(QLatin1String(sectionName(section))));
        children << card.surface;
        _cards << card;
    }
    _page = new DashboardPage({.title = title, .icon = WorkspaceIcons::icon(WorkspaceGlyph::battery),
                               .children = children, .headerAction = {}, .scrollable = true, .maxWidth = 1440,
                               .spacing = 12});
    _stack->addWidget(_page);
    _stack->setCurrentWidget(_loading);
    connect(&_model, &BatteryInfoViewModel::changed, this, &BatteryInfoView::scheduleRefresh);
}

BatteryInfoView::~BatteryInfoView() = default;

bool BatteryInfoView::isShowingLoadingState() const { return _stack->currentWidget() == _loading; }

QList<BatteryInfoTile*> BatteryInfoView::tiles(BatteryInfoSection section) const
{
    for (const Card& card : _cards)
        if (card.section == section)
            return card.tiles;
    return {};
}

AppPill* BatteryInfoView::countPill(BatteryInfoSection section) const
{
    for (const Card& card : _cards)
        if (card.section == section)
            return card.pill;
    return nullptr;
}

AppSectionHeader* BatteryInfoView::sectionHeader(BatteryInfoSection section) const
{
    for (const Card& card : _cards)
        if (card.section == section)
            return card.header;
    return nullptr;
}

QString BatteryInfoView::valueOf(BatteryInfoSection section, const QString& label) const
{
    for (const BatteryInfoTile* tile : tiles(section))
        if (tile->label() == label)
            return tile->value();
    return {};
}

void BatteryInfoView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    scheduleInit();
    scheduleRefresh();
}

void BatteryInfoView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange)
        scheduleInit();
}

void BatteryInfoView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    scheduleRefresh();
}

void BatteryInfoView::scheduleInit()
{
    // After the next frame, and only while this page exists (the timer dies with it).
    if (_initPending)
        return;
    _initPending = true;
    QTimer::singleShot(0, this, [this] {
        _initPending = false;
        _model.init(AppLocalizations::current());
    });
}

void BatteryInfoView::scheduleRefresh()
{
    if (_refreshPending)
        return;
    _refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        if (_refreshPending)
            refresh();
    });
}

void BatteryInfoView::refreshNow() { refresh(); }

void BatteryInfoView::applyLayoutClass(ResponsiveLayout layout)
{
    if (_layoutApplied && layout == _layout)
        return;
    _layoutApplied = true;
    _layout = layout;
    const int columns = layout == ResponsiveLayout::mobile ? 1 : layout == ResponsiveLayout::tablet ? 2 : 3;
    const int spacing = layout == ResponsiveLayout::mobile ? 8 : 10;
    const int height = columns == 3 ? 78 : 84;
    for (Card& card : _cards) {
        for (BatteryInfoTile* tile : card.tiles)
            card.grid->removeWidget(tile);
        for (int c = 0; c < 3; ++c)
            card.grid->setColumnStretch(c, c < columns ? 1 : 0);
        card.grid->setSpacing(spacing);
        for (int i = 0; i < card.tiles.size(); ++i) {
            card.tiles[i]->setForm(columns == 1 ? BatteryInfoTile::Form::wide : BatteryInfoTile::Form::grid, height);
            card.grid->addWidget(card.tiles[i], i / columns, i % columns);
        }
    }
}

void BatteryInfoView::refresh()
{
    _refreshPending = false;
    if (!_model.hasCatalogue()) {
        _stack->setCurrentWidget(_loading);
        return;
    }
    const AppLocalizations& l10n = *_model.catalogue();
    bool tilesMade = false;
    for (Card& card : _cards) {
        const BatteryInfoSectionModel* section = nullptr;
        for (const BatteryInfoSectionModel& s : _model.sections())
            if (s.section == card.section)
                section = &s;
        const QList<BatteryInfoModel> rows = section ? section->rows : QList<BatteryInfoModel>();
        while (card.tiles.size() < rows.size()) {
            auto* tile = new BatteryInfoTile(sectionColor(card.section));
            tile->setObjectName(QStringLiteral("batteryInfoTile_%1_%2")
                                    .arg(QLatin1String(sectionName(card.section)))
                                    .arg(card.tiles.size()));
            card.tiles << tile;
            tilesMade = true;
        }
        for (int i = 0; i < card.tiles.size(); ++i)
            card.tiles[i]->setContent(rows.value(i).label, rows.value(i).value);
        card.header->setTitle(BatteryInfoViewModel::sectionTitle(card.section, l10n));
        card.pill->setText(QString::number(rows.size()));
    }
    if (tilesMade)
        _layoutApplied = false;
    applyLayoutClass(Responsive::layoutForWidth(window()->width()));
    if (_stack->currentWidget() != _page)
        _stack->setCurrentWidget(_page);
}
