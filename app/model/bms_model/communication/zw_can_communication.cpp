#include "model/bms_model/communication/zw_can_communication.h"

#include <algorithm>
#include <stdexcept>

#include <QLoggingCategory>

#include "model/bms_model/communication/bms_can_frame_tool.h"
#include "model/bms_model/communication/lib_usb_api.h"

Q_LOGGING_CATEGORY(lcZwCan, "quorvane.zwcan", QtInfoMsg)

ZwCanCommunication& ZwCanCommunication::instance()
{
    static auto* transport = new ZwCanCommunication(std::make_unique<LibUsbApi>());
    return *transport;
}

ZwCanCommunication::ZwCanCommunication(std::unique_ptr<UsbApi> usb, QObject* parent)
    : CanCommunication(parent), _usb(std::move(usb)), _emptyReads(lcZwCan(), "zw can read")
{
}

ZwCanCommunication::~ZwCanCommunication() = default;

ZwCanCommunication::Packet ZwCanCommunication::bitRatePacket(std::uint32_t bitRate)
{
    Packet p{};
    p[0] = 0x53;
    p[1] = static_cast<std::uint8_t>(bitRate >> 24);
    p[2] = static_cast<std::uint8_t>(bitRate >> 16);
    p[3] = static_cast<std::uint8_t>(bitRate >> 8);
    p[4] = static_cast<std::uint8_t>(bitRate);
    return p;
}

ZwCanCommunication::Packet ZwCanCommunication::openChannelPacket()
{
    Packet p{};
    p[0] = 0x51;
    return p;
}

std::optional<ZwCanCommunication::Packet> ZwCanCommunication::dataPacket(const std::vector<BmsCanFrame>& frames)
{
    if (frames.empty() || frames.size() > kRecordsPerPacket)
        return std::nullopt;
    Packet p{};
    p[0] = static_cast<std::uint8_t>(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::uint8_t* r = p.data() + 1 + i * kRecordSize;
        const BmsCanFrame& f = frames[i];
        r[0] = static_cast<std::uint8_t>(f.id);
        r[1] = static_cast<std::uint8_t>(f.id >> 8);
        r[2] = static_cast<std::uint8_t>(f.id >> 16);
        r[3] = static_cast<std::uint8_t>(f.id >> 24);
        r[8] = static_cast<std::uint8_t>(f.flag);
        const std::size_t length = std::min<std::size_t>(f.data.size(), 8);
        r[9] = static_cast<std::uint8_t>(length);
        std::copy_n(f.data.begin(), length, r + 10);
    }
    return p;
}

std::vector<BmsCanFrame> ZwCanCommunication::parseDataPacket(const std::uint8_t* packet, int length)
{
    CanFrameList frames;
    parseDataPacket(packet, length, frames);
    return frames.toVector();
}

void ZwCanCommunication::parseDataPacket(const std::uint8_t* packet, int length, CanFrameList& frames)
{
    if (length < static_cast<int>(kPacketSize) || packet[0] < 1 || packet[0] > kRecordsPerPacket)
        return;
    for (std::size_t i = 0; i < packet[0]; ++i) {
        const std::uint8_t* r = packet + 1 + i * kRecordSize;
        const std::uint32_t id = std::uint32_t(r[0]) | (std::uint32_t(r[1]) << 8) | (std::uint32_t(r[2]) << 16)
                               | (std::uint32_t(r[3]) << 24);
        const std::uint8_t dataLength = r[9];
        if (dataLength > 8)
            continue; // a record that cannot be a CAN frame
        frames.append(id, r + 10, dataLength, r[8]);
    }
}

std::optional<std::uint32_t> ZwCanCommunication::bitRateOf(const QString& speed)
{
    if (!speed.endsWith(QLatin1Char('k'), Qt::CaseInsensitive))
        return std::nullopt;
    bool isNumber = false;
    const uint kilobits = speed.chopped(1).toUInt(&isNumber, 10);
    if (!isNumber || kilobits > 0xFFFFFFFFu / 1000)
        throw std::invalid_argument("CAN speed is not a whole number of kbit/s");
    return kilobits * 1000;
}

QCoro::Task<void> ZwCanCommunication::refreshDeviceList()
{
    if (!_usbReady)
        _usbReady = _usb->init();
    std::vector<QString> found;
    for (const UsbApi::Device& d : _usb->listDevices()) {
        if (d.vendorId != kVendorId || d.productId != kProductId)
            continue;
        const QString key = QString::number(d.address);
        found.push_back(key);
        if (table().find(key))
            continue;
        auto record = std::make_shared<DeviceInfo>();
        record->name = QStringLiteral("ZWCAN");
        record->id = key;
        record->state = CommunicationState::disconnected;
        table().put(key, record);
    }
    std::vector<QString> gone;
    for (const auto& [key, record] : table().entries()) {
        const bool busy = record->state == CommunicationState::connected || record->state == CommunicationState::connecting;
        if (!busy && std::find(found.begin(), found.end(), key) == found.end())
            gone.push_back(key);
    }
    for (const QString& key : gone)
        table().remove(key);
    publishDeviceList();
    co_return;
}

