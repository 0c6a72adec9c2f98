#pragma once
// The dialog side of the pack file service: which pack file to open, and where to export one.
#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "model/bms_script/pack_file_selection.h"

class PackFilePicker {
public:
    virtual ~PackFilePicker() = default;

    virtual QCoro::Task<std::optional<PackFileSelection>> pickFile() = 0;
    // Writes the bytes to the chosen file itself; its file URL, or none when cancelled.
    virtual QCoro::Task<std::optional<QUrl>> exportFile(QString suggestedName, QByteArray bytes) = 0;
};
