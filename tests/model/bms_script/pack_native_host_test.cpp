#include <QDeadlineTimer>

#include "fakes/scripted_pack_file_dialog.h"
#include "model/bms_model/config_limit_file_model.h"
#include "model/bms_script/pack_asset_bundle.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_method_capabilities.h"
#include "model/bms_script/pack_native_host.h"
#include "model/bms_script/pack_read_files.h"
#include "model/bms_script/pack_request_context.h"
#include "support/loopback_http_server.h"
#include "support/pack_host_failure.h"
#include "support/sync_await.h"
#include "view_model/menu_fixture.h"

namespace {
const QString kUsb0 = QStringLiteral("ttyUSB0");

class PackNativeHostTest : public MenuFixture {
protected:
    explicit PackNativeHostTest(bool consent = true) : MenuFixture(consent) {}

    Json ask(const char* method, Json params = Json::object())
    {
        return run(host.request(QString::fromLatin1(method), std::move(params), session));
    }
    PackHostException refusal(const char* method, Json params = Json::object())
    {
        try {
            ask(method, std::move(params));
        } catch (const PackHostException& e) {
            return e;
        }
        ADD_FAILURE() << method << " was not refused";
        return PackHostException(QString(), QString());
    }

    ScriptedPackFileDialog dialog;
    PackReadFiles files{dialog, std::make_shared<PackAssetBundle>()};
    PackNativeHost host{{.deviceLink = &menu, .bmsModel = &bms, .preferences = &prefs, .permissions = &permissions,
                         .bluetooth = &bluetooth, .maps = &ConfigLimitFileModel::instance(), .files = &files}};
    PackRequestContext session{QStringLiteral("session-1")};
};

class PackNativeHostWithoutConsentTest : public PackNativeHostTest {
protected:
    PackNativeHostWithoutConsentTest() : PackNativeHostTest(false) {}
};

// Network requests run in real time against the loopback server.
class PackNetworkRequestTest : public PackNativeHostWithoutConsentTest {
protected:
    Json networkParams() const { return Json{{"url", server.baseUrl().toStdString() + "/data"}}; }
    static void waitUntil(const std::function<bool()>& done) { processEventsUntil(done, QDeadlineTimer(10000)); }
    // Starts a request that the server holds, and waits until the server has it.
    void startHeldRequest()
    {
        server.enqueue(ScriptedAnswer::never());
        running.emplace(test_detail::capture(
            host.request(QStringLiteral("network.request"), networkParams(), session), &outcome));
        waitUntil([this] { return !server.requests().empty(); });
        ASSERT_EQ(server.requests().size(), 1u);
    }
    PackHostException heldRequestFailure()
    {
        waitUntil([this] { return outcome.done; });
        waitUntil([this] { return server.openConnections() == 0; });
        EXPECT_EQ(server.openConnections(), 0) << "the exchange was not aborted";
        return packHostFailureOf(outcome);
    }

    LoopbackHttpServer server;
    test_detail::Outcome<Json> outcome;
    std::optional<QCoro::Task<void>> running;
};
} // namespace

// Every method the gate admits reaches a handler: the record methods are the record API's,
// all others the host's, and the host answers nothing the gate does not admit.
TEST(PackNativeHostRoutes, CoverTheGatesMethodsOutsideTheRecords)
{
    QStringList admitted;
    for (const auto& [method, capability] : packMethodCapabilities())
        if (!method.startsWith(QLatin1String("records.")))
            admitted.append(method);
    QStringList routed = PackNativeHost::methods();
    admitted.sort();
    routed.sort();
    EXPECT_EQ(routed, admitted);
}

