#include "model/bms_model/communication/gc_can_communication.h"

#include <algorithm>
#include <cstring>

#include <QLoggingCategory>

#include "model/bms_model/communication/bms_can_frame_tool.h"

Q_LOGGING_CATEGORY(lcGcCan, "quorvane.gccan", QtInfoMsg)

using namespace gc_can;

GcCanCommunication& GcCanCommunication::instance()
{
    static auto* transport = new GcCanCommunication();
    return *transport;
}

GcCanCommunication::GcCanCommunication(LibraryLoader loader, QObject* parent)
    : CanCommunication(parent), _loader(std::move(loader)), _emptyReads(lcGcCan(), "gc can read")
{
}

GcCanCommunication::~GcCanCommunication() = default;

std::optional<std::pair<std::uint8_t, std::uint8_t>> GcCanCommunication::busTiming(const QString& speed)
{
    static const std::pair<const char*, std::pair<std::uint8_t, std::uint8_t>> table[] = {
        {"100k", {0x04, 0x1C}}, {"125k", {0x03, 0x1C}}, {"200k", {0x81, 0xFA}}, {"250k", {0x01, 0x1C}},
        {"400k", {0x80, 0xFA}}, {"500k", {0x00, 0x1C}}, {"1000k", {0x00, 0x14}},
    };
    for (const auto& [text, timing] : table)
        if (speed == QLatin1String(text))
            return timing;
    return std::nullopt;
}

namespace {
DiscoveryFailure failureOf(GcCanLibError::Kind kind)
{
    switch (kind) {
    case GcCanLibError::Kind::notFound: return DiscoveryFailure::vendorLibraryMissing;
    case GcCanLibError::Kind::pathNotAbsolute: return DiscoveryFailure::vendorLibraryPathNotAbsolute;
    case GcCanLibError::Kind::notUsable: break;
    }
    return DiscoveryFailure::vendorLibraryNotUsable;
}
} // namespace

QCoro::Task<void> GcCanCommunication::refreshDeviceList()
{
    if (!_libTried) {
        _libTried = true;
        qCInfo(lcGcCan) << "gc lib init start";
        try {
            _lib = _loader();
            qCInfo(lcGcCan) << "gc lib init ok";
        } catch (const GcCanLibError& e) {
            _libFailure.emplace(failureOf(e.kind()), e.what());
        } catch (const std::exception& e) {
            _libFailure.emplace(DiscoveryFailure::vendorLibraryNotUsable, e.what());
        }
    }
    // Without the library neither channel can be opened: none is listed, and every search
    // fails with the reason of the one attempt to load it.
    if (_libFailure)
        throw DiscoveryError(*_libFailure);
    for (const char* key : {kChannel1, kChannel2}) {
        const QString name = QString::fromLatin1(key);
        if (table().find(name))
            continue;
        auto record = std::make_shared<DeviceInfo>();
        record->name = name;
        record->id = name;
        record->state = CommunicationState::disconnected;
        table().put(name, record);
    }
    publishDeviceList();
    co_return;
}

bool GcCanCommunication::openAdapter(const DeviceInfo& device)
{
    const QString name = device.name.value_or(QString());
    if (name == QLatin1String(kChannel1))
        _channel = 0;
    else if (name == QLatin1String(kChannel2))
        _channel = 1;
    else
        return false;
    if (_lib->openDevice(kDeviceType, kDeviceIndex, 0) != 1)
        return false;
    const auto timing = busTiming(device.speed.value_or(QString()));
    if (!timing)
        return false;
    auto config = std::make_unique<INIT_CONFIG>();
    std::memset(config.get(), 0, sizeof(INIT_CONFIG));
    config->accCode = 0;
    config->accMask = 0xFFFFFFFF;
    config->timing0 = timing->first;
    config->timing1 = timing->second;
    if (_lib->initCan(kDeviceType, kDeviceIndex, static_cast<std::uint32_t>(_channel), config.get()) != 1)
        return false;
    return _lib->startCan(kDeviceType, kDeviceIndex, static_cast<std::uint32_t>(_channel)) == 1;
}

