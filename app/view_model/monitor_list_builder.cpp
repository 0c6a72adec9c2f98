/*
 * Turns one optional poll record into display-ready text, progress values and bar coordinates for
 * the monitor, with labels picked per language. A fixed flag table drives the status items. The
 * cards reuse those finished items to choose their state text, so the items have to be built first
 * and from the same record. The bar graph is computed separately from the cell voltages and
 * balance flags. Nothing is kept between calls. When there is no record, the cards still come out
 * in full with placeholder texts, and the graph has no bars.
 */
#include "view_model/monitor_list_builder.h"

#include <algorithm>
#include <array>

#include "generated/app_localizations.h"

namespace {
// One row of the flag table: both label texts, the kind, and a pointer to the int in BmsState that
// holds the flag. The member pointer lets statusItems read every flag in one loop, so a new flag
// needs a table row and a matching kStatusItemCount rather than new code.
struct StatusFlag {
    const char* english;
    const char* chinese;
    MonitorStatusKind kind;
    int BmsState::*member;
};

// The order the page lists them in: switches, faults, then warnings.
constexpr std::array<StatusFlag, MonitorListBuilder::kStatusItemCount> kStatusFlags{{
    {"Charge MOS", "充电MOS", MonitorStatusKind::mos, &BmsState::chargeMos},
    {"Discharge MOS", "放电MOS", MonitorStatusKind::mos, &BmsState::dischargeMos},
    {"Precharge MOS", "预充MOS", MonitorStatusKind::mos, &BmsState::prechargeMos},
    {"Permanent Error", "永久错误", MonitorStatusKind::error, &BmsState::permanentError},
    {"Discharge MOS Damage", "放电MOS损坏", MonitorStatusKind::error, &BmsState::dischargeMosDamage},
    {"Charge MOS Damage", "充电MOS损坏", MonitorStatusKind::error, &BmsState::chargeMosDamage},
    {"Precharge MOS Damage", "预充MOS损坏", MonitorStatusKind::error, &BmsState::prechargeMosDamage},
    {"Analog Front End Communication Error", "模拟前端通信错误", MonitorStatusKind::error,
     &BmsState::analogFrontEndCommunicationError},
    {"E2PROM Error", "E2PROM错误", MonitorStatusKind::error, &BmsState::e2promError},
    {"RTC Error", "RTC错误", MonitorStatusKind::error, &BmsState::rtcError},
    {"Low Temperature Charging", "充电低温", MonitorStatusKind::warning, &BmsState::lowTemperatureCharging},
    {"High Temperature Charging", "充电高温", MonitorStatusKind::warning, &BmsState::highTemperatureCharging},
    {"Low Temperature Discharging", "放电低温", MonitorStatusKind::warning, &BmsState::lowTemperatureDischarging},
    {"High Temperature Discharging", "放电高温", MonitorStatusKind::warning, &BmsState::highTemperatureDischarging},
    {"Total Voltage Too High", "总电压过高", MonitorStatusKind::warning, &BmsState::totalVoltageTooHigh},
    {"Total Voltage Too Low", "总电压过低", MonitorStatusKind::warning, &BmsState::totalVoltageTooLow},
    {"Large Voltage Difference", "压差大", MonitorStatusKind::warning, &BmsState::largeVoltageDifference},
    {"Low Insulation Resistance", "绝缘电阻低", MonitorStatusKind::warning, &BmsState::lowInsulationResistance},
    {"MOS High Temperature", "MOS高温", MonitorStatusKind::warning, &BmsState::mosHighTemperature},
    {"Over Voltage", "过压", MonitorStatusKind::warning, &BmsState::overVoltage},
    {"Under Voltage", "欠压", MonitorStatusKind::warning, &BmsState::underVoltage},
    {"Discharge Overcurrent", "放电过流", MonitorStatusKind::warning, &BmsState::dischargeOvercurrent},
    {"Discharge Overload", "放电过载", MonitorStatusKind::warning, &BmsState::dischargeOverload},
    {"Charge Overcurrent", "充电过流", MonitorStatusKind::warning, &BmsState::chargeOvercurrent},
    {"Short Circuit", "短路", MonitorStatusKind::warning, &BmsState::shortCircuit},
}};

// The extreme of a list and the first position holding it. A not-a-number reading never
// replaces an earlier value, since every comparison with it is false.
template<typename T, typename Better>
std::pair<T, int> extreme(const QList<T>& values, Better better)
{
    // The list must not be empty, since first() has no element to return then; the callers test
    // isEmpty() beforehand. The comparison is strict, so a tie keeps the earlier position: {3300,
    // 3290, 3290} with std::less gives 3290 at index 1.
    T best = values.first();
    int index = 0;
    for (int i = 1; i < values.size(); ++i) {
        if (better(values[i], best)) {
            best = values[i];
            index = i;
        }
    }
    return {best, index};
}

// Keeps a progress share drawable when the readings disagree: 10500 mAh remaining of 10000 mAh
// full would be 1.05 and becomes 1.0.
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The 'f' format never switches to exponent notation and pads to two decimals, so 3.3 becomes
// "3.30".
QString fixed2(double v) { return QString::number(v, 'f', 2); }

// Pads with zeros to a width of two, in base 10: 7 becomes "07". Longer numbers are not cut.
QString twoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// Fills only what every card needs. Progress and line count keep the defaults of CardDataModel
// unless cards() sets them afterwards through the pointer its add helper returns.
CardDataModel metricCard(MonitorMetric metric, QString label, QString value, QString icon = {})
{
    CardDataModel c;
    c.metric = metric;
    c.label = std::move(label);
    c.value = std::move(value);
    c.iconAsset = std::move(icon);
    return c;
}
} // namespace

