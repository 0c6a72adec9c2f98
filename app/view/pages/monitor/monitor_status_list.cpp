/*
 * Lays out the status flags as three groups of wrapping chips inside a scrolling area and works
 * out how high that area may be. setItems() makes the chips when the sequence of kinds changes and
 * otherwise only updates them, matching items and chips by index. The scrolling area's height is
 * the smaller of the content's height and the limit from setScrollLimit(), and it is worked out
 * again after new items, a new limit or a new width. heightFor() answers the same question for a
 * width and limit the list does not have yet, so an owner can plan ahead.
 */
#include "view/pages/monitor/monitor_status_list.h"

#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/app_theme_context.h"
#include "view/widgets/app_wrap_layout.h"
#include "view/pages/monitor/monitor_status_chip.h"
#include "view/widgets/app_divider.h"
#include "view/widgets/app_elided_label.h"

namespace {
constexpr int kListGap = 12;
constexpr int kScrollbar = 4;
// _groups and _headings are filled in this order but read by the enum's numeric value, so the
// order here must follow the values of MonitorStatusKind.
constexpr MonitorStatusKind kKinds[] = {MonitorStatusKind::mos, MonitorStatusKind::error, MonitorStatusKind::warning};

QString kindName(MonitorStatusKind kind)
{
    switch (kind) {
    case MonitorStatusKind::mos:
        return QStringLiteral("mos");
    case MonitorStatusKind::error:
        return QStringLiteral("error");
    case MonitorStatusKind::warning:
        return QStringLiteral("warning");
    }
    return {};
}

QString heading(MonitorStatusKind kind, const AppLocalizations& l10n)
{
    switch (kind) {
    case MonitorStatusKind::mos:
        return l10n.pick("MOS Switches", "MOS 开关");
    case MonitorStatusKind::error:
        return l10n.pick("Faults", "故障");
    case MonitorStatusKind::warning:
        return l10n.pick("Warnings", "告警");
    }
    return {};
}

QString stateText(const MonitorStatusItem& item, bool hasData, const AppLocalizations& l10n)
{
    // Without data an inactive flag would read as a real "Off" or "Inactive", so the text says
    // neither.
    if (!hasData)
        return QStringLiteral("--");
    if (item.kind == MonitorStatusKind::mos)
        return item.isActive() ? l10n.pick("On", "开启") : l10n.pick("Off", "关闭");
    return item.isActive() ? l10n.pick("Triggered", "触发") : l10n.pick("Inactive", "未触发");
}
} // namespace

MonitorStatusList::MonitorStatusList(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("monitor-status-list"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kListGap);
    // Each widget is made inside its final parent: a finished subtree that changes parent has
    // the application's style sheet propagated through all of it again.
    column->addWidget(new AppDivider(this));

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("monitor-status-scroll"));
    _scroll->setProperty("appTransparent", true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the bar always there, the width left for the chips does not depend on the content's
    // height, and contentHeight() can subtract a fixed kScrollbar.
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _scroll->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { width: %1px; background: transparent; margin: 0; }"
                       "QScrollBar::handle:vertical { background: rgba(128,128,128,0.55); border-radius: 2px;"
                       " min-height: 24px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(kScrollbar));
    _content = new QWidget(_scroll->viewport());
    auto* groups = new QVBoxLayout(_content);
    // The right margin keeps the chips clear of the scrollbar.
    groups->setContentsMargins(0, 0, 8, 0);
    groups->setSpacing(kListGap);
    for (MonitorStatusKind kind : kKinds) {
        auto* group = new QWidget(_content);
        group->setObjectName(QStringLiteral("monitor-status-group-") + kindName(kind));
        auto* groupColumn = new QVBoxLayout(group);
        groupColumn->setContentsMargins(0, 0, 0, 0);
        groupColumn->setSpacing(8);
        auto* title = new AppElidedLabel({}, group);
        title->setBold(true);
        title->setColor(MonitorStatusChip::kindToken(kind));
        groupColumn->addWidget(title);
        // The holder must stay the second item of the group's column, after the title, because
        // groupOf() fetches it by index 1.
        auto* chipsHolder = new QWidget(group);
        new AppWrapLayout(chipsHolder, 8, 8);
        groupColumn->addWidget(chipsHolder);
        groups->addWidget(group);
        _groups.append(group);
        _headings.append(title);
    }
    groups->addStretch(1);
    _scroll->setWidget(_content);
    column->addWidget(_scroll);
}

