#include <gtest/gtest.h>

#include "fakes/scripted_pack_file_dialog.h"
#include "model/bms_model/config_limit_file_model.h"
#include "model/bms_script/pack_asset_bundle.h"
#include "model/bms_script/pack_native_host.h"
#include "model/bms_script/pack_read_files.h"
#include "pack_device_fixture.h"

namespace {

// The host hands each method on to the part that answers it, behind its own gates, with
// the request's identity check: a simulated BMS on COM answers through the whole road.
class PackNativeHostRoutingTest : public PackDeviceFixture {
protected:
    Json ask(const char* method, Json params = Json::object())
    {
        return run(host.request(QString::fromLatin1(method), std::move(params), session));
    }

    ScriptedPackFileDialog dialog;
    PackReadFiles files{dialog, std::make_shared<PackAssetBundle>()};
    PackNativeHost host{{.deviceLink = &menu, .bmsModel = &bms, .preferences = &prefs, .permissions = &permissions,
                         .bluetooth = &bluetooth, .maps = &ConfigLimitFileModel::instance(), .files = &files}};
};

} // namespace

TEST_F(PackNativeHostRoutingTest, DeviceReadsSnapshotsProductionAndFilesAnswerThroughTheHost)
{
    const Json identity = ask("bms.readIdentity", {{"expectedDeviceId", "ttyUSB0"}});
    EXPECT_EQ(identity["serial"], "ZWB-1234");
    EXPECT_EQ(identity["deviceId"], "ttyUSB0");

    const Json snapshot = ask("bms.readSnapshot");
    EXPECT_EQ(snapshot["deviceId"], "ttyUSB0");
    EXPECT_EQ(snapshot["interface"], "COM");
    EXPECT_GT(snapshot["receivedFrameCount"].get<qint64>(), 0);

    const Json configuration = ask("bms.readConfiguration");
    EXPECT_TRUE(configuration.is_object()) << configuration.dump();

    EXPECT_EQ(ask("bms.cancelOperations"), Json({{"cancelled", 0}}));

    const Json asset = ask("files.readAsset", {{"path", "assets/config_limit/config_limit_3.xml"}});
    EXPECT_EQ(asset["path"], "assets/config_limit/config_limit_3.xml");
    EXPECT_NE(asset["content"].get<std::string>().find("<"), std::string::npos);

    // The request's identity check still guards the routed reads.
    try {
        ask("bms.readBatteryInfo", {{"expectedDeviceId", "ttyUSB1"}});
        ADD_FAILURE() << "another device was read";
    } catch (const PackHostException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("CONNECTION_CHANGED"));
    }
}
