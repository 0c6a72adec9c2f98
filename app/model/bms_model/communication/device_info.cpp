#include "model/bms_model/communication/device_info.h"

QString communicationStateName(CommunicationState state)
{
    switch (state) {
    case CommunicationState::connecting: return QStringLiteral("connecting");
    case CommunicationState::connected: return QStringLiteral("connected");
    case CommunicationState::connectErr: return QStringLiteral("connectErr");
    case CommunicationState::disconnecting: return QStringLiteral("disconnecting");
    case CommunicationState::disconnected: return QStringLiteral("disconnected");
    }
    return QStringLiteral("disconnected");
}

Json DeviceInfo::toJson() const
{
    Json j = Json::object();
    j["name"] = name ? Json(name->toStdString()) : Json(nullptr);
    j["id"] = id ? Json(id->toStdString()) : Json(nullptr);
    j["speed"] = speed ? Json(speed->toStdString()) : Json(nullptr);
    j["rssi"] = rssi ? Json(*rssi) : Json(nullptr);
    j["rssiTimestamp"] = rssiTimestamp ? Json(rssiTimestamp->toUTC().toString(Qt::ISODateWithMs).toStdString()) : Json(nullptr);
    j["state"] = communicationStateName(state).toStdString();
    return j;
}
