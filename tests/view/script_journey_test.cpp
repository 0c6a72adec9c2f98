// The Scripts page on the real program: build/bin/monitor_session runs the application's
// own entry point under Xvfb with the simulated BMS behind the fake vendor CAN library and
// a loopback account backend served from this test; its robot signs in with the "script"
// right, opens the Scripts tab, runs the example pack on the live BMS (a check while
// disconnected is refused and saves nothing; after the reconnect and after another serial
// was set the check's record and report name the live serial; the page tries to
// navigate away and stays; a run record with its report), saves the pack with a changed
// limit, opens the saved file again, changes the limit once more and answers the discard
// dialog both ways, opens a pack whose page it holds while it starts (the progress bar
// shows until the page is ready), then opens a pack that scans a serial label through
// host.scanCode: the camera is the still image camera filming QR pictures made here, the
// label first half in view, then whole; one scan is cancelled on the camera scan page, the
// next brings the label's text into the pack page; the engine starts with the first pack
// page there. A second run in Chinese, with the program's own setting (the Scripts page
// makes the engine ready as it first shows), saves the page only. Screenshots (both
// themes, both languages, empty, with the example running and while a page starts; the
// scan page and the scanned code in both themes; the frames the screen showed as the first
// pack page came, light in English and dark in Chinese, first-pack-page-arrival-*.png) stay
// in build/artifacts/script_journey/.
// A run without the web view library shows the engine missing
// (build/artifacts/script_journey_no_engine/). A run against a BMS that leaves the battery
// information unanswered gets the identity and a check (build/artifacts/script_journey_no_battery_info/).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QPainter>

#include "core/json.h"
#include "model/barcode_scan/windows_barcode_decoder.h"
#include "support/barcode_pictures.h"
#include "support/loopback_backend_server.h"
#include "support/monitor_session_run.h"
#include "support/test_paths.h"
#include "view/pages/script/pack_web_page.h"

namespace {
const char* const kScripterEmail = "scripter@example.com";
const char* const kScripterPassword = "journey-pass";
const char* const kSerialLabel = "QVB-SN-2026-004217";

// What the camera films, a second each in turn: the label entering the picture (only half of
// its code in view, which cannot be read), then the whole label. Files in the artifacts
// folder, as QUORVANE_CAMERA_IMAGES takes them.
QString cameraPictures(const QString& artifacts)
{
    const QImage code = barcodePicture(kSerialLabel, ZXing::BarcodeFormat::QRCode, 260);
    QStringList files;
    for (const bool whole : {false, true}) {
        QImage scene(640, 480, QImage::Format_RGB32);
        scene.fill(QColor(88, 92, 100));
        QPainter painter(&scene);
        const int left = whole ? (scene.width() - code.width()) / 2 : scene.width() - code.width() / 2;
        painter.drawImage(QPoint(left, (scene.height() - code.height()) / 2), code);
        painter.end();
        const std::optional<QString> read = WindowsBarcodeDecoder::readBarcode(CameraFrame::fromImage(scene));
        EXPECT_EQ(read.value_or(QString()), whole ? QString::fromLatin1(kSerialLabel) : QString()) << "whole " << whole;
        const QString file = QDir(artifacts).filePath(whole ? QStringLiteral("camera-label.png")
                                                            : QStringLiteral("camera-label-entering.png"));
        EXPECT_TRUE(scene.save(file)) << file.toStdString();
        files << file;
    }
    return files.join(QDir::listSeparator());
}

class ScriptJourneyTest : public ::testing::Test {
protected:
    ScriptJourneyTest()
    {
        backend.addUser("scripter", kScripterEmail, kScripterPassword, "Journey Scripter");
        backend.putDocument("access_templates", "guest_default",
                            Json{{"allow_features", textList({})}, {"ble_prefixes", textList({"ZWB"})}});
        backend.putDocument("user_access", "scripter",
                            Json{{"enabled", true}, {"feature_additions", textList({"script.read"})}});
    }

