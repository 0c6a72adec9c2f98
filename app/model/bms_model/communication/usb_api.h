#pragma once
// The few libusb calls the USB-CAN transport makes, so that tests can plug in a fake
// adapter. Result codes are libusb's: 0 success, negative errors.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class UsbApi {
public:
    static constexpr int kErrorTimeout = -7; // LIBUSB_ERROR_TIMEOUT
    static constexpr int kErrorIo = -1;      // LIBUSB_ERROR_IO

    struct Endpoint {
        std::uint8_t address = 0; // bit 7 set: IN
        std::uint8_t attributes = 0;
    };
    struct Interface {
        int number = 0;
        std::vector<Endpoint> endpoints; // of its first alternate setting
    };
    struct Configuration {
        std::vector<Interface> interfaces;
    };
    struct Device {
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        std::uint8_t busNumber = 0;
        std::uint8_t address = 0;
    };

    // One open device; closed when dropped.
    class Handle {
    public:
        virtual ~Handle() = default;
        // The active configuration, none when it cannot be read.
        virtual std::optional<Configuration> configuration() = 0;
        virtual int claimInterface(int number) = 0;
        virtual int bulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int* transferred,
                                 unsigned timeoutMs) = 0;
        virtual void close() = 0;
    };

    virtual ~UsbApi() = default;
    virtual bool init() = 0;
    // Every device on every bus, with its descriptor and address.
    virtual std::vector<Device> listDevices() = 0;
    // Null when the device cannot be opened.
    virtual std::unique_ptr<Handle> open(const Device& device) = 0;
};
