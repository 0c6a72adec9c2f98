// Keyboard use and narrow windows on the real program: build/bin/monitor_session runs the
// application's own entry point under Xvfb from a clean profile and plays the keyboard
// journey (see benchmarks/monitor_session/keyboard_journey.h): the consent dialogs
// answered from the keyboard, the header walked with Tab, a live theme change, and the
// device panel at 400, 900 and 1600 px, resized while open and reopened, Tab through the
// device pages in reading order and Return on a focused Confirm. Screenshots of
// every step in both themes stay in build/artifacts/keyboard/.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>

#include "support/monitor_session_run.h"
#include "support/test_paths.h"

namespace {
// Every control the focus reached was outlined by the ring; the names it reached.
std::set<std::string> ringedFocus(const Json& tabs, const std::string& where)
{
    std::set<std::string> reached;
    for (const Json& t : tabs) {
        const std::string focus = str(t, "focus");
        if (focus == "<none>")
            continue;
        EXPECT_EQ(focus.find("Layer"), std::string::npos) << where << ": Tab stopped on the modal layer itself";
        EXPECT_TRUE(t.value("ring", false)) << where << ": no ring on " << focus;
        EXPECT_TRUE(t.value("ringEncloses", false)) << where << ": the ring does not surround " << focus;
        reached.insert(focus);
    }
    return reached;
}

bool anyStartsWith(const std::set<std::string>& names, const std::string& prefix)
{
    for (const std::string& n : names)
        if (n.rfind(prefix, 0) == 0)
            return true;
    return false;
}
} // namespace

