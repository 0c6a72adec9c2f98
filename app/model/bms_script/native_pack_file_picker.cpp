#include "model/bms_script/native_pack_file_picker.h"

#include <QFileInfo>

#include "model/bms_script/pack_file_dialog.h"
#include "model/bms_script/pack_file_service.h"
#include "model/bms_script/pack_format_exception.h"
#include "model/bms_script/pack_package_codec.h"

namespace {

QCoro::Task<QByteArray> readPack(QString path)
{
    std::optional<QByteArray> bytes = PackFileService::readWithin(path, PackPackageCodec::maxFileBytes);
    if (!bytes)
        throw PackFormatException(QStringLiteral("FILE_TOO_LARGE"), QStringLiteral("Pack exceeds 16 MiB."));
    co_return std::move(*bytes);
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
    co_await _write(*path, bytes);
    co_return QUrl::fromLocalFile(*path);
}
