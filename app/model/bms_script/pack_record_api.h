#pragma once
// The "records." methods of the pack host: a page keeps its run results, uploads report
// files and asks the user to export them, always on behalf of its own pack session.
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "model/bms_script/pack_record_package.h"

class PackRecordExporter;
class PackRecordStore;
class PackRequestContext;

class PackRecordApi {
public:
    PackRecordApi(PackRecordStore& store, PackRecordExporter& exporter);

    // The reply value of one request, none for the methods that answer nothing. Fails
    // with the context's cancel error once its session has ended.
    QCoro::Task<std::optional<Json>> request(QString method, Json parameters, PackRequestContext context,
                                             PackRecordPackage package);

private:
    QCoro::Task<Json> _exportFile(Json parameters, PackRequestContext context);

    PackRecordStore& _store;
    PackRecordExporter& _exporter;
};
