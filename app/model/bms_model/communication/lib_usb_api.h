#pragma once
// UsbApi on libusb-1.0.
#include "model/bms_model/communication/usb_api.h"

struct libusb_context;

class LibUsbApi final : public UsbApi {
public:
    ~LibUsbApi() override;
    bool init() override;
    std::vector<Device> listDevices() override;
    std::unique_ptr<Handle> open(const Device& device) override;

private:
    libusb_context* _context = nullptr;
};