    MonitorSessionRun play(const QString& artifacts, const char* language, bool shotsOnly,
                           const std::map<QString, QString>& more = {})
    {
        const Json deployment = {{"backendEndpoint", backend.endpoint().toStdString()},
                                 {"backendProjectId", LoopbackBackendServer::kProject},
                                 {"backendDatabaseId", LoopbackBackendServer::kDatabase}};
        // Both consents answered before: the journey starts at the workspace.
        const auto consents = [](const QString& profile) { seedAnsweredConsents(profile); };
        std::map<QString, QString> environment{{QStringLiteral("QUORVANE_JOURNEY_EMAIL"), QString::fromLatin1(kScripterEmail)},
                                               {QStringLiteral("QUORVANE_JOURNEY_PASSWORD"), QString::fromLatin1(kScripterPassword)},
                                               {QStringLiteral("LANGUAGE"), QString::fromLatin1(language)}};
        if (shotsOnly)
            environment[QStringLiteral("QUORVANE_SCRIPT_JOURNEY_SHOTS")] = QStringLiteral("1");
        else
            environment[QStringLiteral("QUORVANE_CAMERA_IMAGES")] = cameraPictures(artifacts);
        environment.insert(more.begin(), more.end());
        const QString report = QStringLiteral("journey-%1.json").arg(QString::fromLatin1(language).left(2));
        return runMonitorSession(QStringLiteral("script"), artifacts, report, deployment, 1200000, consents, environment);
    }

    LoopbackBackendServer backend;
};

const Json& stepOf(const Json& steps, const char* name)
{
    for (const Json& s : steps)
        if (s.value("step", std::string()) == name)
            return s;
    throw std::runtime_error(std::string("no step ") + name);
}

// What Qt Quick says before it ends the program when a widget that wants OpenGL joins a
// window that cannot have it.
const char* const kNoRhi = "Failed to get a QRhi";

// The strip of the first pack page's arrival saw the screen itself, no frame of it black,
// the window's surface kept and still drawn as raster (the page composes in software, so
// the window never changes to OpenGL), and its frames around the arrival saved.
void expectNoBlackFrame(const Json& live, const char* language)
{
    EXPECT_GT(live.value("stripFrames", 0), 1) << live.dump();
    EXPECT_TRUE(live.value("stripSawTheScreen", false)) << live.dump();
    EXPECT_EQ(live.value("blackFrames", -1), 0) << language << " " << live.dump();
    EXPECT_FALSE(live.value("windowSurfaceRemade", true)) << language << " " << live.dump();
    EXPECT_EQ(live.value("windowSurface", std::string()), "raster") << language << " " << live.dump();
    EXPECT_GT(live.value("arrivalShots", Json::array()).size(), 1u) << live.dump();
}
} // namespace

