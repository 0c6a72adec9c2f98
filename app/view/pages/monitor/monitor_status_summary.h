#pragma once
// The status card's summary row, one button over its whole width: a badge in the status
// colour, the state label and value, the fault and warning count pills, and an arrow that
// turns half a turn when the list is expanded, above "Collapse" or "Expand".
#include <QAbstractButton>
#include <QVariantAnimation>

#include "view/app_theme_context.h"

class AppElidedLabel;
class AppIconBadge;
class AppPill;

class MonitorStatusSummary : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kMinHeight = 56;
    static constexpr int kTurnMs = 200;

    struct Content {
        QString stateLabel;
        QString stateValue;
        AppColorToken statusColor = AppColorToken::muted;
        QString faultPill;    // empty: not shown
        QString warningPill;  // empty: not shown
        bool expanded = false;
        QString toggleText;   // "Collapse" or "Expand"
    };

    explicit MonitorStatusSummary(QWidget* parent = nullptr);

    void setContent(const Content& content);
    const Content& content() const { return _content; }
    AppPill* faultPill() const { return _faults; }
    AppPill* warningPill() const { return _warnings; }
    AppIconBadge* badge() const { return _badge; }
    // The arrow's turn: 0 collapsed, 0.5 expanded.
    double arrowTurn() const { return _turn; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Content _content;
    AppIconBadge* _badge;
    AppElidedLabel* _stateLabel;
    AppElidedLabel* _stateValue;
    AppPill* _faults;
    AppPill* _warnings;
    QWidget* _arrow;
    AppElidedLabel* _toggleText;
    double _turn = 0;
    QVariantAnimation _turnAnimation;
    bool _first = true;
};
