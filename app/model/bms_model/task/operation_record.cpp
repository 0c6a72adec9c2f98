#include "model/bms_model/task/operation_record.h"

Json OperationRecord::toJson() const
{
    Json record = Json::object();
    record["requestId"] = toStd(requestId);
    record["parameters"] = parameters;
    record["result"] = result;
    record["status"] = toStd(status);
    if (failure) {
        Json detail = Json::object();
        detail["code"] = toStd(failure->code());
        detail["message"] = toStd(failure->message());
        record["failure"] = detail;
    }
    return record;
}
