/*
 * Lists the results of a batch with a count, or a line of text when there are none. setHistory is
 * the single entry point: it refreshes the translated texts and the count on each call, then
 * compares the entries with the copy kept from the last build and stops if they match. Otherwise
 * it deletes the old row widgets and builds new ones in the order of the given list. The kept copy
 * and the row list change together, so rows() matches what is on screen.
 */
#include "view/pages/battery_info_write/battery_write_history_card.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/pages/battery_info_write/battery_write_layout.h"
#include "view/pages/monitor/monitor_glyphs.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icon_badge.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/app_section_header.h"

namespace {
// Compares the four values a row is built from, in order. A value newly shown in a row has to be
// compared here too, or a change in it alone would leave the old row standing.
bool sameEntries(const QList<BatteryInfoWriteHistoryEntry>& a, const QList<BatteryInfoWriteHistoryEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].time != b[i].time || a[i].serial != b[i].serial || a[i].scan != b[i].scan ||
            a[i].succeeded != b[i].succeeded)
            return false;
    return true;
}
} // namespace

BatteryWriteHistoryCard::BatteryWriteHistoryCard(QWidget* parent) : AppSurface(nullptr, parent)
{
    setObjectName(QStringLiteral("batteryWriteHistoryCard"));
    _pill = new AppPill(QStringLiteral("0"), AppColorToken::accent);
    _pill->setObjectName(QStringLiteral("batteryWriteHistoryCount"));
    _header = new AppSectionHeader({.title = {}, .icon = MonitorGlyphs::icon(MonitorGlyph::history),
                                    .accent = AppColorToken::accent, .trailing = _pill});
    _empty = new AppElidedLabel;
    _empty->setObjectName(QStringLiteral("batteryWriteHistoryEmpty"));
    _empty->setTone(AppElidedLabel::Tone::secondary);
    auto* list = new QWidget;
    _list = new QVBoxLayout(list);
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(6);
    setChild(BatteryWriteLayout::column({_header, _empty, list}, 10));
}

void BatteryWriteHistoryCard::setHistory(const QList<BatteryInfoWriteHistoryEntry>& history,
                                         const AppLocalizations& l10n)
{
    _header->setTitle(l10n.pick("Current Batch Results", "本次批量记录"));
    _empty->setText(l10n.pick("No write results yet", "暂无写入记录"));
    _pill->setText(QString::number(history.size()));
    _empty->setVisible(history.isEmpty());
    // The first call goes through whatever it carries; later calls with equal entries keep the
    // widgets, and with them any pointers taken from rows().
    if (_everShown && sameEntries(history, _shown))
        return;
    _everShown = true;
    _shown = history;
    // Deleting a widget also takes it out of its layout and deletes its labels, so the pointers in
    // the Row are dead from here and the list is cleared at once.
    for (Row& row : _rows)
        delete row.row;
    _rows.clear();
    const QLocale locale(l10n.localeName());
    for (int i = 0; i < history.size(); ++i) {
        const BatteryInfoWriteHistoryEntry& entry = history[i];
        Row row;
        row.succeeded = entry.succeeded;
        row.row = new QWidget;
        // The number is the position in the list, starting at 0, and not an identity of the
        // result: the same entry gets another name when its position changes.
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
        // An empty scan shows a dash, so the row keeps its second line.
        row.subtitle = new AppElidedLabel(entry.scan.isEmpty() ? QStringLiteral("-") : entry.scan);
        row.subtitle->setTone(AppElidedLabel::Tone::secondary);
        layout->addWidget(BatteryWriteLayout::column({row.title, row.subtitle}, 1), 1, Qt::AlignVCenter);
        row.time = new AppElidedLabel(locale.toString(entry.time.time(), QStringLiteral("HH:mm")));
        row.time->setTone(AppElidedLabel::Tone::secondary);
        layout->addWidget(row.time, 0, Qt::AlignVCenter);
        _list->addWidget(row.row);
        _rows << row;
    }
}
