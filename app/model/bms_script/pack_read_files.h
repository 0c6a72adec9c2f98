#pragma once
// "files.readAsset" and "files.open": a pack page reads one packaged asset, or one file the
// user picks in the open dialog, as UTF-8 text or hexadecimal digits, at most 1 MiB.
#include <functional>
#include <memory>
#include <optional>

#include <QStringList>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "model/bms_script/pack_file_selection.h"

class PackAssetBundle;
class PackFileDialog;
class PackRequestContext;

class PackReadFiles {
public:
    static constexpr qint64 maxFileBytes = 1024 * 1024;

    // The open dialog: the extensions to offer (none: all files), the choice or none.
    using Picker = std::function<QCoro::Task<std::optional<PackFileSelection>>(std::optional<QStringList>)>;

    PackReadFiles(Picker picker, std::shared_ptr<const PackAssetBundle> assetBundle);
    // On the platform's dialog.
    PackReadFiles(PackFileDialog& dialog, std::shared_ptr<const PackAssetBundle> assetBundle);

    // {"path", "content"}; throws PackHostException.
    QCoro::Task<Json> readAsset(Json params, PackRequestContext context);
    // {"fileName", "content"}, or null when the user closed the dialog; throws PackHostException.
    QCoro::Task<Json> open(Json params, PackRequestContext context);

    // The dialog with a chosen file read within 1 MiB.
    static QCoro::Task<std::optional<PackFileSelection>> pick(PackFileDialog& dialog,
                                                              std::optional<QStringList> extensions);
    // The bytes as "utf8" or "hex" text; throws PackHostException.
    static QString content(const QByteArray& bytes, const QString& encoding);
    // The "encoding" parameter, "utf8" when absent or null; throws PackHostException.
    static QString encoding(const Json& params);

private:
    Picker _picker;
    std::shared_ptr<const PackAssetBundle> _assetBundle;
    // Shared with a dialog that may outlive the request (and this object).
    std::shared_ptr<bool> _pickerOpen = std::make_shared<bool>(false);
};
