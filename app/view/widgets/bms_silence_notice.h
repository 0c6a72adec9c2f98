#pragma once
// The notice that the values shown are not live: the connected BMS does not answer its
// polls, or no BMS is connected any more. A warning icon and the headline in the warning
// colour on a warning tint, and, where there is room, a second line saying how old the
// values still shown are. Hidden until show() is asked for.
#include <QWidget>

#include "model/bms_model/live_data_state.h"

class QLabel;

class BmsSilenceNotice : public QWidget {
    Q_OBJECT
public:
    explicit BmsSilenceNotice(QWidget* parent = nullptr);

    // "The BMS does not answer" / "BMS 无响应" in the active language.
    static QString headline();
    // The headline of a state: the one above, or "Not connected" without a BMS.
    static QString headline(LiveDataState state);
    void setState(LiveDataState state);
    // The second line, empty for none.
    void setDetail(const QString& detail);
    QString detail() const;
    QString headlineText() const;
    // Icon only (the headline stays as the tooltip), for a narrow header.
    void setCompact(bool compact);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QLabel* _icon;
    QLabel* _headline;
    QLabel* _detail;
    bool _restyling = false;
    LiveDataState _state = LiveDataState::unanswered;
    // The colours and pixel ratio last applied: every change of parent sends a style change,
    // and each new style sheet repolishes the notice.
    QString _appliedStyle;
};