TEST_F(PackNativeHostTest, DescribesTheInterfacesAndTheConnection)
{
    EXPECT_EQ(ask("communication.listInterfaces"), Json::parse(R"([
        {"id": "BLE", "speeds": []},
        {"id": "COM", "speeds": ["9600", "19200", "38400", "57600", "115200"]},
        {"id": "ZW_CAN", "speeds": ["100k", "125k", "200k", "250k", "400k", "500k", "1000k"]},
        {"id": "GC_CAN", "speeds": ["100k", "125k", "200k", "250k", "400k", "500k", "1000k"]}])"));

    const Json fresh = ask("bms.getConnection");
    EXPECT_EQ(fresh.dump(), R"({"connected":false,"connecting":false,"changing":false,"discovering":false,)"
                            R"("receivedFrameCount":0,"interface":null,"speed":null,"device":null,"devices":[]})");

    selectAndConnect(MenuViewModel::kCom, kUsb0);
    const Json connected = ask("communication.getInfo");
    EXPECT_EQ(connected["connected"], true);
    EXPECT_EQ(connected["interface"], "COM");
    EXPECT_EQ(connected["speed"], "9600");
    EXPECT_EQ(connected["device"].dump(), R"({"deviceId":"ttyUSB0","name":"ttyUSB0","id":"ttyUSB0",)"
                                          R"("speed":"9600","rssi":null,"rssiTimestamp":null,"state":"connected"})");
    ASSERT_EQ(connected["devices"].size(), 2u);
    EXPECT_EQ(connected["devices"][1]["state"], "disconnected");
}

TEST_F(PackNativeHostTest, GatesComeInOrderBeforeAnyDeviceWork)
{
    const PackHostException badTimeOut = refusal("bms.readRam", Json{{"timeoutMs", 0}});
    EXPECT_EQ(badTimeOut.code(), QStringLiteral("INVALID_ARGUMENT")) << "the time-out is read first";
    EXPECT_EQ(refusal("bms.readIdentity").code(), QStringLiteral("NOT_CONNECTED"));

    selectAndConnect(MenuViewModel::kCom, kUsb0);
    const PackHostException other = refusal("bms.readIdentity", Json{{"expectedDeviceId", "ttyUSB1"}});
    EXPECT_EQ(other.code(), QStringLiteral("CONNECTION_CHANGED"));
    EXPECT_EQ(refusal("bms.readIdentity", Json{{"expectedDeviceId", ""}}).code(), QStringLiteral("INVALID_ARGUMENT"));
    EXPECT_EQ(refusal("bms.readRssi", Json{{"expectedDeviceId", "ttyUSB0"}}).message(),
              QStringLiteral("RSSI requires a BLE connection."));
    EXPECT_EQ(refusal("no.such.method").code(), QStringLiteral("METHOD_NOT_FOUND"));

    session.cancel();
    EXPECT_EQ(refusal("bms.getConnection").code(), QStringLiteral("SESSION_EXPIRED"));
}

TEST_F(PackNativeHostWithoutConsentTest, ConsentGatesTheDeviceMethodsOnly)
{
    const PackHostException e = refusal("bms.readIdentity");
    EXPECT_EQ(e.code(), QStringLiteral("CONSENT_REQUIRED"));
    EXPECT_EQ(e.message(), QStringLiteral("Enable the application connection consent before using BMS interfaces."));
    EXPECT_EQ(refusal("bms.setAutomaticTesting", Json{{"enabled", true}}).code(), QStringLiteral("CONSENT_REQUIRED"));
    EXPECT_EQ(ask("bms.setAutomaticTesting", Json{{"enabled", false}}), Json({{"enabled", false}}));
    EXPECT_EQ(ask("bms.disconnect")["connected"], false) << "a disconnect needs no consent";
    EXPECT_EQ(ask("bms.getConnection")["interface"], nullptr);
}

TEST_F(PackNativeHostTest, AutomaticTestingLastsUntilTheSessionEnds)
{
    EXPECT_EQ(refusal("bms.setAutomaticTesting").message(), QStringLiteral("enabled must be a boolean."));
    EXPECT_EQ(refusal("bms.setAutomaticTesting", Json{{"enabled", 1}}).code(), QStringLiteral("INVALID_ARGUMENT"));

    EXPECT_EQ(ask("bms.setAutomaticTesting", Json{{"enabled", true}}), Json({{"enabled", true}}));
    EXPECT_TRUE(menu.automaticTesting());
    session.cancel();
    EXPECT_FALSE(menu.automaticTesting());

    PackRequestContext next(QStringLiteral("session-2"));
    run(host.request(QStringLiteral("bms.setAutomaticTesting"), Json{{"enabled", true}}, next));
    host.dispose();
    EXPECT_FALSE(menu.automaticTesting());
    next.cancel();
}

