#pragma once
// The pack file picker on the platform's dialogs: opens ".js" files with the 16 MiB limit
// and writes exported packs with the given writer (the atomic write).
#include <functional>

#include "model/bms_script/pack_file_picker.h"

class PackFileDialog;

class NativePackFilePicker : public PackFilePicker {
public:
    using Writer = std::function<QCoro::Task<void>(QString path, QByteArray bytes)>;

    NativePackFilePicker(PackFileDialog& dialog, Writer writer);

    QCoro::Task<std::optional<PackFileSelection>> pickFile() override;
    QCoro::Task<std::optional<QUrl>> exportFile(QString suggestedName, QByteArray bytes) override;

private:
    PackFileDialog& _dialog;
    Writer _write;
};
