#pragma once
// Records the device tables a transport publishes, for tests of its entries' states.
#include <vector>

#include <QObject>

#include "model/bms_model/communication/base_communication.h"

class DeviceTableRecorder {
public:
    explicit DeviceTableRecorder(BaseCommunication& transport)
    {
        _connection = QObject::connect(&transport, &BaseCommunication::deviceTablePublished,
                                       [this](const DeviceTableSnapshot& t) { tables.push_back(t); });
    }
    ~DeviceTableRecorder() { QObject::disconnect(_connection); }

    // The states the entry under key went through, one per change (repeats folded).
    std::vector<CommunicationState> statesOf(const QString& key) const
    {
        std::vector<CommunicationState> states;
        for (const auto& t : tables)
            if (const DeviceInfo* e = t.find(key); e && (states.empty() || states.back() != e->state))
                states.push_back(e->state);
        return states;
    }
    void clear() { tables.clear(); }

    std::vector<DeviceTableSnapshot> tables;

private:
    QMetaObject::Connection _connection;
};

using States = std::vector<CommunicationState>;
