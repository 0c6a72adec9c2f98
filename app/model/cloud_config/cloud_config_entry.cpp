#include "model/cloud_config/cloud_config_entry.h"

#include "model/bms_model/bms_config_context.h"
#include "model/cloud_config/cloud_config_exception.h"

namespace {
[[noreturn]] void refuse(const char* key, const char* what)
{
    throw CloudConfigFormatError(std::string("cloud configuration entry: \"") + key + "\" " + what);
}

const Json& member(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        refuse(key, "is missing");
    return *it;
}

QString text(const Json& object, const char* key)
{
    const Json& v = member(object, key);
    if (!v.is_string())
        refuse(key, "is not a string");
    return QString::fromStdString(v.get<std::string>());
}

qint64 integer(const Json& object, const char* key)
{
    const Json& v = member(object, key);
    if (!v.is_number_integer())
        refuse(key, "is not an integer");
    return v.get<qint64>();
}

QDateTime time(const Json& v, const char* key)
{
    if (!v.is_string())
        refuse(key, "is not a date-time text");
    const QDateTime t = QDateTime::fromString(QString::fromStdString(v.get<std::string>()), Qt::ISODateWithMs);
    if (!t.isValid())
        refuse(key, "is not an ISO 8601 date-time");
    return t.toUTC();
}

bool present(const Json& object, const char* key)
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
    e.id = text(object, "id");
    e.model = text(object, "model");
    e.serialNumber = text(object, "serialNumber");
    const qint64 board = integer(object, "boardType");
    if (board < INT_MIN || board > INT_MAX)
        refuse("boardType", "is out of range");
    e.boardType = int(board);
    e.hardwareVersion = text(object, "hardwareVersion");
    e.softwareVersion = text(object, "softwareVersion");
    e.remark = text(object, "remark");
    e.uploadedAt = time(member(object, "uploadedAt"), "uploadedAt");
    const Json& uploader = member(object, "uploader");
    if (!uploader.is_object())
        refuse("uploader", "is not an object");
    e.uploaderUserId = text(uploader, "userId");
    e.uploaderName = text(uploader, "name");
    e.sha256 = text(object, "sha256");
    e.sizeBytes = integer(object, "sizeBytes");
    const Json& deleted = member(object, "deleted");
    if (!deleted.is_boolean())
        refuse("deleted", "is not a boolean");
    e.deleted = deleted.get<bool>();
    if (present(object, "deletedAt"))
        e.deletedAt = time(object["deletedAt"], "deletedAt");
    if (present(object, "deletedBy")) {
        const Json& by = object["deletedBy"];
        if (!by.is_object())
            refuse("deletedBy", "is not an object");
        if (present(by, "name")) {
            if (!by["name"].is_string())
                refuse("deletedBy.name", "is not a string");
            e.deletedByName = QString::fromStdString(by["name"].get<std::string>());
        }
    }
    if (present(object, "canDelete")) {
        if (!object["canDelete"].is_boolean())
            refuse("canDelete", "is not a boolean");
        e.canDelete = object["canDelete"].get<bool>();
    }
    return e;
}

bool CloudConfigEntry::compatibleWith(const BmsConfigContext& context) const
{
    return !deleted && model == context.model && boardType == context.boardType;
}
