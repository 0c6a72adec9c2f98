#pragma once
// The BMS over the maker's own USB-CAN adapter, driven over USB bulk transfers of 64-byte
// packets: set bit rate ("S"), open channel ("Q") and data packets of up to three CAN
// records. Transfers block the UI loop for at most their time-out (10 ms data, 2000 ms
// commands).
#include <array>
#include <memory>
#include <optional>

#include "model/bms_model/communication/can_communication.h"
#include "model/bms_model/communication/empty_read_log.h"
#include "model/bms_model/communication/usb_api.h"

class ZwCanCommunication final : public CanCommunication {
    Q_OBJECT
public:
    static constexpr std::uint16_t kVendorId = 0x28E9;
    static constexpr std::uint16_t kProductId = 0x028B;
    static constexpr std::size_t kPacketSize = 64;
    static constexpr std::size_t kRecordSize = 20;
    static constexpr std::size_t kRecordsPerPacket = 3;
    static constexpr unsigned kDataTimeoutMs = 10;
    static constexpr unsigned kCommandTimeoutMs = 2000;

    using Packet = std::array<std::uint8_t, kPacketSize>;

    // The process-wide transport on libusb.
    static ZwCanCommunication& instance();
    explicit ZwCanCommunication(std::unique_ptr<UsbApi> usb, QObject* parent = nullptr);
    ~ZwCanCommunication() override;

    QString typeName() const override { return QStringLiteral("ZwCanCommunication"); }
    QCoro::Task<void> refreshDeviceList() override;
    // Throws std::invalid_argument when the number of a "…k" speed is not a whole number.
    QCoro::Task<bool> connect(DeviceInfo device) override;
    QCoro::Task<bool> sendData(Bytes frame) override;

    static Packet bitRatePacket(std::uint32_t bitRate);
    static Packet openChannelPacket();
    // 1 to 3 frames; none for another count.
    static std::optional<Packet> dataPacket(const std::vector<BmsCanFrame>& frames);
    // The records of a received packet; none for a short packet or a bad record count.
    static std::vector<BmsCanFrame> parseDataPacket(const std::uint8_t* packet, int length);
    static void parseDataPacket(const std::uint8_t* packet, int length, CanFrameList& into);
    // "250k" gives 250000; none without the k suffix; throws when the number is not whole.
    static std::optional<std::uint32_t> bitRateOf(const QString& speed);

    bool adapterOpen() const { return _handle != nullptr; }

protected:
    bool sendLinkFrame(const BmsCanFrame& frame) override { return sendToBms({frame}); }
    void readFrames(CanFrameList& into) override { readFromBms(into); }
    bool adapterReady() const override { return _handle && _inEndpoint && _outEndpoint; }
    bool canReceive() const override { return _handle && _inEndpoint; }
    void closeLink() override;

private:
    bool sendToBms(const std::vector<BmsCanFrame>& frames);
    void readFromBms(CanFrameList& into);
    bool sendCommand(Packet packet);
    bool openAdapter(const DeviceInfo& device);
    void closeAdapter();
    // The failure path of connect: the adapter is closed, the entry marked connectErr.
    bool failConnect(const DeviceTable::Record& record);

    std::unique_ptr<UsbApi> _usb;
    bool _usbReady = false;
    std::unique_ptr<UsbApi::Handle> _handle;
    std::optional<std::uint8_t> _inEndpoint;
    std::optional<std::uint8_t> _outEndpoint;
    EmptyReadLog _emptyReads;
};
