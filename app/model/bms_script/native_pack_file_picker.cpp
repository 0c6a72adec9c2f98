/*
 * Connects the file dialogs to reading and writing packs. Picking yields only a name and a read
 * function, so the file is not read until that function is called. In both directions a dismissed
 * dialog ends in an empty result, not an exception.
 */
#include "model/bms_script/native_pack_file_picker.h"

#include <QFileInfo>

#include "core/background_job.h"
#include "model/bms_script/pack_file_dialog.h"
#include "model/bms_script/pack_file_service.h"
#include "model/bms_script/pack_format_exception.h"
#include "model/bms_script/pack_package_codec.h"

namespace {

// Up to 16 MiB from a disk that may be slow: read beside the UI loop.
QCoro::Task<QByteArray> readPack(QString path)
{
    // The path is captured by value, so the job does not depend on this coroutine's frame.
    BackgroundJob::Job<QByteArray> read = [path](const BackgroundJob::Progress&) {
        // An empty optional means the file is over the limit, which becomes FILE_TOO_LARGE here.
        std::optional<QByteArray> bytes = PackFileService::readWithin(path, PackPackageCodec::maxFileBytes);
        if (!bytes)
            throw PackFormatException(QStringLiteral("FILE_TOO_LARGE"), QStringLiteral("Pack exceeds 16 MiB."));
        return std::move(*bytes);
    };
    co_return co_await BackgroundJob::run<QByteArray>(std::move(read));
}

} // namespace

NativePackFilePicker::NativePackFilePicker(PackFileDialog& dialog, Writer writer)
    : _dialog(dialog)
    , _write(std::move(writer))
{
}

QCoro::Task<std::optional<PackFileSelection>> NativePackFilePicker::pickFile()
{
    const QStringList extensions{QStringLiteral("js")};
    const std::optional<QString> path = co_await _dialog.openPath(extensions);
    if (!path)
        co_return std::nullopt;
    co_return PackFileSelection{QFileInfo(*path).fileName(), [path = *path] { return readPack(path); }};
}

QCoro::Task<std::optional<QUrl>> NativePackFilePicker::exportFile(QString suggestedName, QByteArray bytes)
{
    const std::optional<QString> path = co_await _dialog.savePath(suggestedName);
    if (!path)
        co_return std::nullopt;
    // The URL is returned only after the writer has finished; its exceptions pass through to the
    // caller.
    co_await _write(*path, bytes);
    co_return QUrl::fromLocalFile(*path);
}
