// The start-up on the real main view with a real preference file and a real telemetry buffer
// that a crash, a full disk or another program spoilt: a file that cannot be used goes
// aside, a new one is started and the user is told which file went where, once; a file
// that is only held by another connection, or cannot be read at all, is left as it is and
// the start-up fails as it always did.
#include <optional>

#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QTemporaryDir>

#include "core/deployment_settings.h"
#include "core/set_aside_files.h"
#include "deep_link/app_link_service.h"
#include "generated/app_localizations.h"
#include "model/bms_model/dynamic_data.h"
#include "model/bms_script/pack_record_store.h"
#include "support/damaged_files.h"
#include "support/test_paths.h"
#include "support/qstring_printer.h"
#include "support/sync_await.h"
#include "support/telemetry_buffer_file.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/sqlite_telemetry_store.h"
#include "thingsboard/things_board_service.h"
#include "view/privacy_consent_dialogs.h"
#include "view/set_aside_files_notice.h"
#include "view/startup_state.h"
#include "view/app_theme.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_snack_bar.h"
#include "workspace_fixture.h"

namespace {
// Both keys come from PrivacyPreferences itself, so what storeDecisions() writes and what a test
// rereads are the entries the consent code uses.
const QString kUploadDecisionKey = QString::fromLatin1(PrivacyPreferences::kCloudUploadConsentKey);
const QString kDiagnosticsDecisionKey = QString::fromLatin1(PrivacyPreferences::kDiagnosticsConsentKey);

// Puts a real settings file and a real SQLite buffer under a temporary folder and wires them into
// the fixture's preferences and main view. A test first leaves its files at prefsPath or
// bufferPath, then calls start() and watches the snack bar and the names beside the file.
class DamagedFilesStartupTest : public WorkspaceFixture {
protected:
    DamagedFilesStartupTest()
    {
        KeyValueStore::setInstance(&fileStore);
        prefs.setTelemetrySwitch(&telemetryService);
        // The list of files set aside belongs to the whole process: taking it here drops what an
        // earlier test left, which would otherwise show up as a notice in this one.
        SetAsideFiles::instance().takeUntold();
    }
    // The window goes first because the view works with telemetryService and fileStore, which are
    // destroyed right after this body. The virtual clock then runs until the telemetry has nothing
    // left to do, and the pending link and untold files are taken so that the next test starts
    // without them.
    ~DamagedFilesStartupTest() override
    {
        delete window;
        window = nullptr;
        vc.clock.advanceUntil([&] { return telemetryService.idle(); }, Millis(1000));
        VirtualClock::drainEvents();
        AppLinkService::instance().takePendingLink();
        SetAsideFiles::instance().takeUntold();
    }

    // A later start: both decisions stored, consent to upload given.
    void storeDecisions()
    {
        // The upload decision is JSON text with a version, the diagnostics decision a plain bool.
        // A stored false is a decision too, so a start after this goes through without consent
        // dialogs; tests that press the consent buttons must not call it.
        fileStore.setString(kUploadDecisionKey, QStringLiteral(R"({"version":1,"enabled":true})"));
        fileStore.setBool(kDiagnosticsDecisionKey, false);
    }
    // The files under test have to be in place before this call, as opening the view runs the
    // start-up that meets them.
    MainView& start() { return open(1280, true); }
    bool startupDone() const { return window && StartupState::of(*window).startupDone(); }
    QString snackText() const
    {
        // An empty string stands for three states: no window, no current bar, or a bar that is not
        // visible. Checks for "no notice" compare with it.
        auto* bar = window ? AppSnackBarHost::of(window).current() : nullptr;
        return bar && bar->isVisible() ? bar->message() : QString();
    }
    // Waits for a notice to come. It cannot prove that none comes; for that the tests let time
    // pass with settle() and then look at snackText().
    bool snackShown() { return waitUntil([&] { return !snackText().isEmpty(); }); }
    // What lies beside the file, under its name.
    QStringList besides(const QString& path) const
    {
        // Matching is by prefix, so preferences.ini, preferences.ini.lock and
        // preferences.ini.damaged-X are all found and only the last is returned. The .lock file is
        // the one QSettings makes while it writes. Other side files, such as an SQLite journal,
        // would be counted.
        QStringList names = namesStartingWith(QFileInfo(path).absolutePath(), QFileInfo(path).fileName());
        names.removeAll(QFileInfo(path).fileName());
        names.removeAll(QFileInfo(path).fileName() + QStringLiteral(".lock"));
        return names;
    }

