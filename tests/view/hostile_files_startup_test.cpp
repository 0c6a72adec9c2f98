// The start-up on the real main view over a preference file, a telemetry buffer and a
// run-records database that are no regular files of ours (a pipe, a socket, a link to a
// device node, a link to nothing, a folder), that cannot be written (a read-only folder, a
// 0444 file) or whose lock another process holds: the start completes, a BMS can be
// connected, a device node keeps its bytes, type and mode, and each file is told once.
// Run as root: the read-only folder is a read-only tmpfs (refused to root too); a 0444 file
// is kept as the user made it, whoever runs the program.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/set_aside_files.h"
#include "core/sqlite_database.h"
#include "deep_link/app_link_service.h"
#include "generated/app_localizations.h"
#include "model/bms_script/pack_record_store.h"
#include "privacy/crash_report_dsn.h"
#include "support/damaged_files.h"
#include "support/held_lock_file.h"
#include "support/pack_records_seed.h"
#include "support/hostile_preference_files.h"
#include "support/qstring_printer.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/sqlite_telemetry_store.h"
#include "thingsboard/things_board_service.h"
#include "view/privacy_consent_dialogs.h"
#include "view/set_aside_files_notice.h"
#include "view/startup_state.h"
#include "view/widgets/app_snack_bar.h"
#include "view_model/user_feedback.h"
#include "workspace_fixture.h"

namespace {
const QString kUploadDecisionKey = QString::fromLatin1(PrivacyPreferences::kCloudUploadConsentKey);
const QString kDiagnosticsDecisionKey = QString::fromLatin1(PrivacyPreferences::kDiagnosticsConsentKey);
// An INI text that holds both choices, cloud upload as JSON with enabled true and diagnostics as a
// plain false, so a start that can read it has no consent to ask for.
const QByteArray kStoredDecisions = "[General]\nprivacy.cloudUploadConsent=\"{\\\"version\\\":1,\\\"enabled\\\":true}\"\n"
                                    "privacy.diagnosticsConsent.v1=false\n";

// Which of the three files is the hostile one; it selects the path under test and whether the
// consent dialogs are expected.
enum class Where { preferences, buffer, records };

// One row of the table below. The name is more than a label: the test body compares it to pick the
// two cases that need their own setup.
struct HostileCase {
    const char* name;
    Where where;
    // Makes what stands at the path (node: where a device node or pipe a link leads to may be
    // made); false when this machine cannot.
    std::function<bool(const QString& path, const QString& node)> make;
    // What the notice says of it; nullptr: nothing to tell.
    const char* told;
    // Only a preference file that can still be read sets this. The test then clicks no consent
    // dialog and checks that the file's bytes and its stored choice survive.
    bool decisionsStored = false; // the consents are read from the file, not asked
};

// Runs the real window over a real preference file and a real telemetry buffer in a temporary
// folder. Each test first puts its files in place, then installs fileStore as the process-wide
// store, and only then opens the window, because the start reads the files.
class HostileFilesStartupTest : public WorkspaceFixture, public ::testing::WithParamInterface<HostileCase> {
protected:
    HostileFilesStartupTest()
    {
        // The list of files still to be told belongs to the whole process. An entry left by an
        // earlier test would be shown here and break the count of one notice.
        SetAsideFiles::instance().takeUntold();
        prefs.setTelemetrySwitch(&telemetryService);
    }
    ~HostileFilesStartupTest() override
    {
        // The teardown order matters: the window goes first, then the telemetry service gets up to
        // 1000 ms of virtual time to become idle, and queued events are drained while the objects
        // they may refer to still exist.
        delete window;
        window = nullptr;
        vc.clock.advanceUntil([&] { return telemetryService.idle(); }, Millis(1000));
        VirtualClock::drainEvents();
        AppLinkService::instance().takePendingLink();
        SetAsideFiles::instance().takeUntold();
        // The global pointer is cleared before the store it points to is freed, so nothing can
        // reach a dead store through it.
        KeyValueStore::setInstance(nullptr);
        fileStore.reset();
        // The mount has to go before the temporary folder is removed, which happens after this
        // body; a mounted folder cannot be deleted. MNT_DETACH takes it out of the tree even if a
        // file in it is still open.
        if (!mounted.isEmpty())
            ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
    }

