#pragma once
// The status card: the summary row, and below it the status list, which opens and closes
// with a 200 ms size animation; collapsed, nothing of the list is shown.
#include <QList>
#include <QVariantAnimation>
#include <QWidget>

#include "view/pages/monitor/monitor_status_summary.h"
#include "view/responsive.h"
#include "view_model/monitor_status_item.h"

class AppLocalizations;
class MonitorStatusList;

class MonitorStatusCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRevealMs = 200;

    explicit MonitorStatusCard(QWidget* parent = nullptr);

    void setState(const MonitorStatusSummary::Content& summary, const QList<MonitorStatusItem>& items, bool hasData,
                  const AppLocalizations& l10n, ResponsiveLayout layout, int windowHeight);

    MonitorStatusSummary* summary() const { return _summary; }
    MonitorStatusList* list() const { return _list; }
    // The height of the list's area now (0 collapsed; moves during the animation).
    int revealedHeight() const;
    bool isExpanded() const { return _expanded; }
    // The list is opening or closing.
    bool isAnimating() const { return _animation.state() == QAbstractAnimation::Running; }

Q_SIGNALS:
    // The user tapped the summary row.
    void toggleRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int targetHeight() const;
    void setRevealHeight(int h);
    void settle(bool animate);

    MonitorStatusSummary* _summary;
    QWidget* _reveal;
    MonitorStatusList* _list;
    QVariantAnimation _animation;
    bool _expanded = false;
    bool _first = true;
    int _maxScroll = 220;
};