// Returns the widget that holds the chips, not the whole group with its heading.
QWidget* MonitorStatusList::groupOf(MonitorStatusKind kind) const
{
    return _groups.at(static_cast<int>(kind))->layout()->itemAt(1)->widget();
}

void MonitorStatusList::setItems(const QList<MonitorStatusItem>& items, bool hasData, const AppLocalizations& l10n)
{
    // Headings depend on the language alone, so they are set again only when another catalogue
    // object comes in; the stored pointer serves just for this comparison.
    if (_l10n != &l10n) {
        _l10n = &l10n;
        for (MonitorStatusKind kind : kKinds) {
            _headings.at(static_cast<int>(kind))->setText(heading(kind, l10n));
        }
    }
    // The chips are made once; a different list shape (never expected) makes them again.
    QList<MonitorStatusKind> kinds;
    for (const MonitorStatusItem& item : items)
        kinds.append(item.kind);
    if (kinds != _chipKinds) {
        // A deleted widget drops out of its layout by itself, so only the list of pointers needs
        // clearing.
        qDeleteAll(_chips);
        _chips.clear();
        _chipKinds = kinds;
        int positions[3] = {0, 0, 0};
        for (const MonitorStatusItem& item : items) {
            auto* chip = new MonitorStatusChip(item.kind);
            // Positions count within a kind: the items mos, mos, error get names ending in mos-0,
            // mos-1 and error-0.
            const int position = positions[static_cast<int>(item.kind)]++;
            chip->setObjectName(QStringLiteral("monitor-status-item-%1-%2").arg(kindName(item.kind)).arg(position));
            groupOf(item.kind)->layout()->addWidget(chip);
            _chips.append(chip);
        }
    }
    for (int i = 0; i < items.size(); ++i) {
        const MonitorStatusItem& item = items[i];
        const bool lit = hasData && item.isActive();
        // With data, fault and warning chips tell their state by glyph and colour and only MOS
        // chips spell it out. Without data all chips show "--".
        const bool showState = !hasData || item.kind == MonitorStatusKind::mos;
        _chips[i]->setContent(item.label, stateText(item, hasData, l10n), lit, showState);
    }
    // New labels can wrap into more or fewer rows, which changes the content's height.
    applyScrollHeight();
}

int MonitorStatusList::maxScrollHeight(ResponsiveLayout layout, int windowHeight)
{
    // On desktop a window 600 high gives 300 and one 900 high gives 360, the cap. Elsewhere 800
    // gives 200 and 1000 gives 220.
    if (layout == ResponsiveLayout::desktop)
        return std::min(windowHeight / 2, 360);
    return std::min(windowHeight / 4, 220);
}

int MonitorStatusList::contentHeight(int width) const
{
    // Asks the layout for the height at the width left beside the scrollbar, never below 1, so it
    // works before the list has been given a size.
    return _content->layout()->totalHeightForWidth(std::max(1, width - kScrollbar));
}

int MonitorStatusList::heightFor(int width, int maxScroll) const
{
    // One pixel for the divider, the gap, then the scrolling area: content of 400 under a limit of
    // 220 gives 1 + 12 + 220 = 233.
    return 1 + kListGap + std::min(contentHeight(width), maxScroll);
}

void MonitorStatusList::setScrollLimit(int maxScroll)
{
    if (maxScroll == _maxScroll)
        return;
    _maxScroll = maxScroll;
    applyScrollHeight();
}

void MonitorStatusList::applyScrollHeight()
{
    const int h = std::min(contentHeight(width()), _maxScroll);
    if (_scroll->height() != h || _scroll->minimumHeight() != h)
        _scroll->setFixedHeight(h);
}

void MonitorStatusList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The card also changes the list's height; that cannot rewrap the chips, so only a new width
    // counts.
    if (event->size().width() != event->oldSize().width())
        applyScrollHeight();
}
