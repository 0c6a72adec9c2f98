/*
 * Drives BleCommunication against a fake BLE central, a simulated BMS and a virtual clock, from
 * scanning over connecting and link set-up to data transfer and disconnecting. The fixture
 * collects each published device table, so a test can check the whole sequence of states a device
 * went through and not just the last one. Waiting is done by moving the virtual clock, which makes
 * timeouts exact and quick to test. Peripherals are added to the central first, then a refresh
 * starts the scan, and a device can be connected once its advertisement has put it into the table.
 * The last tests cover serial matching and a filter fed by the user's permissions.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "appwrite/cached_access.h"
#include "appwrite/user_permissions.h"
#include "fakes/fake_ble_central.h"
#include "fakes/fixed_ble_name_filter.h"
#include "model/bms_model/communication/ble_communication.h"
#include "model/bms_model/communication/user_permissions_ble_name_filter.h"
#include "model/bms_model/protocol/protocol_base.h"
#include "support/virtual_clock.h"
#include "support/log_capture.h"

namespace {
const QString kA = QStringLiteral("AA:00:00:00:00:01");
const QString kB = QStringLiteral("AA:00:00:00:00:02");
const QString kC = QStringLiteral("AA:00:00:00:00:03");
const QString kD = QStringLiteral("AA:00:00:00:00:04");

// A BMS that answers 0xA0 with three bytes and 0x01 with a long reply.
void answerCommands(BmsSimulator& sim)
{
    sim.setHandler(0xA0, [](const SimRequest& r, SimBmsState&) { return SimReply{r.code, {1, 2, 3}}; });
    sim.setHandler(0x01, [](const SimRequest& r, SimBmsState&) {
        // The 600 bytes do not fit into one notification, which forces the receiver to join
        // pieces. The values wrap at 256, so the last one, index 599, is 87.
        Bytes data(600);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i);
        return SimReply{r.code, data};
    });
}

// Reduces the tables to the state changes of one device: tables without the id are skipped and
// repeats are merged, so disconnected, disconnected, connecting becomes disconnected, connecting.
// Other devices' advertisements, which also publish tables, therefore do not disturb the
// comparison.
std::vector<CommunicationState> statesOf(const std::vector<DeviceTableSnapshot>& tables, const QString& id)
{
    std::vector<CommunicationState> states;
    for (const auto& table : tables)
        if (const DeviceInfo* entry = table.find(id); entry && (states.empty() || states.back() != entry->state))
            states.push_back(entry->state);
    return states;
}
} // namespace

// Shared set-up for the BLE tests. The order of the members matters: the virtual clock comes first
// so that it is in place before the others are built, and central and filter precede ble, which is
// constructed from them and still reacts to them later.
class BleTest : public ::testing::Test {
protected:
    BleTest() : filter(QStringList{QStringLiteral("ZWB")}), ble(central, filter)
    {
        // Reads the member at each call, so a test can withdraw consent in the middle of a connect
        // by setting consent to false.
        ble.setConsentGate([this] { return consent; });
        QObject::connect(&ble, &BaseCommunication::deviceTablePublished,
                         [this](const DeviceTableSnapshot& table) { tables.push_back(table); });
        ble.setOnUnexpectedDisconnect([this] { ++unexpectedDrops; });
        answerCommands(sim);
    }

    // Runs a task to its end on the virtual clock and returns its result or lets its exception
    // through. Virtual time passes while the task waits, so tests measure durations with now()
    // before and after.
    template<typename T>
    T run(QCoro::Task<T> task)
    {
        return vc.clock.run(std::move(task));
    }
    void advance(int ms) { vc.clock.advance(Millis(ms)); }
    qint64 now() const { return vc.clock.steadyMs(); }
    // Moves the clock until the condition holds and returns false if it does not within the limit,
    // by default 5 s of virtual time.
    bool advanceUntil(const std::function<bool()>& pred, int ms = 5000) { return vc.clock.advanceUntil(pred, Millis(ms)); }

    DeviceTable::Record record(const QString& id) const { return ble.deviceTable().find(id); }
    // An id that is not listed gives nullopt, which equals no state, so comparing with
    // disconnected also proves that the device is in the table.
    std::optional<CommunicationState> state(const QString& id) const
    {
        auto entry = record(id);
        return entry ? std::optional(entry->state) : std::nullopt;
    }
    // Keeps the order of the table, which the scan tests rely on when they check that a device
    // stays in its place.
    QStringList keys() const
    {
        QStringList list;
        for (const auto& [key, entry] : ble.deviceTable().entries())
            list << key;
        return list;
    }
    // Scans until the device is listed, then connects it and waits for the link set-up.
    void connectDevice(const QString& id)
    {
        // A running scan is left alone, because another refresh would drop the entries that are
        // not in use and start the scan again.
        if (!ble.discovering())
            run(ble.refreshDeviceList());
        // A failed ASSERT leaves only this helper and not the calling test.
        ASSERT_TRUE(advanceUntil([&] { return record(id) != nullptr; })) << "never advertised";
        ASSERT_TRUE(run(ble.connect(*record(id))));
        // connect already returns true when the link is up; the table says connected only after
        // the set-up that follows, and sending is refused until then.
        ASSERT_TRUE(advanceUntil([&] { return state(id) == CommunicationState::connected; }));
    }

    ScopedVirtualClock vc;
    bool consent = true;
    FakeBleCentral central;
    FixedBleNameFilter filter;
    BmsSimulator sim;
    BleCommunication ble;
    std::vector<DeviceTableSnapshot> tables;
    int unexpectedDrops = 0;
};

// ---- scanning ----

TEST_F(BleTest, ScanListsOnlyNamesTheUserMaySee)
{
    central.honoursNameFilter = false; // the transport must filter by itself
    central.addPeripheral(kA, QStringLiteral("ZWB-001")).rssi = -50;
    central.addPeripheral(kB, QStringLiteral("XYZ-002"));
    central.addPeripheral(kC, std::nullopt);
    // The later first advertisement puts this device behind the first one, which makes the
    // expected order of the keys definite.
    central.addPeripheral(kD, QStringLiteral("ZWB-003")).firstAdvertMs = 300;

    run(ble.refreshDeviceList());
    advance(1000);
    EXPECT_TRUE(central.scanning());
    EXPECT_EQ(central.scanFilter(), QStringList{QStringLiteral("ZWB")});
    EXPECT_EQ(keys(), (QStringList{kA, kD}));
    const DeviceInfo a = *record(kA);
    EXPECT_EQ(a.name, QStringLiteral("ZWB-001"));
    EXPECT_EQ(a.id, kA);
    EXPECT_EQ(a.rssi, -50);
    EXPECT_FALSE(a.speed);
    EXPECT_EQ(a.state, CommunicationState::disconnected);
    ASSERT_TRUE(a.rssiTimestamp);
    // The scan has run for 1000 ms, so an age of at most 500 ms shows that a repeated
    // advertisement renewed the time and not just the first one.
    EXPECT_LE(a.rssiTimestamp->msecsTo(vc.clock.nowUtc()), 500) << "refreshed by the latest advertisement";

    // A device seen again keeps its place in the table.
    central.peripheral(kA)->rssi = -40;
    advance(500);
    EXPECT_EQ(keys(), (QStringList{kA, kD}));
    EXPECT_EQ(record(kA)->rssi, -40);
}

TEST_F(BleTest, NoPrefixesMeansNoScanAtAll)
{
    central.addPeripheral(kA, QStringLiteral("ZWB-001"));
    filter.setPrefixes({});
    run(ble.refreshDeviceList());
    advance(2000);
    EXPECT_EQ(central.scanStarts(), 0);
    EXPECT_TRUE(keys().isEmpty());
    const qint64 start = now();
    // The name ends in 001 and would match the serial, so the empty prefix list alone causes the
    // miss. The time check tells an immediate answer from a search that ran into its timeout.
    EXPECT_FALSE(run(ble.findBySerial(*BmsScanSerial::tryParse(QStringLiteral("001")))));
    EXPECT_LT(now() - start, 100) << "no search without prefixes";
    EXPECT_EQ(central.scanStarts(), 0);
}

TEST_F(BleTest, StaleScanStartsDoNothing)
{
    central.addPeripheral(kA, QStringLiteral("ZWB-001"));
    run(ble.refreshDeviceList());
    run(ble.refreshDeviceList()); // queued behind the first start, then outdated
    // The stop makes the queued second refresh outdated, so when its turn comes it must not start
    // a scan. One start is counted for two refreshes.
    run(ble.stopDiscovery());
    advance(2000);
    EXPECT_FALSE(central.scanning());
    EXPECT_FALSE(ble.discovering());
    EXPECT_EQ(central.scanStarts(), 1);

    // Of several refreshes waiting for the lock only the latest restarts the scan.
    run(ble.refreshDeviceList());
    run(ble.refreshDeviceList());
    run(ble.refreshDeviceList());
    advance(100);
    EXPECT_TRUE(central.scanning());
    // The count was 1 before. The first of the three refreshes starts a scan, the second is
    // outdated by the time it gets the lock and the third restarts the scan: 1 + 1 + 1 = 3.
    EXPECT_EQ(central.scanStarts(), 3);
}

TEST_F(BleTest, ScanErrorsAreLogged)
{
    LogCapture log;
    central.scanStartFails = true;
    // A scan that cannot start is reported through the log only; an exception from the refresh
    // would end the test here.
    run(ble.refreshDeviceList());
    advance(100);
    EXPECT_TRUE(log.contains(QStringLiteral("BLE start scan failed: scan could not start"))) << log.all().toStdString();
    EXPECT_FALSE(central.scanning());

    central.scanStartFails = false;
    run(ble.refreshDeviceList());
    advance(100);
    ASSERT_TRUE(central.scanning());
    central.scanStopFails = true;
    // A failing stop is handled in the same way: the caller sees no exception, just the log entry.
    run(ble.stopDiscovery());
    EXPECT_TRUE(log.contains(QStringLiteral("BLE stop scan failed: scan could not stop")));
}

// Without a usable adapter a scan would find nothing for ever: the search fails at once
// with the reason, starts no scan, and runs again once the adapter is back.
TEST_F(BleTest, ASearchWithoutAUsableAdapterFailsAtOnceWithItsReason)
{
    central.addPeripheral(kA, QStringLiteral("ZWB-001"));
    for (const DiscoveryFailure failure : {DiscoveryFailure::bluetoothAdapterMissing, DiscoveryFailure::bluetoothOff}) {
        central.adapterFailure = failure;
        try {
            // Unlike a failed scan start, a missing or switched-off adapter reaches the caller as
            // an exception, which carries the reason for the user.
            run(ble.refreshDeviceList());
            ADD_FAILURE() << "the search ran";
        } catch (const DiscoveryError& e) {
            EXPECT_EQ(e.failure(), failure);
        }
        advance(1000);
        EXPECT_FALSE(ble.discovering());
        EXPECT_EQ(central.scanStarts(), 0);
        EXPECT_TRUE(keys().isEmpty());
    }
    central.adapterFailure.reset();
    run(ble.refreshDeviceList());
    ASSERT_TRUE(advanceUntil([&] { return record(kA) != nullptr; }));
    EXPECT_TRUE(ble.discovering());
}

TEST_F(BleTest, RefreshKeepsTheConnectedEntryAndDropsTheRest)
{
    central.addPeripheral(kA, QStringLiteral("ZWB-A"), &sim);
    central.addPeripheral(kB, QStringLiteral("ZWB-B")).firstAdvertMs = 200;
    connectDevice(kA);
    ASSERT_TRUE(advanceUntil([&] { return record(kB) != nullptr; }));
    // Held across the refresh on purpose. The later checks read the new signal strength through
    // this same pointer, so the record has to be updated in place; replacing it would leave
    // current at its old value.
    const DeviceTable::Record current = ble.currentDevice();
    ASSERT_EQ(current, record(kA));

    tables.clear();
    run(ble.refreshDeviceList());
    ASSERT_FALSE(tables.empty());
    // The first table after the refresh is the one to check, because the second device comes back
    // with its next advertisement and later tables list it again.
    ASSERT_EQ(tables.front().size(), 1u) << "the refresh drops every entry not in use";
    EXPECT_EQ(tables.front().find(kA)->state, CommunicationState::connected);

    central.peripheral(kA)->rssi = -42;
    advance(1000);
    EXPECT_EQ(keys(), (QStringList{kA, kB}));
    EXPECT_EQ(state(kB), CommunicationState::disconnected);
    EXPECT_EQ(ble.currentDevice(), record(kA)) << "the connected device's advertisement updates its own record";
    EXPECT_EQ(current->state, CommunicationState::connected);
    EXPECT_EQ(current->rssi, -42);
}

TEST_F(BleTest, PermissionChangesRefilterTheTableAndRestartTheScan)
{
    filter.setPrefixes({QStringLiteral("ZWB"), QStringLiteral("QRS")});
    central.addPeripheral(kA, QStringLiteral("ZWB-1"));
    central.addPeripheral(kB, QStringLiteral("QRS-1"));
    // The connected device has a QRS name, so taking that prefix away later tests whether being in
    // use outweighs the filter.
    central.addPeripheral(kC, QStringLiteral("QRS-2"), &sim);
    connectDevice(kC);
    advance(1000);
    ASSERT_EQ(keys().size(), 3);

    const int starts = central.scanStarts();
    tables.clear();
    // Setting an equal list must have no effect: no table is published and the scan is not
    // interrupted.
    filter.setPrefixes({QStringLiteral("ZWB"), QStringLiteral("QRS")}); // unchanged
    EXPECT_TRUE(tables.empty());
    advance(50);
    EXPECT_EQ(central.scanStarts(), starts);

    filter.setPrefixes({QStringLiteral("ZWB")});
    // No time has passed since the change, so the table must be filtered and published within
    // setPrefixes itself. Only the restart of the scan needs the clock to move.
    ASSERT_FALSE(tables.empty());
    EXPECT_FALSE(tables.front().find(kB)) << "the entry the user may no longer see is gone";
    EXPECT_TRUE(tables.front().find(kC)) << "the connected entry stays";
    EXPECT_TRUE(tables.front().find(kA));
    ASSERT_TRUE(advanceUntil([&] { return central.scanStarts() == starts + 1; }));
    EXPECT_EQ(central.scanFilter(), QStringList{QStringLiteral("ZWB")});
    // The removed device goes on advertising during this second, so its absence shows that the new
    // prefixes also hold for incoming advertisements.
    advance(1000);
    EXPECT_FALSE(record(kB));

    // With discovery stopped the table is filtered but no scan starts.
    run(ble.stopDiscovery());
    filter.setPrefixes({QStringLiteral("QRS")});
    advance(1000);
    EXPECT_FALSE(record(kA));
    EXPECT_EQ(central.scanStarts(), starts + 1);
    EXPECT_FALSE(central.scanning());
}

// ---- connect and link set-up ----

struct ModuleKind {
    // One kind of module: write and ota select the characteristics it offers, and subscribed lists
    // the notifications the set-up must turn on, in that order.
    const char* name;
    bool write;
    bool ota;
    QList<QBluetoothUuid> subscribed;
};
// GoogleTest finds this overload by argument lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const ModuleKind& kind, std::ostream* os) { *os << kind.name; }

class BleModuleKindTest : public BleTest, public ::testing::WithParamInterface<ModuleKind> {};

TEST_P(BleModuleKindTest, ConnectSetsTheLinkUp)
{
    const ModuleKind kind = GetParam();
    FakeBlePeripheral& module = central.addPeripheral(kA, QStringLiteral("ZWB-A"), &sim);
    module.hasWriteCharacteristic = kind.write;
    module.hasOtaCharacteristics = kind.ota;
    run(ble.refreshDeviceList());
    ASSERT_TRUE(advanceUntil([&] { return record(kA) != nullptr; }));

    ASSERT_TRUE(run(ble.connect(*record(kA))));
    EXPECT_EQ(state(kA), CommunicationState::connecting) << "connected only after the set-up";
    EXPECT_FALSE(run(ble.sendData(ProtocolBase::buildRequestFrame(0xA0, {})))) << "not before the link is set up";
    ASSERT_TRUE(advanceUntil([&] { return state(kA) == CommunicationState::connected; }));

    EXPECT_EQ(ble.currentDevice(), record(kA));
    EXPECT_EQ(ble.hasWriteCharacteristic(), kind.write);
    EXPECT_EQ(ble.hasOtaCharacteristic(), kind.ota);
    EXPECT_EQ(module.subscribed, kind.subscribed);
    EXPECT_EQ(module.mtu, BleCommunication::kRequestedMtu);
    EXPECT_EQ(statesOf(tables, kA), (std::vector{CommunicationState::disconnected, CommunicationState::connecting,
                                                 CommunicationState::connected}));

    ProtocolBase action(ble, 0xA0);
    EXPECT_EQ(run(action.send({})), kind.write);
    // Sends a well-formed reply to the same command over the fallback characteristic. If that
    // channel were read, the body would contain the 9; a module with fff5 must deliver the
    // simulator's 1, 2, 3 and a module without it nothing.
    central.notify(kA, BleCommunication::kFallbackNotifyUuid, BmsSimulator::buildReplyFrame(0xA0, {9}));
    const Bytes body = run(action.receiveData());
    if (kind.write) {
        // The body begins with the command code and a two-byte length, high byte first: 0xA0, then
        // 0x0003 for three bytes, then the data.
        EXPECT_EQ(body, (Bytes{0xA0, 0x00, 0x03, 1, 2, 3}));
        EXPECT_EQ(module.writes.back().first, BleCommunication::kWriteUuid);
    } else {
        EXPECT_TRUE(body.empty()) << "fff4 data is not used";
        EXPECT_TRUE(module.writes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, BleModuleKindTest,
    ::testing::Values(ModuleKind{"fff5", true, false, {BleCommunication::kNotifyUuid}},
                      ModuleKind{"fff5AndFirmwareTransfer", true, true,
                                 {BleCommunication::kNotifyUuid, BleCommunication::kOtaNotifyUuid}},
                      ModuleKind{"fff4Only", false, false, {BleCommunication::kFallbackNotifyUuid}}),
    [](const auto& info) { return std::string(info.param.name); });

// A way for a link to fail and what must follow from it. connectResult is true for faults that
// strike after the link is up, because connect returns before the set-up is finished.
struct LinkFault {
    const char* name;
    std::function<void(FakeBlePeripheral&)> apply;
    bool connectResult;
    std::vector<CommunicationState> states; // as published, from the scan on
    const char* log;
};
void PrintTo(const LinkFault& fault, std::ostream* os) { *os << fault.name; }

class BleLinkFaultTest : public BleTest, public ::testing::WithParamInterface<LinkFault> {};

TEST_P(BleLinkFaultTest, FailedLinksEndCleanly)
{
    const LinkFault fault = GetParam();
    LogCapture log;
    FakeBlePeripheral& module = central.addPeripheral(kA, QStringLiteral("ZWB-A"), &sim);
    run(ble.refreshDeviceList());
    ASSERT_TRUE(advanceUntil([&] { return record(kA) != nullptr; }));
    // Applied only after the device is listed, so the fault meets the connect and not the scan.
    fault.apply(module);

    const qint64 start = now();
    EXPECT_EQ(run(ble.connect(*record(kA))), fault.connectResult);
    // Taken before the extra second below, which only gives the set-up and the take-down time to
    // finish.
    const qint64 took = now() - start;
    advance(1000);

    EXPECT_EQ(statesOf(tables, kA), fault.states);
    EXPECT_TRUE(log.contains(QString::fromLatin1(fault.log))) << log.all().toStdString();
    EXPECT_EQ(unexpectedDrops, 0) << "the drop after a failed set-up is expected";
    if (fault.states.back() == CommunicationState::connected) {
        // Discovery failed: connected, but without fff5 the module cannot be used.
        EXPECT_FALSE(ble.hasWriteCharacteristic());
        EXPECT_FALSE(run(ble.sendData(ProtocolBase::buildRequestFrame(0xA0, {}))));
        return;
    }
    EXPECT_EQ(ble.currentDevice(), nullptr);
    EXPECT_FALSE(ble.targetDeviceId());
    EXPECT_FALSE(module.connected) << "the link is taken down";
    // A module that does not answer has to use up the whole connect timeout; the other faults may
    // end sooner.
    if (module.ignoresConnect)
        EXPECT_GE(took, BleCommunication::kConnectTimeout.count());
}

constexpr auto D = CommunicationState::disconnected;
constexpr auto C = CommunicationState::connecting;
constexpr auto E = CommunicationState::connectErr;

// The first two faults occur before the link is up: connect returns false and the state goes back
// without passing connectErr. Refused MTU or notifications stop the set-up, so connectErr is
// published and then disconnected. A failed service discovery is only logged and the device still
// becomes connected.
INSTANTIATE_TEST_SUITE_P(
    Faults, BleLinkFaultTest,
    ::testing::Values(
        LinkFault{"refused", [](FakeBlePeripheral& m) { m.refusesConnect = true; }, false,
                  {D, C, D}, "BLE connect failed: connection refused"},
        LinkFault{"noAnswer", [](FakeBlePeripheral& m) { m.ignoresConnect = true; }, false,
                  {D, C, D}, "BLE connect failed: connection timed out"},
        LinkFault{"mtuRefused", [](FakeBlePeripheral& m) { m.mtuFails = true; }, true, {D, C, E, D},
                  "BLE initialization failed: MTU request refused"},
        LinkFault{"subscriptionRefused",
                  [](FakeBlePeripheral& m) { m.subscriptionFailsFor = BleCommunication::kNotifyUuid; }, true,
                  {D, C, E, D}, "BLE initialization failed: notifications refused"},
        LinkFault{"discoveryFails", [](FakeBlePeripheral& m) { m.discoveryFails = true; }, true,
                  {D, C, CommunicationState::connected}, "Error reading services: service discovery failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BleTest, RejectedWritesReachTheCaller)
{
    FakeBlePeripheral& module = central.addPeripheral(kA, QStringLiteral("ZWB-A"), &sim);
    module.hasOtaCharacteristics = true;
    connectDevice(kA);
    // Set after connecting, so that it can affect only the two requests below. A refused write
    // raises an exception on both channels, while a plain false stands for a channel that is not
    // available.
    module.writeFails = true;
    ProtocolBase action(ble, 0xA0);
    EXPECT_THROW(run(action.send({})), BleError);
    EXPECT_THROW(run(action.send({}, true)), BleError);
}

TEST_F(BleTest, OnlyUnexpectedDropsCallTheHandler)
{
    central.addPeripheral(kA, QStringLiteral("ZWB-A"), &sim);
    connectDevice(kA);

    central.dropLink(kA); // the BMS is switched off
    // Checked without moving the clock, so the handler has to run while the drop is being
    // reported.
    EXPECT_EQ(unexpectedDrops, 1);
    EXPECT_EQ(state(kA), CommunicationState::disconnected);
    EXPECT_EQ(ble.currentDevice(), nullptr);
    EXPECT_FALSE(run(ble.sendData(ProtocolBase::buildRequestFrame(0xA0, {}))));

    connectDevice(kA);
    // Leaves only what the requested disconnect publishes. It passes through disconnecting and
    // does not raise the drop counter, which stays at 1.
    tables.clear();
    EXPECT_TRUE(run(ble.disconnect(*record(kA))));
    EXPECT_EQ(statesOf(tables, kA), (std::vector{CommunicationState::disconnecting, CommunicationState::disconnected}));
    EXPECT_EQ(unexpectedDrops, 1);
    EXPECT_EQ(ble.currentDevice(), nullptr);
    EXPECT_FALSE(ble.hasWriteCharacteristic());
    EXPECT_FALSE(central.peripheral(kA)->connected);
}

TEST_F(BleTest, LinksNoLongerWantedAreTakenDown)
{
    central.addPeripheral(kA, QStringLiteral("ZWB-A"), &sim);
    central.addPeripheral(kB, QStringLiteral("ZWB-B"), &sim);
    run(ble.refreshDeviceList());
    ASSERT_TRUE(advanceUntil([&] { return record(kA) && record(kB); }));

    // A newer connect wins; the older link comes up stale and is taken down.
    auto first = ble.connect(*record(kA));
    // Started while the first connect is still under way. The first one must return false although
    // its module would have answered.
    auto second = ble.connect(*record(kB));
    EXPECT_FALSE(run(std::move(first)));
    EXPECT_TRUE(run(std::move(second)));
    ASSERT_TRUE(advanceUntil([&] { return state(kB) == CommunicationState::connected; }));
    // Leaves time for the outdated link to be taken down, which need not be finished when the
    // second device is connected.
    advance(200);
    EXPECT_FALSE(central.peripheral(kA)->connected);
    EXPECT_EQ(ble.currentDevice(), record(kB));

    // Consent withdrawn while the link comes up.
    run(ble.disconnect(*record(kB)));
    auto pending = ble.connect(*record(kA));
    consent = false;
    // The result is left unchecked here; what counts is the end state with no link and no current
    // device.
    run(std::move(pending));
    advance(500);
    EXPECT_FALSE(central.peripheral(kA)->connected);
    EXPECT_EQ(state(kA), CommunicationState::disconnected);
    EXPECT_EQ(ble.currentDevice(), nullptr);
    consent = true;

    // A disconnect during the set-up stops it without an error state.
    ASSERT_TRUE(run(ble.connect(*record(kA))));
    ASSERT_EQ(state(kA), CommunicationState::connecting);
    tables.clear();
    EXPECT_TRUE(run(ble.disconnect(*record(kA))));
    advance(500);
    EXPECT_EQ(statesOf(tables, kA), (std::vector{CommunicationState::disconnecting, CommunicationState::disconnected}));
    EXPECT_EQ(ble.currentDevice(), nullptr);
    EXPECT_EQ(unexpectedDrops, 0);
}

TEST_F(BleTest, ConsentMissingLeavesEverythingAlone)
{
    central.addPeripheral(kA, QStringLiteral("ZWB-A"), &sim);
    run(ble.refreshDeviceList());
    ASSERT_TRUE(advanceUntil([&] { return record(kA) != nullptr; }));
    // Ends the scan first, since an advertisement would publish a table as well and spoil the
    // check that the refused connect published none.
    run(ble.stopDiscovery());
    consent = false;
    tables.clear();
    EXPECT_FALSE(run(ble.connect(*record(kA))));
    EXPECT_TRUE(tables.empty());
    EXPECT_EQ(central.connectCalls(), 0);
    EXPECT_FALSE(run(ble.connect(DeviceInfo{}))) << "a device without id";
}

// ---- search by serial and signal ----

TEST_F(BleTest, FindBySerialScansForTheSerialAndStopsAfterwards)
{
    central.honoursNameFilter = false;
    // The device wanted is the last to advertise. The others come first, one with a permitted name
    // but another serial at 100 ms, one with the serial but a foreign prefix at 50 ms, so a search
    // that checks only one of the two conditions ends too early with the wrong device.
    central.addPeripheral(kA, QStringLiteral("ZWB-SN111")).firstAdvertMs = 3000;
    central.addPeripheral(kB, QStringLiteral("ZWB-SN222")).firstAdvertMs = 100;
    central.addPeripheral(kC, QStringLiteral("QRS-SN111")).firstAdvertMs = 50;
    run(ble.refreshDeviceList());

    const qint64 start = now();
    const auto found = run(ble.findBySerial(*BmsScanSerial::tryParse(QStringLiteral("SN111"))));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, kA);
    EXPECT_EQ(found->name, QStringLiteral("ZWB-SN111"));
    EXPECT_GE(now() - start, 3000);
    EXPECT_EQ(keys(), QStringList{kA}) << "other devices do not enter the table during the search";
    EXPECT_FALSE(central.scanning());
    EXPECT_FALSE(ble.discovering());

    const qint64 again = now();
    // No device carries this serial, so the search lasts for its full timeout, returns nothing and
    // still stops its scan.
    EXPECT_FALSE(run(ble.findBySerial(*BmsScanSerial::tryParse(QStringLiteral("SN999")))));
    EXPECT_GE(now() - again, BleCommunication::kSerialSearchTimeout.count());
    EXPECT_FALSE(central.scanning());

    // After the search ordinary scans list every permitted name again.
    run(ble.refreshDeviceList());
    advance(3500);
    EXPECT_TRUE(record(kB));
}

TEST_F(BleTest, ReadConnectedSignal)
{
    EXPECT_FALSE(run(ble.readConnectedSignal(Millis(1000)))) << "no current device";

    FakeBlePeripheral& module = central.addPeripheral(kA, QStringLiteral("ZWB-A"), &sim);
    // One advertisement per second keeps the last reading younger than the 3 s limit while the
    // scan runs, and also fits into the 2 s wait used further down.
    module.advertIntervalMs = 1000;
    connectDevice(kA);
    qint64 start = now();
    auto reading = run(ble.readConnectedSignal(Millis(2000)));
    ASSERT_TRUE(reading);
    EXPECT_EQ(now(), start) << "seen less than 3 s ago: at once";
    EXPECT_EQ(reading->state, CommunicationState::connected);

    run(ble.stopDiscovery());
    // Makes the last reading older than 3 s. With the module silent as well, the next call can
    // neither use the old value nor get a new one and has to wait the full 2 s.
    advance(5000);
    module.advertising = false;
    start = now();
    EXPECT_FALSE(run(ble.readConnectedSignal(Millis(2000))));
    EXPECT_GE(now() - start, 2000);
    EXPECT_TRUE(ble.discovering()) << "the reading restarted the scan";

    module.advertising = true;
    module.rssi = -33;
    // The stored reading is still too old, so the new value of -33 can come only from an
    // advertisement received during this call.
    reading = run(ble.readConnectedSignal(Millis(2000)));
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->rssi, -33);
}

// ---- firmware-transfer channel ----

TEST_F(BleTest, FirmwareTransferFramesUseTheirOwnCharacteristics)
{
    FakeBlePeripheral& module = central.addPeripheral(kA, QStringLiteral("ZWB-A"), &sim);
    module.hasOtaCharacteristics = true;
    // Limits the MTU the module agrees to, so a notification holds 185 - 3 = 182 bytes. Three of
    // them carry 546 bytes, too few for 600 bytes of data, so at least four are needed.
    module.maxMtu = 185;
    connectDevice(kA);
    ASSERT_EQ(module.mtu, 185);

    ProtocolBase boot(ble, 0x01);
    EXPECT_TRUE(run(boot.send({0x10}, true)));
    EXPECT_EQ(module.writes.back().first, BleCommunication::kOtaWriteUuid);
    const Bytes body = run(boot.receiveData(true));
    ASSERT_EQ(body.size(), 603u) << "the long reply is put together from its notifications";
    // The body has three bytes in front of the data, code and length, so this is the last of the
    // 600 data bytes: 599 modulo 256 = 87.
    EXPECT_EQ(body[3 + 599], static_cast<std::uint8_t>(599));
    EXPECT_GT(module.notificationSizes.size(), 3u);
    EXPECT_EQ(*std::max_element(module.notificationSizes.begin(), module.notificationSizes.end()), 182u)
        << "notifications carry at most MTU - 3 bytes";
    EXPECT_TRUE(run(ble.receiveData()).empty()) << "the protocol channel saw nothing";

    // A new firmware-transfer request starts with an empty buffer.
    sim.faultsFor(0x01).silent = true;
    // The request is sent but gets no answer. Any bytes found now would be left over from the
    // previous transfer and would be mistaken for the reply to this one.
    EXPECT_TRUE(run(boot.send({0x10}, true)));
    EXPECT_TRUE(ble.otaReceiveData().empty());
    EXPECT_TRUE(run(boot.receiveData(true)).empty());

    // A module without fff7 has no firmware-transfer channel.
    run(ble.disconnect(*record(kA)));
    central.addPeripheral(kB, QStringLiteral("ZWB-B"), &sim);
    connectDevice(kB);
    EXPECT_FALSE(ble.hasOtaCharacteristic());
    // The protocol channel of this module works, yet the request is refused and not sent over fff5
    // instead.
    EXPECT_FALSE(run(boot.send({0x10}, true)));
    EXPECT_TRUE(ble.otaReceiveData().empty());
}

TEST(BmsScanSerial, ParsesAndMatchesNames)
{
    EXPECT_FALSE(BmsScanSerial::tryParse(QString()));
    EXPECT_FALSE(BmsScanSerial::tryParse(QStringLiteral("   ")));
    // Surrounding blanks are removed before matching; input with nothing left after that gives no
    // serial at all.
    const auto serial = BmsScanSerial::tryParse(QStringLiteral("  SN1 "));
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->value(), QStringLiteral("SN1"));

    const QStringList zwb{QStringLiteral("ZWB")};
    EXPECT_TRUE(serial->matchesName(QStringLiteral("ZWB-SN1"), zwb));
    EXPECT_FALSE(serial->matchesName(QStringLiteral("ZWB-sn1"), zwb)) << "case-sensitive";
    EXPECT_FALSE(serial->matchesName(QStringLiteral("XZWB-SN1"), zwb)) << "a prefix, not anywhere";
    EXPECT_FALSE(serial->matchesName(QString(), zwb));
    // Each string begins with the empty string, so an empty prefix would let all names through. It
    // is skipped, and the other prefixes in the list still count.
    EXPECT_FALSE(serial->matchesName(QStringLiteral("ZWB-SN1"), {QString()})) << "empty prefixes never match";
    EXPECT_TRUE(serial->matchesName(QStringLiteral("ZWB-SN1"), {QString(), QStringLiteral("ZWB")}));
}

// ---- with the user's grant ----

namespace {
// A permission state whose grant the test sets, as a sign-in would.
class GrantedPermissions : public UserPermissions {
public:
    void grant(QStringList prefixes)
    {
        _apply(CachedAccess(QStringLiteral("user-1"), {}, std::move(prefixes), Clock::instance().nowUtc()), false);
        _notify();
    }
};
} // namespace

TEST(BleWithUserPermissions, ScansFollowTheUsersGrant)
{
    ScopedVirtualClock vc;
    GrantedPermissions permissions;
    permissions.grant({QStringLiteral("QRS")});
    UserPermissionsBleNameFilter filter(permissions);
    FakeBleCentral central;
    central.honoursNameFilter = false;
    BleCommunication ble(central, filter);
    central.addPeripheral(kA, QStringLiteral("ZWB-1"));
    central.addPeripheral(kB, QStringLiteral("QRS-1"));

    vc.clock.run(ble.refreshDeviceList());
    vc.clock.advance(Millis(1000));
    EXPECT_EQ(central.scanFilter(), QStringList{QStringLiteral("QRS")});
    ASSERT_EQ(ble.deviceTable().size(), 1u);
    EXPECT_TRUE(ble.deviceTable().find(kB));

    permissions.grant({QStringLiteral("ZWB")});
    // Gone at once, before the clock moves: the change of the grant reaches the table through the
    // filter within grant(). The other device appears only after the scan has restarted with the
    // new prefix.
    EXPECT_FALSE(ble.deviceTable().find(kB));
    vc.clock.advance(Millis(1000));
    EXPECT_EQ(central.scanFilter(), QStringList{QStringLiteral("ZWB")});
    EXPECT_TRUE(ble.deviceTable().find(kA));
    EXPECT_FALSE(ble.deviceTable().find(kB));
}
