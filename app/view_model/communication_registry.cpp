#include "view_model/communication_registry.h"

#include "model/bms_model/communication/base_communication.h"

CommunicationRegistry& CommunicationRegistry::instance()
{
    static CommunicationRegistry registry = [] {
        CommunicationRegistry r;
        // The transports join here as they are built.
        return r;
    }();
    return registry;
}

void CommunicationRegistry::set(const QString& key, Factory factory) { _factories[key] = std::move(factory); }

BaseCommunication* CommunicationRegistry::find(const std::optional<QString>& key) const
{
    if (!key)
        return nullptr;
    const auto it = _factories.find(*key);
    if (it == _factories.end() || !it->second)
        return nullptr;
    return it->second();
}
