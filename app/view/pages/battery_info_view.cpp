/*
 * Shows the battery information as one card per section. The constructor makes the cards without
 * tiles; a change in the model schedules refresh(), which adds the tiles a card lacks and writes
 * the texts in place. applyLayoutClass() then spreads the tiles over one, two or three columns.
 * Tiles are added but not removed, so a card keeps as many as its longest list of rows has needed.
 */
#include "view/pages/battery_info_view.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/pages/battery_info/battery_info_tile.h"
#include "view/pages/monitor/monitor_glyphs.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/app_section_header.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/bms_silence_notice.h"
#include "view/widgets/dashboard_page.h"
#include "view/widgets/stale_values_mark.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/battery_info_view_model.h"

namespace {
// The switch has no default, so a compiler can warn when a new section is not handled. The return
// after it covers a value outside the enum.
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

// These names go into object names such as batteryInfoCard_usage. They are not translated, so a
// widget can be found by name in either language.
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

// The model is kept as a reference and must outlive the page.
BatteryInfoView::BatteryInfoView(const QString& title, BatteryInfoViewModel& model, QWidget* parent)
    : DevicePage({.start = ModelStart::everyShowAndLanguage}, parent), _model(model)
{
    setObjectName(QStringLiteral("batteryInfoView"));

    _notice = new BmsSilenceNotice;
    // The notice comes first and so stands before the cards. It is left out of the second list,
    // which holds only the surfaces to be marked as stale.
    QList<QWidget*> children{_notice};
    QList<QWidget*> cards;
    for (BatteryInfoSection section : {BatteryInfoSection::deviceAndIdentity, BatteryInfoSection::usageAndHealth,
                                       BatteryInfoSection::packSpecifications}) {
        Card card{section};
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        // The pill and the header start without text; refresh() fills them, as the title depends
        // on the catalogue.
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
        cards << card.surface;
        // The list stores a copy, so the card is added only after its pointers are set. Later
        // changes must go to the element in _cards.
        _cards << card;
    }
    _stale = std::make_unique<StaleValuesMark>(_notice, cards);
    setPage(new DashboardPage({.title = title, .icon = WorkspaceIcons::icon(WorkspaceGlyph::battery),
                               .children = children, .headerAction = {}, .scrollable = true, .maxWidth = 1440,
                               .spacing = 12}));
    connect(&_model, &BatteryInfoViewModel::changed, this, &BatteryInfoView::scheduleRefresh);
}

// Defined here because the header only declares StaleValuesMark, and the unique_ptr needs the full
// type to delete it.
BatteryInfoView::~BatteryInfoView() = default;

QList<BatteryInfoTile*> BatteryInfoView::tiles(BatteryInfoSection section) const
{
    // The list is returned by value: changing it does not change the card, but the tiles in it are
    // the ones on the page.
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
    // The first tile with that label wins. The label must match the text now shown, so it depends
    // on the active language.
    for (const BatteryInfoTile* tile : tiles(section))
        if (tile->label() == label)
            return tile->value();
    return {};
}

bool BatteryInfoView::showsValuesAsStale() const { return _stale->stale(); }

void BatteryInfoView::startModel() { _model.init(AppLocalizations::current()); }

// refresh() dereferences the catalogue without a test, so it must not run before this is true.
bool BatteryInfoView::modelReady() const { return _model.hasCatalogue(); }

void BatteryInfoView::applyLayoutClass(ResponsiveLayout layout)
{
    const int columns = layout == ResponsiveLayout::mobile ? 1 : layout == ResponsiveLayout::tablet ? 2 : 3;
    const int spacing = layout == ResponsiveLayout::mobile ? 8 : 10;
    // The lower height goes with three columns. With one column the tiles take the wide form,
    // which ignores it.
    const int height = columns == 3 ? 78 : 84;
    for (Card& card : _cards) {
        // The tiles leave their old cells first, since a different column count gives them other
        // places.
        for (BatteryInfoTile* tile : card.tiles)
            card.grid->removeWidget(tile);
        // All three columns are set, also the unused ones. After a change from three columns to
        // two, the third would otherwise keep its share of the width.
        for (int c = 0; c < 3; ++c)
            card.grid->setColumnStretch(c, c < columns ? 1 : 0);
        card.grid->setSpacing(spacing);
        for (int i = 0; i < card.tiles.size(); ++i) {
            card.tiles[i]->setForm(columns == 1 ? BatteryInfoTile::Form::wide : BatteryInfoTile::Form::grid, height);
            // Tiles fill the grid row by row: with two columns, tile 3 goes to row 1, column 1.
            card.grid->addWidget(card.tiles[i], i / columns, i % columns);
        }
    }
}

void BatteryInfoView::refresh()
{
    const AppLocalizations& l10n = *_model.catalogue();
    _stale->apply(_model.liveDataState(), _model.valuesFrom());
    bool tilesMade = false;
    for (Card& card : _cards) {
        const BatteryInfoSectionModel* section = nullptr;
        for (const BatteryInfoSectionModel& s : _model.sections())
            if (s.section == card.section)
                section = &s;
        // A section the model does not list counts as having no rows, so its pill shows 0.
        const QList<BatteryInfoModel> rows = section ? section->rows : QList<BatteryInfoModel>();
        while (card.tiles.size() < rows.size()) {
            auto* tile = new BatteryInfoTile(sectionColor(card.section));
            // The number is the tile's index, taken before it is appended, so the first one ends
            // in 0.
            tile->setObjectName(QStringLiteral("batteryInfoTile_%1_%2")
                                    .arg(QLatin1String(sectionName(card.section)))
                                    .arg(card.tiles.size()));
            card.tiles << tile;
            tilesMade = true;
        }
        // The loop runs over the tiles, not the rows. With 5 tiles and 3 rows, value() gives the
        // last two a default row instead of reading past the end, and the pill shows 3.
        for (int i = 0; i < card.tiles.size(); ++i)
            card.tiles[i]->setContent(rows.value(i).label, rows.value(i).value);
        card.header->setTitle(BatteryInfoViewModel::sectionTitle(card.section, l10n));
        card.pill->setText(QString::number(rows.size()));
    }
    // New tiles have neither a parent nor a place until the grid takes them. One pass after the
    // loop serves all cards; when no tile was made, the positions are still right and only the
    // texts changed.
    if (tilesMade)
        applyLayoutClass(layoutClass());  // the new tiles take their places
}
