#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "fakes/scripted_pack_file_dialog.h"
#include "model/bms_script/native_pack_file_picker.h"
#include "model/bms_script/pack_file_error.h"
#include "model/bms_script/pack_file_service.h"
#include "model/bms_script/pack_format_exception.h"
#include "model/bms_script/pack_package_codec.h"
#include "support/full_disk.h"
#include "support/hostile_files.h"
#include "support/sync_await.h"

namespace {

PackPackage demoPack(const QString& source = QStringLiteral("run();\n"))
{
    return PackPackage(Json::parse(R"({"packageId":"pack.demo","packageVersion":"1.0.0","displayName":"Demo",
        "sdkMajor":1,"stateSchemaVersion":1,"supportedModels":[],"requestedCapabilities":[]})"),
                       Json::object(), source);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// What is left beside the target: the files of the folder, with any temporary folder.
QStringList entries(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QString codeOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const PackFormatException& error) {
        return error.code() + QStringLiteral(": ") + error.message();
    } catch (const PackFileError&) {
        return QStringLiteral("file error");
    }
    return QStringLiteral("none");
}

class PackFileServiceTest : public testing::Test {
protected:
    QTemporaryDir dir;
    ScriptedPackFileDialog dialog;
    PackFileService service{std::make_unique<NativePackFilePicker>(dialog, PackFileService::writeAtomically)};

    QString at(const QString& name) const { return dir.filePath(name); }
};

} // namespace

TEST_F(PackFileServiceTest, OpensTheChosenFileAndCancellingIsNoFailure)
{
    const QByteArray bytes = PackPackageCodec::shared().encode(demoPack());
    writeBytes(at("demo.bms-pack.js"), bytes);
    dialog.answers = {std::nullopt, at("demo.bms-pack.js")};

    EXPECT_FALSE(syncAwait(service.open()).has_value());
    const std::optional<OpenedPackFile> opened = syncAwait(service.open());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->fileName, "demo.bms-pack.js");
    EXPECT_EQ(opened->package.packageId(), "pack.demo");
    EXPECT_EQ(dialog.openedWith, std::vector<QStringList>(2, QStringList{"js"}));
}