TEST_F(ScriptJourneyTest, RunSaveReopenAndDiscardTheExampleThenScanALabelOnTheRealProgram)
{
    if (!monitorSessionCanRun())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = freshArtifacts("script_journey");

    // The engine starts with the first pack page here; the run in Chinese below has the
    // program's own setting, where the Scripts page makes it ready as it first shows.
    const MonitorSessionRun run = play(artifacts, "en", false, {{QStringLiteral("QUORVANE_PACK_PREWARM"), QStringLiteral("never")}});
    const std::string log = run.log.toStdString();
    ASSERT_TRUE(playedThrough(run)) << log;
    const Json& steps = run.result["steps"];
    ASSERT_EQ(stepOrder(steps),
              (std::vector<std::string>{"signedIn", "openedEmpty", "screenshots", "liveValues", "screenshots", "screenshots", "notLive", "pageSwitch", "navigatedAway", "checkRun",
                                        "serialChanged", "notLiveAfterCheck", "changed", "saved", "reopened", "changedAgain", "discard", "screenshots",
                                        "starting", "scanPackOpened", "scanCancelled", "scanned", "screenshots"}))
        << log;

    // The empty page: help text, no pack page and no web engine yet; Save waits for a pack.
    const Json& empty = stepOf(steps, "openedEmpty");
    EXPECT_TRUE(empty["help"].get<bool>());
    EXPECT_FALSE(empty["packPage"].get<bool>());
    EXPECT_FALSE(empty["engineLoaded"].get<bool>());
    EXPECT_FALSE(empty["preparedAhead"].get<bool>());
    EXPECT_FALSE(empty["prewarmFailed"].get<bool>());
    EXPECT_FALSE(empty["saveEnabled"].get<bool>());
    EXPECT_TRUE(empty["openEnabled"].get<bool>());
    EXPECT_TRUE(empty["recordsEnabled"].get<bool>());

    // The example shows the simulated BMS's values, read through the gate.
    const Json& live = stepOf(steps, "liveValues");
    EXPECT_EQ(live["shownVoltage"], live["expectedVoltage"]) << log;
    EXPECT_NE(live["identity"].get<std::string>().find("ZWB-1234"), std::string::npos) << live.dump();
    EXPECT_TRUE(live["engineLoaded"].get<bool>());
    EXPECT_EQ(live["status"], "example.bms-pack.js  |  Configuration loaded from file");
    EXPECT_TRUE(live["saveEnabled"].get<bool>());
    EXPECT_EQ(live["error"], "");
    // The first pack page comes without the window going black: the strip of what the
    // screen showed from the press on (a black frame is saved as
    // first-pack-page-black-frame-<language>.png) and the window kept its native surface.
    expectNoBlackFrame(live, "en");

    // Disconnected: the last values stay, dimmed, told as not live and from when, in the
    // pack's own words rather than the host's error code; live again once reconnected.
    const auto expectNotLive = [](const Json& notLive, const char* notConnected, const char* from) {
        const std::string line = notLive.value("line", std::string());
        EXPECT_EQ(line.rfind(notConnected, 0), 0u) << notLive.dump();
        EXPECT_NE(line.find(from), std::string::npos) << notLive.dump();
        EXPECT_EQ(line.find("NOT_CONNECTED"), std::string::npos) << notLive.dump();
        EXPECT_NE(notLive.value("voltage", std::string()), "--") << "the last values went";
        EXPECT_EQ(notLive["marked"], "stale") << notLive.dump();
        EXPECT_EQ(notLive["opacity"], "0.45") << notLive.dump();
        EXPECT_EQ(notLive["markedAgain"], "live") << notLive.dump();
        EXPECT_EQ(notLive["opacityAgain"], "1") << notLive.dump();
        // The identity shown was of those values: dimmed with them, read again after.
        EXPECT_EQ(notLive["identity"]["opacity"], "0.45") << notLive.dump();
        EXPECT_EQ(notLive["identityAgain"]["opacity"], "1") << notLive.dump();
        EXPECT_NE(notLive["identityAgain"]["text"].get<std::string>().find("ZWB-1234"), std::string::npos) << notLive.dump();
        // The refusal of a check while disconnected goes with the first live values.
        EXPECT_EQ(notLive["checkRefused"], notConnected) << notLive.dump();
        EXPECT_EQ(notLive["resultAgain"], "nothing") << notLive.dump();
    };
    expectNotLive(stepOf(steps, "notLive"), "Not connected", "The values shown are from ");
    // Run check on the values left from before the disconnect refuses in the pack's words and
    // saves nothing; reconnected, the connection card and the identity follow the BMS back.
    const Json& notLive = stepOf(steps, "notLive");
    EXPECT_EQ(notLive["recordsAfter"], notLive["recordsBefore"]) << notLive.dump();
    EXPECT_EQ(notLive["connectionAgain"].get<std::string>().rfind("Connected: ", 0), 0u) << notLive.dump();
    // While the first page starts (the engine's first start), the progress bar says so.
    EXPECT_GE(live["startingChanges"].get<int>(), 1) << live.dump();
    EXPECT_TRUE(live["progressWhileStarting"].get<bool>()) << live.dump();
    EXPECT_FALSE(live["progressAfterReady"].get<bool>()) << live.dump();
    EXPECT_TRUE(live["progressDrawnBeforeEngine"].get<bool>()) << live.dump();

    // Another page shown meanwhile: the same pack page and session, still running.
    const Json& pageSwitch = stepOf(steps, "pageSwitch");
    EXPECT_TRUE(pageSwitch["samePage"].get<bool>());
    EXPECT_TRUE(pageSwitch["sameSession"].get<bool>());
    EXPECT_TRUE(pageSwitch["activeMeanwhile"].get<bool>());
    EXPECT_TRUE(pageSwitch["ready"].get<bool>());

    // A page that tries to leave (about:blank, a reload) stays, and so does its session.
    const Json& away = stepOf(steps, "navigatedAway");
    EXPECT_EQ(away["tried"], "tried");
    EXPECT_EQ(away["mark"], "still here") << away.dump();
    EXPECT_TRUE(away["ready"].get<bool>());
    EXPECT_EQ(away["error"], "");

    // Each check's record and its report name the serial of the live values it checked: the
    // BMS's first serial after the reconnect, then the one Set Serial gave it. A run is no
    // change to the pack: nothing to save after it.
    const struct {
        const char* step;
        const char* serial;
        int records;
    } checks[] = {{"checkRun", "ZWB-1234", 1}, {"serialChanged", "ZWB-9999", 2}};
    for (const auto& c : checks) {
        SCOPED_TRACE(c.step);
        const Json& check = stepOf(steps, c.step);
        EXPECT_EQ(check["verdict"], "PASS");
        EXPECT_EQ(check["saved"].get<std::string>().rfind("Run record saved: ", 0), 0u) << check.dump();
        EXPECT_EQ(check["records"], c.records);
        EXPECT_EQ(check["liveSerial"], c.serial);
        const Json& record = check["record"];
        EXPECT_EQ(record["serial"], c.serial) << check.dump();
        EXPECT_EQ(record["snapshotSerial"], c.serial) << check.dump();
        EXPECT_EQ(record["identitySerial"], c.serial) << check.dump();
        EXPECT_NE(record["report"].get<std::string>().find(std::string("Serial: ") + c.serial + "\n"), std::string::npos)
            << check.dump();
        EXPECT_FALSE(check["dirty"].get<bool>()) << check.dump();
        EXPECT_EQ(check["status"], "example.bms-pack.js  |  Configuration loaded from file") << check.dump();
    }

    // Disconnected after the checks: the last verdict and the identity dim with the values
    // they were of, and are drawn as before once live values come again.
    const Json& afterCheck = stepOf(steps, "notLiveAfterCheck");
    for (const char* part : {"verdict", "identity"}) {
        EXPECT_EQ(afterCheck[part]["opacity"], "0.45") << part << " " << afterCheck.dump();
        EXPECT_EQ(afterCheck[std::string(part) + "Again"]["opacity"], "1") << part << " " << afterCheck.dump();
    }
    EXPECT_EQ(afterCheck["verdict"]["text"].get<std::string>().rfind("PASS", 0), 0u) << afterCheck.dump();
    EXPECT_EQ(afterCheck["verdictAgain"]["text"], afterCheck["verdict"]["text"]) << afterCheck.dump();
    EXPECT_NE(afterCheck["identityAgain"]["text"].get<std::string>().find("ZWB-1234"), std::string::npos) << afterCheck.dump();
    EXPECT_FALSE(afterCheck["dirty"].get<bool>()) << afterCheck.dump();

    const Json& changed = stepOf(steps, "changed");
    EXPECT_TRUE(changed["dirty"].get<bool>());
    EXPECT_EQ(changed["status"], "example.bms-pack.js  |  Unsaved changes");

    // Saved through the dialog, with the state the page held; the chosen name is taken over.
    const Json& saved = stepOf(steps, "saved");
    EXPECT_EQ(saved["suggested"], "example.bms-pack.js");
    EXPECT_EQ(saved["snackBar"], "Script pack saved with the current configuration");
    EXPECT_EQ(saved["savedState"]["limits"]["maxDeltaMv"], 55) << saved.dump();
    EXPECT_EQ(saved["savedState"].size(), 1u) << saved.dump(); // the limits only: runs are records
    EXPECT_FALSE(saved["dirty"].get<bool>());
    EXPECT_EQ(saved["status"], "saved.bms-pack.js  |  Configuration loaded from file");
    EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(QStringLiteral("saved.bms-pack.js"))));

    // Opened again: the page gets the saved limit.
    const Json& reopened = stepOf(steps, "reopened");
    EXPECT_FALSE(reopened["discardAsked"].get<bool>());
    EXPECT_EQ(reopened["shownLimit"], "55");
    EXPECT_NE(reopened["identity"].get<std::string>().find("ZWB-1234"), std::string::npos) << reopened.dump();
    EXPECT_EQ(reopened["loadedState"]["limits"]["maxDeltaMv"], 55);
    EXPECT_EQ(reopened["fileName"], "saved.bms-pack.js");
    EXPECT_FALSE(reopened["dirty"].get<bool>());

    const Json& discard = stepOf(steps, "discard");
    EXPECT_TRUE(discard["keptAfterCancel"].get<bool>());
    EXPECT_EQ(discard["fileName"], "example.bms-pack.js");
    EXPECT_FALSE(discard["dirty"].get<bool>());
    EXPECT_EQ(discard["pending"].get<int>() <= 1, true); // only the live poll may wait

    // A page held on its way shows the progress bar for as long as it starts, and no longer.
    const Json& starting = stepOf(steps, "starting");
    EXPECT_EQ(starting["held"], "function") << starting.dump();
    EXPECT_TRUE(starting["startingWhileHeld"].get<bool>()) << starting.dump();
    EXPECT_TRUE(starting["progressWhileHeld"].get<bool>()) << starting.dump();
    EXPECT_TRUE(starting["progressAfterShots"].get<bool>()) << starting.dump();
    EXPECT_FALSE(starting["progressAfterReady"].get<bool>()) << starting.dump();
    EXPECT_TRUE(starting["ready"].get<bool>()) << starting.dump();
    EXPECT_EQ(starting["status"], "held-start.bms-pack.js  |  Configuration loaded from file");

    const Json& scanPack = stepOf(steps, "scanPackOpened");
    EXPECT_EQ(scanPack["fileName"], "scan-label.bms-pack.js");
    EXPECT_EQ(scanPack["shown"], "Nothing scanned yet");
    EXPECT_EQ(scanPack["error"], "");

    // Each scan opens the camera scan page filming the still image camera; cancelled there,
    // the page gets null, read, it gets the label's text. The camera is free after either.
    const Json& cancelled = stepOf(steps, "scanCancelled");
    const Json& scanned = stepOf(steps, "scanned");
    for (const Json* scan : {&cancelled, &scanned}) {
        EXPECT_EQ((*scan)["pageState"], "scanning") << scan->dump();
        EXPECT_EQ((*scan)["camera"], "Still image camera") << scan->dump();
        EXPECT_TRUE((*scan)["scannerActive"].get<bool>()) << scan->dump();
        EXPECT_EQ((*scan)["state"], "done") << scan->dump();
        EXPECT_FALSE((*scan)["scannerActiveAfter"].get<bool>()) << scan->dump();
        EXPECT_EQ((*scan)["error"], "") << scan->dump();
        EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(QString::fromStdString((*scan)["screenshot"].get<std::string>()))));
    }
    EXPECT_EQ(cancelled["shown"], "No code scanned");
    EXPECT_EQ(scanned["shown"], kSerialLabel);
    for (const char* shot : {"camera-scan-light-en", "camera-scan-dark-en", "scripts-scanned-light-en", "scripts-scanned-dark-en"})
        EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(QLatin1String(shot) + QStringLiteral(".png")))) << shot;

    // The same page in Chinese, empty and with the example running. The empty page has made
    // the engine ready ahead, with no pack page, and the example runs on it.
    const MonitorSessionRun chinese = play(artifacts, "zh_CN", true);
    ASSERT_TRUE(playedThrough(chinese)) << chinese.log.toStdString();
    const Json& warmed = stepOf(chinese.result["steps"], "openedEmpty");
    EXPECT_TRUE(warmed["preparedAhead"].get<bool>()) << warmed.dump();
    EXPECT_TRUE(warmed["engineLoaded"].get<bool>());
    // The engine started without the GL driver (the window is raster drawn, the engine
    // composes in software), and the page came without it too; unless the run preloads it
    // (as the sanitizer job does).
    if (!qgetenv("LD_PRELOAD").contains("_dri.so")) {
        EXPECT_FALSE(warmed["glDriverLoaded"].get<bool>()) << warmed.dump();
        EXPECT_FALSE(stepOf(chinese.result["steps"], "liveValues")["glDriverLoaded"].get<bool>());
    }
    EXPECT_FALSE(warmed["packPage"].get<bool>());
    EXPECT_TRUE(stepOf(chinese.result["steps"], "liveValues")["ready"].get<bool>());
    // Likewise where the engine was made ready on the Scripts page, in the dark theme.
    expectNoBlackFrame(stepOf(chinese.result["steps"], "liveValues"), "zh");
    EXPECT_EQ(stepOf(chinese.result["steps"], "liveValues")["status"], "example.bms-pack.js  |  配置来自当前文件");
    EXPECT_TRUE(stepOf(chinese.result["steps"], "starting")["progressWhileHeld"].get<bool>());
    expectNotLive(stepOf(chinese.result["steps"], "notLive"), "未连接", "显示的是 ");
    for (const char* stem : {"scripts-empty", "scripts-example", "scripts-not-live", "scripts-starting"})
        for (const char* theme : {"light", "dark"})
            for (const char* language : {"en", "zh"})
                EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(
                    QStringLiteral("%1-%2-%3.png").arg(QLatin1String(stem), QLatin1String(theme), QLatin1String(language)))))
                    << stem << theme << language;
}

