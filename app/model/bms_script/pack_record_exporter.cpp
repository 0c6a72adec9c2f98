/*
 * Prepares the bytes of an export and passes them to the writer, all inside an action that the
 * store runs while it holds the record. With a file key the bytes come from the store's reader,
 * without one from the record itself. The writer's answer goes back unchanged, and failures travel
 * as exceptions.
 */
#include "model/bms_script/pack_record_exporter.h"

#include <stdexcept>

#include <QApplication>
#include <QDir>

#include "core/file_save.h"
#include "generated/app_localizations.h"
#include "model/bms_script/pack_host_exception.h"
#include "tools/save_file_dialog.h"

PackRecordExporter::PackRecordExporter(PackRecordStore& store, Writer writer)
    : _store(store), _writer(writer ? std::move(writer) : Writer(&PackRecordExporter::_write))
{
}

// Id "0123456789abcdef" gives "test-0123456789ab.json"; an id shorter than 12 is used whole.
QString PackRecordExporter::jsonFileName(const QString& recordId)
{
    return QStringLiteral("test-") + recordId.left(12) + QStringLiteral(".json");
}

QByteArray PackRecordExporter::jsonExport(const PackRecord& record)
{
    // The replace handler puts a substitute character for invalid UTF-8, where the default would
    // throw and stop the export. Other characters stay as they are, not escaped to ASCII.
    return QByteArray::fromStdString(record.toJson().dump(2, ' ', false, Json::error_handler_t::replace));
}

QCoro::Task<bool> PackRecordExporter::exportRecord(QString recordId, std::optional<QString> fileKey)
{
    // The key is captured by value and passed on by value, so the coroutine owns it after the
    // action has returned.
    PackRecordStore::ExportAction action = [this, fileKey](PackRecord record, PackRecordStore::ReportReader reader) {
        return _exportHeld(std::move(record), std::move(reader), fileKey);
    };
    co_return co_await _store.withExport(recordId, std::move(action));
}

QCoro::Task<bool> PackRecordExporter::_exportHeld(PackRecord record, PackRecordStore::ReportReader reader,
                                                  std::optional<QString> fileKey)
{
    if (!fileKey) {
        const QString name = jsonFileName(record.id());
        const QString mimeType = QStringLiteral("application/json");
        QByteArray json = jsonExport(record);
        co_return co_await _writer(name, mimeType, std::move(json));
    }
    const SqliteRow* row = record.file(*fileKey);
    if (!row)
        throw PackHostException(QStringLiteral("FILE_NOT_FOUND"), QStringLiteral("Report not found."));
    const QString fileName = row->text(QStringLiteral("file_name")).value_or(QString());
    const QString mimeType = row->text(QStringLiteral("mime_type")).value_or(QString());
    // Read before the writer runs, so a report that cannot be read fails before the user is asked
    // for a place.
    QByteArray bytes = reader(*fileKey);
    co_return co_await _writer(fileName, mimeType, std::move(bytes));
}

QCoro::Task<bool> PackRecordExporter::_write(QString suggestedName, QString mimeType, QByteArray bytes)
{
    Q_UNUSED(mimeType); // the dialog offers every file type
    const std::optional<QString> path = co_await SaveFileDialog::choose(QApplication::activeWindow(), QString(), suggestedName);
    // Only a closed dialog returns false; a failed write throws, so the caller can tell the two
    // apart.
    if (!path)
        co_return false;
    // Replaced as a whole or not at all.
    if (const std::optional<QString> failure = FileSave::replace(*path, bytes))
        throw std::runtime_error(tr2("The file %1 could not be saved: %2", "文件 %1 无法保存：%2")
                                     .arg(QDir::toNativeSeparators(*path), *failure)
                                     .toStdString());
    co_return true;
}