    // False as well while there is no window, so it can be polled at any time.
    bool startupDone() const { return window && StartupState::of(*window).startupDone(); }
    QString snackText() const
    {
        auto* bar = window ? AppSnackBarHost::of(window).current() : nullptr;
        return bar && bar->isVisible() ? bar->message() : QString();
    }
    // The notices shown until none follows, each dismissed once read.
    QStringList notices()
    {
        QStringList shown;
        // Ends when 8000 ms pass without a notice. A start with nothing to tell therefore waits
        // that long once, and a late second notice is still caught.
        while (waitUntil([&] { return !snackText().isEmpty(); }, Millis(8000))) {
            shown << snackText();
            AppSnackBarHost::of(window).current()->dismiss();
            // Gives the dismissed bar time to go, so that the same notice is not read twice and
            // counted as two.
            settle(Millis(50));
        }
        return shown;
    }

    // Declared first because the paths below are built from it, and members are initialized in
    // order of declaration.
    QTemporaryDir dir;
    QString supportFolder = dir.filePath(QStringLiteral("support"));
    QString prefsPath = dir.filePath(QStringLiteral("config/preferences.ini"));
    // Has to be the very path at which the telemetry store opens its file under supportFolder;
    // otherwise the hostile file would stand in nobody's way.
    QString bufferPath = supportFolder + QStringLiteral("/databases/thingsboard_telemetry.db");
    QString recordsFolder = dir.filePath(QStringLiteral("pack_records"));
    QString recordsPath = recordsFolder + QStringLiteral("/records.db");
    // The target of the links lies in a folder of its own, so anything written beside it comes
    // from following a link.
    QString node = dir.filePath(QStringLiteral("dev/node"));
    QString mounted;
    std::unique_ptr<QSettingsKeyValueStore> fileStore;
    ThingsBoardService telemetryService{std::make_unique<SqliteTelemetryStore>([this] { return supportFolder; }),
                                        std::make_unique<GatewayClient>(GatewayConfig{})};
};

// The node is made before the link that leads to it. When this machine refuses to make the node,
// no link is tried and the result is false.
bool deviceLink(const QString& path, const QString& node) { return makeDeviceNode(node) && makeLink(node, path); }
bool fifoAt(const QString& path, const QString&) { return makeFifo(path); }
} // namespace

