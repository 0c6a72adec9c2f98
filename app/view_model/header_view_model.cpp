/*
 * Follows the serial number and the answering state of the polled BMS and reports a change of
 * either through one signal. init() connects both handlers to the device model, and dispose(),
 * which the destructor also runs, cuts them. The two static functions work as a pair around a
 * delay: the first yields a claim generation when the link drops, the second compares it once the
 * delay is over.
 */
#include "view_model/header_view_model.h"

#include <stdexcept>

#include <QDebug>

#include "model/bms_model/bms_model.h"
#include "model/bms_model/communication/ble_communication.h"
#include "model/bms_model/dynamic_data.h"
#include "view_model/menu_view_model.h"

HeaderViewModel& HeaderViewModel::instance()
{
    static auto* model = new HeaderViewModel(&BmsModel::instance());
    return *model;
}

namespace {
BmsModel& requiredModel(BmsModel* bmsModel)
{
    // Tested before the dereference, because the result initialises a reference member that cannot
    // be null.
    if (!bmsModel)
        throw std::invalid_argument("the header model needs the device model");
    return *bmsModel;
}
} // namespace

HeaderViewModel::HeaderViewModel(BmsModel* bmsModel, QObject* parent)
    : QObject(parent), _bmsModel(requiredModel(bmsModel))
{
}

HeaderViewModel::~HeaderViewModel() { dispose(); }

void HeaderViewModel::init()
{
    // dispose() leaves this flag set, so an init() after it connects nothing.
    if (!_subscribed) {
        _subscribed = true;
        _subscription = QObject::connect(&_bmsModel, &BmsModel::dynamicDataStream, this,
                                         [this](const DynamicData& data) { dynamicDataOnListen(data); });
        _liveStateSubscription =
            QObject::connect(&_bmsModel, &BmsModel::liveDataStateChanged, this, &HeaderViewModel::changed);
    }
    qInfo().noquote() << QStringLiteral("HeaderViewModel") + QStringLiteral("Init OK");
}

void HeaderViewModel::dynamicDataOnListen(const DynamicData& data)
{
    // Poll results repeat the same serial, so listeners are told only when it differs.
    if (data.serial == _serial)
        return;
    _serial = data.serial;
    Q_EMIT changed();
}

bool HeaderViewModel::bmsUnanswered() const { return _bmsModel.liveDataState() == LiveDataState::unanswered; }

bool HeaderViewModel::serialFromEarlierBms() const
{
    // The placeholder and an empty serial do not count as polled ones.
    return _bmsModel.liveDataState() == LiveDataState::detached && !_serial.isEmpty() && _serial != kInitialSerial;
}

void HeaderViewModel::dispose()
{
    QObject::disconnect(_subscription);
    // Emptied handles make a second dispose() harmless.
    _subscription = {};
    QObject::disconnect(_liveStateSubscription);
    _liveStateSubscription = {};
}

std::optional<std::int64_t> HeaderViewModel::dropNoticeGeneration(const MenuViewModel& menu)
{
    // A pack script that owns the connection handles the drop itself.
    if (menu.packConnectionOwner().packSessionId() || menu.automaticTesting())
        return std::nullopt;
    if (const BleCommunication* ble = menu.bleTransport(); ble && ble->expectedReconnects() != 0)
        return std::nullopt;
    return menu.packConnectionOwner().generation();
}

bool HeaderViewModel::dropNoticeStillDue(const MenuViewModel& menu, std::int64_t generation)
{
    // With 7 noted at the drop and 8 found now, the notice is not due.
    return menu.packConnectionOwner().generation() == generation;
}
