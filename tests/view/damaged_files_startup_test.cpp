// The start-up on the real main view with a real preference file and a real telemetry buffer
// that a crash, a full disk or another program spoilt: a file that cannot be used goes
// aside, a new one is started and the user is told which file went where, once; a file
// that is only held by another connection, or cannot be read at all, is left as it is and
// the start-up fails as it always did.
#include <optional>

#include <QFileInfo>
#include <QTemporaryDir>

#include "core/set_aside_files.h"
#include "deep_link/app_link_service.h"
#include "generated/app_localizations.h"
#include "model/bms_script/pack_record_store.h"
#include "support/damaged_files.h"
#include "support/qstring_printer.h"
#include "support/sync_await.h"
#include "support/telemetry_buffer_file.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/sqlite_telemetry_store.h"
#include "thingsboard/things_board_service.h"
#include "view/privacy_consent_dialogs.h"
#include "view/set_aside_files_notice.h"
#include "view/startup_state.h"
#include "view/widgets/app_snack_bar.h"
#include "workspace_fixture.h"

namespace {
const QString kUploadDecisionKey = QString::fromLatin1(PrivacyPreferences::kCloudUploadConsentKey);
const QString kDiagnosticsDecisionKey = QString::fromLatin1(PrivacyPreferences::kDiagnosticsConsentKey);

class DamagedFilesStartupTest : public WorkspaceFixture {
protected:
    DamagedFilesStartupTest()
    {
        KeyValueStore::setInstance(&fileStore);
        prefs.setTelemetrySwitch(&telemetryService);
        SetAsideFiles::instance().takeUntold();
    }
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
        fileStore.setString(kUploadDecisionKey, QStringLiteral(R"({"version":1,"enabled":true})"));
        fileStore.setBool(kDiagnosticsDecisionKey, false);
    }
    MainView& start() { return open(1280, true); }
    bool startupDone() const { return window && StartupState::of(*window).startupDone(); }
    QString snackText() const
    {
        auto* bar = window ? AppSnackBarHost::of(window).current() : nullptr;
        return bar && bar->isVisible() ? bar->message() : QString();
    }
    bool snackShown() { return waitUntil([&] { return !snackText().isEmpty(); }); }
    // What lies beside the file, under its name.
    QStringList besides(const QString& path) const
    {
        QStringList names = namesStartingWith(QFileInfo(path).absolutePath(), QFileInfo(path).fileName());
        names.removeAll(QFileInfo(path).fileName());
        names.removeAll(QFileInfo(path).fileName() + QStringLiteral(".lock"));
        return names;
    }

    QTemporaryDir dir;
    QString supportFolder = dir.filePath(QStringLiteral("support"));
    QString prefsPath = dir.filePath(QStringLiteral("config/preferences.ini"));
    QString bufferPath = supportFolder + QStringLiteral("/databases/thingsboard_telemetry.db");
    QSettingsKeyValueStore fileStore{prefsPath};
    ThingsBoardService telemetryService{std::make_unique<SqliteTelemetryStore>([this] { return supportFolder; }),
                                        std::make_unique<GatewayClient>(GatewayConfig{})};
};

// A buffer of ours with a record in it, made by the store itself at the path.
QByteArray makeBufferAt(const QString& path)
{
    const QString support = QFileInfo(QFileInfo(path).absolutePath()).absolutePath();
    SqliteTelemetryStore earlier([support] { return support; });
    syncAwait(earlier.addRecord(TelemetryRecord(QStringLiteral("SN-1"), 1, TelemetryRecord::kDynamic, Json{{"v", 1}})));
    return fileBytes(path);
}

QByteArray damagedBufferAt(const QString& path, FileDamage damage)
{
    makeBufferAt(path);
    return damageFile(path, damage);
}

struct BufferCase {
    const char* name;
    // Leaves the file at the path; returns its bytes.
    std::function<QByteArray(const QString&)> make;
    std::optional<SetAsideFile::Reason> setAside; // none: the file stays where it is
    bool heldByAnotherConnection = false;
};

class DamagedTelemetryBuffer : public DamagedFilesStartupTest, public ::testing::WithParamInterface<BufferCase> {};
} // namespace