TEST_P(HostileFilesStartupTest, TheStartCompletesTheBmsCanBeConnectedAndEachFileIsToldOnce)
{
    const HostileCase& c = GetParam();
    const QString path = c.where == Where::preferences ? prefsPath : c.where == Where::buffer ? bufferPath : recordsPath;
    QDir().mkpath(QFileInfo(node).absolutePath());
    QString where = path;
    // This case has no make function, so it must not reach the call in the other branch; the mount
    // takes its place.
    if (std::string(c.name) == "PreferencesInAReadOnlyFolder") {
        // A read-only file system where the preferences' folder is.
        QDir().mkpath(QFileInfo(prefsPath).absolutePath());
        // Noted before the mount is tried, so that the destructor detaches it even when only the
        // second of the two calls fails.
        mounted = QFileInfo(prefsPath).absolutePath();
        const QByteArray at = QFile::encodeName(mounted);
        if (::mount("tmpfs", at.constData(), "tmpfs", 0, "size=64k") != 0
            || ::mount(nullptr, at.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            GTEST_SKIP() << "cannot mount a read-only tmpfs here";
        where = mounted;
    } else {
        ASSERT_TRUE(c.make(path, node)) << "cannot make " << c.name << " here";
    }
    // With a hostile buffer or records file the preferences have to be sound and hold both
    // choices: one file is at fault, and no consent dialog holds up the start.
    if (c.where != Where::preferences || c.decisionsStored) {
        if (c.where != Where::preferences)
            ASSERT_TRUE(writeFileBytes(prefsPath, kStoredDecisions));
    }
    std::optional<HeldLockFile> heldLock;
    // Takes the lock file that QSettings uses for this path, its name with .lock added. The object
    // lives to the end of the test, so the lock is held through the start and all the checks.
    if (std::string(c.name) == "PreferencesLockHeldByAnotherProcess") {
        heldLock.emplace(prefsPath + QStringLiteral(".lock"));
        ASSERT_TRUE(heldLock->held());
    }
    // Taken after the whole setup and before the store is created, so every later difference is
    // the program's doing.
    const FileNodeState pathBefore = nodeStateOf(path);
    const FileNodeState nodeBefore = nodeStateOf(node);
    // Read only where it is a regular file: the test would wait on a pipe itself.
    const QByteArray prefsBefore = S_ISREG(nodeStateOf(prefsPath).mode) ? fileBytes(prefsPath) : QByteArray();
    fileStore = std::make_unique<QSettingsKeyValueStore>(prefsPath);
    KeyValueStore::setInstance(fileStore.get());

    open(1280, true);
    // Choices that cannot be read are asked for again. The answers differ, yes to cloud upload and
    // no to diagnostics, and the yes must hold below although the file may not take it.
    if (!c.decisionsStored && c.where == Where::preferences) {
        click(QStringLiteral("cloudConsentAgree"));
        click(QStringLiteral("diagnosticsConsentDisagree"));
    }
    ASSERT_TRUE(waitUntil([&] { return startupDone(); })) << "the start completes";
    EXPECT_TRUE(prefs.deviceUseAllowed()) << "a BMS can be connected";
    EXPECT_TRUE(prefs.cloudUploadEnabled()) << "the consent is kept for the session";
    if (c.where == Where::records) {
        // The record store opens its file at its first use, after the start.
        PackRecordStore store([&] { return recordsFolder; });
        // Both calls must fail, as the file stays unusable, yet the second failure must not add a
        // second notice.
        EXPECT_ANY_THROW(run(store.stats()));
        EXPECT_ANY_THROW(run(store.stats())) << "and again, told once";
    }
    const QStringList told = notices();
    if (c.told) {
        // Exactly one notice, and it has to name the path the program was given, not the node that
        // a link leads to.
        ASSERT_EQ(told.size(), 1) << told.join(QLatin1String(" | ")).toStdString();
        EXPECT_TRUE(told[0].contains(path)) << told[0].toStdString();
        EXPECT_TRUE(told[0].contains(QLatin1String(c.told))) << told[0].toStdString();
    } else {
        EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1String(" | ")).toStdString();
    }
    click(QStringLiteral("headerConnectionButton"));
    EXPECT_TRUE(waitFor(QStringLiteral("deviceConnectionPanel"))) << "the device panel opens";

    // Compared only after the notices and the device panel, so that writes made late in the start
    // are covered too.
    EXPECT_EQ(nodeStateOf(path), pathBefore) << "left exactly as it was";
    EXPECT_EQ(nodeStateOf(node), nodeBefore) << "what a link leads to too";
    // SQLite keeps its rollback journal beside the database it opens, so a file of this name would
    // show that the device node had been opened as one.
    EXPECT_FALSE(QFileInfo::exists(node + QStringLiteral("-journal")));
    // Root could write to a 0444 file in spite of its mode, so unchanged bytes show that the
    // program itself held back.
    if (c.where == Where::preferences && c.decisionsStored)
        EXPECT_EQ(fileBytes(prefsPath), prefsBefore) << "a read-only file keeps what it held";
    if (c.where == Where::preferences && c.decisionsStored)
        EXPECT_EQ(fileStore->getBool(kDiagnosticsDecisionKey), false) << "its stored choice stays readable";
}

// The case names become test names, so they may hold letters and digits only.
// PreferencesInAReadOnlyFolder and PreferencesLockHeldByAnotherProcess are also compared in the
// test body; renaming one here alone would send it down the wrong branch.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileFilesStartupTest,
    ::testing::Values(
        HostileCase{"PreferencesAsANamedPipe", Where::preferences, fifoAt, "it is a named pipe"},
        HostileCase{"PreferencesAsASocket", Where::preferences,
                    [](const QString& p, const QString&) { return makeSocketFile(p); }, "it is a socket"},
        HostileCase{"PreferencesAsALinkToADevice", Where::preferences, deviceLink, "it is a link to a device"},
        HostileCase{"PreferencesAsALinkToNothing", Where::preferences,
                    [](const QString& p, const QString& n) { return makeLink(n + QStringLiteral("-gone"), p); },
                    "link to a file that does not exist"},
        HostileCase{"PreferencesAsADirectory", Where::preferences,
                    [](const QString& p, const QString&) { return QDir().mkpath(p); }, "it is a directory"},
        HostileCase{"PreferencesInAReadOnlyFolder", Where::preferences, nullptr, "could not be written"},
        HostileCase{"PreferencesReadOnly", Where::preferences,
                    [](const QString& p, const QString&) {
                        // The bytes are written first and the write permission is dropped after,
                        // since an ordinary user could no longer open the file for writing the
                        // other way round.
                        return writeFileBytes(p, kStoredDecisions)
                            && QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                                            | QFileDevice::ReadOther);
                    },
                    nullptr, true},
        HostileCase{"PreferencesLockHeldByAnotherProcess", Where::preferences,
                    [](const QString&, const QString&) { return true; }, "another program holds its lock file"},
        HostileCase{"BufferAsALinkToADevice", Where::buffer, deviceLink, "it is a link to a device"},
        HostileCase{"BufferAsANamedPipe", Where::buffer, fifoAt, "it is a named pipe"},
        HostileCase{"RecordsAsALinkToADevice", Where::records, deviceLink, "it is a link to a device"},
        HostileCase{"RecordsAsANamedPipe", Where::records, fifoAt, "it is a named pipe"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A buffer of a later version of this program is set aside and told as what it is, not as
// another program's file.
TEST_F(HostileFilesStartupTest, ABufferOfANewerVersionIsToldAsSuch)
{
    ASSERT_TRUE(writeFileBytes(prefsPath, kStoredDecisions));
    QDir().mkpath(QFileInfo(bufferPath).absolutePath());
    // Made with schema number 2, which the telemetry store takes for later than its own. The
    // returned database is dropped at the end of the statement, so the file is closed before the
    // program meets it.
    SqliteDatabase::open(bufferPath, SqliteSchema{2, {QStringLiteral("CREATE TABLE telemetry_queue (id INTEGER PRIMARY KEY)")}});
    fileStore = std::make_unique<QSettingsKeyValueStore>(prefsPath);
    KeyValueStore::setInstance(fileStore.get());
    open(1280, true);
    ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
    const QStringList told = notices();
    ASSERT_EQ(told.size(), 1) << told.join(QLatin1String(" | ")).toStdString();
    // Only the start of the text is compared, because the name of the kept file goes on after
    // ".newer-" with a part that this test cannot know beforehand.
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("The file %1 was made by a newer version of this program. It was kept "
                                                  "unchanged in its folder as thingsboard_telemetry.db.newer-")
                                       .arg(bufferPath)))
        << told[0].toStdString();
}

