/*
 * Answers two page requests with the same steps: check the parameters, wait for the source through
 * the request context, then turn the bytes into text. Assets come from the bundle, and only when
 * its manifest lists them; picked files come through a picker coroutine that runs apart from the
 * request. That coroutine and the object share the open flag, which lets one dialog run at a time.
 * Failures after the parameter checks pass through one function that settles which error the page
 * sees.
 */
#include "model/bms_script/pack_read_files.h"

#include <algorithm>
#include <cctype>

#include <QFileInfo>
#include <QStringDecoder>

#include "core/async_one_shot.h"
#include "core/fire_and_forget.h"
#include "model/bms_script/pack_asset_bundle.h"
#include "model/bms_script/pack_file_dialog.h"
#include "model/bms_script/pack_file_service.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_request_context.h"

namespace {

using Choice = std::optional<PackFileSelection>;

[[noreturn]] void failFileTooLarge() { PackHostException::raise("FILE_TOO_LARGE", "File exceeds 1 MiB."); }

// A read that failed: an ended session reports its own error, a host error passes on, and
// anything else becomes FILE_READ_FAILED.
[[noreturn]] void failRead(const std::exception_ptr& error, PackRequestContext context, const char* message)
{
    // Comes first so that an ended session wins over whatever error its cancelled wait left
    // behind.
    context.checkActive();
    // Rethrown only to sort it by type; an error of another type falls out of the empty handler to
    // the raise below.
    try {
        std::rethrow_exception(error);
    } catch (const PackHostException&) {
        throw;
    } catch (...) {
    }
    PackHostException::raise("FILE_READ_FAILED", message);
}

// True for a relative path below "assets/" of at most 1024 UTF-16 units. "assets/a/../b" fails by
// its ".." segment, and "assets/" and "assets//b" by an empty one.
bool isAssetPath(const Json& value)
{
    if (!value.is_string())
        return false;
    const QString path = fromStd(value.get<std::string>());
    if (path.size() > 1024 || !path.startsWith(QLatin1String("assets/")))
        return false;
    for (const QChar c : path)
        if (c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('%') || c.unicode() < 32 || c.unicode() == 127)
            return false;
    const QStringList segments = path.split(QLatin1Char('/'));
    return std::none_of(segments.begin(), segments.end(), [](const QString& segment) {
        return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..");
    });
}

// None when the parameter is absent or null, which offers all files. An empty list is an error,
// not "all files"; otherwise 1 to 32 entries of 1 to 32 letters or digits pass, so "txt" does and
// ".txt" or "tar.gz" does not.
std::optional<QStringList> extensionsOf(const Json& params)
{
    const auto found = params.find("extensions");
    if (found == params.end() || found->is_null())
        return std::nullopt;
    const auto valid = [](const Json& entry) {
        if (!entry.is_string())
            return false;
        const std::string& text = entry.get_ref<const std::string&>();
        return !text.empty() && text.size() <= 32
            && std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    };
    if (!found->is_array() || found->empty() || found->size() > 32 || !std::all_of(found->begin(), found->end(), valid))
        PackHostException::raise("INVALID_ARGUMENT", "extensions must contain file extensions without dots.");
    QStringList extensions;
    for (const Json& entry : *found)
        extensions.append(fromStd(entry.get<std::string>()));
    return extensions;
}

// Runs the dialog to its end whatever becomes of the request, then lets the next one open.
QCoro::Task<void> runPicker(PackReadFiles::Picker picker, std::optional<QStringList> extensions,
                            std::shared_ptr<bool> pickerOpen, AsyncOneShot<Choice> choice)
{
    // The flag falls on both ways out and before the choice is settled, so a request that resumes
    // from it finds the picker free. An error goes into the choice, where the waiting request
    // meets it.
    try {
        Choice chosen = co_await picker(std::move(extensions));
        *pickerOpen = false;
        choice.resolve(std::move(chosen));
    } catch (...) {
        *pickerOpen = false;
        choice.fail(std::current_exception());
    }
}

QCoro::Task<Choice> awaitChoice(AsyncOneShot<Choice> choice)
{
    // Two layers of optional: the outer one is empty when the wait brings no result, the inner one
    // when the user chose nothing. Both come out as no choice.
    std::optional<Choice> chosen = co_await choice.wait();
    co_return chosen ? std::move(*chosen) : std::nullopt;
}

QCoro::Task<QByteArray> readChosen(QString path)
{
    // An empty result means the file is over the limit and becomes FILE_TOO_LARGE.
    std::optional<QByteArray> bytes = PackFileService::readWithin(path, PackReadFiles::maxFileBytes);
    if (!bytes)
        failFileTooLarge();
    co_return std::move(*bytes);
}

} // namespace

