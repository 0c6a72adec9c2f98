#include "view_model/communication_registry.h"

#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/communication/ble_communication.h"
#include "model/bms_model/communication/com_communication.h"
#include "model/bms_model/communication/gc_can_communication.h"
#include "model/bms_model/communication/zw_can_communication.h"

CommunicationRegistry& CommunicationRegistry::instance()
{
    static CommunicationRegistry registry = [] {
        CommunicationRegistry r;
        r.set(QStringLiteral("BLE"), [] { return &BleCommunication::instance(); });
        r.set(QStringLiteral("COM"), [] { return &ComCommunication::instance(); });
        r.set(QStringLiteral("ZW_CAN"), [] { return &ZwCanCommunication::instance(); });
        r.set(QStringLiteral("GC_CAN"), [] { return &GcCanCommunication::instance(); });
        return r;
    }();
    return registry;
}

void CommunicationRegistry::set(const QString& key, Factory factory) { _slots[key] = Slot{std::move(factory)}; }

BaseCommunication* CommunicationRegistry::find(const std::optional<QString>& key) const
{
    if (!key)
        return nullptr;
    const auto it = _slots.find(*key);
    if (it == _slots.end() || !it->second.factory)
        return nullptr;
    Slot& slot = it->second;
    BaseCommunication* transport = slot.factory();
    if (transport && _consentGate && transport != slot.gated) {
        transport->setConsentGate(_consentGate);
        slot.gated = transport;
    }
    return transport;
}