    // The order of these members matters: each initializer uses the ones above it. The temporary
    // folder is declared first, so it is also removed last, after the stores with files in it are
    // gone.
    QTemporaryDir dir;
    QString supportFolder = dir.filePath(QStringLiteral("support"));
    QString prefsPath = dir.filePath(QStringLiteral("config/preferences.ini"));
    QString bufferPath = supportFolder + QStringLiteral("/databases/thingsboard_telemetry.db");
    QSettingsKeyValueStore fileStore{prefsPath};
    // The store gets a function that returns the support folder, not the path of the file. It adds
    // databases/thingsboard_telemetry.db by itself, so bufferPath has to spell the same place.
    ThingsBoardService telemetryService{std::make_unique<SqliteTelemetryStore>([this] { return supportFolder; }),
                                        std::make_unique<GatewayClient>(GatewayConfig{})};
};

// A buffer of ours with a record in it, made by the store itself at the path.
QByteArray makeBufferAt(const QString& path)
{
    // Goes up two levels, because the store is given the support folder:
    // support/databases/thingsboard_telemetry.db becomes support/databases, then support.
    const QString support = QFileInfo(QFileInfo(path).absolutePath()).absolutePath();
    SqliteTelemetryStore earlier([support] { return support; });
    // Waiting for the record makes sure the file and its tables exist before the caller reads,
    // damages or locks it.
    syncAwait(earlier.addRecord(TelemetryRecord(QStringLiteral("SN-1"), 1, TelemetryRecord::kDynamic, Json{{"v", 1}})));
    return fileBytes(path);
}

QByteArray damagedBufferAt(const QString& path, FileDamage damage)
{
    // The healthy bytes are dropped on purpose: the caller needs the damaged ones, which the test
    // later expects to find unchanged in the file set aside.
    makeBufferAt(path);
    return damageFile(path, damage);
}

// One row of the table. The test looks at notOpenedBecause first, then at setAside, so a row with
// a reason takes the "left as it is" branch, a row with neither expects silence, and a row with
// only setAside expects a renamed file and a notice.
struct BufferCase {
    const char* name;
    // Leaves the file at the path; returns its bytes.
    std::function<QByteArray(const QString&)> make;
    std::optional<SetAsideFile::Reason> setAside; // none: the file stays where it is
    // Makes the test hold the buffer in an open transaction during the start. The row that sets it
    // also gives notOpenedBecause, since a busy file must be neither renamed nor replaced.
    bool heldByAnotherConnection = false;
    // The file cannot be opened: left as it is, told with this reason, no telemetry this run.
    const char* notOpenedBecause = nullptr;
};

// GoogleTest builds a new fixture for each row, so no two rows share a folder, a store or a
// window.
class DamagedTelemetryBuffer : public DamagedFilesStartupTest, public ::testing::WithParamInterface<BufferCase> {};
} // namespace