namespace {
// The notice without the paths it names: what is left is the program's own text.
bool hasEnglishBeside(QString notice, const QStringList& paths)
{
    // Paths are Latin text in any language, so they are taken out before the letters are looked
    // at.
    for (const QString& path : paths)
        notice.remove(path);
    // Only A to Z and a to z count. "文件 /tmp/records.db 无法写入" without its path passes, as digits,
    // punctuation and Chinese characters do; one English word left in it fails.
    return std::any_of(notice.begin(), notice.end(), [](QChar c) { return c.isLetter() && c.unicode() < 0x80; });
}

// One fault of the records folder. An empty text from make means that this machine cannot produce
// it, and the case is passed over.
struct ChineseCase {
    const char* name;
    // Makes the records folder as the case has it (records: the folder), gives the file the
    // notice names, or an empty text when this machine cannot.
    std::function<QString(QString& mounted, const QString& records)> make;
    // Also decides the setup: a folder whose contents are to be listed is seeded with one run
    // before the fault is made.
    bool listed; // what the folder holds is listed all the same
};
} // namespace

// The run records as a read-only mount, a full data disk, or blocked by another user's
// journal (the test runs as root and becomes an ordinary user for that one): the start completes, the user is told once in Chinese, naming the file, with no
// English reason inside, and a read-only mount still lists what it holds.
class RecordsFaultsInChineseTest : public HostileFilesStartupTest {};

