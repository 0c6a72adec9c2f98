#include "model/bms_script/pack_file_service.h"

#include <algorithm>
#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "core/background_job.h"
#include "core/chosen_file.h"
#include "core/file_save.h"
#include "model/bms_script/pack_file_error.h"
#include "model/bms_script/pack_file_picker.h"
#include "model/bms_script/pack_package_codec.h"

namespace {

QString fileBaseName(const QString& path)
{
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

} // namespace

PackFileService::PackFileService(std::unique_ptr<PackFilePicker> picker)
    : _codec(PackPackageCodec::shared())
    , _picker(std::move(picker))
{
}

PackFileService::~PackFileService() = default;

QCoro::Task<std::optional<OpenedPackFile>> PackFileService::open()
{
    const std::optional<PackFileSelection> selection = co_await _picker->pickFile();
    if (!selection)
        co_return std::nullopt;
    // A pack is up to 16 MiB: its check, decoding and hash take the UI loop's time for a
    // large one, so they run beside it. The package keeps the file's buffer, handed on
    // rather than shared, so that it is not copied.
    // (The job is a named value: GCC 12 destroys a lambda's captures made inside a co_await
    // expression twice.)
    auto bytes = std::make_shared<QByteArray>(co_await selection->read());
    const PackPackageCodec& codec = _codec;
    BackgroundJob::Job<PackPackage> decode = [&codec, bytes](const BackgroundJob::Progress&) {
        return codec.decode(std::move(*bytes));
    };
    PackPackage package = co_await BackgroundJob::run<PackPackage>(std::move(decode));
    co_return OpenedPackFile{std::move(package), selection->fileName};
}

QCoro::Task<std::optional<SavedPackFile>> PackFileService::save(PackPackage package, std::optional<QString> currentFileName,
                                                                std::optional<Json> persistentState)
{
    struct Encoded {
        QByteArray bytes;
        PackPackage written;
    };
    const PackPackageCodec& codec = _codec;
    BackgroundJob::Job<Encoded> encode = [&codec, package, persistentState](const BackgroundJob::Progress&) {
        QByteArray bytes = codec.encode(package, persistentState);
        PackPackage written = codec.decode(bytes);
        return Encoded{std::move(bytes), std::move(written)};
    };
    Encoded encoded = co_await BackgroundJob::run<Encoded>(std::move(encode));
    const QByteArray bytes = std::move(encoded.bytes);
    PackPackage written = std::move(encoded.written);
    const QString suggested = suggestedFileName(package, currentFileName);
    const std::optional<QUrl> chosen = co_await _picker->exportFile(suggested, bytes);
    if (!chosen)
        co_return std::nullopt;
    co_return SavedPackFile{{std::move(written), fileBaseName(chosen->toLocalFile())}};
}

QString PackFileService::suggestedFileName(const PackPackage& package, const std::optional<QString>& currentFileName)
{
    const QString start = currentFileName && !currentFileName->isEmpty()
        ? *currentFileName
        : package.packageId() + QLatin1String(extension);
    const QString name = fileBaseName(start);
    return name.endsWith(QLatin1String(".js"), Qt::CaseInsensitive) ? name : name + QLatin1String(extension);
}

QCoro::Task<void> PackFileService::writeAtomically(QString path, QByteArray bytes)
{
    if (const std::optional<QString> failure = FileSave::replace(QFileInfo(path).absoluteFilePath(), bytes))
        throw PackFileError(path, *failure);
    co_return;
}

std::optional<QByteArray> PackFileService::readWithin(const QString& path, qint64 limit)
{
    try {
        return ChosenFile::read(path, limit);
    } catch (const ChosenFileError& error) {
        if (error.kind == ChosenFileError::Kind::tooLarge)
            return std::nullopt;
        throw PackFileError(path, QString::fromStdString(error.what()));
    }
}
