#pragma once
// The battery information write page's results of the batch: how many packs, and a row per
// result (the serial, the scan and the time, marked by whether it was written). The rows
// are made again only when the results changed.
#include <QList>

#include "view/widgets/app_surface.h"
#include "view_model/battery_info_write_history_entry.h"

class AppElidedLabel;
class AppLocalizations;
class AppPill;
class AppSectionHeader;
class QVBoxLayout;

class BatteryWriteHistoryCard : public AppSurface {
    Q_OBJECT
public:
    // A shown row: the serial (title), the scan (subtitle) and the time.
    struct Row {
        QWidget* row = nullptr;
        AppElidedLabel* title = nullptr;
        AppElidedLabel* subtitle = nullptr;
        AppElidedLabel* time = nullptr;
        bool succeeded = false;
    };

    explicit BatteryWriteHistoryCard(QWidget* parent = nullptr);

    void setHistory(const QList<BatteryInfoWriteHistoryEntry>& history, const AppLocalizations& l10n);

    AppPill* countPill() const { return _pill; }
    AppElidedLabel* emptyLabel() const { return _empty; }
    const QList<Row>& rows() const { return _rows; }

private:
    AppSectionHeader* _header;
    AppPill* _pill;
    AppElidedLabel* _empty;
    QVBoxLayout* _list;
    QList<Row> _rows;
    QList<BatteryInfoWriteHistoryEntry> _shown;
    bool _everShown = false;
};