TEST_P(DamagedTelemetryBuffer, IsSetAsideAndNamedOrLeftAsItIs)
{
    const BufferCase& c = GetParam();
    storeDecisions();
    const QByteArray left = c.make(bufferPath);
    std::shared_ptr<SqliteDatabase> holder;
    if (c.heldByAnotherConnection) {
        holder = SqliteDatabase::open(bufferPath, SqliteSchema{1, {}});
        holder->execute(QStringLiteral("BEGIN EXCLUSIVE"));
        holder->execute(QStringLiteral("DELETE FROM device_registration"));
    }

    start();
    if (c.heldByAnotherConnection) {
        ASSERT_TRUE(snackShown());
        EXPECT_EQ(snackText(), privacySettingsFailureText()) << "busy is not damaged: it fails as before";
        EXPECT_FALSE(prefs.deviceUseAllowed());
        holder->execute(QStringLiteral("ROLLBACK"));
        holder.reset();
        EXPECT_EQ(fileBytes(bufferPath), left);
        EXPECT_TRUE(besides(bufferPath).isEmpty());
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
    EXPECT_TRUE(prefs.deviceUseAllowed()) << "a BMS can be connected";
    EXPECT_TRUE(telemetryService.collectionEnabled());
    if (!c.setAside) {
        settle(Millis(200));
        EXPECT_EQ(snackText().toStdString(), "") << "nothing to tell";
        EXPECT_TRUE(besides(bufferPath).isEmpty());
        return;
    }
    const QStringList aside = besides(bufferPath);
    ASSERT_EQ(aside.size(), 1) << aside.join(QLatin1Char(' ')).toStdString();
    const QString asidePath = QFileInfo(bufferPath).absolutePath() + QLatin1Char('/') + aside[0];
    const QString ending = *c.setAside == SetAsideFile::Reason::damaged ? QStringLiteral(".damaged-20260101T")
                                                                        : QStringLiteral(".foreign-20260101T");
    EXPECT_TRUE(aside[0].startsWith(QFileInfo(bufferPath).fileName() + ending)) << aside[0].toStdString();
    EXPECT_EQ(fileBytes(asidePath), left) << "kept exactly as it was";
    ASSERT_TRUE(snackShown());
    EXPECT_EQ(snackText(), SetAsideFilesNotice::text({bufferPath, asidePath, *c.setAside}));
    EXPECT_TRUE(snackText().contains(bufferPath)) << snackText().toStdString();
    EXPECT_TRUE(snackText().contains(aside[0])) << snackText().toStdString();
    EXPECT_EQ(AppSnackBarHost::of(window).current()->tone(), AppFeedbackTone::warning);
    EXPECT_EQ(TelemetryBufferFile(bufferPath).count(QStringLiteral("telemetry_queue")), 0) << "a new buffer of ours";

    // Told once: the next notice is not this one again.
    AppSnackBarHost::of(window).current()->dismiss();
    settle(Millis(200));
    EXPECT_EQ(snackText().toStdString(), "");
}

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
                       writeFileBytes(p, {});
                       return QByteArray();
                   },
                   std::nullopt},
        BufferCase{"AnotherProgramsDatabase", [](const QString& p) { return writeForeignDatabase(p); },
                   SetAsideFile::Reason::foreign},
        BufferCase{"HeldByAnotherConnection", [](const QString& p) { return makeBufferAt(p); }, std::nullopt, true}),
    [](const ::testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.name); });

struct PreferencesCase {
    const char* name;
    QByteArray text;
    bool unreadable = false; // a folder where the file should be
};

class DamagedPreferences : public DamagedFilesStartupTest, public ::testing::WithParamInterface<PreferencesCase> {};

