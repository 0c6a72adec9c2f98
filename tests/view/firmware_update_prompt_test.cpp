// The main window's prompt for a firmware update that the control screen's automatic check
// finds: the offer shown, "Update Later" changing nothing, "Update Now" opening the control
// page and installing the release on the simulated BMS, and the open prompt sized to its
// content again after a theme switch.
#include "support/work_teardown.h"
#include "view/workspace_fixture.h"

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include "core/fire_and_forget.h"
#include "firmware_package_writer.h"
#include "firmware_update/firmware_update_service.h"
#include "model/bms_model/download_file_model.h"
#include "sim_loopback_communication.h"
#include "sim_standard_handlers.h"
#include "support/cloud_release_script.h"
#include "support/package_key.h"
#include "thingsboard/gateway_client.h"
#include "view/app_theme.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_elided_label.h"
#include "view_model/ctrl_view_model.h"
#include "support/test_paths.h"

namespace {

// Connects a simulated BMS over a loopback link and points the update service at a local HTTP
// server that offers release 3.6. The window and the attachment of the BMS are left to each test,
// because permissions have to be granted before the automatic check runs.
class FirmwarePromptTest : public WorkspaceFixture {
protected:
    FirmwarePromptTest()
    {
        storeConsent(true);
        run(prefs.initialize());
        installStandardHandlers(sim);
        // A short silence on restart keeps the complete installation quick.
        sim.state().bootLoader.restartSilenceMs = 100;
        // The gate is in place before the device list is read and the link connected, so both
        // happen under the stored consent.
        link.setConsentGate([this] { return prefs.deviceUseAllowed(); });
        run(link.refreshDeviceList());
        DeviceInfo device;
        device.id = QStringLiteral("SIM");
        device.speed = QStringLiteral("9600");
        run(link.connect(device));
        server.setHandler(cloudReleaseScript(image, QStringLiteral("3.6")));

        GatewayConfig gateway;
        gateway.baseUrl = server.baseUrl();
        // The view model gets plain pointers to members of the fixture, which must outlive it;
        // only the update service is handed over for good. Registering a device is replaced by a
        // task that does nothing.
        CtrlViewModel::Dependencies d;
        d.bmsModel = &bms;
        d.permissions = &permissions;
        d.packages = &packages;
        d.updates = std::make_unique<FirmwareUpdateService>(
            server.baseUrl(), std::make_unique<GatewayClient>(gateway),
            [](DeviceRegistration) -> QCoro::Task<void> { co_return; }, [this] { return cache.path(); });
        d.selectedTransport = [] { return QStringLiteral("COM"); };
        control = std::make_unique<CtrlViewModel>(std::move(d));
    }
    // The window goes first because its prompt works on the control model's firmware flow. The
    // control model follows, as it points to bms, and bms is stopped last.
    ~FirmwarePromptTest() override
    {
        delete window;
        window = nullptr;
        control.reset();
        stopAndWaitOut(bms);
    }

    // The window listens to the control model's offers, as the start-up sequence wires it,
    // and the BMS is attached so the automatic check runs.
    MainView& openAndAttach()
    {
        MainView& view = open();
        // Connected before control->init() and bms.init(), so an offer from the first automatic
        // check cannot be missed. The view is the context object, which ends the connection when
        // the window is deleted.
        QObject::connect(&control->firmware(), &CtrlFirmwareFlow::firmwareOffers, &view,
                         [&view, this](const FirmwareUpdateOffer& o) {
                             // A slot cannot wait for the prompt to be answered, so the task is
                             // let go and runs on by itself.
                             fireAndForget(view._showFirmwareUpdatePrompt(o, control->firmware()), "firmware prompt");
                         });
        control->init(&view);
        bms.init(&link);
        return view;
    }
    // Gives an empty string when the label is absent or hidden, so a test that compares two texts
    // also has to check that they are not empty.
    QString shown(const char* name) const
    {
        auto* label = visible<AppElidedLabel>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }
    // Searches the whole top-level window and counts only visible prompts, so one that is closed
    // but not yet deleted does not count.
    int prompts() const
    {
        int count = 0;
        for (QWidget* w : window->window()->findChildren<QWidget*>(QStringLiteral("firmwarePrompt")))
            count += w->isVisible() ? 1 : 0;
        return count;
    }

