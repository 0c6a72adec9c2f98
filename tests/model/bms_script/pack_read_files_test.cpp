#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "fakes/scripted_pack_file_dialog.h"
#include "model/bms_script/pack_asset_bundle.h"
#include "model/bms_script/pack_file_error.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_read_files.h"
#include "model/bms_script/pack_request_context.h"
#include "support/sync_await.h"

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// "CODE: message" of the request's failure, or the result as compact JSON.
QCoro::Task<std::string> settle(QCoro::Task<Json> request)
{
    try {
        co_return (co_await std::move(request)).dump();
    } catch (const PackHostException& error) {
        co_return std::string(error.what());
    }
}

std::string outcome(QCoro::Task<Json> request) { return syncAwait(settle(std::move(request))); }

QCoro::Task<QByteArray> bytesOf(QByteArray bytes) { co_return bytes; }

QCoro::Task<QByteArray> failingRead()
{
    throw std::runtime_error("disk gone");
    co_return QByteArray();
}

QCoro::Task<std::optional<PackFileSelection>> chosen(PackFileSelection selection) { co_return selection; }

// An asset folder with a few files, links that lead out of it and a file outside it.
class PackReadFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        writeFile(assets("pack_script/sdk.js"), "export const sdk = 1;\n");
        writeFile(assets("config_limit/limit.bin"), QByteArray("\x0a\xff", 2));
        writeFile(assets("exact.txt"), QByteArray(1024 * 1024, 'a'));
        writeFile(assets("over.txt"), QByteArray(1024 * 1024 + 1, 'a'));
        writeFile(outside("secret.txt"), "outside");
        ASSERT_TRUE(QFile::link(outside("secret.txt"), assets("link.txt")));
        ASSERT_TRUE(QFile::link(root.filePath("outside"), assets("linked_dir")));
    }

    QString assets(const QString& relative) const { return root.filePath(QStringLiteral("assets/") + relative); }
    QString outside(const QString& relative) const { return root.filePath(QStringLiteral("outside/") + relative); }

    QTemporaryDir root;
    ScriptedPackFileDialog dialog;
    PackRequestContext session{QStringLiteral("session-1")};
    std::unique_ptr<PackReadFiles> files;

    PackReadFiles& host()
    {
        if (!files)
            files = std::make_unique<PackReadFiles>(dialog, std::make_shared<PackAssetBundle>(root.filePath("assets")));
        return *files;
    }
    std::string readAsset(const Json& params) { return outcome(host().readAsset(params, session)); }
    std::string open(const Json& params) { return outcome(host().open(params, session)); }
};

} // namespace