QList<MonitorStatusItem> MonitorListBuilder::statusItems(const BmsState& state, const AppLocalizations& l10n)
{
    QList<MonitorStatusItem> items;
    items.reserve(kStatusItemCount);
    // Items keep the table's order, and cards() relies on it: the first active fault or warning
    // becomes the state text. Reordering the table therefore changes which one wins.
    for (const StatusFlag& flag : kStatusFlags)
        items.append({l10n.pick(flag.english, flag.chinese), state.*(flag.member), flag.kind});
    return items;
}

QList<CardDataModel> MonitorListBuilder::cards(const std::optional<DynamicData>& data,
                                               const QList<MonitorStatusItem>& statusItems,
                                               const AppLocalizations& l10n)
{
    const QString celsius = QStringLiteral("℃");
    const QString voltageWord = l10n.pick("Voltage", "电压");
    const QString temperatureWord = l10n.pick("Temperature", "温度");
    const QString minWord = l10n.pick("Min", "最低");
    const QString maxWord = l10n.pick("Max", "最高");
    const QString voltageIcon = QStringLiteral("assets/svg/Material-AlphaVCircleOutline.svg");
    const QString currentIcon = QStringLiteral("assets/svg/Material-CurrentDc.svg");
    const QString timeIcon = QStringLiteral("assets/svg/history.svg");

    QList<CardDataModel> out;
    out.reserve(kCardCount);
    // Returns a pointer into the list so that a caller can set extra fields on the new card. Use
    // it before the next add, because an append may move the elements if the list outgrows its
    // reservation.
    auto add = [&](MonitorMetric metric, QString label, QString value, QString icon = {}) {
        out.append(metricCard(metric, std::move(label), std::move(value), std::move(icon)));
        return &out.last();
    };

    const QString stateLabel = l10n.pick("State", "状态");
    const QString capacityLabel = l10n.pick("Capacity", "容量");
    const QString voltageLabel = voltageWord;
    const QString currentLabel = l10n.pick("Current", "电流");
    const QString minVoltageLabel = minWord + voltageWord;
    const QString maxVoltageLabel = maxWord + voltageWord;
    const QString minTemperatureLabel = minWord + temperatureWord;
    const QString maxTemperatureLabel = maxWord + temperatureWord;
    const QString remainingLabel = l10n.pick("Remaining", "剩余容量");
    const QString fullLabel = l10n.pick("Full", "满充容量");
    const QString mosTemperatureLabel = QStringLiteral("MOS ") + temperatureWord;
    const QString bmsTimeLabel = QStringLiteral("BMS ") + l10n.pick("Time", "时间");

    // Same twelve cards in the same order as with data, so a card keeps its position when the
    // first record arrives. Progress is left untouched here.
    if (!data) {
        const QString none = QStringLiteral("--");
        add(MonitorMetric::state, stateLabel, none);
        add(MonitorMetric::capacity, capacityLabel, QStringLiteral("--%"));
        add(MonitorMetric::voltage, voltageLabel, QStringLiteral("--V"), voltageIcon);
        add(MonitorMetric::current, currentLabel, QStringLiteral("--A"), currentIcon);
        add(MonitorMetric::minVoltage, minVoltageLabel, QStringLiteral("--mV"));
        add(MonitorMetric::maxVoltage, maxVoltageLabel, QStringLiteral("--mV"));
        add(MonitorMetric::minTemperature, minTemperatureLabel, QStringLiteral("--") + celsius);
        add(MonitorMetric::maxTemperature, maxTemperatureLabel, QStringLiteral("--") + celsius);
        add(MonitorMetric::remaining, remainingLabel, QStringLiteral("--mAh"));
        add(MonitorMetric::full, fullLabel, QStringLiteral("--mAh"));
        add(MonitorMetric::mosTemperature, mosTemperatureLabel, QStringLiteral("--") + celsius);
        add(MonitorMetric::bmsTime, bmsTimeLabel, none, timeIcon)->maxLines = 2;
        return out;
    }

    const BaseInfo& base = data->baseInfo;

    // The first active item that is not a MOS switch names the state; a switch that is on is no
    // fault. Faults precede warnings in the table, so with both "E2PROM Error" and "Over Voltage"
    // active the card shows "E2PROM Error".
    QString state = l10n.pick("Normal", "正常");
    for (const MonitorStatusItem& item : statusItems) {
        if (item.kind != MonitorStatusKind::mos && item.isActive()) {
            state = item.label;
            break;
        }
    }
    add(MonitorMetric::state, stateLabel, state);

    // Kept as a double because it also serves as the fallback share for the remaining-capacity
    // card below.
    const double soc = static_cast<double>(base.socPercent);
    // Only the bar is clamped, not the text: 85 gives "85%" and 0.85, while 104 would give "104%"
    // with a full bar.
    add(MonitorMetric::capacity, capacityLabel, QString::number(base.socPercent) + QLatin1Char('%'))->progress =
        clamp01(soc / 100.0);
    // Dividing by 1000.0 rather than 1000 keeps the fraction: 52340 mV becomes "52.34V".
    add(MonitorMetric::voltage, voltageLabel, fixed2(base.voltageMv / 1000.0) + QLatin1Char('V'), voltageIcon);
    add(MonitorMetric::current, currentLabel, fixed2(base.currentMa / 1000.0) + QLatin1Char('A'), currentIcon);

    const QList<int>& cells = data->cellVoltage();
    if (cells.isEmpty()) {
        add(MonitorMetric::minVoltage, minVoltageLabel, QStringLiteral("--mV"));
        add(MonitorMetric::maxVoltage, maxVoltageLabel, QStringLiteral("--mV"));
    } else {
        // Positions are zero-based here and shown from 1. Cells {3312, 3298, 3305} give "3298mV@2"
        // and "3312mV@1".
        const auto [lo, loAt] = extreme(cells, std::less<int>());
        const auto [hi, hiAt] = extreme(cells, std::greater<int>());
        add(MonitorMetric::minVoltage, minVoltageLabel, QStringLiteral("%1mV@%2").arg(lo).arg(loAt + 1));
        add(MonitorMetric::maxVoltage, maxVoltageLabel, QStringLiteral("%1mV@%2").arg(hi).arg(hiAt + 1));
    }

    const QList<double>& temps = data->temperature();
    if (temps.isEmpty()) {
        add(MonitorMetric::minTemperature, minTemperatureLabel, QStringLiteral("--") + celsius);
        add(MonitorMetric::maxTemperature, maxTemperatureLabel, QStringLiteral("--") + celsius);
    } else {
        // Works as for the cells, but with two decimals: {25.0, 23.5} gives "23.50℃@2" and
        // "25.00℃@1".
        const auto [lo, loAt] = extreme(temps, std::less<double>());
        const auto [hi, hiAt] = extreme(temps, std::greater<double>());
        add(MonitorMetric::minTemperature, minTemperatureLabel,
            fixed2(lo) + celsius + QLatin1Char('@') + QString::number(loAt + 1));
        add(MonitorMetric::maxTemperature, maxTemperatureLabel,
            fixed2(hi) + celsius + QLatin1Char('@') + QString::number(hiAt + 1));
    }

    CardDataModel* remaining =
        add(MonitorMetric::remaining, remainingLabel, QString::number(base.remainingCapacityMah) + QStringLiteral("mAh"));
    // A full capacity below 1 mAh cannot serve as divisor, so the charge percentage stands in.
    // 4500 of 6000 mAh gives 0.75; a full capacity of 0 with 60 percent gives 0.6.
    remaining->progress = base.fullChargeCapacityMah >= 1
        ? clamp01(static_cast<double>(base.remainingCapacityMah) / static_cast<double>(base.fullChargeCapacityMah))
        : clamp01(soc / 100.0);
    add(MonitorMetric::full, fullLabel, QString::number(base.fullChargeCapacityMah) + QStringLiteral("mAh"));
    add(MonitorMetric::mosTemperature, mosTemperatureLabel, fixed2(base.mosTemperatureC) + celsius);
    // Two lines are needed because formatBmsTime puts a line break between date and clock time.
    add(MonitorMetric::bmsTime, bmsTimeLabel, formatBmsTime(data->bmsTime), timeIcon)->maxLines = 2;
    return out;
}