// Lays out the file, starts the view and follows one of three outcomes: the file could not be
// opened, it was usable in place, or it went aside. In all three the start-up has to finish and a
// BMS has to stay connectable or the file stay where it was.
TEST_P(DamagedTelemetryBuffer, IsSetAsideAndNamedOrLeftAsItIs)
{
    const BufferCase& c = GetParam();
    storeDecisions();
    // Taken before the start, so that the later comparison shows whether the start-up itself
    // changed the bytes.
    const QByteArray left = c.make(bufferPath);
    std::shared_ptr<SqliteDatabase> holder;
    if (c.heldByAnotherConnection) {
        holder = SqliteDatabase::open(bufferPath, SqliteSchema{1, {}});
        holder->execute(QStringLiteral("BEGIN EXCLUSIVE"));
        // This deletion is never committed. The ROLLBACK further down discards it, which is why
        // the file can still equal the bytes taken before.
        holder->execute(QStringLiteral("DELETE FROM device_registration"));
    }

    start();
    if (c.notOpenedBecause) {
        // Neither damaged nor foreign: left as it is, and the BMS is still usable.
        ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
        EXPECT_TRUE(prefs.deviceUseAllowed()) << "a BMS can be connected";
        EXPECT_FALSE(telemetryService.collectionEnabled()) << "no telemetry this run";
        ASSERT_TRUE(snackShown());
        const QString told = snackText();
        EXPECT_TRUE(told.startsWith(QStringLiteral("The file %1 could not be opened: ").arg(bufferPath))) << told.toStdString();
        // Case is ignored because the notice lowers the first letter of the system's reason:
        // "Permission denied" is shown as "permission denied" in the wording test below.
        EXPECT_TRUE(told.contains(QLatin1String(c.notOpenedBecause), Qt::CaseInsensitive)) << told.toStdString();
        AppSnackBarHost::of(window).current()->dismiss();
        click(QStringLiteral("headerConnectionButton"));
        EXPECT_TRUE(waitFor(QStringLiteral("deviceConnectionPanel"))) << "the device panel opens";
        // The transaction ends and the connection closes before the folder is examined. SQLite's
        // side files begin with the database's own name, so besides() would list one that was
        // still there.
        if (holder) {
            holder->execute(QStringLiteral("ROLLBACK"));
            holder.reset();
        }
        EXPECT_EQ(fileBytes(bufferPath), left) << "untouched";
        EXPECT_TRUE(besides(bufferPath).isEmpty());
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
    EXPECT_TRUE(prefs.deviceUseAllowed()) << "a BMS can be connected";
    EXPECT_TRUE(telemetryService.collectionEnabled());
    if (!c.setAside) {
        // Without this pause the next check could pass merely because a notice had not come up
        // yet.
        settle(Millis(200));
        EXPECT_EQ(snackText().toStdString(), "") << "nothing to tell";
        EXPECT_TRUE(besides(bufferPath).isEmpty());
        return;
    }
    const QStringList aside = besides(bufferPath);
    // Exactly one: none would mean the file was lost or left in place, two that it was set aside
    // twice in one start.
    ASSERT_EQ(aside.size(), 1) << aside.join(QLatin1Char(' ')).toStdString();
    const QString asidePath = QFileInfo(bufferPath).absolutePath() + QLatin1Char('/') + aside[0];
    // The reason decides the word in the name. The date is fixed, so the run's clock has to stand
    // at 1 January 2026; the time after the T is left open.
    const QString ending = *c.setAside == SetAsideFile::Reason::damaged ? QStringLiteral(".damaged-20260101T")
                                                                        : QStringLiteral(".foreign-20260101T");
    EXPECT_TRUE(aside[0].startsWith(QFileInfo(bufferPath).fileName() + ending)) << aside[0].toStdString();
    EXPECT_EQ(fileBytes(asidePath), left) << "kept exactly as it was";
    ASSERT_TRUE(snackShown());
    // The expected text comes from the same function the program uses, so this line proves the
    // right paths and reason reached it. The two checks after it make sure the text really holds
    // them, and the wording itself is pinned in SetAsideFilesNoticeText.
    EXPECT_EQ(snackText(), SetAsideFilesNotice::text({bufferPath, asidePath, *c.setAside}));
    EXPECT_TRUE(snackText().contains(bufferPath)) << snackText().toStdString();
    EXPECT_TRUE(snackText().contains(aside[0])) << snackText().toStdString();
    EXPECT_EQ(AppSnackBarHost::of(window).current()->tone(), AppFeedbackTone::warning);
    // Zero, although makeBufferAt() had stored one record: that record stayed in the file set
    // aside and was not carried over.
    EXPECT_EQ(TelemetryBufferFile(bufferPath).count(QStringLiteral("telemetry_queue")), 0) << "a new buffer of ours";

    // Told once: the next notice is not this one again.
    AppSnackBarHost::of(window).current()->dismiss();
    settle(Millis(200));
    EXPECT_EQ(snackText().toStdString(), "");
}

// The name of each row becomes the end of its test's name, so names have to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedTelemetryBuffer,
    ::testing::Values(
        BufferCase{"CutShort", [](const QString& p) { return damagedBufferAt(p, FileDamage::cutShort); },
                   SetAsideFile::Reason::damaged},
        BufferCase{"ZeroFilled", [](const QString& p) { return damagedBufferAt(p, FileDamage::zeroFilled); },
                   SetAsideFile::Reason::damaged},
        BufferCase{"Overwritten", [](const QString& p) { return damagedBufferAt(p, FileDamage::overwritten); },
                   SetAsideFile::Reason::damaged},
        BufferCase{"NotADatabase", [](const QString& p) { return damagedBufferAt(p, FileDamage::notADatabase); },
                   SetAsideFile::Reason::damaged},
        BufferCase{"Empty",
                   [](const QString& p) {
                       // SQLite takes a file of zero bytes as a new, empty database. The start-up
                       // therefore uses it in place, and there is nothing to set aside or tell.
                       writeFileBytes(p, {});
                       return QByteArray();
                   },
                   std::nullopt},
        BufferCase{"AnotherProgramsDatabase", [](const QString& p) { return writeForeignDatabase(p); },
                   SetAsideFile::Reason::foreign},
        BufferCase{"HeldByAnotherConnection", [](const QString& p) { return makeBufferAt(p); }, std::nullopt, true,
                   "another program is using it"},
        BufferCase{"AFolderInItsPlace",
                   [](const QString& p) {
                       // Creates the database path itself as a folder with an entry in it, so that
                       // opening it as a file fails while nothing about it is damaged.
                       QDir().mkpath(p + QStringLiteral("/inside"));
                       return QByteArray();
                   },
                   std::nullopt, false, "directory"},
        BufferCase{"ARegistrationNestedTooDeep",
                   [](const QString& p) {
                       // The database is sound here and only one stored value is extreme: 100000
                       // opening brackets followed by as many closing ones, well-formed JSON but
                       // far too deep for ordinary use. The row expects the start-up to get past
                       // it with telemetry on, no file set aside and no notice.
                       makeBufferAt(p);
                       TelemetryBufferFile(p).db->execute(
                           QStringLiteral("INSERT INTO device_registration VALUES ('SN-1', 'M', 'H', 'F', ?, 1)"),
                           {QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'))});
                       // The helper that inserted the row was a temporary and is gone by the end
                       // of its statement, so the file is read after that connection was dropped.
                       return fileBytes(p);
                   },
                   std::nullopt}),
    [](const ::testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.name); });

// The bytes in text are written as the preference file and must turn up unchanged in the file set
// aside. When unreadable is set, text is not used.
struct PreferencesCase {
    const char* name;
    QByteArray text;
    bool unreadable = false; // a folder where the file should be
};

class DamagedPreferences : public DamagedFilesStartupTest, public ::testing::WithParamInterface<PreferencesCase> {};

// The stored decisions are not written first, since the damaged file is where they would have
// been. Both consent dialogs therefore appear, and answering them is part of finishing the
// start-up.
TEST_P(DamagedPreferences, AreSetAsideAndTheConsentIsAskedOnceMore)
{
    const PreferencesCase& c = GetParam();
    if (c.unreadable)
        ASSERT_TRUE(QDir().mkpath(prefsPath));
    else
        ASSERT_TRUE(writeFileBytes(prefsPath, c.text));

    start();
    if (c.unreadable) {
        // Left as it is: the consents are asked and kept for the session, and the file named.
        click(QStringLiteral("cloudConsentAgree"));
        click(QStringLiteral("diagnosticsConsentDisagree"));
        ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
        EXPECT_TRUE(prefs.deviceUseAllowed());
        // Collection follows the upload consent given a moment ago, even though that answer cannot
        // be stored at a path that is a folder.
        EXPECT_TRUE(telemetryService.collectionEnabled());
        ASSERT_TRUE(snackShown());
        EXPECT_TRUE(snackText().startsWith(QStringLiteral("The file %1 could not be opened: ").arg(prefsPath)))
            << snackText().toStdString();
        EXPECT_TRUE(QFileInfo(prefsPath).isDir());
        EXPECT_TRUE(besides(prefsPath).isEmpty());
        return;
    }
    // The decisions went with the file: asked again, and this time they are kept.
    click(QStringLiteral("cloudConsentAgree"));
    click(QStringLiteral("diagnosticsConsentDisagree"));
    ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
    EXPECT_TRUE(prefs.deviceUseAllowed());
    // A second store on the same path has to see the decisions, not just the instance the program
    // wrote them through.
    QSettingsKeyValueStore reread(prefsPath);
    // A missing entry becomes an empty string, so the check fails with its message instead of
    // throwing.
    EXPECT_TRUE(reread.getString(kUploadDecisionKey).value_or(QString()).contains(QStringLiteral("\"enabled\":true")))
        << "the next start does not ask again";
    EXPECT_EQ(reread.getBool(kDiagnosticsDecisionKey), false);

    const QStringList aside = besides(prefsPath);
    ASSERT_EQ(aside.size(), 1) << aside.join(QLatin1Char(' ')).toStdString();
    const QString asidePath = QFileInfo(prefsPath).absolutePath() + QLatin1Char('/') + aside[0];
    EXPECT_EQ(fileBytes(asidePath), c.text);
    ASSERT_TRUE(snackShown());
    EXPECT_EQ(snackText(), SetAsideFilesNotice::text({prefsPath, asidePath, SetAsideFile::Reason::damaged}));
}

// The group name case shows that one broken line is enough: "[priv" lacks its closing bracket, and
// the whole file goes aside although the themeMode line before it could be read.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedPreferences,
    ::testing::Values(PreferencesCase{"ZeroFilled", QByteArray(700, '\0')},
                      PreferencesCase{"CutInsideAGroupName", "[General]\nthemeMode=dark\n[priv"},
                      PreferencesCase{"Overwritten", QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200ff")},
                      PreferencesCase{"UnreadableFolderInItsPlace", {}, true}),
    [](const ::testing::TestParamInfo<PreferencesCase>& info) { return std::string(info.param.name); });

// Preferences come first and the buffer second. The test never dismisses a bar, so it also shows
// that the second notice waits for the first to run out instead of replacing it.
TEST_F(DamagedFilesStartupTest, BothFilesSpoiltAreToldOneAfterTheOther)
{
    ASSERT_TRUE(writeFileBytes(prefsPath, QByteArray(300, '\0')));
    damagedBufferAt(bufferPath, FileDamage::overwritten);
    start();
    click(QStringLiteral("cloudConsentAgree"));
    click(QStringLiteral("diagnosticsConsentAgree"));
    ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
    ASSERT_TRUE(snackShown());
    EXPECT_TRUE(snackText().contains(prefsPath)) << snackText().toStdString();
    // Read or not, the bar goes by itself; the next file follows it, and nothing after that.
    ASSERT_TRUE(waitUntil([&] { return snackText().contains(bufferPath); }));
    ASSERT_TRUE(waitUntil([&] { return snackText().isEmpty(); }));
    // Ten more seconds pass so that a repeated or third notice would have time to appear.
    settle(Millis(10000));
    EXPECT_EQ(snackText().toStdString(), "");
}

TEST_F(DamagedFilesStartupTest, AFileSetAsideAndABufferThatCannotBeMadeAreToldOneAfterTheOther)
{
    ASSERT_TRUE(writeFileBytes(prefsPath, QByteArray(300, '\0')));
    // The buffer's folder cannot be made: telemetry stays off, after the preferences went aside.
    ASSERT_TRUE(writeFileBytes(supportFolder, "a file where the folder should be"));
    start();
    click(QStringLiteral("cloudConsentAgree"));
    click(QStringLiteral("diagnosticsConsentDisagree"));
    ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
    EXPECT_TRUE(prefs.deviceUseAllowed());
    // Waits for a particular path rather than for some bar, because the order of the two notices
    // is what is being tested.
    ASSERT_TRUE(waitUntil([&] { return snackText().contains(prefsPath); }));
    AppSnackBarHost::of(window).current()->dismiss();
    ASSERT_TRUE(waitUntil([&] { return snackText().contains(bufferPath); })) << snackText().toStdString();
    EXPECT_EQ(fileBytes(supportFolder), "a file where the folder should be");
}

// Damage inside the queue, which the open does not read, is found by the first use that
// SQLite answers as corrupt: the file goes aside, a new buffer takes the records, the user
// is told.
TEST_F(DamagedFilesStartupTest, DamageInsideTheQueueIsSetAsideAtItsFirstUse)
{
    storeDecisions();
    makeBufferAt(bufferPath);
    // Root page of the queue's table as SQLite records it in its schema. The inner block closes
    // this connection before the file is rewritten underneath it.
    qint64 page = 0;
    {
        TelemetryBufferFile file(bufferPath);
        page = std::get<qint64>(
            file.db->query(QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE name = 'telemetry_queue'")).front().values[0]);
    }
    QByteArray bytes = fileBytes(bufferPath);
    // SQLite counts pages from 1, so root page 3 starts two page sizes into the file. Exactly one
    // page is replaced by the same number of bytes, which leaves the length, the schema and the
    // registrations intact, and that is why the open still succeeds.
    bytes.replace((page - 1) * SqliteTelemetryStore::kPageSize, SqliteTelemetryStore::kPageSize,
                  QByteArray(SqliteTelemetryStore::kPageSize, '\xa5'));
    ASSERT_TRUE(writeFileBytes(bufferPath, bytes));

    start();
    ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
    EXPECT_TRUE(prefs.deviceUseAllowed());
    EXPECT_TRUE(besides(bufferPath).isEmpty()) << "the open reads the registrations only";
    // A sample of the connected BMS: its record is the first save.
    DynamicData sample;
    sample.serial = QStringLiteral("SN-2");
    sample.baseInfo.currentMa = 1000;
    sample.setCellVoltage({3300, 3300});
    sample.setTemperature({25.0});
    // The call does not wait for the record to be saved, so the test watches the folder for the
    // renamed file instead of checking at once.
    telemetryService.recordDynamicData(sample, QStringLiteral("ComCommunication"));
    ASSERT_TRUE(waitUntil([&] { return besides(bufferPath).size() == 1; })) << "set aside at the first use";
    const QString asidePath = QFileInfo(bufferPath).absolutePath() + QLatin1Char('/') + besides(bufferPath)[0];
    EXPECT_EQ(fileBytes(asidePath), bytes);
    ASSERT_TRUE(snackShown());
    EXPECT_EQ(snackText(), SetAsideFilesNotice::text({bufferPath, asidePath, SetAsideFile::Reason::damaged}));
    EXPECT_TRUE(telemetryService.collectionEnabled());
    // The file goes aside before the record is safely in the new buffer; counting earlier could
    // find the queue still empty.
    ASSERT_TRUE(waitUntil([&] { return telemetryService.idle(); }));
    // The one record is the sample of SN-2. The record of SN-1 from makeBufferAt() went aside with
    // the old file.
    EXPECT_EQ(TelemetryBufferFile(bufferPath).count(QStringLiteral("telemetry_queue")), 1) << "the new buffer took the record";
}

// A deployment settings file that is there but not read is named once after the start:
// what it would have set (the vendor CAN library path) fails elsewhere without saying why.
TEST_F(DamagedFilesStartupTest, ADeploymentSettingsFileNotReadIsToldOnceAfterTheStart)
{
    const QString settingsPath = dir.filePath(QStringLiteral("deployment.json"));
    // The text ends after a comma with the object still open, so it cannot be parsed even though
    // the path in it is readable.
    ASSERT_TRUE(writeFileBytes(settingsPath, R"({"vendorCanLibraryPath": "/opt/can/libECanVci64.so", )"));
    // The variable is set only around loadDefault(), so later loads in this process do not pick up
    // the broken file.
    qputenv("QUORVANE_DEPLOYMENT_SETTINGS", settingsPath.toLocal8Bit());
    const DeploymentSettings unread = DeploymentSettings::loadDefault();
    qunsetenv("QUORVANE_DEPLOYMENT_SETTINGS");
    DeploymentSettings::setInstance(&unread);
    storeDecisions();
    start();
    ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
    ASSERT_TRUE(snackShown());
    EXPECT_EQ(snackText().toStdString(), "The deployment settings file " + settingsPath.toStdString()
                                             + " was not read: it is not a JSON object. The program uses its default settings.");
    AppSnackBarHost::of(window).current()->dismiss();
    settle(Millis(200));
    EXPECT_EQ(snackText().toStdString(), "") << "once";
    // A second window in the same process separates "once a run" from "once a window". The pointer
    // is cleared because the helpers take null to mean that there is no window.
    delete window;
    window = nullptr;
    start();
    ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
    settle(Millis(200));
    EXPECT_EQ(snackText().toStdString(), "") << "once a run, not once a window";
    // The registered settings are a local of this test; a pointer left behind would outlive them.
    DeploymentSettings::setInstance(nullptr);
}

// The notice of a foreign file set aside names the file and what it is kept as: read whole
// at the desktop width and at 360 px, in both themes (it was cut off at "and a ne...").
struct NoticeLook {
    // Serves both as the end of the test's name and as the file name of the screenshot.
    const char* name;
    int width;
    bool dark;
};
class SetAsideNoticeLook : public DamagedFilesStartupTest, public ::testing::WithParamInterface<NoticeLook> {
protected:
    // The theme applies to the whole application, so it is put back to light for the tests that
    // follow.
    ~SetAsideNoticeLook() override { AppTheme::apply(AppTheme::lightTheme()); }
};

TEST_P(SetAsideNoticeLook, TheNoticeOfAForeignFileIsReadWhole)
{
    const NoticeLook& look = GetParam();
    AppTheme::apply(look.dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
    storeDecisions();
    writeForeignDatabase(bufferPath);
    // Calls open() rather than start() because the width is what varies between the cases.
    open(look.width, true);
    ASSERT_TRUE(snackShown());
    AppSnackBar* bar = AppSnackBarHost::of(window).current();
    EXPECT_TRUE(snackText().contains(QStringLiteral("and a new one was started."))) << snackText().toStdString();
    AppElidedLabel* label = bar->messageLabel();
    // Asks whether the text would be cut at the width the label really got. On failure the wrapped
    // lines are printed, joined by bars.
    EXPECT_FALSE(label->isElidedAt(label->width())) << label->linesForWidth(label->width()).join(QLatin1Char('|')).toStdString();
    // A label can be free of an ellipsis and still be clipped at the bottom, so the bar must be at
    // least as high as its layout needs at this width.
    EXPECT_GE(bar->height(), bar->layout()->heightForWidth(bar->width()));
    EXPECT_LE(bar->geometry().right(), window->width()) << "within the window";
    QDir().mkpath(TestPaths::build("/artifacts/set_aside_notice"));
    // The picture is for people to look at; no check depends on it being saved.
    window->grab().save(TestPaths::build("/artifacts/set_aside_notice") + QStringLiteral("/%1.png").arg(QLatin1String(look.name)));
}

INSTANTIATE_TEST_SUITE_P(Looks, SetAsideNoticeLook,
                         ::testing::Values(NoticeLook{"desktop_light", 1280, false}, NoticeLook{"desktop_dark", 1280, true},
                                           NoticeLook{"narrow_light", 360, false}, NoticeLook{"narrow_dark", 360, true}),
                         [](const ::testing::TestParamInfo<NoticeLook>& info) { return std::string(info.param.name); });

// Pins the literal wording, which the start-up tests cannot do because they compare with the same
// function. The paths are made up and no file is touched.
TEST(SetAsideFilesNoticeText, NamesTheFileAndWhatItIsKeptAsInBothLanguages)
{
    const SetAsideFile damaged{QStringLiteral("/data/quorvane/databases/thingsboard_telemetry.db"),
                               QStringLiteral("/data/quorvane/databases/thingsboard_telemetry.db.damaged-20260101T000000Z"),
                               SetAsideFile::Reason::damaged};
    // Only the path and the reason differ from the damaged case. Both hold full paths, while the
    // text gives just the file name for the kept copy, since it stays in the same folder.
    SetAsideFile foreign = damaged;
    foreign.setAsidePath = QStringLiteral("/data/quorvane/databases/thingsboard_telemetry.db.foreign-20260101T000000Z");
    foreign.reason = SetAsideFile::Reason::foreign;
    EXPECT_EQ(SetAsideFilesNotice::text(damaged).toStdString(),
              "The file /data/quorvane/databases/thingsboard_telemetry.db could not be read. It was kept in its folder as "
              "thingsboard_telemetry.db.damaged-20260101T000000Z, and a new one was started.");
    EXPECT_EQ(SetAsideFilesNotice::text(foreign).toStdString(),
              "The file /data/quorvane/databases/thingsboard_telemetry.db was not made by this program. It was kept "
              "unchanged in its folder as thingsboard_telemetry.db.foreign-20260101T000000Z, and a new one was started.");
    // The language is a setting of the whole process, so the texts are collected first and English
    // is restored before the comparisons.
    AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
    const QString chinese = SetAsideFilesNotice::text(damaged);
    const QString chineseForeign = SetAsideFilesNotice::text(foreign);
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
    // There is no second path, because the file did not move. The fourth value carries the reason
    // that ends up in the sentence.
    const SetAsideFile notOpened{QStringLiteral("/data/quorvane/databases/thingsboard_telemetry.db"), QString(),
                                 SetAsideFile::Reason::notOpened, QStringLiteral("Permission denied")};
    const SetAsideFile settings{QStringLiteral("/opt/quorvane/deployment.json"), QString(),
                                SetAsideFile::Reason::settingsNotRead, QStringLiteral("it is not a JSON object")};
    EXPECT_EQ(SetAsideFilesNotice::text(notOpened).toStdString(),
              "The file /data/quorvane/databases/thingsboard_telemetry.db could not be opened: permission denied. It was "
              "left as it is, and the program goes on without it until its next start.");
    EXPECT_EQ(SetAsideFilesNotice::text(settings).toStdString(),
              "The deployment settings file /opt/quorvane/deployment.json was not read: it is not a JSON object. The "
              "program uses its default settings.");
    AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
    // The system's reason is translated here, whereas the reason for the settings file in the next
    // check appears in English inside the Chinese sentence.
    EXPECT_EQ(SetAsideFilesNotice::text(notOpened).toStdString(),
              "文件 /data/quorvane/databases/thingsboard_telemetry.db 无法打开：没有权限。该文件保持原样，程序在下次启动前不使用它。");
    EXPECT_EQ(SetAsideFilesNotice::text(settings).toStdString(),
              "未读取部署设置文件 /opt/quorvane/deployment.json：it is not a JSON object。程序使用默认设置。");
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
    EXPECT_EQ(chinese.toStdString(), "文件 /data/quorvane/databases/thingsboard_telemetry.db 无法读取，已在原文件夹中保留为 "
                                     "thingsboard_telemetry.db.damaged-20260101T000000Z，并已新建文件。");
    EXPECT_EQ(chineseForeign.toStdString(),
              "文件 /data/quorvane/databases/thingsboard_telemetry.db 不是本程序创建的，已在原文件夹中原样保留为 "
              "thingsboard_telemetry.db.foreign-20260101T000000Z，并已新建文件。");
}

// Shows that a notice is not tied to the start-up: a file set aside while the window is already
// open is told as well.
TEST_F(DamagedFilesStartupTest, ARecordsFileFoundDamagedLaterIsToldWhenItIsSetAside)
{
    storeDecisions();
    start();
    ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
    const QString records = dir.filePath(QStringLiteral("pack_records"));
    {
        // Asking for the statistics makes the store create records.db. The block then ends this
        // store, so the damage is done to a file it no longer holds.
        PackRecordStore earlier([&] { return records; });
        run(earlier.stats());
    }
    damageFile(records + QStringLiteral("/records.db"), FileDamage::cutShort);
    EXPECT_EQ(snackText(), QString());

    PackRecordStore store([&] { return records; });
    // The count is zero because a new file took the place of the damaged one, and the call
    // succeeds instead of failing on the corruption.
    EXPECT_EQ(run(store.stats()).recordCount, 0);
    ASSERT_TRUE(snackShown());
    EXPECT_TRUE(snackText().contains(records + QStringLiteral("/records.db"))) << snackText().toStdString();
}
