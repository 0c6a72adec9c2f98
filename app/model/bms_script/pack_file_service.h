#pragma once
// Opens pack files from disk and saves packs to disk through the pack file picker. A save
// encodes, reads its own bytes back as a final check, then writes them with an atomic
// replace, so a failed save never leaves a half-written pack at the chosen path.
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "model/bms_script/opened_pack_file.h"

class PackFilePicker;
class PackPackageCodec;

class PackFileService {
public:
    static constexpr const char* extension = ".bms-pack.js";

    explicit PackFileService(std::unique_ptr<PackFilePicker> picker);
    ~PackFileService();

    // None when the user cancels. Throws PackFormatException (size or format) or PackFileError.
    QCoro::Task<std::optional<OpenedPackFile>> open();
    // None when the user cancels. Throws PackFormatException before any dialog shows, or
    // PackFileError from the write.
    QCoro::Task<std::optional<SavedPackFile>> save(PackPackage package, std::optional<QString> currentFileName,
                                                   std::optional<Json> persistentState);

    // Replaces the file at path with exactly the bytes, or throws PackFileError and leaves
    // the file as it was.
    static QCoro::Task<void> writeAtomically(QString path, QByteArray bytes);
    // The file's bytes; none when it is above limit, by its size before reading or by what
    // has been read so far. Throws PackFileError.
    static std::optional<QByteArray> readWithin(const QString& path, qint64 limit);
    // The name the save dialog offers: the current file's base name, else the package id,
    // with the pack extension unless the name already ends in ".js".
    static QString suggestedFileName(const PackPackage& package, const std::optional<QString>& currentFileName);

private:
    const PackPackageCodec& _codec;
    std::unique_ptr<PackFilePicker> _picker;
};