// A display without OpenGL (plain X forwarding, a VNC server without GLX): the example runs
// on the live BMS as anywhere else, without a black frame, and every page of the navigation
// shows after it; the program stays up to the end.
TEST_F(ScriptJourneyTest, WithoutOpenGLTheExampleRunsAndEveryPageShows)
{
    if (!monitorSessionCanRun())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = freshArtifacts("script_journey_no_opengl");
    const MonitorSessionRun run = play(artifacts, "en", false,
                                       {{QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none")},
                                        {QStringLiteral("QUORVANE_SCRIPT_JOURNEY_EVERY_PAGE"), QStringLiteral("1")}});
    const std::string log = run.log.toStdString();
    ASSERT_TRUE(playedThrough(run)) << log;
    const Json& steps = run.result["steps"];
    ASSERT_EQ(stepOrder(steps),
              (std::vector<std::string>{"signedIn", "openedEmpty", "screenshots", "liveValues", "screenshots", "everyPage"}))
        << log;
    EXPECT_FALSE(run.log.contains(QLatin1String(kNoRhi))) << log;
    const Json& live = stepOf(steps, "liveValues");
    EXPECT_EQ(live["shownVoltage"], live["expectedVoltage"]) << live.dump();
    EXPECT_EQ(live["error"], "") << live.dump();
    expectNoBlackFrame(live, "en");
    const Json& every = stepOf(steps, "everyPage");
    EXPECT_EQ(every["pages"], Json::array({"monitor", "batteryInfo", "script"})) << every.dump();
    EXPECT_EQ(every["voltage"], live["expectedVoltage"]) << every.dump();
    EXPECT_TRUE(every["ready"].get<bool>()) << every.dump();
    EXPECT_EQ(every["error"], "") << every.dump();
    EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(QString::fromStdString(every["screenshot"].get<std::string>()))));
}