TEST_F(RecordsFaultsInChineseTest, EachIsToldOnceInChineseNamingTheFile)
{
    const std::vector<ChineseCase> cases{
        {"a read-only mount",
         [](QString& mounted, const QString& records) {
             const QByteArray at = QFile::encodeName(records);
             // Binding the folder onto itself makes it a mount of its own, which can become
             // read-only without touching the file system around it.
             if (::mount(at.constData(), at.constData(), nullptr, MS_BIND, nullptr) != 0)
                 return QString();
             mounted = records;
             // A second call is needed because Linux ignores MS_RDONLY on the call that creates a
             // bind mount.
             if (::mount(nullptr, at.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                 return QString();
             return records + QStringLiteral("/records.db");
         },
         true},
        {"a full data disk",
         [](QString& mounted, const QString& records) {
             QDir().mkpath(records);
             const QByteArray at = QFile::encodeName(records);
             if (::mount("tmpfs", at.constData(), "tmpfs", 0, "size=64k") != 0)
                 return QString();
             mounted = records;
             // Unbuffered, so that each write reaches the file system at once and a full disk
             // shows as a short write here.
             QFile filler(records + QStringLiteral("/.filler"));
             if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                 return QString();
             const QByteArray block(4096, 'f');
             // Whole blocks fill the 64k quickly; the single bytes after them use up what is
             // smaller than a block, until not one byte more can be stored.
             while (filler.write(block) == block.size()) {
             }
             while (filler.write("f", 1) == 1) {
             }
             return records + QStringLiteral("/records.db");
         },
         false},
    };
    // Set before the window opens, so that the whole start and every notice use Chinese.
    AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
    ASSERT_TRUE(writeFileBytes(prefsPath, kStoredDecisions));
    fileStore = std::make_unique<QSettingsKeyValueStore>(prefsPath);
    KeyValueStore::setInstance(fileStore.get());
    open(1280, true);
    ASSERT_TRUE(waitUntil([&] { return startupDone(); })) << "the start completes";
    for (const ChineseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString records = dir.filePath(QString::fromLatin1(c.name));
        const SeedRun stored{QStringLiteral("com.example.eol"), QStringLiteral("End of line"), QStringLiteral("run-1"),
                             QStringLiteral("passed"), QStringLiteral("SN-1"), QStringLiteral("2025-03-01T08:00:00.000Z")};
        if (c.listed) {
            // The seeding store is settled and gone before the fault is made, so its own writes
            // are finished and cannot fail on the new mount.
            PackRecordStore seeded([&] { return records; });
            run(seeded.save(seedPackage(stored), QStringLiteral("seed"), seedRunParameters(stored)));
            run(seeded.settle());
        }
        const QString named = c.make(mounted, records);
        // Passes over this case alone; GTEST_SKIP would leave the test and take the remaining
        // cases with it.
        if (named.isEmpty()) {
            std::printf("[ SKIPPED  ] %s: cannot be made here\n", c.name);
            continue;
        }
        PackRecordStore store([&] { return records; });
        // The one run listed is the seeded run-1. On the full disk even the first use fails, since
        // the database cannot be created there.
        if (c.listed)
            EXPECT_EQ(run(store.list(0, std::nullopt, QString(), std::nullopt, std::nullopt, std::nullopt)).total, 1);
        else
            EXPECT_ANY_THROW(run(store.stats()));
        // A write has to fail in both cases. It is the second use of the faulty folder, so the
        // single notice below also shows that a repeated fault is not told again.
        EXPECT_ANY_THROW(run(store.save(seedPackage({QStringLiteral("com.example.eol"), QStringLiteral("End of line"),
                                                     QStringLiteral("run-9"), QStringLiteral("passed"), QString(),
                                                     QStringLiteral("2025-03-09T08:00:00.000Z")}),
                                        QStringLiteral("seed"),
                                        seedRunParameters({QStringLiteral("com.example.eol"), QStringLiteral("End of line"),
                                                           QStringLiteral("run-9"), QStringLiteral("passed"), QString(),
                                                           QStringLiteral("2025-03-09T08:00:00.000Z")}))))
            << "refused";
        const QStringList told = notices();
        ASSERT_EQ(told.size(), 1) << told.join(QLatin1String(" | ")).toStdString();
        EXPECT_TRUE(told[0].contains(named)) << told[0].toStdString();
        EXPECT_FALSE(hasEnglishBeside(told[0], {named})) << told[0].toStdString();
        // The store finishes its work before the folder is unmounted under it. The cleared path
        // then keeps the next case and the destructor from detaching it again.
        run(store.settle());
        if (!mounted.isEmpty()) {
            ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
            mounted.clear();
        }
    }

    // Another user's journal beside the file (root's, 0600), the program running as an
    // ordinary user: the journal is what the notice names, not the records file.
    const QString records = dir.filePath(QStringLiteral("another user's journal"));
    {
        // Seeded while the process still has its first user, so the database is a good one and the
        // journal added next is the only obstacle.
        const SeedRun stored{QStringLiteral("com.example.eol"), QStringLiteral("End of line"), QStringLiteral("run-1"),
                             QStringLiteral("passed"), QStringLiteral("SN-1"), QStringLiteral("2025-03-01T08:00:00.000Z")};
        PackRecordStore seeded([&] { return records; });
        run(seeded.save(seedPackage(stored), QStringLiteral("seed"), seedRunParameters(stored)));
        run(seeded.settle());
    }
    const QString journal = records + QStringLiteral("/records.db-journal");
    // SQLite looks at a journal beside a database before it reads from it. With mode 0600 the
    // ordinary user cannot open this one, and so the reading fails too.
    ASSERT_TRUE(writeFileBytes(journal, QByteArray(512, '\x5a')));
    ASSERT_EQ(::chmod(QFile::encodeName(journal).constData(), 0600), 0);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    // Everything but the journal is handed to user and group 65534, which the process takes on
    // below. Otherwise the records file would be refused as well and the notice could name that
    // instead.
    for (QDirIterator it(records, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString entry = it.next();
        if (entry != journal)
            (void)!::chown(QFile::encodeName(entry).constData(), 65534, 65534);
    }
    (void)!::chown(QFile::encodeName(records).constData(), 65534, 65534);
    // The whole process as the ordinary user while the store meets the file: the SQLite
    // worker asks the system as that user too.
    struct OrdinaryUser {
        // The group changes before the user, because a process that has given up root may no
        // longer change its group. The saved ids stay 0, which is what allows the way back. When
        // the process is not root, nothing is changed.
        bool active = ::geteuid() == 0 && ::setresgid(65534, 65534, 0) == 0 && ::setresuid(65534, 65534, 0) == 0;
        // The way back runs in the opposite order: the user becomes root again first, and that
        // gives the right to restore the group.
        ~OrdinaryUser()
        {
            if (active) {
                (void)!::setresuid(0, 0, 0);
                (void)!::setresgid(0, 0, 0);
            }
        }
    };
    {
        // Declared before the store, so the store is destroyed first and does all its work,
        // closing included, as the ordinary user.
        const OrdinaryUser user;
        if (!user.active) {
            std::printf("[ SKIPPED  ] another user's journal: cannot run as an ordinary user here\n");
        } else {
            PackRecordStore store([&] { return records; });
            // Unlike on the read-only mount, listing fails here too, because SQLite cannot rule
            // out that the journal has to be applied first.
            EXPECT_ANY_THROW(run(store.list(0, std::nullopt, QString(), std::nullopt, std::nullopt, std::nullopt)));
            EXPECT_ANY_THROW(run(store.stats())) << "and again";
            run(store.settle());
        }
    }
    const QStringList told = notices();
    // Only root could switch users above; for anyone else the store was never opened and there is
    // no notice to expect.
    if (::geteuid() == 0) {
        ASSERT_EQ(told.size(), 1) << told.join(QLatin1String(" | ")).toStdString();
        EXPECT_TRUE(told[0].contains(journal)) << told[0].toStdString();
        EXPECT_FALSE(hasEnglishBeside(told[0], {journal})) << told[0].toStdString();
    }
    // The language is a setting of the whole process, so it goes back to English for the tests
    // that follow.
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
}

// Each reason as the user reads it, in both languages.
TEST(HostileFileReasons, ReachTheScreenInTheUsersLanguage)
{
    // The empty second field means that no copy was kept. The reason is the system's own English
    // text, which the notice has to turn into "the disk is full" or its Chinese form.
    const SetAsideFile notWritten{QStringLiteral("/home/u/.config/quorvane/preferences.ini"), QString(),
                                  SetAsideFile::Reason::notWritten, QStringLiteral("No space left on device")};
    // The kept file is given with its full path, but the notice shows only its name, because it
    // says that the file is in the same folder.
    const SetAsideFile newer{QStringLiteral("/data/quorvane/databases/thingsboard_telemetry.db"),
                             QStringLiteral("/data/quorvane/databases/thingsboard_telemetry.db.newer-20260101T000000Z"),
                             SetAsideFile::Reason::newer};
    const CrashReportAddressError address("the crash-report data source name is not an https address");
    struct Case {
        const char* what;
        // A function and not a finished string: the text has to be built again after the language
        // changes, or both comparisons would read the same language.
        std::function<QString()> text;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {"preferences not written", [&] { return SetAsideFilesNotice::text(notWritten); },
         "The file /home/u/.config/quorvane/preferences.ini could not be written: the disk is full. The choices "
         "made are kept until the program ends.",
         "文件 /home/u/.config/quorvane/preferences.ini 无法写入：磁盘已满。所做的选择保留到程序结束。"},
        {"a buffer of a newer version", [&] { return SetAsideFilesNotice::text(newer); },
         "The file /data/quorvane/databases/thingsboard_telemetry.db was made by a newer version of this program. It was "
         "kept unchanged in its folder as thingsboard_telemetry.db.newer-20260101T000000Z, and a new one was started.",
         "文件 /data/quorvane/databases/thingsboard_telemetry.db 由本程序的较新版本创建，已在原文件夹中原样保留为 "
         "thingsboard_telemetry.db.newer-20260101T000000Z，并已新建文件。"},
        {"an invalid crash-report address", [&] { return privacySettingsFailureText(address); },
         "Diagnostics could not be switched on: the crash-report address in the deployment settings is not valid. Your "
         "choice was saved; ask the administrator to correct the address.",
         "无法开启诊断：部署设置中的崩溃报告地址无效。您的选择已保存；请联系管理员更正该地址。"},
        {"another failure", [] { return privacySettingsFailureText(std::runtime_error("x")); },
         "Privacy settings could not be saved or cleared completely. Please retry; do not re-enable collection until "
         "this is resolved.",
         "隐私设置未能完成保存或清理。请重试；请勿在问题解决前重新开启数据收集。"},
        {"a full disk", [] { return UserFeedback::systemReason(QStringLiteral("No space left on device")); },
         "the disk is full", "磁盘已满"},
        {"a reason not known", [] { return UserFeedback::systemReason(QStringLiteral("Stale file handle")); },
         "Stale file handle", "Stale file handle"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text().toStdString(), c.english) << c.what;
        // Switched only while the Chinese text is built, so each case starts in English. A reason
        // without a translation, such as "Stale file handle", comes out unchanged in both.
        AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
        const QString chinese = c.text();
        AppLocalizations::setActiveLanguage(QStringLiteral("en"));
        EXPECT_EQ(chinese.toStdString(), c.chinese) << c.what;
    }
}