TEST_F(PackFileServiceTest, OpenRefusesLargeMalformedAndMissingFiles)
{
    QFile large(at("large.bms-pack.js"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    ASSERT_TRUE(large.resize(PackPackageCodec::maxFileBytes + 1));
    large.close();
    writeBytes(at("bad.bms-pack.js"), "// BMS_PACK_V2\n");
    dialog.answers = {at("large.bms-pack.js"), at("bad.bms-pack.js"), at("missing.bms-pack.js")};

    EXPECT_EQ(codeOf([&] { syncAwait(service.open()); }), "FILE_TOO_LARGE: Pack exceeds 16 MiB.");
    EXPECT_EQ(codeOf([&] { syncAwait(service.open()); }), "UNSUPPORTED_FORMAT: Expected BMS_PACK_V1 at the start of the file.");
    EXPECT_EQ(codeOf([&] { syncAwait(service.open()); }), "file error");
}

TEST(PackFileReads, RefuseWhatIsNoRegularFileAndStopAtTheLimit)
{
    QTemporaryDir dir;
    // A pipe would block in open() and a device never ends: neither is opened.
    for (const HostileFile& pick : makeHostileFiles(dir.path(), QStringLiteral(".js")))
        EXPECT_THROW(PackFileService::readWithin(pick.path, 1024 * 1024), PackFileError) << pick.what;
    const QString path = dir.filePath(QStringLiteral("exact"));
    writeBytes(path, QByteArray(1024 * 1024, 'a'));
    EXPECT_EQ(PackFileService::readWithin(path, 1024 * 1024)->size(), 1024 * 1024);
    EXPECT_FALSE(PackFileService::readWithin(path, 1024 * 1024 - 1).has_value());
}

TEST(PackFileNames, SaveOffersTheCurrentNameOrThePackageId)
{
    const std::vector<std::pair<std::optional<QString>, QString>> cases{
        {QStringLiteral("/home/u/packs/cells.bms-pack.js"), QStringLiteral("cells.bms-pack.js")},
        {std::nullopt, QStringLiteral("pack.demo.bms-pack.js")},
        {QStringLiteral("notes.txt"), QStringLiteral("notes.txt.bms-pack.js")},
        {QStringLiteral("LOUD.JS"), QStringLiteral("LOUD.JS")},
        {QStringLiteral("C:\\packs\\win.js"), QStringLiteral("win.js")},
    };
    for (const auto& [current, suggested] : cases)
        EXPECT_EQ(PackFileService::suggestedFileName(demoPack(), current), suggested);
}

TEST_F(PackFileServiceTest, SaveWritesExactlyTheEncodedBytesAndLeavesNoTemporaryFolder)
{
    writeBytes(at("old.js"), "old content");
    dialog.answers = {at("old.js")};
    const Json state{{"cells", 16}};

    const std::optional<SavedPackFile> saved = syncAwait(service.save(demoPack(), QStringLiteral("old.js"), state));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->fileName, "old.js");
    EXPECT_EQ(readAll(at("old.js")), PackPackageCodec::shared().encode(demoPack(), state));
    EXPECT_EQ(saved->package.persistentConfig(), state);
    EXPECT_EQ(saved->package.bodyHash(), PackPackageCodec::shared().decode(readAll(at("old.js"))).bodyHash());
    EXPECT_EQ(saved->package.bodyHash().size(), 64);
    EXPECT_EQ(entries(dir), QStringList{"old.js"});
    EXPECT_EQ(dialog.suggestedNames, std::vector<QString>{"old.js"});
}

TEST_F(PackFileServiceTest, SaveThatCannotEncodeShowsNoDialogAndCancelWritesNothing)
{
    EXPECT_EQ(codeOf([&] { syncAwait(service.save(demoPack(), std::nullopt, Json::array())); }),
              "INVALID_JSON_STATE: Pack JSON must be an object.");
    EXPECT_EQ(codeOf([&] { syncAwait(service.save(demoPack(QStringLiteral(" \n")), std::nullopt, std::nullopt)); }),
              "EMPTY_BODY: Pack JS body is empty.");
    EXPECT_TRUE(dialog.suggestedNames.empty());

    dialog.answers = {std::nullopt};
    EXPECT_FALSE(syncAwait(service.save(demoPack(), std::nullopt, std::nullopt)).has_value());
    EXPECT_EQ(dialog.suggestedNames, std::vector<QString>{"pack.demo.bms-pack.js"});
    EXPECT_TRUE(entries(dir).isEmpty());
}

TEST(PackAtomicWrite, AFailedWriteLeavesTheTargetAsItWasAndNoTemporaryFolder)
{
    QTemporaryDir dir;
    // The rename fails: the target is a folder that holds a file.
    const QString folder = dir.filePath(QStringLiteral("taken.js"));
    ASSERT_TRUE(QDir().mkpath(folder));
    writeBytes(folder + QStringLiteral("/inside"), "kept");
    EXPECT_THROW(syncAwait(PackFileService::writeAtomically(folder, "new pack")), PackFileError);
    EXPECT_EQ(readAll(folder + QStringLiteral("/inside")), "kept");

    // The write fails part way: the process may not write files above 4 KiB.
    const QString target = dir.filePath(QStringLiteral("pack.js"));
    writeBytes(target, "old pack");
    bool threw = false;
    {
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        try {
            syncAwait(PackFileService::writeAtomically(target, QByteArray(64 * 1024, 'x')));
        } catch (const PackFileError&) {
            threw = true;
        }
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(readAll(target), "old pack");

    EXPECT_EQ(entries(dir), (QStringList{"pack.js", "taken.js"}));
    syncAwait(PackFileService::writeAtomically(target, "new pack"));
    EXPECT_EQ(readAll(target), "new pack");
    EXPECT_EQ(entries(dir), (QStringList{"pack.js", "taken.js"}));
}