TEST_F(PackNativeHostTest, DisconnectClaimsTheConnectionForTheSessionUntilItEnds)
{
    selectAndConnect(MenuViewModel::kCom, kUsb0);
    const Json after = ask("bms.disconnect");
    EXPECT_EQ(after["connected"], false);
    EXPECT_EQ(after["device"], nullptr);
    EXPECT_FALSE(menu.activeDevice());
    EXPECT_EQ(menu.packConnectionOwner().packSessionId(), QStringLiteral("session-1"));
    EXPECT_EQ(ask("bms.disconnect")["connected"], false) << "nothing connected";

    session.cancel();
    EXPECT_FALSE(menu.packConnectionOwner().packSessionId()) << "the session's claim ends with it";

    PackRequestContext next(QStringLiteral("session-2"));
    run(host.request(QStringLiteral("bms.disconnect"), Json::object(), next));
    EXPECT_EQ(menu.packConnectionOwner().packSessionId(), QStringLiteral("session-2"));
    host.dispose();
    EXPECT_FALSE(menu.packConnectionOwner().packSessionId());
}

TEST_F(PackNativeHostTest, ScanSwitchesTheTransportForTheSession)
{
    const struct {
        Json params;
        const char* message;
    } refused[] = {
        {Json{{"interface", "USB"}}, "Interface is not available on this platform."},
        {Json{{"interface", 3}}, "Interface is not available on this platform."},
        {Json{{"interface", "BLE"}, {"speed", "9600"}}, "Unsupported interface speed."},
        {Json{{"interface", "COM"}, {"speed", "250k"}}, "Unsupported interface speed."},
        {Json{{"interface", "COM"}, {"timeoutMs", 0}}, "timeoutMs must be an integer from 1 to 30000."},
    };
    for (const auto& r : refused) {
        const PackHostException e = refusal("bms.scan", r.params);
        EXPECT_EQ(e.code(), QStringLiteral("INVALID_ARGUMENT")) << r.params.dump();
        EXPECT_EQ(e.message(), QString::fromLatin1(r.message)) << r.params.dump();
    }
    EXPECT_FALSE(menu.communicationType());

    const Json found = ask("bms.scan", Json{{"interface", "COM"}, {"speed", "19200"}});
    EXPECT_EQ(found["interface"], "COM");
    EXPECT_EQ(found["speed"], "19200");
    EXPECT_EQ(found["devices"].size(), 2u);
    EXPECT_EQ(menu.packConnectionOwner().packSessionId(), QStringLiteral("session-1"));

    run(menu.connectDeviceClicked(kUsb0));
    const PackHostException busy = refusal("bms.scan", Json{{"speed", "9600"}});
    EXPECT_EQ(busy.code(), QStringLiteral("BUSY"));
    EXPECT_EQ(busy.message(), QStringLiteral("Disconnect before changing communication speed."));
    EXPECT_EQ(ask("bms.scan")["connected"], true) << "the same transport and speed change nothing";

    session.cancel();
    EXPECT_FALSE(menu.discovering());
    EXPECT_FALSE(menu.packConnectionOwner().packSessionId());
}

TEST_F(PackNativeHostTest, ConnectTapsTheDeviceForTheSession)
{
    EXPECT_EQ(refusal("bms.connect").message(), QStringLiteral("deviceId is required."));
    EXPECT_EQ(refusal("bms.connect", Json{{"deviceId", std::string(1025, 'd')}}).message(),
              QStringLiteral("deviceId is required."));
    EXPECT_EQ(refusal("bms.connect", Json{{"deviceId", "ttyUSB9"}, {"interface", "COM"}}).code(),
              QStringLiteral("DEVICE_NOT_FOUND"));

    const Json connected = ask("bms.connect", Json{{"deviceId", "ttyUSB0"}, {"speed", "38400"}});
    EXPECT_EQ(connected["connected"], true);
    EXPECT_EQ(connected["device"]["deviceId"], "ttyUSB0");
    EXPECT_EQ(com.calls.back(), "connect ttyUSB0 @38400");
    EXPECT_EQ(menu.packConnectionOwner().packSessionId(), QStringLiteral("session-1"));

    const auto calls = com.calls.size();
    EXPECT_EQ(ask("bms.connect", Json{{"deviceId", "ttyUSB0"}})["connected"], true);
    EXPECT_EQ(com.calls.size(), calls) << "a connected device is left as it is";
}

