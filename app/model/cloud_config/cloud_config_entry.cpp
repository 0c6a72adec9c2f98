#include "model/cloud_config/cloud_config_entry.h"

#include "model/bms_model/bms_config_context.h"
#include "model/cloud_config/cloud_config_exception.h"

namespace {
[[noreturn]] void refuseEntry(const char* key, const char* what)
{
    throw CloudConfigFormatError(std::string("cloud configuration entry: \"") + key + "\" " + what);
}

const Json& entryMember(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        refuseEntry(key, "is missing");
    return *it;
}

QString entryText(const Json& object, const char* key)
{
    const Json& v = entryMember(object, key);
    if (!v.is_string())
        refuseEntry(key, "is not a string");
    return QString::fromStdString(v.get<std::string>());
}

qint64 entryInteger(const Json& object, const char* key)
{
    const Json& v = entryMember(object, key);
    if (!v.is_number_integer())
        refuseEntry(key, "is not an integer");
    return v.get<qint64>();
}

QDateTime time(const Json& v, const char* key)
{
    if (!v.is_string())
        refuseEntry(key, "is not a date-time text");
    const QDateTime t = QDateTime::fromString(QString::fromStdString(v.get<std::string>()), Qt::ISODateWithMs);
    if (!t.isValid())
        refuseEntry(key, "is not an ISO 8601 date-time");
    return t.toUTC();
}

bool entryPresent(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}
} // namespace

CloudConfigEntry CloudConfigEntry::fromJson(const Json& object)
{
    if (!object.is_object())
        throw CloudConfigFormatError("cloud configuration entry is not an object");
    CloudConfigEntry e;
    e.id = entryText(object, "id");
    e.model = entryText(object, "model");
    e.serialNumber = entryText(object, "serialNumber");
    const qint64 board = entryInteger(object, "boardType");
    if (board < INT_MIN || board > INT_MAX)
        refuseEntry("boardType", "is out of range");
    e.boardType = int(board);
    e.hardwareVersion = entryText(object, "hardwareVersion");
    e.softwareVersion = entryText(object, "softwareVersion");
    e.remark = entryText(object, "remark");
    e.uploadedAt = time(entryMember(object, "uploadedAt"), "uploadedAt");
    const Json& uploader = entryMember(object, "uploader");
    if (!uploader.is_object())
        refuseEntry("uploader", "is not an object");
    e.uploaderUserId = entryText(uploader, "userId");
    e.uploaderName = entryText(uploader, "name");
    e.sha256 = entryText(object, "sha256");
    e.sizeBytes = entryInteger(object, "sizeBytes");
    const Json& deleted = entryMember(object, "deleted");
    if (!deleted.is_boolean())
        refuseEntry("deleted", "is not a boolean");
    e.deleted = deleted.get<bool>();
    if (entryPresent(object, "deletedAt"))
        e.deletedAt = time(object["deletedAt"], "deletedAt");
    if (entryPresent(object, "deletedBy")) {
        const Json& by = object["deletedBy"];
        if (!by.is_object())
            refuseEntry("deletedBy", "is not an object");
        if (entryPresent(by, "name")) {
            if (!by["name"].is_string())
                refuseEntry("deletedBy.name", "is not a string");
            e.deletedByName = QString::fromStdString(by["name"].get<std::string>());
        }
    }
    if (entryPresent(object, "canDelete")) {
        if (!object["canDelete"].is_boolean())
            refuseEntry("canDelete", "is not a boolean");
        e.canDelete = object["canDelete"].get<bool>();
    }
    return e;
}

bool CloudConfigEntry::compatibleWith(const BmsConfigContext& context) const
{
    return !deleted && model == context.model && boardType == context.boardType;
}
