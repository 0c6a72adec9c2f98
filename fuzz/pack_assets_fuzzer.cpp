// The assets a pack page may read by path (a folder with nested files, a hidden one, links
// inside the folder and links that lead out of it), and the host page the pack runs in with
// the theme rules put in. The input builds a path from pieces that make traversal likely,
// or gives a page text and a theme. Beyond "no crash": an asset read is a file inside the
// folder, never one outside it, and is one the manifest lists; every path the manifest
// lists reads; and the host page gets the theme rules in place of its first marker only.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fuzzer/FuzzedDataProvider.h>

#include "core/json.h"
#include "fuzz_support.h"
#include "model/bms_script/pack_asset_bundle.h"
#include "model/bms_script/pack_file_error.h"
#include "support/sync_await.h"
#include "view/pages/script/pack_page_assets.h"

namespace {
const QByteArray kOutside = "not an asset";

void put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    fuzz::require(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "a fixture file is written");
}

struct Fixture {
    Fixture()
    {
        const QString assets = root.filePath(QStringLiteral("assets"));
        for (const auto& [relative, bytes] : std::map<QString, QByteArray>{
                 {QStringLiteral("pack_script/sdk.js"), "window.sdk = 1;"},
                 {QStringLiteral("config_limit/config_limit_1.xml"), "<limits/>"},
                 {QStringLiteral("nested/deep/image.bin"), QByteArray("\x00\x01\x02", 3)},
                 {QStringLiteral(".hidden"), "hidden"},
                 {QStringLiteral("with space.txt"), "spaced"}}) {
            put(assets + QLatin1Char('/') + relative, bytes);
            inside.insert(bytes);
        }
        put(root.filePath(QStringLiteral("outside/secret.txt")), kOutside);
        put(root.filePath(QStringLiteral("assets-other/file.txt")), kOutside);
        QFile::link(root.filePath(QStringLiteral("outside/secret.txt")), assets + QStringLiteral("/leak.txt"));
        QFile::link(root.filePath(QStringLiteral("outside")), assets + QStringLiteral("/leakdir"));
        QFile::link(assets + QStringLiteral("/pack_script/sdk.js"), assets + QStringLiteral("/sdk-link.js"));
        bundle = std::make_unique<PackAssetBundle>(assets);
        manifest = syncAwait(bundle->manifest());
    }
    QTemporaryDir root;
    std::set<QByteArray> inside;
    std::unique_ptr<PackAssetBundle> bundle;
    QStringList manifest;
};

void checkPath(Fixture& f, FuzzedDataProvider& input)
{
    static const char* const kPieces[] = {"assets/", "..", "/", "./", "pack_script", "sdk.js", "leak.txt", "leakdir",
                                          "secret.txt", "sdk-link.js", "nested", "deep", "image.bin", ".hidden",
                                          "assets-other", "file.txt", "\\", "%2e%2e", "~", "with space.txt"};
    QString path;
    for (int pieces = input.ConsumeIntegralInRange(1, 12); pieces > 0 && input.remaining_bytes() > 0; --pieces)
        path += input.ConsumeBool() ? QString::fromLatin1(input.PickValueInArray(kPieces))
                                    : QString::fromStdString(input.ConsumeRandomLengthString(16));
    try {
        const QByteArray bytes = syncAwait(f.bundle->load(path));
        fuzz::require(bytes != kOutside && f.inside.count(bytes), "an asset is a file inside the folder");
        fuzz::require(path.startsWith(QLatin1String("assets/")), "an asset is named under assets/");
        const QString canonical = QFileInfo(f.root.filePath(path)).canonicalFilePath();
        const QString listed = QStringLiteral("assets/") + QDir(f.root.filePath(QStringLiteral("assets"))).relativeFilePath(canonical);
        fuzz::require(f.manifest.contains(listed), "an asset read is one the manifest lists");
    } catch (const PackFileError&) {
    }
}

void checkPage(FuzzedDataProvider& input)
{
    const QString marker = QStringLiteral("/* BMS_HOST_THEME */");
    static const QString hostHtml = PackPageAssets::hostHtml();
    fuzz::require(hostHtml.contains(marker) && !hostHtml.contains(QLatin1String("/* BMS_HOST_FONTS */")),
                  "the host page has its fonts and a place for the theme");
    const QString page = input.ConsumeBool() ? hostHtml : QString::fromStdString(input.ConsumeRandomLengthString(4096));
    Json theme = parseJsonOrDiscard(QString::fromStdString(input.ConsumeRemainingBytesAsString()));
    if (theme.is_discarded() || !theme.is_object())
        theme = Json::object();
    const QString themed = PackPageAssets::withTheme(page, theme);
    const qsizetype at = page.indexOf(marker);
    if (at < 0) {
        fuzz::require(themed == page, "a page without the marker stays as it is");
        return;
    }
    fuzz::require(themed.startsWith(page.left(at)) && themed.endsWith(page.mid(at + marker.size())),
                  "only the first marker is replaced");
    fuzz::require(themed.mid(at).startsWith(QLatin1String(":root { color-scheme: ")), "by the theme rules");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    static Fixture* const fixture = [] {
        auto* f = new Fixture();
        for (const QString& listed : f->manifest) {
            fuzz::require(!listed.contains(QLatin1String("leak")), "the manifest lists no file outside the folder");
            fuzz::require(f->inside.count(syncAwait(f->bundle->load(listed))), "every listed asset reads");
        }
        return f;
    }();
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
        checkPath(*fixture, input);
    else
        checkPage(input);
    return 0;
}
