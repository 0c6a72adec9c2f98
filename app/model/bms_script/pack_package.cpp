#include "model/bms_script/pack_package.h"

PackPackage::PackPackage(Json metadata, Json persistentConfig, QString source, QString bodyHash)
    : _metadata(std::make_shared<const Json>(std::move(metadata)))
    , _persistentConfig(std::make_shared<const Json>(std::move(persistentConfig)))
    , _source(std::move(source))
    , _bodyHash(std::move(bodyHash))
{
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
    return found != _metadata->end() && found->is_number_integer() ? found->get<int>() : 0;
}

QStringList PackPackage::requestedCapabilities() const
{
    QStringList list;
    const auto found = _metadata->find("requestedCapabilities");
    if (found == _metadata->end() || !found->is_array())
        return list;
    for (const Json& entry : *found)
        if (entry.is_string())
            list.append(fromStd(entry.get<std::string>()));
    return list;
}
