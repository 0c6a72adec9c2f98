/*
 * Holds the parts of a decoded pack and answers questions about its metadata. Both ways of
 * building one end in the private constructor that takes the body as bytes. The accessors look
 * their key up at each call and give an empty or zero value instead of throwing when it is missing
 * or of another type.
 */
#include "model/bms_script/pack_package.h"

PackPackage::PackPackage(Json metadata, Json persistentConfig, QString source, QString bodyHash)
    : PackPackage(std::move(metadata), std::move(persistentConfig), source.toUtf8(), std::move(bodyHash))
{
}

PackPackage::PackPackage(Json metadata, Json persistentConfig, QByteArray body, QString bodyHash)
    : _metadata(std::make_shared<const Json>(std::move(metadata)))
    , _persistentConfig(std::make_shared<const Json>(std::move(persistentConfig)))
    , _body(std::move(body))
    , _bodyHash(std::move(bodyHash))
{
}

PackPackage PackPackage::withBody(Json metadata, Json persistentConfig, QByteArray body, QString bodyHash)
{
    return PackPackage(std::move(metadata), std::move(persistentConfig), std::move(body), std::move(bodyHash));
}

QString PackPackage::text(const char* key) const
{
    const auto found = _metadata->find(key);
    return found != _metadata->end() && found->is_string() ? fromStd(found->get<std::string>()) : QString();
}

QString PackPackage::displayName() const { return text("displayName"); }
QString PackPackage::packageId() const { return text("packageId"); }
QString PackPackage::packageVersion() const { return text("packageVersion"); }

int PackPackage::sdkMajor() const
{
    const auto found = _metadata->find("sdkMajor");
    // Only a JSON integer counts: 1 gives 1, while 1.0 is stored as a float and gives 0, like a
    // missing key.
    return found != _metadata->end() && found->is_number_integer() ? found->get<int>() : 0;
}

QStringList PackPackage::requestedCapabilities() const
{
    QStringList list;
    const auto found = _metadata->find("requestedCapabilities");
    if (found == _metadata->end() || !found->is_array())
        return list;
    // Entries that are not strings are skipped and the order is kept: ["a", 3, "b"] gives "a",
    // "b".
    for (const Json& entry : *found)
        if (entry.is_string())
            list.append(fromStd(entry.get<std::string>()));
    return list;
}