// A BMS that leaves the battery-information read unanswered: the example still gets its
// identity, tells the failed read on its own line in the user's language (the host's code
// and English message stay out of it), and the check runs and is saved under the live
// serial. In both languages.
TEST_F(ScriptJourneyTest, WithoutBatteryInformationTheExampleGetsTheIdentityAndRunsTheCheck)
{
    if (!monitorSessionCanRun())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = freshArtifacts("script_journey_no_battery_info");
    const struct {
        const char* language;
        const char* identity;
        const char* battery;
        const char* verdict;
    } runs[] = {{"en", "Serial: ZWB-1234", "Battery information: ", "PASS"},
                {"zh_CN", "序列号：ZWB-1234", "电池信息：", "合格"}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.language);
        const MonitorSessionRun run =
            play(artifacts, r.language, true, {{QStringLiteral("QUORVANE_SCRIPT_JOURNEY_NO_BATTERY_INFO"), QStringLiteral("1")}});
        const std::string log = run.log.toStdString();
        ASSERT_TRUE(playedThrough(run)) << log;
        const Json& steps = run.result["steps"];
        ASSERT_EQ(stepOrder(steps), (std::vector<std::string>{"signedIn", "openedEmpty", "screenshots", "liveValues",
                                                              "screenshots", "noBatteryInfo", "checkRun", "screenshots"}))
            << log;
        const Json& missing = stepOf(steps, "noBatteryInfo");
        EXPECT_EQ(missing["identity"], r.identity) << missing.dump();
        const std::string battery = missing["battery"].get<std::string>();
        EXPECT_EQ(battery.rfind(r.battery, 0), 0u) << missing.dump();
        EXPECT_GT(battery.size(), std::strlen(r.battery)) << missing.dump();
        for (const char* host : {"batteryInfo.", "Failed to read", "TIMEOUT"})
            EXPECT_EQ(battery.find(host), std::string::npos) << host << " " << missing.dump();
        // In Chinese no Latin letter but those of "BMS".
        if (std::string(r.language) != "en") {
            const QString letters = QString::fromStdString(battery).remove(QStringLiteral("BMS"));
            EXPECT_TRUE(std::none_of(letters.begin(), letters.end(), [](QChar c) { return c.isLetter() && c.unicode() < 0x80; }))
                << missing.dump();
        }
        const Json& check = stepOf(steps, "checkRun");
        EXPECT_EQ(check["verdict"], r.verdict) << check.dump();
        EXPECT_EQ(check["records"], 1);
        EXPECT_EQ(check["record"]["serial"], "ZWB-1234") << check.dump();
        EXPECT_EQ(check["record"]["identitySerial"], "ZWB-1234") << check.dump();
        EXPECT_FALSE(check["dirty"].get<bool>()) << check.dump();
        const std::string language = QString::fromLatin1(r.language).left(2).toStdString();
        for (const char* theme : {"light", "dark"})
            EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(
                QStringLiteral("scripts-no-battery-info-%1-%2.png").arg(QLatin1String(theme), QString::fromStdString(language)))))
                << theme;
    }
}