BarGraphModel MonitorListBuilder::cellVoltageGraph(const std::optional<DynamicData>& data,
                                                   const AppLocalizations& l10n)
{
    // Static, so the reference below stays valid when there is no record; the no-data case then
    // runs through the same code as an empty cell list.
    static const QList<int> kNoCells;
    const QList<int>& cells = data ? data->cellVoltage() : kNoCells;

    int lo = 0;
    int hi = 0;
    if (!cells.isEmpty()) {
        lo = *std::min_element(cells.begin(), cells.end());
        hi = *std::max_element(cells.begin(), cells.end());
    }
    // With a lowest cell of 3298 mV the bars start at 3098, which keeps small differences between
    // cells visible. A lowest cell of 150 mV, or no cells at all, gives 0.
    const double base = std::max(lo - kBarBaseMarginMv, 0);

    BarGraphModel graph;
    // Without cells the difference reads "--", so that it cannot be taken for a measured 0 mV.
    // Cells from 3298 to 3312 give 14mV.
    graph.title = l10n.pick("Cell", "电芯") + QLatin1Char(' ') + l10n.pick("Voltage", "电压") + QStringLiteral("   ") +
        l10n.pick("Voltage Difference", "压差") + QLatin1Char(':') +
        (cells.isEmpty() ? QStringLiteral("--") : QString::number(hi - lo)) + QStringLiteral("mV");
    graph.labels.reserve(cells.size());
    graph.graphs.reserve(cells.size());
    for (int i = 0; i < cells.size(); ++i) {
        // The balance list may be shorter than the cell list, so the index is checked first; a
        // cell without an entry counts as not balancing.
        const bool balancing = i < data->cellBalance.size() && data->cellBalance[i] == 1;
        // Labels count from 1, matching the number after "@" on the voltage cards, while the bar's
        // own position counts from 0.
        graph.labels.append(i + 1);
        graph.graphs.append({static_cast<double>(i), base, static_cast<double>(cells[i]),
                             balancing ? AppColorToken::danger : AppColorToken::accent});
    }
    return graph;
}