    // The order of these members matters: link is built on sim and so comes after it, and control
    // comes last so that it is destroyed before what it points to.
    ScopedPackageKey key;
    BmsSimulator sim;
    SimLoopbackCommunication link{sim};
    LoopbackHttpServer server;
    DownloadFileModel packages;
    QTemporaryDir cache;
    QByteArray image = toQByteArray(sampleFirmwareImage(4096, 7));
    std::unique_ptr<CtrlViewModel> control;
};

TEST_F(FirmwarePromptTest, TheOfferIsShownOnceAndLaterChangesNothing)
{
    // Granted before the BMS is attached, since the automatic check starts from there.
    permissions.grant({QStringLiteral("firmware.upgrade")});
    MainView& view = openAndAttach();
    ASSERT_TRUE(waitFor(QStringLiteral("firmwarePrompt"), Millis(10000))) << "the automatic check offers 3.6";
    EXPECT_TRUE(view.firmwarePromptOpen());
    EXPECT_EQ(shown("firmwarePromptCurrent"), control->firmware().currentOffer()->currentFirmwareVersion);
    // Guards the comparison above: a missing label and an empty version would also be equal.
    EXPECT_FALSE(shown("firmwarePromptCurrent").isEmpty());
    EXPECT_EQ(shown("firmwarePromptTarget"), "3.6");
    EXPECT_EQ(shown("firmwarePromptModel"), "ZW-BMS-16S");

    // A look at the prompt in both themes (build/artifacts/).
    const QString dir = TestPaths::build("/artifacts");
    QDir().mkpath(dir);
    for (const auto& [theme, name] : {std::pair{&AppTheme::darkTheme(), "dark"}, std::pair{&AppTheme::lightTheme(), "light"}}) {
        AppTheme::apply(*theme);
        settle(Millis(400));
        EXPECT_TRUE(view.window()->grab().save(QStringLiteral("%1/firmware-prompt-%2.png").arg(dir, QLatin1String(name))));
    }

    // A second offer while the prompt is open is dropped.
    fireAndForget(view._showFirmwareUpdatePrompt(*control->firmware().currentOffer(), control->firmware()), "second offer");
    // The second call returns at once, so a wrongly opened prompt needs this time to appear before
    // the count.
    settle(Millis(200));
    EXPECT_EQ(prompts(), 1);

    // The page is remembered so that "later" can be shown to leave the person where they were.
    const QWidget* before = view.currentPage();
    click(QStringLiteral("firmwarePromptLater"));
    settle(Millis(600));
    EXPECT_EQ(prompts(), 0);
    EXPECT_FALSE(view.firmwarePromptOpen());
    EXPECT_EQ(view.currentPage(), before);
    EXPECT_FALSE(control->firmware().installing());
    // The server keeps the requests it received; none for the metadata means that the installation
    // did not even begin.
    EXPECT_TRUE(server.requestsTo("/v1/firmware/metadata").empty()) << "nothing was downloaded";
}

TEST_F(FirmwarePromptTest, UpdateNowOpensTheControlPageAndInstallsTheRelease)
{
    permissions.grant({QStringLiteral("firmware.upgrade")});
    MainView& view = openAndAttach();
    ASSERT_TRUE(waitFor(QStringLiteral("firmwarePrompt"), Millis(10000)));
    click(QStringLiteral("firmwarePromptNow"));
    // Checked right after the click, while the installation is still under way: the page changes
    // first and shows the progress.
    EXPECT_EQ(view.currentPage(), view.pageOf(PageKind::control));
    // The prompt stays open during the installation, so its closing marks the end. The limit
    // covers download, transfer and restart.
    ASSERT_TRUE(waitUntil([&] { return !view.firmwarePromptOpen(); }, Millis(120000)));
    EXPECT_EQ(control->firmware().stepText(), "Operation successful");
    // The success text alone could be wrong, so the 4096 bytes of the image are read back from the
    // simulated flash and compared.
    EXPECT_EQ(sim.state().bootLoader.flash.read(0x08004000, 4096), toBytes(image));
}

TEST_F(FirmwarePromptTest, AThemeSwitchSizesTheOpenPromptToItsContentAgain)
{
    permissions.grant({QStringLiteral("firmware.upgrade")});
    // The BMS is not attached here: the offer is made by hand, so no automatic check can add one
    // of its own.
    MainView& view = open();
    const FirmwareUpdateOffer offer{QStringLiteral("ZWB-1234"), QStringLiteral("ZW-BMS-16S"), {}, QStringLiteral("3.5"),
                                    QStringLiteral("3.6"), QStringLiteral("t")};
    fireAndForget(view._showFirmwareUpdatePrompt(offer, control->firmware()), "offer");
    auto* prompt = waitFor<AppDialog>(QStringLiteral("firmwarePrompt"));
    ASSERT_TRUE(prompt);
    const QString dir = TestPaths::build("/artifacts");
    QDir().mkpath(dir);
    for (const auto& [theme, name] : {std::pair{&AppTheme::darkTheme(), "dark"}, std::pair{&AppTheme::lightTheme(), "light"}}) {
        // Names the theme in any failure message from this round of the loop.
        SCOPED_TRACE(name);
        AppTheme::apply(*theme);
        settle(Millis(400));
        // The window has room for all of it: the whole prompt shows, nothing scrolls.
        EXPECT_EQ(prompt->height(), prompt->preferredHeight(prompt->width()));
        // Neither a visible bar nor any scroll range may be left; a range above 0 would mean that
        // part of the content is cut off.
        EXPECT_FALSE(prompt->contentArea()->verticalScrollBar()->isVisible());
        EXPECT_EQ(prompt->contentArea()->verticalScrollBar()->maximum(), 0);
        EXPECT_TRUE(view.window()->grab().save(QStringLiteral("%1/firmware-prompt-switched-%2.png").arg(dir, QLatin1String(name))));
    }
    // Answering the prompt lets the task started above finish before the window is deleted.
    click(QStringLiteral("firmwarePromptLater"));
}

TEST_F(FirmwarePromptTest, NoPromptWithoutTheFirmwareRight)
{
    // A different right is granted on purpose, so the test shows that the firmware right itself is
    // needed and not just any permission.
    permissions.grant({QStringLiteral("control.reset")});
    MainView& view = openAndAttach();
    // Battery data has arrived, so the missing prompt cannot be put down to a BMS that was not
    // attached yet.
    ASSERT_TRUE(waitUntil([&] { return bms.currentBatteryInfo().has_value(); }));
    const FirmwareUpdateOffer offer{QStringLiteral("ZWB-1234"), QStringLiteral("ZW-BMS-16S"), {}, QStringLiteral("3.5"),
                                    QStringLiteral("3.6"), QStringLiteral("t")};
    // The offer is passed straight to the main view, past the automatic check, and even then no
    // prompt may open.
    fireAndForget(view._showFirmwareUpdatePrompt(offer, control->firmware()), "offer");
    settle(Millis(300));
    EXPECT_EQ(prompts(), 0);
    EXPECT_FALSE(view.firmwarePromptOpen());
}

} // namespace
