/*
 * Feeds the monitor page from two streams: poll records, which rebuild the lists, and a live
 * state, which only changes how fresh the values are said to be. A record that arrives before the
 * catalogue is kept until init() brings one, and from then on both go into one pass that builds
 * the three lists together. The stored expansion is read on a later turn and yields to a choice
 * the user has made by then. Observers get one signal without arguments and read the state back
 * through the getters; after dispose() the handlers return at once.
 */
#include "view_model/monitor_view_model.h"

#include <algorithm>

#include <QDebug>

#include "core/clock.h"
#include "core/key_value_store.h"
#include "generated/app_localizations.h"
#include "model/bms_model/bms_model.h"
#include "view_model/monitor_list_builder.h"

MonitorViewModel::MonitorViewModel(LiveDataSubscribe subscribe, QObject* parent, LiveDataStateSource liveState)
    : QObject(parent), _subscribe(std::move(subscribe)), _liveState(liveState.now())
{
    _liveStateSubscription = liveState.connect(this, [this](LiveDataState state) { setLiveDataState(state); });
}

MonitorViewModel::~MonitorViewModel()
{
    // Cut here because the handlers use members, which are already gone when the QObject base
    // destructor would disconnect them.
    QObject::disconnect(_subscription);
    QObject::disconnect(_liveStateSubscription);
}

MonitorViewModel& MonitorViewModel::instance()
{
    static auto* model = new MonitorViewModel(
        [](QObject* receiver, std::function<void(const DynamicData&)> handler) {
            return QObject::connect(&BmsModel::instance(), &BmsModel::dynamicDataStream, receiver, std::move(handler));
        },
        nullptr, LiveDataStateSource::of(BmsModel::instance()));
    // The device model exists from the monitor's creation on.
    BmsModel::instance();
    return *model;
}

void MonitorViewModel::init(const AppLocalizations& l10n)
{
    if (_disposed)
        return;
    if (!_loadStarted) {
        // Set before the read runs, so that a second init() in the meantime, say for another
        // language, does not schedule it again.
        _loadStarted = true;
        // The page's first frame does not wait for the store.
        _expansionLoad = Clock::instance().schedule(Millis(0), [this] { loadStoredExpansion(); });
    }
    // Compared by address and kept as a pointer, so the catalogue has to outlive its use here.
    if (_l10n == &l10n)
        return;
    _l10n = &l10n;
    rebuild();
    if (!_subscription && _subscribe)
        _subscription = _subscribe(this, [this](const DynamicData& data) { dynamicDataOnListen(data); });
    Q_EMIT changed();
}

void MonitorViewModel::dynamicDataOnListen(const DynamicData& data)
{
    if (_disposed)
        return;
    // Kept before the catalogue is tested, so that the first init() can build from a record that
    // came early.
    _latestData = data;
    if (!_l10n)
        return;
    rebuild();
    Q_EMIT changed();
}

void MonitorViewModel::setLiveDataState(LiveDataState state)
{
    if (_disposed || state == _liveState)
        return;
    _liveState = state;
    Q_EMIT changed();
}

void MonitorViewModel::rebuild()
{
    MonitorLists lists = MonitorListBuilder::build(_latestData, *_l10n);
    _statusItems = std::move(lists.statusItems);
    _cards = std::move(lists.cards);
    _barGraphs = std::move(lists.barGraphs);
}

QString MonitorViewModel::voltageDifference() const
{
    if (_barGraphs.isEmpty() || _barGraphs.first().graphs.isEmpty())
        return QStringLiteral("--mV");
    const QList<GraphModel>& bars = _barGraphs.first().graphs;
    // Cells at 3312, 3329 and 3320 give lo 3312 and hi 3329, so "17mV"; a single cell gives "0mV".
    double lo = bars.first().toY;
    double hi = lo;
    for (const GraphModel& bar : bars) {
        lo = std::min(lo, bar.toY);
        hi = std::max(hi, bar.toY);
    }
    return QString::number(hi - lo, 'f', 0) + QStringLiteral("mV");
}

AppColorToken MonitorViewModel::statusColor() const
{
    // Without a record both counts say nothing about the BMS, so this comes before them.
    if (!_latestData)
        return AppColorToken::muted;
    if (activeErrorCount() > 0)
        return AppColorToken::danger;
    if (activeWarningCount() > 0)
        return AppColorToken::warning;
    return AppColorToken::success;
}

int MonitorViewModel::countActive(MonitorStatusKind kind) const
{
    int count = 0;
    for (const MonitorStatusItem& item : _statusItems)
        if (item.kind == kind && item.isActive())
            ++count;
    return count;
}

const CardDataModel* MonitorViewModel::card(MonitorMetric metric) const
{
    for (const CardDataModel& c : _cards)
        if (c.metric == metric)
            return &c;
    return nullptr;
}

void MonitorViewModel::loadStoredExpansion()
{
    // A choice made before this turn wins over the stored one.
    if (_disposed || _userSetExpansion)
        return;
    bool stored = false;
    try {
        stored = KeyValueStore::instance().getBool(kStatusExpandedKey).value_or(false);
    } catch (const std::exception& error) {
        qDebug().noquote() << "Monitor display preference could not be read:" << error.what();
        return;
    }
    if (stored == _statusExpanded)
        return;
    _statusExpanded = stored;
    Q_EMIT changed();
}

QCoro::Task<bool> MonitorViewModel::setStatusExpanded(bool expanded)
{
    if (_disposed)
        co_return false;
    // Set even when the value does not change: the pending read must not overturn a confirmed
    // choice either.
    _userSetExpansion = true;
    // Shown before it is stored, so a failed write returns false but leaves the page as the user
    // set it.
    if (expanded != _statusExpanded) {
        _statusExpanded = expanded;
        Q_EMIT changed();
    }
    // The store answers synchronously, so writes complete one at a time in call order.
    try {
        KeyValueStore::instance().setBool(kStatusExpandedKey, expanded);
        co_return true;
    } catch (const std::exception& error) {
        qDebug().noquote() << "Monitor display preference could not be stored:" << error.what();
        co_return false;
    }
}

void MonitorViewModel::dispose()
{
    _disposed = true;
    QObject::disconnect(_subscription);
    // An empty connection makes isSubscribed() answer false.
    _subscription = {};
    QObject::disconnect(_liveStateSubscription);
    _liveStateSubscription = {};
}
