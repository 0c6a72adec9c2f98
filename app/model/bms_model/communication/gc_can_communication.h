#pragma once
// The BMS over the GC USB-CAN adapter, driven through its vendor library: one CAN frame
// per library call. The library calls block the UI loop (a receive waits up to 10 ms).
#include <functional>
#include <memory>
#include <optional>

#include "gc_can_lib_ffi/gc_can_lib.h"
#include "model/bms_model/communication/can_communication.h"
#include "model/bms_model/communication/empty_read_log.h"
#include "model/bms_model/communication/discovery_error.h"

class GcCanCommunication final : public CanCommunication {
    Q_OBJECT
public:
    using LibraryLoader = std::function<std::unique_ptr<GcCanLib>()>;

    static constexpr const char* kChannel1 = "GC_CAN1";
    static constexpr const char* kChannel2 = "GC_CAN2";
    static constexpr Millis kOpenSettle{10};
    static constexpr Millis kDisconnectSettle{1000};

    // The process-wide transport, loading the library from the deployment settings.
    static GcCanCommunication& instance();
    explicit GcCanCommunication(LibraryLoader loader = &GcCanLib::loadConfigured, QObject* parent = nullptr);
    ~GcCanCommunication() override;

    QString typeName() const override { return QStringLiteral("GcCanCommunication"); }
    // The first call loads the library; when that fails, this and every later call fail
    // with a DiscoveryError and list no channel (the library is not tried again).
    QCoro::Task<void> refreshDeviceList() override;
    QCoro::Task<bool> connect(DeviceInfo device) override;
    QCoro::Task<bool> sendData(Bytes frame) override;

    // Bus timing register pair for a bit rate text ("250k"), none for other texts.
    static std::optional<std::pair<std::uint8_t, std::uint8_t>> busTiming(const QString& speed);

    bool libraryLoaded() const { return _lib != nullptr; }
    bool libraryTried() const { return _libTried; }
    int channel() const { return _channel; }

protected:
    bool sendLinkFrame(const BmsCanFrame& frame) override { return sendToBms(frame); }
    void readFrames(CanFrameList& into) override { readFromBms(into); }
    bool adapterReady() const override { return _lib != nullptr; }
    bool canReceive() const override { return _lib && currentDevice(); }
    void closeLink() override;
    Millis disconnectSettle() const override;

private:
    bool sendToBms(const BmsCanFrame& frame);
    void readFromBms(CanFrameList& into);
    bool openAdapter(const DeviceInfo& device);
    void closeAdapter();

    LibraryLoader _loader;
    std::unique_ptr<GcCanLib> _lib;
    bool _libTried = false;
    std::optional<DiscoveryError> _libFailure;
    int _channel = 0;
    EmptyReadLog _emptyReads;
    std::unique_ptr<CAN_OBJ[]> _received; // one receive buffer, made at the first read
};