PackReadFiles::PackReadFiles(Picker picker, std::shared_ptr<const PackAssetBundle> assetBundle)
    : _picker(std::move(picker))
    , _assetBundle(std::move(assetBundle))
{
}

PackReadFiles::PackReadFiles(PackFileDialog& dialog, std::shared_ptr<const PackAssetBundle> assetBundle)
    : PackReadFiles([&dialog](std::optional<QStringList> extensions) { return pick(dialog, std::move(extensions)); },
                    std::move(assetBundle))
{
}

QString PackReadFiles::encoding(const Json& params)
{
    const auto found = params.find("encoding");
    if (found == params.end() || found->is_null())
        return QStringLiteral("utf8");
    if (found->is_string() && (*found == "utf8" || *found == "hex"))
        return fromStd(found->get<std::string>());
    PackHostException::raise("INVALID_ARGUMENT", "encoding must be utf8 or hex.");
}

QString PackReadFiles::content(const QByteArray& bytes, const QString& encoding)
{
    // Asset bytes meet the size limit only here. Exactly 1048576 bytes still pass, and give
    // 2097152 hexadecimal digits.
    if (bytes.size() > maxFileBytes)
        failFileTooLarge();
    if (encoding == QLatin1String("hex"))
        return QString::fromLatin1(bytes.toHex());
    // Stateless makes a sequence cut off at the end an error instead of input kept for a next
    // call; the other flag keeps a leading byte order mark in the text. The decoding happens on
    // assignment to the string, so the error is asked for after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        PackHostException::raise("INVALID_UTF8", "File is not valid UTF-8.");
    return text;
}

QCoro::Task<Json> PackReadFiles::readAsset(Json params, PackRequestContext context)
{
    context.checkActive();
    const QString wanted = encoding(params);
    const auto path = params.find("path");
    if (path == params.end() || !isAssetPath(*path))
        PackHostException::raise("INVALID_ARGUMENT", "Expected a packaged assets/ path.");
    const QString assetPath = fromStd(path->get<std::string>());
    try {
        const QStringList manifest = co_await context.wait(_assetBundle->manifest());
        context.checkActive();
        // An exact, case-sensitive match; a path not listed is never loaded.
        if (!manifest.contains(assetPath))
            PackHostException::raise("FILE_NOT_FOUND", "Packaged asset does not exist.");
        const QByteArray bytes = co_await context.wait(_assetBundle->load(assetPath));
        context.checkActive();
        co_return Json{{"path", toStd(assetPath)}, {"content", toStd(content(bytes, wanted))}};
    } catch (...) {
        failRead(std::current_exception(), context, "Unable to read the packaged asset.");
    }
}

QCoro::Task<Json> PackReadFiles::open(Json params, PackRequestContext context)
{
    context.checkActive();
    const QString wanted = encoding(params);
    std::optional<QStringList> extensions = extensionsOf(params);
    // Checked after the parameters, so a bad request fails as such even while a dialog is open.
    if (*_pickerOpen)
        PackHostException::raise("BUSY", "A file picker is already open.");
    try {
        *_pickerOpen = true;
        AsyncOneShot<Choice> choice;
        // The picker gets its own copies of all it needs and is not awaited itself. When the
        // session ends first, only the wait stops: the dialog stays open and the flag stays set
        // until the picker finishes, which is why the handler below does not clear it.
        fireAndForget(runPicker(_picker, std::move(extensions), _pickerOpen, choice), "pack open dialog");
        const Choice selection = co_await context.wait(awaitChoice(choice));
        context.checkActive();
        if (!selection)
            co_return Json(nullptr);
        const QByteArray bytes = co_await context.wait(selection->read());
        context.checkActive();
        QString fileName = selection->fileName;
        fileName.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // Keeps what follows the last slash: "C:\docs\a.txt" becomes "a.txt". Without a slash the
        // index is -1, so the cut starts at 0 and keeps the whole name.
        fileName = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
        co_return Json{{"fileName", toStd(fileName)}, {"content", toStd(content(bytes, wanted))}};
    } catch (...) {
        failRead(std::current_exception(), context, "Unable to read the selected file.");
    }
}

QCoro::Task<std::optional<PackFileSelection>> PackReadFiles::pick(PackFileDialog& dialog,
                                                                  std::optional<QStringList> extensions)
{
    const std::optional<QString> path = co_await dialog.openPath(extensions.value_or(QStringList()));
    if (!path)
        co_return std::nullopt;
    // Nothing is read yet: the file is opened when the selection's read is called. The path is
    // passed by value, so the reading coroutine does not depend on the lambda.
    co_return PackFileSelection{QFileInfo(*path).fileName(), [path = *path] { return readChosen(path); }};
}