TEST_F(PackNativeHostTest, FailedAndLateConnectsLeaveTheDeviceDisconnected)
{
    run(menu.selectCommunicationType(MenuViewModel::kCom));
    com.refuseConnect = true;
    const PackHostException refused = refusal("bms.connect", Json{{"deviceId", "ttyUSB0"}});
    EXPECT_EQ(refused.code(), QStringLiteral("CONNECT_FAILED"));
    EXPECT_EQ(refused.message(), QStringLiteral("BMS connection failed."));

    com.refuseConnect = false;
    com.connectDelay = Millis(5000);
    const PackHostException late = refusal("bms.connect", Json{{"deviceId", "ttyUSB0"}, {"timeoutMs", 1000}});
    EXPECT_EQ(late.code(), QStringLiteral("TIMEOUT"));
    EXPECT_EQ(late.message(), QStringLiteral("BMS connection timed out."));
    settle(Millis(6000));
    EXPECT_EQ(stateOf(kUsb0), CommunicationState::disconnected) << "the late connect was taken down";
    EXPECT_EQ(com.calls.back(), "disconnect ttyUSB0");
    EXPECT_TRUE(ask("bms.getConnection")["device"].is_null());
}

TEST_F(PackNativeHostWithoutConsentTest, ScanNeedsTheConsent)
{
    EXPECT_EQ(refusal("bms.scan", Json{{"interface", "COM"}}).code(), QStringLiteral("CONSENT_REQUIRED"));
    EXPECT_FALSE(menu.communicationType());
    EXPECT_EQ(ask("bms.stopScan")["discovering"], false);
}

TEST_F(PackNetworkRequestTest, NetworkRequestsNeedTheConnectionConsent)
{
    const PackHostException e = [this] {
        try {
            syncAwait(host.request(QStringLiteral("network.request"), networkParams(), session));
        } catch (const PackHostException& refused) {
            return refused;
        }
        return PackHostException(QString(), QString());
    }();
    EXPECT_EQ(e.code(), QStringLiteral("CONSENT_REQUIRED"));
    EXPECT_EQ(e.message(), QStringLiteral("Enable the application connection consent before using BMS interfaces."));
    EXPECT_TRUE(server.requests().empty());

    run(prefs.setCloudUploadEnabled(true));
    const Json reply = syncAwait(host.request(QStringLiteral("network.request"), networkParams(), session));
    EXPECT_EQ(reply["status"], 200);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(PackNetworkRequestTest, WithdrawingTheConsentEndsARunningRequest)
{
    run(prefs.setCloudUploadEnabled(true));
    startHeldRequest();
    test_detail::Outcome<void> withdrawn;
    auto withdrawal = test_detail::capture(prefs.setCloudUploadEnabled(false), &withdrawn);
    const PackHostException e = heldRequestFailure();
    EXPECT_EQ(e.code(), QStringLiteral("CONSENT_REQUIRED"));
    EXPECT_EQ(e.message(), QStringLiteral("Connection consent was withdrawn."));
    EXPECT_TRUE(session.active()) << "only the request ends, not the session";
    vc.clock.advanceUntil([&] { return withdrawn.done; });
}

TEST_F(PackNetworkRequestTest, EndingTheSessionEndsItsNetworkRequests)
{
    run(prefs.setCloudUploadEnabled(true));
    startHeldRequest();
    session.cancel();
    EXPECT_EQ(heldRequestFailure().code(), QStringLiteral("SESSION_EXPIRED"));
}