TEST_F(ScriptJourneyTest, WithoutItsWebViewLibraryTheScriptsPageSaysTheEngineIsMissing)
{
    if (!monitorSessionCanRun())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = freshArtifacts("script_journey_no_engine");
    // The program's libraries, found first, all but the web view's.
    const QDir data(TestPaths::build("/bin/data"));
    const QDir libraries(QDir(artifacts).filePath(QStringLiteral("libraries")));
    ASSERT_TRUE(QDir().mkpath(libraries.path()));
    for (const QString& name : data.entryList({QStringLiteral("*.so")}, QDir::Files))
        if (name != QLatin1String(PackWebPage::kLibraryFile))
            ASSERT_TRUE(QFile::link(data.filePath(name), libraries.filePath(name))) << name.toStdString();
    ASSERT_TRUE(libraries.exists(QStringLiteral("app.so")));

    const MonitorSessionRun run = play(artifacts, "en", false,
                                       {{QStringLiteral("LD_LIBRARY_PATH"), libraries.path()},
                                        {QStringLiteral("QUORVANE_SCRIPT_JOURNEY_NO_ENGINE"), QStringLiteral("1")}});
    const std::string log = run.log.toStdString();
    ASSERT_TRUE(playedThrough(run)) << log;
    const Json& steps = run.result["steps"];
    ASSERT_EQ(stepOrder(steps), (std::vector<std::string>{"signedIn", "openedEmpty", "screenshots", "noEngine", "screenshots"}))
        << log;
    // The empty page's attempt to make the engine ready ahead gave up, and said nothing.
    const Json& empty = stepOf(steps, "openedEmpty");
    EXPECT_TRUE(empty["prewarmFailed"].get<bool>()) << empty.dump();
    EXPECT_FALSE(empty["engineLoaded"].get<bool>());
    const Json& missing = stepOf(steps, "noEngine");
    EXPECT_FALSE(missing["engineLoaded"].get<bool>());
    EXPECT_EQ(missing["error"], "WEBVIEW2_MISSING") << missing.dump();
    EXPECT_EQ(missing["errorMessage"], "WEBVIEW2_MISSING");
    const std::string required = "Microsoft Edge WebView2 Runtime is required. Install it, then reopen this page.";
    EXPECT_EQ(missing["pageText"], required);
    EXPECT_EQ(missing["errorBox"], required + "\nWEBVIEW2_MISSING: WEBVIEW2_MISSING");
    EXPECT_FALSE(missing["saveEnabled"].get<bool>());
    for (const char* theme : {"light", "dark"})
        EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath(QStringLiteral("scripts-no-engine-%1-en.png").arg(QLatin1String(theme)))))
            << theme;
}