TEST_F(PackReadFilesTest, AssetPathsStayInsideThePackagedFolder)
{
    const std::string badPath = "INVALID_ARGUMENT: Expected a packaged assets/ path.";
    const std::string missing = "FILE_NOT_FOUND: Packaged asset does not exist.";
    const std::vector<std::pair<Json, std::string>> cases{
        {"assets/pack_script/sdk.js", R"({"path":"assets/pack_script/sdk.js","content":"export const sdk = 1;\n"})"},
        {"assets/pack_script/../pack_script/sdk.js", badPath},
        {"assets/./exact.txt", badPath},
        {"assets//exact.txt", badPath},
        {"assets/pack_script/", badPath},
        {"assets/", badPath},
        {"pack_script/sdk.js", badPath},
        {"/etc/passwd", badPath},
        {"assets/..\\outside\\secret.txt", badPath},
        {"assets/C:/secret.txt", badPath},
        {"assets/%2e%2e/outside/secret.txt", badPath},
        {"assets/exact\x01.txt", badPath},
        {"assets/exact\x7f.txt", badPath},
        {"assets/" + std::string(1018, 'a'), badPath}, // 1025 characters
        {12, badPath},
        {nullptr, badPath},
        {"assets/link.txt", missing},             // a link to a file outside
        {"assets/linked_dir/secret.txt", missing}, // through a linked folder
        {"assets/nothing.txt", missing},
        {"assets/config_limit", missing}, // a folder
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(readAsset({{"path", path}}), expected) << path.dump();

    const QStringList manifest = syncAwait(PackAssetBundle(root.filePath("assets")).manifest());
    EXPECT_EQ(manifest, (QStringList{"assets/config_limit/limit.bin", "assets/exact.txt", "assets/over.txt",
                                     "assets/pack_script/sdk.js"}));
    EXPECT_THROW(syncAwait(PackAssetBundle(root.filePath("assets")).load("assets/link.txt")), PackFileError);
    EXPECT_THROW(syncAwait(PackAssetBundle(root.filePath("assets")).load("assets/../outside/secret.txt")), PackFileError);
}

TEST_F(PackReadFilesTest, AssetsAreReadAsUtf8OrHexUpToOneMiB)
{
    EXPECT_EQ(readAsset({{"path", "assets/config_limit/limit.bin"}, {"encoding", "hex"}}),
              R"({"path":"assets/config_limit/limit.bin","content":"0aff"})");
    EXPECT_EQ(readAsset({{"path", "assets/config_limit/limit.bin"}, {"encoding", nullptr}}),
              "INVALID_UTF8: File is not valid UTF-8.");
    EXPECT_EQ(readAsset({{"path", "assets/pack_script/sdk.js"}, {"encoding", "UTF8"}}),
              "INVALID_ARGUMENT: encoding must be utf8 or hex.");
    EXPECT_EQ(readAsset({{"path", "assets/exact.txt"}}).size(), std::string(R"({"path":"assets/exact.txt","content":""})").size() + 1024 * 1024);
    EXPECT_EQ(readAsset({{"path", "assets/over.txt"}}), "FILE_TOO_LARGE: File exceeds 1 MiB.");
}

TEST_F(PackReadFilesTest, OpenReadsTheChosenFileWithinOneMiB)
{
    writeFile(outside("data.csv"), "a,b\n");
    writeFile(outside("bytes.bin"), QByteArray("\x0a\xff", 2));
    dialog.answers = {outside("data.csv"), std::nullopt, outside("bytes.bin"), outside("bytes.bin"),
                      assets("exact.txt"), assets("over.txt")};

    EXPECT_EQ(open({{"extensions", {"csv", "txt"}}}), R"({"fileName":"data.csv","content":"a,b\n"})");
    EXPECT_EQ(dialog.openedWith.back(), (QStringList{"csv", "txt"}));
    EXPECT_EQ(open(Json::object()), "null"); // cancelled
    EXPECT_TRUE(dialog.openedWith.back().isEmpty());
    EXPECT_EQ(open({{"encoding", "hex"}}), R"({"fileName":"bytes.bin","content":"0aff"})");
    EXPECT_EQ(open(Json::object()), "INVALID_UTF8: File is not valid UTF-8.");
    EXPECT_EQ(open(Json::object()).size(), std::string(R"({"fileName":"exact.txt","content":""})").size() + 1024 * 1024);
    EXPECT_EQ(open(Json::object()), "FILE_TOO_LARGE: File exceeds 1 MiB.");

    const std::string badExtensions = "INVALID_ARGUMENT: extensions must contain file extensions without dots.";
    for (const Json& extensions : {Json::array({".csv"}), Json::array(), Json::array({"c_v"}), Json("csv"),
                                   Json::array({std::string(33, 'x')})})
        EXPECT_EQ(open({{"extensions", extensions}}), badExtensions) << extensions.dump();
    EXPECT_EQ(dialog.openedWith.size(), 6u); // none of those showed a dialog
}

TEST_F(PackReadFilesTest, OpenNamesTheFileByItsLastComponentAndMapsOtherFailures)
{
    std::vector<PackFileSelection> selections{
        {QStringLiteral("C:\\Users\\me\\cells.csv"), [] { return bytesOf("1,2"); }},
        {QStringLiteral("broken.csv"), [] { return failingRead(); }},
    };
    PackReadFiles scripted(
        [&](std::optional<QStringList>) {
            PackFileSelection next = selections.front();
            selections.erase(selections.begin());
            return chosen(next);
        },
        std::make_shared<PackAssetBundle>(root.filePath("assets")));
    EXPECT_EQ(outcome(scripted.open(Json::object(), session)), R"({"fileName":"cells.csv","content":"1,2"})");
    EXPECT_EQ(outcome(scripted.open(Json::object(), session)), "FILE_READ_FAILED: Unable to read the selected file.");
}

TEST_F(PackReadFilesTest, OneDialogAtATimeAndAnEndedSessionFailsAtOnce)
{
    writeFile(outside("data.csv"), "x");
    // The first request waits with the dialog open.
    QCoro::Task<std::string> first = settle(host().open(Json::object(), session));
    QCoreApplication::processEvents();
    ASSERT_TRUE(dialog.showing());
    PackRequestContext other(QStringLiteral("session-2"));
    EXPECT_EQ(outcome(host().open(Json::object(), other)), "BUSY: A file picker is already open.");

    session.cancel();
    EXPECT_EQ(syncAwait(std::move(first)), "SESSION_EXPIRED: Pack session has ended.");
    EXPECT_TRUE(dialog.showing()); // the dialog stays until the user closes it
    EXPECT_EQ(outcome(host().open(Json::object(), other)), "BUSY: A file picker is already open.");

    dialog.close(outside("data.csv"));
    QCoreApplication::processEvents();
    dialog.answers = {outside("data.csv")};
    EXPECT_EQ(outcome(host().open(Json::object(), other)), R"({"fileName":"data.csv","content":"x"})");
    EXPECT_EQ(outcome(host().readAsset({{"path", "assets/exact.txt"}}, session)), "SESSION_EXPIRED: Pack session has ended.");
    QCoreApplication::processEvents(); // the first request's late choice is dropped
}
