#pragma once
// The expanded status list: a divider, then a scrolling area (always-visible thin
// scrollbar) with the MOS switches, faults and warnings as wrapping chips, each group
// under a heading in its kind's colour. The 25 chips are made once and updated in place.
#include <QList>
#include <QWidget>

#include "view/responsive.h"
#include "view_model/monitor_status_item.h"

class AppLocalizations;
class MonitorStatusChip;
class AppElidedLabel;
class QScrollArea;

class MonitorStatusList : public QWidget {
    Q_OBJECT
public:
    explicit MonitorStatusList(QWidget* parent = nullptr);

    void setItems(const QList<MonitorStatusItem>& items, bool hasData, const AppLocalizations& l10n);
    // Height limit of the scrolling area for a layout and window height.
    static int maxScrollHeight(ResponsiveLayout layout, int windowHeight);
    // The list's height at a width with the scrolling area limited to maxScroll.
    int heightFor(int width, int maxScroll) const;
    void setScrollLimit(int maxScroll);

    QScrollArea* scrollArea() const { return _scroll; }
    const QList<MonitorStatusChip*>& chips() const { return _chips; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* groupOf(MonitorStatusKind kind) const;
    int contentHeight(int width) const;
    void applyScrollHeight();

    QScrollArea* _scroll;
    QWidget* _content;
    QList<QWidget*> _groups;
    QList<AppElidedLabel*> _headings;
    QList<MonitorStatusChip*> _chips;
    QList<MonitorStatusKind> _chipKinds;
    int _maxScroll = 220;
    const AppLocalizations* _l10n = nullptr;
};
