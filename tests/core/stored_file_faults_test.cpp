// Files where a database should be, on real SQLite files: what opening makes of each, and
// that a file it cannot use is left exactly as it was; and how a file is set aside.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/set_aside_files.h"
#include "core/sqlite_database.h"
#include "support/damaged_files.h"
#include "support/read_only_sqlite_files.h"
#include "support/virtual_clock.h"

namespace {
// A file counts as ours by both its version and its tables. The cases below change one at a time:
// these statements under version 4, or version 1 with other tables, are foreign, while other
// spacing alone is not.
const SqliteSchema kSchema{1,
                           {QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL)"),
                            QStringLiteral("CREATE INDEX items_name ON items(name, id)")}};

// One of our files with some rows.
void makeOurs(const QString& path)
{
    auto db = SqliteDatabase::open(path, kSchema);
    db->transaction([&] {
        // Two hundred names of 300 letters, the letter starting again at 'a' when i is 26. That is
        // 60,000 characters in the table and as many again in the index, so the file reaches far
        // past SQLite's 100-byte header and there is real content to damage. One transaction
        // spares a commit per row.
        for (int i = 0; i < 200; ++i)
            db->execute(QStringLiteral("INSERT INTO items (name) VALUES (?)"), {QString(300, QLatin1Char('a' + i % 26))});
    });
}

// One kind of file: make puts it at the path it is given, and fault is what opening it must
// report. The name becomes part of the test's name, so googletest needs it unique and made of
// letters and digits.
struct OpenCase {
    const char* name;
    std::function<void(const QString& path)> make;
    SqliteFileFault fault; // none: it opens as ours
};

// Holds no state and serves only to carry the parameter. The plain TESTs named StoredFileOpen
// further down do not derive from it; they don't clash with these because the parameterised suite
// is registered as Files/StoredFileOpen.
class StoredFileOpen : public ::testing::TestWithParam<OpenCase> {};
} // namespace

