#pragma once
// One record of the log list: a table row on the desktop layout (number badge, event with
// its dot, time, value, location), a card on the others (badge, event over time, value
// and location chips). Device texts are shown as plain text.
#include <QWidget>

#include "model/bms_model/bms_log.h"

class AppElidedLabel;

class LogRecordItem : public QWidget {
    Q_OBJECT
public:
    LogRecordItem(int number, const BmsLog& log, bool desktop, QWidget* parent = nullptr);

    bool isTableRow() const { return _desktop; }
    QString eventText() const;
    QString timeText() const;
    QString valueText() const;
    QString locationText() const;
    // Texts in the active language (event name and chip labels).
    void applyTexts();

    static constexpr int kBadgeColumn = 54;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BmsLog _log;
    bool _desktop;
    AppElidedLabel* _event = nullptr;
    AppElidedLabel* _time = nullptr;
    AppElidedLabel* _value = nullptr;
    AppElidedLabel* _location = nullptr;
    AppElidedLabel* _valueLabel = nullptr;
    AppElidedLabel* _locationLabel = nullptr;
};
