#pragma once
// Which transport each transport key stands for. The process's registry maps "BLE",
// "COM", "ZW_CAN" and "GC_CAN" to the four process-wide transports, each created when it
// is first asked for; tests fill a registry of their own.
#include <functional>
#include <map>
#include <optional>

#include <QString>

class BaseCommunication;

class CommunicationRegistry {
public:
    using Factory = std::function<BaseCommunication*()>;
    using ConsentGate = std::function<bool()>;

    CommunicationRegistry() = default;
    // The four transports of the process.
    static CommunicationRegistry& instance();

    void set(const QString& key, Factory factory);
    // Handed to every transport when the registry first makes it (the composition root
    // sets it before the first look-up); without one, the transports keep their own.
    void setConsentGate(ConsentGate gate) { _consentGate = std::move(gate); }
    // The transport of a key; null for an unknown key and for none.
    BaseCommunication* find(const std::optional<QString>& key) const;

private:
    struct Slot {
        Factory factory;
        BaseCommunication* gated = nullptr; // the transport last handed the gate
    };
    mutable std::map<QString, Slot> _slots;
    ConsentGate _consentGate;
};
