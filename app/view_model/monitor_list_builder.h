#pragma once
// Turns one poll result into the monitor's three lists in one language: the 25 status
// items, the 12 metric cards and the cell-voltage bar graph. Pure: the same record and
// catalogue always give the same lists; colours are given as roles.
#include <optional>

#include <QList>

#include "model/bms_model/dynamic_data.h"
#include "view_model/bar_graph_model.h"
#include "view_model/card_data_model.h"
#include "view_model/monitor_status_item.h"

class AppLocalizations;

struct MonitorLists {
    QList<MonitorStatusItem> statusItems;
    QList<CardDataModel> cards;
    QList<BarGraphModel> barGraphs;
};

class MonitorListBuilder {
public:
    static constexpr int kStatusItemCount = 25;
    static constexpr int kCardCount = 12;
    // How far below the lowest cell the bars start (never below 0).
    static constexpr int kBarBaseMarginMv = 200;

    static MonitorLists build(const std::optional<DynamicData>& data, const AppLocalizations& l10n);

    // Status word 0 without data: every item inactive.
    static QList<MonitorStatusItem> statusItems(const BmsState& state, const AppLocalizations& l10n);
    static QList<CardDataModel> cards(const std::optional<DynamicData>& data,
                                      const QList<MonitorStatusItem>& statusItems, const AppLocalizations& l10n);
    static BarGraphModel cellVoltageGraph(const std::optional<DynamicData>& data, const AppLocalizations& l10n);

    // "2024-05-07\n09:03:05"; "--" for no time or the unset time of year 0.
    static QString formatBmsTime(const std::optional<QDateTime>& time);
};
