// One entry of the cloud configuration service's list. Beyond "no crash": an entry is either
// refused with a format error or read with every member the object holds, its times in UTC,
// and with "canDelete" only when the object says so.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json.h"
#include "fuzz_support.h"
#include "model/cloud_config/cloud_config_entry.h"
#include "model/cloud_config/cloud_config_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Json object = parseJsonOrDiscard(std::string_view(text));
    if (object.is_discarded())
        return 0;
    try {
        const CloudConfigEntry e = CloudConfigEntry::fromJson(object);
        fuzz::require(object.is_object(), "only an object is an entry");
        fuzz::require(e.id.toStdString() == object["id"].get<std::string>(), "the id as sent");
        fuzz::require(e.model.toStdString() == object["model"].get<std::string>(), "the model as sent");
        fuzz::require(e.boardType == object["boardType"].get<qint64>(), "the board type as sent");
        fuzz::require(e.sizeBytes == object["sizeBytes"].get<qint64>(), "the size as sent");
        fuzz::require(e.uploadedAt.isValid() && e.uploadedAt.timeSpec() == Qt::UTC, "the upload time in UTC");
        fuzz::require(!e.deletedAt || (e.deletedAt->isValid() && e.deletedAt->timeSpec() == Qt::UTC),
                      "the deletion time in UTC");
        fuzz::require(!e.canDelete || object["canDelete"] == true, "deletable only when stated");
    } catch (const CloudConfigFormatError&) {
    }
    return 0;
}