TEST(KeyboardJourney, FocusRingEnterThemeTintsAndThePanelAtEveryWidthOnTheRealProgram)
{
    if (!monitorSessionCanRun())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = TestPaths::build("/artifacts/keyboard");
    QDir(artifacts).removeRecursively();
    QDir().mkpath(artifacts);
    // An address that is not https: the policy cannot be opened and says so.
    const MonitorSessionRun run = runMonitorSession(QStringLiteral("keyboard"), artifacts, QStringLiteral("keyboard.json"),
                                                    {{"privacyPolicyUrl", "http://127.0.0.1:9/policy"}});
    const std::string log = run.log.toStdString();
    ASSERT_TRUE(playedThrough(run)) << log;
    const Json& steps = run.result["steps"];

    // Upload consent: the theme's button styles, the policy notice above the scrim, a ring
    // on every control Tab reaches, and Enter on the text presses the default: agree.
    const Json& cloud = stepNamed(steps, "cloudConsent");
    EXPECT_EQ(cloud["buttons"], Json({{"cloudConsentDisagree", "text"}, {"cloudConsentAgree", "filled"}}));
    EXPECT_EQ(str(cloud, "policyNotice").rfind("Unable to open the Privacy Policy", 0), 0u) << str(cloud, "policyNotice");
    EXPECT_TRUE(cloud.value("policyNoticeOnTop", false)) << "the notice lies under the dialog's scrim";
    const auto cloudReached = ringedFocus(cloud["tabs"], "upload consent");
    EXPECT_TRUE(cloudReached.count("cloudConsentDisagree") && cloudReached.count("cloudConsentAgree"));
    EXPECT_EQ(str(cloud["onDisagree"], "focus"), "cloudConsentDisagree");
    EXPECT_TRUE(cloud["onDisagree"].value("ring", false)) << "no cue which button has the focus";
    EXPECT_TRUE(cloud.value("cloudUpload", false)) << "Enter did not press the default action";

    // Diagnostics consent: Tab to "Disagree", Enter presses the focused action.
    const Json& diagnostics = stepNamed(steps, "diagnosticsConsent");
    EXPECT_EQ(diagnostics["buttons"], Json({{"diagnosticsConsentDisagree", "text"}, {"diagnosticsConsentAgree", "filled"}}));
    ringedFocus(diagnostics["tabs"], "diagnostics consent");
    ASSERT_FALSE(diagnostics["tabs"].empty());
    EXPECT_EQ(str(diagnostics["tabs"].back(), "focus"), "diagnosticsConsentDisagree");
    EXPECT_TRUE(diagnostics.contains("diagnostics") && !diagnostics.value("diagnostics", true));

    // Header and navigation.
    const auto headerReached = ringedFocus(stepNamed(steps, "header")["tabs"], "header");
    EXPECT_TRUE(headerReached.count("headerConnectionButton"));
    EXPECT_TRUE(headerReached.count("headerUserButton"));
    EXPECT_TRUE(anyStartsWith(headerReached, "navItem_"));

    // After each live theme change the icons carry the new theme's ink.
    for (int i = 0; i < 2; ++i) {
        const Json& theme = stepNamed(steps, "theme", i);
        ASSERT_TRUE(theme.contains("navigation")) << "theme step " << i;
        for (const Json& item : theme["navigation"])
            EXPECT_EQ(str(item, "ink"), item.value("selected", false) ? str(theme, "accent") : str(theme, "text"))
                << str(item, "item") << (theme.value("dark", false) ? " in the dark theme" : " in the light theme");
        EXPECT_EQ(str(theme, "userInk"), str(theme, "windowText"));
    }

    // The device panel at each width: chips wrap, nothing scrolls sideways, one column of
    // cards in the mobile sheet (which has no drag handle), two in the dialog.
    for (int i = 0; i < 3; ++i) {
        const Json& panel = stepNamed(steps, "devicePanel", i);
        const int width = panel.value("width", 0);
        const bool mobile = width < 700;
        EXPECT_EQ(panel.value("sheet", !mobile), mobile) << width;
        EXPECT_TRUE(panel.value("chipsFit", false)) << width;
        EXPECT_FALSE(panel.value("scrollsSideways", true)) << width;
        EXPECT_EQ(panel.value("cardColumns", 0), mobile ? 1 : 2) << width;
        if (mobile) {
            // The window stops at its own minimum width (the monitor page's), a little above 400.
            EXPECT_EQ(panel.value("handlePixels", -1), 0) << "a drag handle on the sheet";
            EXPECT_EQ(panel.value("handlePixelsDark", -1), 0) << "a drag handle on the sheet (dark)";
        }
        Json tabs = panel["tabs"];
        tabs.push_back(panel["opened"]);
        const auto reached = ringedFocus(tabs, "device panel at " + std::to_string(width));
        EXPECT_TRUE(reached.count("adaptivePanelClose")) << width;
        EXPECT_TRUE(anyStartsWith(reached, "commTypeChip_")) << width;
        EXPECT_TRUE(anyStartsWith(reached, "deviceCard_")) << width;
    }

    // Resized while open: laid out again for the new width.
    const Json& resized = stepNamed(steps, "resizedOpen")["sizes"];
    ASSERT_EQ(resized.size(), 2u);
    EXPECT_TRUE(resized[0].value("sheet", false));
    EXPECT_EQ(resized[0].value("cardColumns", 0), 1);
    EXPECT_TRUE(resized[0].value("chipsFit", false));
    EXPECT_FALSE(resized[0].value("scrollsSideways", true));
    EXPECT_FALSE(resized[1].value("sheet", true));
    EXPECT_EQ(resized[1].value("cardColumns", 0), 2);

    // Tab on the device pages follows reading order: top to bottom, a row from its start,
    // and within a command card its inputs before its Confirm; Open File in the firmware
    // card below after every command card.
    std::map<std::string, std::vector<std::string>> orders;
    for (int i = 0; i < 4; ++i) {
        const Json& page = stepNamed(steps, "pageTabs", i);
        const std::string name = str(page, "page");
        EXPECT_TRUE(page["breaks"].empty()) << name << ": " << page["breaks"].dump();
        for (const Json& stop : page["order"])
            orders[name].push_back(stop.get<std::string>());
        EXPECT_GE(orders[name].size(), 2u) << name << ": " << page["order"].dump();
    }
    ASSERT_EQ(orders.size(), 4u);
    const std::vector<std::string>& control = orders["control"];
    const auto at = [&control](const std::string& name) {
        return std::find(control.begin(), control.end(), name) - control.begin();
    };
    for (const char* name : {"ctrlCurrentField", "ctrlConfirm_currentCalibration", "ctrlSerialPrefixField",
                             "ctrlSerialNumberField", "ctrlConfirm_serialCalibration", "ctrlOpenFile"})
        EXPECT_LT(at(name), std::ptrdiff_t(control.size())) << name << " not reached";
    EXPECT_LT(at("ctrlCurrentField"), at("ctrlConfirm_currentCalibration"));
    EXPECT_LT(at("ctrlSerialPrefixField"), at("ctrlSerialNumberField"));
    EXPECT_LT(at("ctrlSerialNumberField"), at("ctrlConfirm_serialCalibration"));
    for (const std::string& stop : control)
        if (stop.rfind("ctrlConfirm_", 0) == 0)
            EXPECT_LT(at(stop), at("ctrlOpenFile")) << stop;

    // Return on a focused Confirm outside a dialog runs the command.
    EXPECT_FALSE(str(stepNamed(steps, "returnOnConfirm"), "message").empty());

    EXPECT_TRUE(run.result.value("ok", false)) << log;
}
