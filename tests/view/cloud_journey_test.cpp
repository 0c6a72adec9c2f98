// The cloud configuration page on the real program: build/bin/monitor_session runs the
// application's own entry point under Xvfb with the simulated BMS behind the fake vendor
// CAN library, against a loopback account backend and a loopback cloud configuration
// service served from this test; its robot signs in through the user panel, reads the
// configuration, uploads it, finds it on the page opened from the configuration screen,
// changes a value, downloads the stored configuration from the page opened from the user
// panel, is refused another board's file and deletes the upload. Screenshots of the page in
// both themes stay in build/artifacts/cloud_journey/.
#include <gtest/gtest.h>

#include <QDir>

#include "core/json.h"
#include "support/loopback_backend_server.h"
#include "support/loopback_cloud_config_server.h"
#include "support/monitor_session_run.h"
#include "support/test_paths.h"

namespace {
const char* const kEmail = "admin@example.com";
const char* const kPassword = "journey-pass";
const char* const kOtherBoardRemark = "Configuration of another board";

class CloudJourneyTest : public ::testing::Test {
protected:
    CloudJourneyTest()
    {
        backend.addUser("admin", kEmail, kPassword, "Journey Admin");
        backend.putDocument("access_templates", "guest_default",
                            Json{{"allow_features", textList({})}, {"ble_prefixes", textList({"ZWB"})}});
        backend.putDocument("user_access", "admin",
                            Json{{"enabled", true},
                                 {"feature_additions",
                                  textList({"config.read", "config.write", "config.import", "config.export",
                                            "config.cloud.upload", "config.cloud.browse", "config.cloud.download",
                                            "config.cloud.delete", "access.manage"})}});
        cloud.setUserName("admin", "Journey Admin");
        // Listed for the simulated BMS's model and board, but written for board 4.
        cloud.putEntry(Json{{"id", "other-board"}, {"model", "ZW-BMS-16S"}, {"boardType", 3},
                            {"remark", kOtherBoardRemark}},
                       "<data><board><boardType>4</boardType></board><config><config_0><name>x</name>"
                       "<data>1</data></config_0></config></data>");
    }

    MonitorSessionRun play(const QString& artifacts)
    {
        const Json deployment = {{"backendEndpoint", backend.endpoint().toStdString()},
                                 {"backendProjectId", LoopbackBackendServer::kProject},
                                 {"backendDatabaseId", LoopbackBackendServer::kDatabase},
                                 {"cloudConfigUrl", cloud.baseUrl().toStdString()}};
        // Both consents answered before: the journey starts at the workspace.
        const auto consents = [](const QString& profile) { seedAnsweredConsents(profile); };
        return runMonitorSession(QStringLiteral("cloud"), artifacts, QStringLiteral("journey.json"), deployment, 240000,
                                 consents,
                                 {{QStringLiteral("QUORVANE_JOURNEY_EMAIL"), QString::fromLatin1(kEmail)},
                                  {QStringLiteral("QUORVANE_JOURNEY_PASSWORD"), QString::fromLatin1(kPassword)}});
    }

    LoopbackBackendServer backend;
    LoopbackCloudConfigServer cloud;
};
} // namespace

TEST_F(CloudJourneyTest, UploadListChangeDownloadRefuseAndDeleteOnTheRealProgram)
{
    if (!monitorSessionCanRun())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = freshArtifacts("cloud_journey");

    const MonitorSessionRun run = play(artifacts);
    const std::string log = run.log.toStdString();
    ASSERT_TRUE(playedThrough(run)) << log;

    const Json& steps = run.result["steps"];
    const std::vector<std::string> order = stepOrder(steps);
    ASSERT_EQ(order, (std::vector<std::string>{"signedIn", "read", "uploadDialog", "uploaded", "listed", "changed",
                                               "downloaded", "otherBoardRefused", "screenshots", "deleted"}))
        << log;
    auto step = [&](const char* name) -> const Json& { return stepNamed(steps, name); };
    EXPECT_EQ(str(step("signedIn"), "userId"), "admin");

    // The upload: the remark dialog enables its button only with a remark; the service got
    // the screen's values with the device's identity, from the signed-in account.
    EXPECT_TRUE(step("uploadDialog").value("uploadDisabledWhenEmpty", false));
    EXPECT_EQ(str(step("uploadDialog"), "counter"), "37/500");
    EXPECT_EQ(str(step("uploaded"), "snackBar"), "Operation successful");
    const auto posts = cloud.requestsTo("/v1/configs");
    bool posted = false;
    for (const RecordedRequest& r : posts)
        if (r.method == "POST") {
            posted = true;
            EXPECT_EQ(r.header("authorization"), "Bearer jwt-for-admin");
            EXPECT_EQ(r.json()["model"], "ZW-BMS-16S");
            EXPECT_EQ(r.json()["serialNumber"], "ZWB-1234");
            EXPECT_EQ(r.json()["boardType"], 3);
            EXPECT_EQ(r.json()["remark"], "Journey pack, 16 cells, balance tuned");
            EXPECT_NE(r.json()["xml"].get<std::string>().find("<boardType>3</boardType>"), std::string::npos);
        }
    EXPECT_TRUE(posted);

    // Listed on the page opened from the configuration screen, downloadable to this BMS.
    const Json& listed = step("listed");
    EXPECT_EQ(str(listed, "uploader"), "Journey Admin");
    EXPECT_EQ(str(listed, "model"), "ZW-BMS-16S");
    EXPECT_TRUE(listed.value("downloadEnabled", false));
    EXPECT_EQ(listed["remarks"].size(), 2u);

    // The value changed on the screen comes back with the download from the user panel's page.
    const std::string readValue = str(step("read"), "edited");
    EXPECT_FALSE(readValue.empty());
    EXPECT_NE(str(step("changed"), "edited"), readValue);
    const Json& downloaded = step("downloaded");
    EXPECT_EQ(str(downloaded, "snackBar"), "Operation successful");
    EXPECT_EQ(str(downloaded, "pageError"), "");
    EXPECT_EQ(str(downloaded, "edited"), readValue);
    EXPECT_EQ(str(downloaded, "crc"), str(step("read"), "crc"));

    // Another board's file is refused with its message; the screen keeps its values.
    const Json& refused = step("otherBoardRefused");
    EXPECT_EQ(str(refused, "snackBar"), "The configuration is incomplete or contains unsupported parameters");
    EXPECT_EQ(str(refused, "edited"), readValue);
    EXPECT_EQ(str(refused, "crc"), str(downloaded, "crc"));
    EXPECT_FALSE(refused.value("configLocked", true));

    // Deleted: marked at the service, gone from the list that was loaded again.
    const Json& deleted = step("deleted");
    EXPECT_EQ(deleted["remarks"], Json::array({kOtherBoardRemark}));
    bool markedDeleted = false;
    for (const Json& e : cloud.entries())
        if (e["remark"] == "Journey pack, 16 cells, balance tuned")
            markedDeleted = e.value("deleted", false) && e["deletedBy"]["name"] == "Journey Admin";
    EXPECT_TRUE(markedDeleted);

    for (const Json& shot : step("screenshots")["shots"]) {
        EXPECT_TRUE(shot.value("pageShown", false)) << shot.dump();
        EXPECT_EQ(str(shot, "pageError"), "") << shot.dump();
        EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(QString::fromStdString(str(shot, "file"))))) << shot.dump();
    }
}