void GcCanCommunication::closeAdapter()
{
    if (_lib->closeDevice(kDeviceType, kDeviceIndex) != 1)
        qCInfo(lcGcCan) << "gc can close err";
}

QCoro::Task<bool> GcCanCommunication::connect(DeviceInfo device)
{
    if (!consentGateAllows() || !device.speed || device.speed->isEmpty() || !_lib)
        co_return false;
    auto record = table().find(device.id.value_or(QString()));
    if (!record)
        co_return false;
    record->speed = device.speed;
    qCInfo(lcGcCan) << "gc can connect start";

    if (!openAdapter(device)) {
        closeAdapter();
        setCurrentDevice(nullptr);
        setEntryState(record, CommunicationState::connectErr);
        co_return false;
    }
    // Sending and reading need the current device during the handshake.
    setCurrentDevice(record);
    setEntryState(record, CommunicationState::connecting);
    co_await sleepFor(kOpenSettle);

    if (co_await connentBms(device)) {
        publishDeviceList();
        qCInfo(lcGcCan) << "gc can connect ok";
        co_return true;
    }
    closeAdapter();
    setCurrentDevice(nullptr);
    setEntryState(record, CommunicationState::connectErr);
    qCInfo(lcGcCan) << "gc can connect err";
    co_return false;
}

void GcCanCommunication::closeLink()
{
    if (!_lib)
        return;
    // The adapter closes also when the notice fails.
    std::exception_ptr error;
    try {
        if (!sendToBms(BmsCanFrameTool::disconnectNotice()))
            qCInfo(lcGcCan) << "send disconnect err";
    } catch (...) {
        error = std::current_exception();
    }
    closeAdapter();
    if (error)
        std::rethrow_exception(error);
}

Millis GcCanCommunication::disconnectSettle() const { return _lib ? kDisconnectSettle : Millis(0); }

QCoro::Task<bool> GcCanCommunication::sendData(Bytes frame)
{
    clearReceived();
    const std::vector<BmsCanFrame> frames = BmsCanFrameTool::dataToCanFrame(frame);
    if (frames.empty())
        co_return false;
    for (const BmsCanFrame& f : frames)
        if (!sendToBms(f))
            co_return false;
    co_return true;
}

bool GcCanCommunication::sendToBms(const BmsCanFrame& frame)
{
    if (!_lib || !currentDevice())
        return false;
    CAN_OBJ obj;
    std::memset(&obj, 0, sizeof(CAN_OBJ));
    obj.id = frame.id;
    obj.externFlag = 1;
    obj.dataLen = static_cast<std::uint8_t>(std::min<std::size_t>(frame.data.size(), 8));
    // A frame without data bytes (the disconnect notice) has no source to copy from.
    if (obj.dataLen > 0)
        std::memcpy(obj.data, frame.data.data(), obj.dataLen);
    if (_lib->transmit(kDeviceType, kDeviceIndex, static_cast<std::uint32_t>(_channel), &obj, 1) != 1) {
        qCInfo(lcGcCan) << "gc can write err";
        return false;
    }
    return true;
}

void GcCanCommunication::readFromBms(CanFrameList& into)
{
    if (!_lib || !currentDevice())
        return;
    // One receive buffer for the life of the transport (value-initialised: zero-filled).
    if (!_received)
        _received = std::make_unique<CAN_OBJ[]>(kReceiveCapacity);
    const std::uint32_t count = _lib->receive(kDeviceType, kDeviceIndex, static_cast<std::uint32_t>(_channel),
                                              _received.get(), kReceiveCapacity, kReceiveWaitMs);
    if (count == 0 || count > kReceiveCapacity) {
        _emptyReads.empty();
        return;
    }
    _emptyReads.frames();
    for (std::uint32_t i = 0; i < count; ++i) {
        const CAN_OBJ& obj = _received[i];
        if (obj.externFlag == 0)
            continue;
        into.append(obj.id, obj.data, std::min<std::size_t>(obj.dataLen, 8));
    }
}