TEST_P(DamagedPreferences, AreSetAsideAndTheConsentIsAskedOnceMore)
{
    const PreferencesCase& c = GetParam();
    if (c.unreadable)
        ASSERT_TRUE(QDir().mkpath(prefsPath));
    else
        ASSERT_TRUE(writeFileBytes(prefsPath, c.text));

    start();
    if (c.unreadable) {
        ASSERT_TRUE(snackShown());
        EXPECT_EQ(snackText(), privacySettingsFailureText()) << "a file that cannot be read is no damaged file";
        EXPECT_TRUE(QFileInfo(prefsPath).isDir());
        EXPECT_TRUE(besides(prefsPath).isEmpty());
        return;
    }
    // The decisions went with the file: asked again, and this time they are kept.
    click(QStringLiteral("cloudConsentAgree"));
    click(QStringLiteral("diagnosticsConsentDisagree"));
    ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
    EXPECT_TRUE(prefs.deviceUseAllowed());
    QSettingsKeyValueStore reread(prefsPath);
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

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedPreferences,
    ::testing::Values(PreferencesCase{"ZeroFilled", QByteArray(700, '\0')},
                      PreferencesCase{"CutInsideAGroupName", "[General]\nthemeMode=dark\n[priv"},
                      PreferencesCase{"Overwritten", QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200ff")},
                      PreferencesCase{"UnreadableFolderInItsPlace", {}, true}),
    [](const ::testing::TestParamInfo<PreferencesCase>& info) { return std::string(info.param.name); });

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
    settle(Millis(10000));
    EXPECT_EQ(snackText().toStdString(), "");
}

TEST_F(DamagedFilesStartupTest, AFileSetAsideBesideAFailedStartIsToldAfterTheFailure)
{
    ASSERT_TRUE(writeFileBytes(prefsPath, QByteArray(300, '\0')));
    // The buffer's folder cannot be made: the start fails after the preferences went aside.
    ASSERT_TRUE(writeFileBytes(supportFolder, "a file where the folder should be"));
    start();
    ASSERT_TRUE(waitUntil([&] { return snackText() == privacySettingsFailureText(); }));
    AppSnackBarHost::of(window).current()->dismiss();
    ASSERT_TRUE(waitUntil([&] { return snackText().contains(prefsPath); }));
}

TEST(SetAsideFilesNoticeText, NamesTheFileAndWhatItIsKeptAsInBothLanguages)
{
    const SetAsideFile damaged{QStringLiteral("/data/quorvane/databases/thingsboard_telemetry.db"),
                               QStringLiteral("/data/quorvane/databases/thingsboard_telemetry.db.damaged-20260101T000000Z"),
                               SetAsideFile::Reason::damaged};
    SetAsideFile foreign = damaged;
    foreign.setAsidePath = QStringLiteral("/data/quorvane/databases/thingsboard_telemetry.db.foreign-20260101T000000Z");
    foreign.reason = SetAsideFile::Reason::foreign;
    EXPECT_EQ(SetAsideFilesNotice::text(damaged).toStdString(),
              "The file /data/quorvane/databases/thingsboard_telemetry.db could not be read. It was kept in its folder as "
              "thingsboard_telemetry.db.damaged-20260101T000000Z, and a new one was started.");
    EXPECT_EQ(SetAsideFilesNotice::text(foreign).toStdString(),
              "The file /data/quorvane/databases/thingsboard_telemetry.db was not made by this program. It was kept "
              "unchanged in its folder as thingsboard_telemetry.db.foreign-20260101T000000Z, and a new one was started.");
    AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
    const QString chinese = SetAsideFilesNotice::text(damaged);
    const QString chineseForeign = SetAsideFilesNotice::text(foreign);
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
    EXPECT_EQ(chinese.toStdString(), "文件 /data/quorvane/databases/thingsboard_telemetry.db 无法读取，已在原文件夹中保留为 "
                                     "thingsboard_telemetry.db.damaged-20260101T000000Z，并已新建文件。");
    EXPECT_EQ(chineseForeign.toStdString(),
              "文件 /data/quorvane/databases/thingsboard_telemetry.db 不是本程序创建的，已在原文件夹中原样保留为 "
              "thingsboard_telemetry.db.foreign-20260101T000000Z，并已新建文件。");
}

TEST_F(DamagedFilesStartupTest, ARecordsFileFoundDamagedLaterIsToldWhenItIsSetAside)
{
    storeDecisions();
    start();
    ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
    const QString records = dir.filePath(QStringLiteral("pack_records"));
    {
        PackRecordStore earlier([&] { return records; });
        run(earlier.stats());
    }
    damageFile(records + QStringLiteral("/records.db"), FileDamage::cutShort);
    EXPECT_EQ(snackText(), QString());

    PackRecordStore store([&] { return records; });
    EXPECT_EQ(run(store.stats()).recordCount, 0);
    ASSERT_TRUE(snackShown());
    EXPECT_TRUE(snackText().contains(records + QStringLiteral("/records.db"))) << snackText().toStdString();
}