TEST_P(StoredFileOpen, TellsAnUnusableFileApartAndLeavesItAsItWas)
{
    const OpenCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.db"));
    c.make(path);
    // Read before the open, so that a refused file can be compared byte for byte afterwards.
    const QByteArray before = fileBytes(path);

    // Stays none unless the open throws. An error that itself reports none would look like success
    // here, so the handler rejects it, and db, still null then, stops the test at ASSERT_TRUE.
    SqliteFileFault fault = SqliteFileFault::none;
    std::shared_ptr<SqliteDatabase> db;
    try {
        db = SqliteDatabase::open(path, kSchema);
    } catch (const SqliteError& error) {
        fault = error.fileFault();
        EXPECT_NE(fault, SqliteFileFault::none) << error.what();
    }
    EXPECT_EQ(fault, c.fault);
    if (c.fault == SqliteFileFault::none) {
        ASSERT_TRUE(db);
        EXPECT_EQ(db->schemaVersion(), 1);
        // Shows that the handle can write and that the table is there. In the Empty case no rows
        // or tables existed before, so the open must have created the schema.
        db->execute(QStringLiteral("INSERT INTO items (name) VALUES ('new')"));
    } else {
        EXPECT_EQ(fileBytes(path), before) << "a file that is not ours is not written to";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, StoredFileOpen,
    ::testing::Values(
        OpenCase{"Ours", [](const QString& p) { makeOurs(p); }, SqliteFileFault::none},
        OpenCase{"Empty", [](const QString& p) { writeFileBytes(p, {}); }, SqliteFileFault::none},
        // The same tables written with other spacing, as an earlier version may have.
        OpenCase{"OursWithOtherSpacing",
                 [](const QString& p) {
                     // Differs from kSchema in the space before each bracket, the double space
                     // after the comma and the missing one in (name,id). SQLite keeps the text of
                     // a CREATE statement much as it was written, so comparing that text character
                     // by character would wrongly make this file foreign.
                     SqliteDatabase::open(p, SqliteSchema{1, {QStringLiteral("CREATE TABLE items(id INTEGER PRIMARY KEY "
                                                                             "AUTOINCREMENT,  name TEXT NOT NULL)"),
                                                              QStringLiteral("CREATE INDEX items_name ON items (name,id)")}});
                 },
                 SqliteFileFault::none},
        OpenCase{"CutShort", [](const QString& p) { makeOurs(p); damageFile(p, FileDamage::cutShort); },
                 SqliteFileFault::damaged},
        OpenCase{"CutInsideItsHeader",
                 [](const QString& p) {
                     makeOurs(p);
                     // Half of the 100-byte header: the 16 bytes that mark a SQLite file are still
                     // there, but the fields after byte 50 are gone.
                     writeFileBytes(p, fileBytes(p).left(50));
                 },
                 SqliteFileFault::damaged},
        OpenCase{"ZeroFilled", [](const QString& p) { makeOurs(p); damageFile(p, FileDamage::zeroFilled); },
                 SqliteFileFault::damaged},
        OpenCase{"Overwritten", [](const QString& p) { makeOurs(p); damageFile(p, FileDamage::overwritten); },
                 SqliteFileFault::damaged},
        OpenCase{"NotADatabase", [](const QString& p) { writeFileBytes(p, "just text\n"); }, SqliteFileFault::damaged},
        OpenCase{"AnotherProgramsDatabase", [](const QString& p) { writeForeignDatabase(p); }, SqliteFileFault::foreign},
        OpenCase{"OurVersionWithOtherTables",
                 [](const QString& p) {
                     // The version number matches, so only the tables can tell this file from
                     // ours.
                     SqliteDatabase::open(p, SqliteSchema{1, {QStringLiteral("CREATE TABLE notes (body TEXT)")}});
                 },
                 SqliteFileFault::foreign},
        OpenCase{"OurTableMissingAColumn",
                 [](const QString& p) {
                     // The table and index names both match; the missing name column and the index
                     // on id are what give it away.
                     SqliteDatabase::open(p, SqliteSchema{1, {QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY)"),
                                                              QStringLiteral("CREATE INDEX items_name ON items(id)")}});
                 },
                 SqliteFileFault::foreign},
        OpenCase{"OurTablesOfAnotherVersion",
                 [](const QString& p) {
                     // The reverse of the cases above: identical statements, so the version number
                     // alone makes it foreign.
                     SqliteDatabase::open(p, SqliteSchema{4, kSchema.creationStatements});
                 },
                 SqliteFileFault::foreign}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST(StoredFileOpen, AFileAnotherConnectionHoldsIsBusyNotDamaged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.db"));
    makeOurs(path);
    auto holder = SqliteDatabase::open(path, kSchema);
    // The transaction stays open until the COMMIT below, so the second open meets a locked file
    // that is otherwise sound.
    holder->execute(QStringLiteral("BEGIN EXCLUSIVE"));
    holder->execute(QStringLiteral("INSERT INTO items (name) VALUES ('held')"));
    try {
        SqliteDatabase::open(path, kSchema);
        ADD_FAILURE() << "opened a file another connection holds";
    } catch (const SqliteError& error) {
        // The low byte is the primary result code; extended codes add detail above it.
        // SQLITE_BUSY_RECOVERY, for example, is 261, and 261 & 0xff is 5.
        EXPECT_EQ(error.code() & 0xff, 5) << "SQLITE_BUSY: " << error.what();
        EXPECT_EQ(error.fileFault(), SqliteFileFault::none);
    }
    holder->execute(QStringLiteral("COMMIT"));
}

TEST(SetAsideFiles, MovesTheFileAndItsCompanionsBesideItUnderTheReasonAndTime)
{
    // The expected names contain a fixed time, so this clock must be in place before the first
    // setAside. It also has to stand still between the calls, or the third file would get a new
    // time instead of the -2 ending.
    ScopedVirtualClock vc;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.db"));
    const QString journal = path + QStringLiteral("-journal");
    const QString reports = dir.filePath(QStringLiteral("reports"));
    ASSERT_TRUE(writeFileBytes(path, "damaged"));
    ASSERT_TRUE(writeFileBytes(journal, "journal"));
    ASSERT_TRUE(writeFileBytes(reports + QStringLiteral("/r1/report.pdf"), "report"));
    SetAsideFiles& files = SetAsideFiles::instance();
    // The instance is shared by the whole process; emptying its list first makes the count of
    // three below this test's own.
    files.takeUntold();
    QSignalSpy added(&files, &SetAsideFiles::added);

    // The -wal file does not exist and is passed over without an error. The reports companion is a
    // folder and moves with all it contains.
    const SetAsideFile first =
        files.setAside(path, SetAsideFile::Reason::damaged, {journal, path + QStringLiteral("-wal"), reports});
    EXPECT_EQ(first.originalPath, path);
    EXPECT_EQ(first.setAsidePath, path + QStringLiteral(".damaged-20260101T000000Z"));
    EXPECT_EQ(fileBytes(first.setAsidePath), "damaged");
    // The reason and time go before the -journal ending, not after it, because SQLite looks for a
    // journal under the database's full name plus -journal. The reports folder's name does not
    // start with the database's path, so it gets the ending itself.
    EXPECT_EQ(fileBytes(first.setAsidePath + QStringLiteral("-journal")), "journal") << "still its journal";
    EXPECT_EQ(fileBytes(reports + QStringLiteral(".damaged-20260101T000000Z/r1/report.pdf")), "report");
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(journal));
    EXPECT_FALSE(QFileInfo::exists(reports));
    // One signal for the whole call, though a database, a journal and a folder moved.
    EXPECT_EQ(added.count(), 1);

    // Another one in the same second, of another kind: a name of its own.
    ASSERT_TRUE(writeFileBytes(path, "foreign"));
    const SetAsideFile second = files.setAside(path, SetAsideFile::Reason::foreign);
    EXPECT_EQ(second.setAsidePath, path + QStringLiteral(".foreign-20260101T000000Z"));
    ASSERT_TRUE(writeFileBytes(path, "damaged again"));
    // Same path, reason and second as the first, whose name is still taken, hence -2. The foreign
    // file needed no number because its reason already made its name different.
    const SetAsideFile third = files.setAside(path, SetAsideFile::Reason::damaged);
    EXPECT_EQ(third.setAsidePath, path + QStringLiteral(".damaged-20260101T000000Z-2"));
    EXPECT_EQ(fileBytes(first.setAsidePath), "damaged") << "nothing overwritten";
    EXPECT_EQ(fileBytes(third.setAsidePath), "damaged again");

    const std::vector<SetAsideFile> untold = files.takeUntold();
    ASSERT_EQ(untold.size(), 3u);
    EXPECT_EQ(untold[1].reason, SetAsideFile::Reason::foreign);
    EXPECT_TRUE(files.takeUntold().empty()) << "each is told once";

    // A file that cannot be moved stays, and says so.
    EXPECT_THROW(files.setAside(dir.filePath(QStringLiteral("missing.db")), SetAsideFile::Reason::damaged),
                 std::runtime_error);
    // The failed move left no entry to tell of.
    EXPECT_TRUE(files.takeUntold().empty());
}

// A file SQLite may only read (mode 0444, the user's own) is refused at its open, with its
// mode as it was: every save would have failed behind a handle that cannot write, after
// the mode had been changed to 0600.
TEST(StoredFileOpen, AFileSqliteMayOnlyReadIsRefusedWithItsModeKept)
{
    QTemporaryDir dir;
    // Nothing here creates the private folder, so the open inside makeOurs has to.
    const QString path = dir.filePath(QStringLiteral("private/store.db"));
    makeOurs(path);
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(path, readOnly));
    const QByteArray before = fileBytes(path);
    // Zero is SQLITE_OK, so if the open wrongly succeeds and nothing is caught, the check after
    // the block fails.
    int code = 0;
    {
        // Confined to this block, since the open at the end of the test must be able to write
        // again.
        ReadOnlySqliteFile onlyRead(path);
        try {
            SqliteDatabase::open(path, kSchema, SqliteOpenOptions{.secureDelete = true, .privateFolder = true});
        } catch (const SqliteError& error) {
            code = error.code();
            EXPECT_EQ(error.fileFault(), SqliteFileFault::none) << "not damaged: it stays where it is";
            EXPECT_NE(error.reason(), "") << error.what();
        }
    }
    // Compared whole, not by its low byte as in the busy test, so an extended read-only code would
    // not pass.
    EXPECT_EQ(code, SQLITE_READONLY);
    // Besides owner, group and others, Qt reports what the current user may do, in the User flags.
    // Here 0x4444 would come back; masking those flags leaves 0x4044, which is readOnly.
    EXPECT_EQ(QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
              readOnly);
    EXPECT_EQ(fileBytes(path), before);
    // Writable again, it opens as ours.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(SqliteDatabase::open(path, kSchema)->schemaVersion(), 1);
}
