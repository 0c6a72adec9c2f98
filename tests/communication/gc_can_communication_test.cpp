/*
 * Tests GcCanCommunication end to end: it loads a fake vendor library from the path in the
 * deployment settings, and that library carries the frames to a simulated BMS. The rig installs
 * the settings and resets the fake device, a single shared instance, so rigs must follow one
 * another and not overlap. A test adjusts the device through its switches, bridge and simulator,
 * calls the transport on the virtual clock, then looks at the published states and the recorded
 * library calls. Refreshing the device list comes first, because it loads the library and fills
 * the table.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QFile>
#include <QTemporaryDir>

#include "core/deployment_settings.h"
#include "fake_vendor_can_device.h"
#include "model/bms_model/communication/gc_can_communication.h"
#include "model/bms_model/protocol/protocol_base.h"
#include "support/device_table_recorder.h"
#include "support/virtual_clock.h"
#include "support/test_paths.h"
#include "support/counting_bytes.h"

using S = CommunicationState;

namespace {
const QString kGc1 = QStringLiteral("GC_CAN1");
const QString kGc2 = QStringLiteral("GC_CAN2");

// Gives an absolute path when the build folder is one, which matters because the transport rejects
// a relative library path.
QString builtLibrary(const char* name) { return TestPaths::build("/bin/") + QString::fromLatin1(name); }

// The transport loading the fake vendor library through the deployment setting, with
// the simulated BMS on channel 0 at 250 kbit/s, in virtual time.
struct VendorLibraryRig {
    explicit VendorLibraryRig(const QString& libraryPath = builtLibrary("libfakecan.so"))
        : settings(Json{{DeploymentSettings::kVendorCanLibraryPath, libraryPath.toStdString()}})
    {
        // The settings must be installed before the transport looks up the library path. They are
        // declared before transport, so they are destroyed after it.
        DeploymentSettings::setInstance(&settings);
        device().reset();
        // 0xA0 answers with 20 fixed bytes and 0x10 echoes its payload, so the second also shows
        // that a request arrived whole.
        device().simulator().setHandler(0xA0, [](const SimRequest&, SimBmsState&) { return SimReply{0xA0, counting(20)}; });
        device().simulator().setHandler(0x10, [](const SimRequest& r, SimBmsState&) { return SimReply{0x10, r.payload}; });
        transport = std::make_unique<GcCanCommunication>();
        transport->setConsentGate([this] { return consent; });
    }
    ~VendorLibraryRig()
    {
        // Runs while transport and settings still exist. The global settings pointer has to be
        // cleared here, or it would point to a destroyed object once settings is gone.
        device().reset();
        DeploymentSettings::setInstance(nullptr);
    }

    static FakeVendorCanDevice& device() { return FakeVendorCanDevice::instance(); }
    // Name and id are both the key, as in the table after a refresh. The transport finds the entry
    // by id and the channel by name, so a test can change one of them to make the two disagree.
    static DeviceInfo entry(const QString& key, const char* speed = "250k")
    {
        DeviceInfo d;
        d.name = key;
        d.id = key;
        d.speed = QString::fromLatin1(speed);
        return d;
    }
    template<typename T>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }
    // Returns an empty array if sending fails or no reply is found. Otherwise the body is three
    // leading bytes and the payload, so 20 payload bytes give 23 and 13 give 16.
    Bytes exchange(std::uint8_t code, Bytes payload = {})
    {
        ProtocolBase action(*transport, code);
        if (!run(action.send(std::move(payload))))
            return {};
        return run(action.receiveData());
    }

    ScopedVirtualClock vc;
    DeploymentSettings settings;
    bool consent = true;
    std::unique_ptr<GcCanCommunication> transport;
};

// Gives each test a rig of its own with the working library. Tests that need several rigs or
// another library path build them in their body instead.
class GcCanTest : public ::testing::Test, public VendorLibraryRig {};

std::vector<std::string> callsOf(const char* prefix)
{
    std::vector<std::string> out;
    // rfind limited to position 0 can match only at the start, so this is a prefix test; the calls
    // keep their order.
    for (const auto& c : FakeVendorCanDevice::instance().calls())
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}
} // namespace

TEST_F(GcCanTest, DiscoversConnectsExchangesAndDisconnects)
{
    DeviceTableRecorder rec(*transport);
    run(transport->refreshDeviceList());
    ASSERT_TRUE(transport->libraryLoaded());
    ASSERT_EQ(transport->deviceTable().size(), 2u);
    EXPECT_EQ(transport->deviceTable().entries()[0].first, kGc1);
    EXPECT_EQ(transport->deviceTable().entries()[1].first, kGc2);
    const auto gc1 = transport->deviceTable().find(kGc1);
    EXPECT_EQ(gc1->name, kGc1);
    EXPECT_EQ(gc1->id, kGc1);

    ASSERT_TRUE(run(transport->connect(entry(kGc1))));
    EXPECT_EQ(rec.statesOf(kGc1), (States{S::disconnected, S::connecting, S::connected}));
    EXPECT_EQ(transport->currentDevice(), gc1);
    EXPECT_EQ(gc1->speed, QStringLiteral("250k"));
    // Comparing the whole list also proves that the call was made exactly once.
    EXPECT_EQ(callsOf("OpenDevice"), std::vector<std::string>{"OpenDevice 4 0 0"});
    EXPECT_EQ(callsOf("InitCAN"), std::vector<std::string>{"InitCAN 4 0 0"});
    EXPECT_EQ(callsOf("StartCAN"), std::vector<std::string>{"StartCAN 4 0 0"});

    const Bytes body = exchange(0xA0);
    ASSERT_EQ(body.size(), 23u);
    EXPECT_EQ(Bytes(body.begin() + 3, body.end()), counting(20));
    EXPECT_EQ(exchange(0x10, counting(13)).size(), 16u);
    ASSERT_EQ(device().simulator().requests().size(), 2u);
    EXPECT_EQ(device().simulator().requests()[1].payload, counting(13));

    rec.clear();
    // Closing is not immediate: at least a second of clock time passes and the BMS gets one
    // disconnect notice, so a caller must await the task before treating the adapter as closed.
    const qint64 start = vc.clock.steadyMs();
    EXPECT_TRUE(run(transport->disconnect(*gc1)));
    EXPECT_GE(vc.clock.steadyMs() - start, 1000);
    EXPECT_EQ(rec.statesOf(kGc1), (States{S::disconnecting, S::disconnected}));
    EXPECT_EQ(device().bridge().disconnectNotices(), 1);
    EXPECT_FALSE(device().isOpen());
    EXPECT_EQ(callsOf("CloseDevice"), std::vector<std::string>{"CloseDevice 4 0"});
    EXPECT_EQ(transport->currentDevice(), nullptr);
    EXPECT_TRUE(run(transport->receiveData()).empty());
}

TEST_F(GcCanTest, SecondChannelAtOneMegabitUsesItsTimingPair)
{
    // The simulated BMS has to be on the same channel and at the same bit rate as the connect
    // below, otherwise the handshake inside it would go unanswered.
    device().setBmsChannel(1);
    device().bridge().setBitRate(1000000);
    run(transport->refreshDeviceList());
    ASSERT_TRUE(run(transport->connect(entry(kGc2, "1000k"))));
    EXPECT_EQ(transport->channel(), 1);
    EXPECT_EQ(callsOf("OpenDevice"), std::vector<std::string>{"OpenDevice 4 0 0"});
    // The last number follows the channel, here 1, while OpenDevice gets the same arguments for
    // both channels.
    EXPECT_EQ(callsOf("InitCAN"), std::vector<std::string>{"InitCAN 4 0 1"});
    EXPECT_EQ(callsOf("StartCAN"), std::vector<std::string>{"StartCAN 4 0 1"});
    const auto& config = device().lastInitConfig();
    // The whole 16-byte init structure is compared, so a change in any of its fields shows up
    // here, not just one in the timing.
    EXPECT_EQ(Bytes(config.begin(), config.end()), fromHex("00000000 FFFFFFFF 00000000 00 00 14 00"));
    EXPECT_EQ(exchange(0xA0).size(), 23u);

    // Every timing pair of the table reaches the BMS at its bit rate.
    const std::pair<const char*, int> speeds[] = {{"100k", 100000}, {"125k", 125000}, {"200k", 200000},
                                                  {"250k", 250000}, {"400k", 400000}, {"500k", 500000}};
    for (const auto& [speed, rate] : speeds) {
        // The first pass closes the 1000k connection from above, and each later pass closes the
        // one before it. The bridge changes its rate between the two connections.
        run(transport->disconnect(entry(kGc2)));
        device().bridge().setBitRate(rate);
        EXPECT_TRUE(run(transport->connect(entry(kGc2, speed)))) << speed;
        EXPECT_EQ(device().channelBitRate(1), rate) << speed;
    }
}

TEST(GcCan, AdapterRefusalsEndInConnectErrWithoutConnecting)
{
    struct Case {
        const char* name;
        // Kept as a function because it must run after the rig is built: the rig's constructor
        // resets the device.
        std::function<void()> arrange;
        DeviceInfo device;
        // Whether InitCAN is reached. A refused start comes after it, while a refused open or an
        // unknown speed stops before it.
        bool initTried;
    };
    const std::vector<Case> cases = {
        {"open refused", [] { VendorLibraryRig::device().switches().refuseOpen = true; }, VendorLibraryRig::entry(kGc1), false},
        {"init refused", [] { VendorLibraryRig::device().switches().refuseInit = true; }, VendorLibraryRig::entry(kGc1), true},
        {"start refused", [] { VendorLibraryRig::device().switches().refuseStart = true; }, VendorLibraryRig::entry(kGc1), true},
        {"speed not in the table", [] {}, VendorLibraryRig::entry(kGc1, "300k"), false},
    };
    for (const Case& c : cases) {
        VendorLibraryRig t;
        t.run(t.transport->refreshDeviceList());
        // Created after the refresh, so it holds only what connect publishes and the single
        // connectErr can be compared exactly.
        DeviceTableRecorder rec(*t.transport);
        c.arrange();
        EXPECT_FALSE(t.run(t.transport->connect(c.device))) << c.name;
        EXPECT_EQ(rec.statesOf(kGc1), States{S::connectErr}) << c.name << ": never connecting";
        EXPECT_FALSE(VendorLibraryRig::device().isOpen()) << c.name;
        EXPECT_EQ(callsOf("CloseDevice").size(), 1u) << c.name << ": closed also when opening failed";
        EXPECT_EQ(callsOf("InitCAN").size(), c.initTried ? 1u : 0u) << c.name;
        EXPECT_EQ(t.transport->currentDevice(), nullptr) << c.name;
    }

    // Another channel name on a table key.
    VendorLibraryRig t;
    t.run(t.transport->refreshDeviceList());
    // The id still leads to the GC_CAN1 entry, but the name matches no channel. The failure is
    // marked on that entry, and the library is not asked to open anything.
    DeviceInfo odd = VendorLibraryRig::entry(kGc1);
    odd.name = QStringLiteral("GC_CAN3");
    EXPECT_FALSE(t.run(t.transport->connect(odd)));
    EXPECT_EQ(t.transport->deviceTable().find(kGc1)->state, S::connectErr);
    EXPECT_TRUE(callsOf("OpenDevice").empty());
}

TEST_F(GcCanTest, SilentBmsClosesTheAdapterAfterOneSecond)
{
    run(transport->refreshDeviceList());
    DeviceTableRecorder rec(*transport);
    // Here the adapter opens and starts, so connecting is published, unlike in the refusals above.
    // The handshake then goes unanswered for its full second before connectErr follows.
    device().bridge().faults().ignoreHandshakes = 1000000;
    const qint64 start = vc.clock.steadyMs();
    EXPECT_FALSE(run(transport->connect(entry(kGc1))));
    EXPECT_GE(vc.clock.steadyMs() - start, 1000);
    EXPECT_EQ(rec.statesOf(kGc1), (States{S::connecting, S::connectErr}));
    EXPECT_FALSE(device().isOpen());
    EXPECT_EQ(transport->currentDevice(), nullptr);

    // The BMS wired to the other channel never hears the handshake either.
    device().bridge().faults().ignoreHandshakes = 0;
    device().setBmsChannel(1);
    EXPECT_FALSE(run(transport->connect(entry(kGc1))));
    device().setBmsChannel(0);
    // Two failed attempts leave nothing behind that blocks the next: with the BMS back on channel
    // 0, the same transport connects.
    EXPECT_TRUE(run(transport->connect(entry(kGc1))));
}

TEST_F(GcCanTest, RefusedConnectsChangeNothing)
{
    run(transport->refreshDeviceList());
    DeviceTableRecorder rec(*transport);
    // Without consent, connect returns before it touches the device table or the adapter. That
    // differs from an adapter refusal, which leaves connectErr on the entry.
    consent = false;
    EXPECT_FALSE(run(transport->connect(entry(kGc1))));
    consent = true;
    EXPECT_FALSE(run(transport->connect(entry(kGc1, ""))));
    EXPECT_TRUE(rec.tables.empty());
    EXPECT_TRUE(device().calls().empty());
}

TEST_F(GcCanTest, ReceiveSkipsStandardFramesAndFailedReads)
{
    run(transport->refreshDeviceList());
    ASSERT_TRUE(run(transport->connect(entry(kGc1))));
    // Three objects per read, one of them a standard frame: two frames each.
    device().switches().standardObjectsPerReceive = 1;
    // Small batches spread one reply over several reads: its four frames need at least two. The
    // standard frame in a batch must be dropped without ending the collection.
    device().switches().maxPerReceive = 2;
    const Bytes first = exchange(0xA0);
    EXPECT_EQ(first.size(), 23u);
    EXPECT_EQ(transport->rxFrames().size(), 4u);
    for (const auto& f : transport->rxFrames())
        EXPECT_NE(f.id, 0x123u);
    // The next requests reuse the frame objects of the last: each reply is whole and its own.
    const Bytes longer(40, 0x5A);
    // The 40-byte echo fills more frames than the 20-byte reply, so returning to 0xA0 afterwards
    // would expose data left over in reused frame objects.
    const Bytes echoed = exchange(0x10, longer);
    EXPECT_GT(echoed.size(), first.size());
    EXPECT_NE(std::search(echoed.begin(), echoed.end(), longer.begin(), longer.end()), echoed.end());
    EXPECT_EQ(exchange(0xA0), first) << "a shorter reply after a longer one keeps nothing of it";

    // Read as a count, this would mean over four billion frames. It has to be treated as a failed
    // read, so no frame is stored and the exchange ends empty.
    device().switches().receiveResult = 0xFFFFFFFF;
    EXPECT_TRUE(exchange(0xA0).empty());
    EXPECT_TRUE(transport->rxFrames().empty());
    device().switches().receiveResult.reset();

    // A transmit that the adapter refuses must show in the result of sendData, so the caller does
    // not wait for a reply to a request that was never sent.
    device().switches().refuseTransmit = true;
    EXPECT_FALSE(run(transport->sendData(ProtocolBase::buildRequestFrame(0xA0, {}))));
}

TEST_F(GcCanTest, RecoversTheLinkAfterABmsRestart)
{
    EXPECT_FALSE(run(transport->reconnectBms({}, Millis(3000)))) << "no library, no current device";
    run(transport->refreshDeviceList());
    EXPECT_FALSE(run(transport->reconnectBms({}, Millis(3000)))) << "no current device";
    ASSERT_TRUE(run(transport->connect(entry(kGc1))));
    // Two seconds of silence fit into the three allowed, so reconnecting must keep trying past the
    // silence instead of failing at the first unanswered request.
    device().simulator().goSilentFor(Millis(2000));
    EXPECT_TRUE(run(transport->reconnectBms({}, Millis(3000))));
    EXPECT_EQ(transport->deviceTable().find(kGc1)->state, S::connected);
    EXPECT_EQ(exchange(0xA0).size(), 23u);
}

// Neither channel can be opened without the library: every search fails with the reason of
// the one load attempt and lists none.
TEST(GcCan, MissingOrBrokenLibraryFailsEverySearchAndListsNoChannel)
{
    QTemporaryDir dir;
    const QString garbage = dir.filePath(QStringLiteral("libgarbage.so"));
    {
        // The inner block closes the file, so its content is written out before the loader tries
        // to open it.
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a shared object");
    }
    struct Case {
        const char* name;
        QString path;
        // Only a part of the message, searched for in what(), so the rest of the wording may
        // change.
        const char* reason;
        DiscoveryFailure failure;
    };
    const std::vector<Case> cases = {
        {"missing file", dir.filePath(QStringLiteral("libnothere.so")), "not found", DiscoveryFailure::vendorLibraryMissing},
        {"not a library", garbage, "cannot be loaded", DiscoveryFailure::vendorLibraryNotUsable},
        {"an entry point missing", builtLibrary("libfakecan_incomplete.so"), "entry point Receive",
         DiscoveryFailure::vendorLibraryNotUsable},
        {"relative path", QStringLiteral("bin/libfakecan.so"), "not absolute", DiscoveryFailure::vendorLibraryPathNotAbsolute},
        {"not configured: the application's folder has none", QString(), "not found",
         DiscoveryFailure::vendorLibraryMissing},
    };
    for (const Case& c : cases) {
        VendorLibraryRig t(c.path);
        DeviceTableRecorder rec(*t.transport);
        // The second search meets a load that has already been tried. It must fail for the same
        // reason again, not pass as a successful search that found no channels.
        for (int search = 1; search <= 2; ++search) {
            try {
                t.run(t.transport->refreshDeviceList());
                ADD_FAILURE() << c.name << ": search " << search << " succeeded";
            } catch (const DiscoveryError& e) {
                EXPECT_EQ(e.failure(), c.failure) << c.name;
                EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
                EXPECT_EQ(std::string(e.what()).find(dir.path().toStdString()), std::string::npos) << "no path in the text";
            }
            EXPECT_TRUE(t.transport->deviceTable().empty()) << c.name << ": search " << search;
        }
        EXPECT_TRUE(t.transport->libraryTried()) << c.name;
        EXPECT_FALSE(t.transport->libraryLoaded()) << c.name;
        EXPECT_TRUE(rec.tables.empty()) << c.name << ": nothing published";
        // Without the library, connect and sendData report false instead of throwing as the search
        // does, while disconnect returns true although nothing was open.
        EXPECT_FALSE(t.run(t.transport->connect(VendorLibraryRig::entry(kGc1)))) << c.name;
        EXPECT_TRUE(t.run(t.transport->disconnect(VendorLibraryRig::entry(kGc1)))) << c.name;
        EXPECT_FALSE(t.run(t.transport->sendData(ProtocolBase::buildRequestFrame(0xA0, {})))) << c.name;
    }
}