QString MonitorListBuilder::formatBmsTime(const std::optional<QDateTime>& time)
{
    // The optional is tested before it is dereferenced; an invalid date-time has no usable parts
    // to format.
    if (!time || !time->isValid())
        return QStringLiteral("--");
    const QDate date = time->date();
    const QTime clock = time->time();
    if (date.year() == 0)
        return QStringLiteral("--");
    // Date and clock are taken as the QDateTime holds them, with no time zone conversion. The year
    // is not padded; the other parts are.
    return QString::number(date.year()) + QLatin1Char('-') + twoDigits(date.month()) + QLatin1Char('-') +
        twoDigits(date.day()) + QLatin1Char('\n') + twoDigits(clock.hour()) + QLatin1Char(':') +
        twoDigits(clock.minute()) + QLatin1Char(':') + twoDigits(clock.second());
}

MonitorLists MonitorListBuilder::build(const std::optional<DynamicData>& data, const AppLocalizations& l10n)
{
    MonitorLists lists;
    // A default BmsState stands in when there is no record, so the full set of status items is
    // still listed.
    lists.statusItems = statusItems(data ? data->baseInfo.batteryStatus : BmsState(), l10n);
    lists.cards = cards(data, lists.statusItems, l10n);
    lists.barGraphs = {cellVoltageGraph(data, l10n)};
    return lists;
}