bool ZwCanCommunication::sendCommand(Packet packet)
{
    if (!_handle || !_outEndpoint)
        return false;
    int transferred = 0;
    const int result = _handle->bulkTransfer(*_outEndpoint, packet.data(), kPacketSize, &transferred, kCommandTimeoutMs);
    return result == 0 && transferred > 63;
}

bool ZwCanCommunication::openAdapter(const DeviceInfo& device)
{
    const QString id = device.id.value_or(QString());
    std::optional<UsbApi::Device> adapter;
    for (const UsbApi::Device& d : _usb->listDevices()) {
        // Only the adapter itself: other devices on other buses can share its address.
        if (QString::number(d.address) == id && d.vendorId == kVendorId && d.productId == kProductId) {
            adapter = d;
            break;
        }
    }
    if (!adapter)
        return false;
    _handle = _usb->open(*adapter);
    if (!_handle)
        return false;
    const std::optional<UsbApi::Configuration> config = _handle->configuration();
    if (!config || config->interfaces.empty())
        return false;
    const UsbApi::Interface& first = config->interfaces.front();
    for (const UsbApi::Endpoint& e : first.endpoints) {
        if ((e.address & 0x80) == 0x80 && !_inEndpoint)
            _inEndpoint = e.address;
        if ((e.address & 0x80) == 0x00 && !_outEndpoint)
            _outEndpoint = e.address;
    }
    const int claimed = _handle->claimInterface(first.number);
    qCInfo(lcZwCan) << "claim interface:" << claimed;
    qCInfo(lcZwCan) << "zw can connect ing";
    return _inEndpoint && _outEndpoint;
}

void ZwCanCommunication::closeAdapter()
{
    if (_handle) {
        _handle->close();
        _handle.reset();
    }
    _inEndpoint.reset();
    _outEndpoint.reset();
}

bool ZwCanCommunication::failConnect(const DeviceTable::Record& record)
{
    closeAdapter();
    setCurrentDevice(nullptr);
    setEntryState(record, CommunicationState::connectErr);
    return false;
}

QCoro::Task<bool> ZwCanCommunication::connect(DeviceInfo device)
{
    if (!consentGateAllows() || !device.speed || device.speed->isEmpty())
        co_return false;
    auto record = table().find(device.id.value_or(QString()));
    if (!record)
        co_return false;
    record->speed = device.speed;
    setEntryState(record, CommunicationState::connecting);

    if (_handle) {
        // An adapter left open by an earlier connect to another address.
        closeAdapter();
        if (auto previous = currentDevice(); previous && previous != record)
            previous->state = CommunicationState::disconnected;
    }
    if (!openAdapter(device))
        co_return failConnect(record);

    std::optional<std::uint32_t> bitRate;
    try {
        bitRate = bitRateOf(*device.speed);
    } catch (...) {
        failConnect(record);
        throw;
    }
    if (!bitRate || !sendCommand(bitRatePacket(*bitRate)) || !sendCommand(openChannelPacket()))
        co_return failConnect(record);

    if (!co_await connentBms(device))
        co_return failConnect(record);
    qCInfo(lcZwCan) << "zw can connect ok";
    co_return true;
}

void ZwCanCommunication::closeLink()
{
    if (_outEndpoint)
        sendToBms({BmsCanFrameTool::disconnectNotice()});
    closeAdapter();
}

QCoro::Task<bool> ZwCanCommunication::sendData(Bytes frame)
{
    clearReceived();
    std::vector<BmsCanFrame> frames = BmsCanFrameTool::dataToCanFrame(frame);
    if (frames.empty())
        co_return false;
    auto at = frames.begin();
    const auto perPacket = static_cast<std::ptrdiff_t>(kRecordsPerPacket);
    while (frames.end() - at > perPacket) {
        if (!sendToBms(std::vector<BmsCanFrame>(at, at + perPacket)))
            co_return false;
        at += perPacket;
    }
    co_return sendToBms(std::vector<BmsCanFrame>(at, frames.end()));
}

bool ZwCanCommunication::sendToBms(const std::vector<BmsCanFrame>& frames)
{
    if (!_handle || !_outEndpoint)
        return false;
    std::optional<Packet> packet = dataPacket(frames);
    if (!packet)
        return false;
    int transferred = 0;
    const int result = _handle->bulkTransfer(*_outEndpoint, packet->data(), kPacketSize, &transferred, kDataTimeoutMs);
    if (result != 0) {
        qCInfo(lcZwCan) << "can write err";
        return false;
    }
    return transferred > 63;
}

void ZwCanCommunication::readFromBms(CanFrameList& into)
{
    if (!_handle || !_inEndpoint)
        return;
    Packet packet{};
    int transferred = 0;
    const int result = _handle->bulkTransfer(*_inEndpoint, packet.data(), kPacketSize, &transferred, kDataTimeoutMs);
    if (result != 0) {
        _emptyReads.empty();
        return;
    }
    _emptyReads.frames();
    parseDataPacket(packet.data(), transferred, into);
}
