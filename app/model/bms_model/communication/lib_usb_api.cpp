#include "model/bms_model/communication/lib_usb_api.h"

#include <utility>

#include <libusb.h>

#include "tools/c_library.h"

namespace {
// libusb, loaded when a USB adapter is first looked for: linked, it and libudev were loaded and
// bound at every start.
#define QUORVANE_USB_FUNCTIONS(X)                                                          \
    X(libusb_bulk_transfer) X(libusb_claim_interface) X(libusb_close) X(libusb_exit)       \
    X(libusb_free_config_descriptor) X(libusb_free_device_list)                            \
    X(libusb_get_active_config_descriptor) X(libusb_get_bus_number) X(libusb_get_device)   \
    X(libusb_get_device_address) X(libusb_get_device_descriptor) X(libusb_get_device_list) \
    X(libusb_init) X(libusb_open) X(libusb_release_interface)
struct LibUsb {
    QUORVANE_C_LIBRARY_TABLE(QUORVANE_USB_FUNCTIONS)
};
#undef QUORVANE_USB_FUNCTIONS

// The functions, or nullptr when the library cannot be loaded.
const LibUsb* usb()
{
    QString error;
#ifdef Q_OS_WIN
    const LibUsb* loaded = CLibrary::loadOnce<LibUsb>(QStringLiteral("libusb-1.0"), QString(), &error);
#else
    const LibUsb* loaded = CLibrary::loadOnce<LibUsb>(QStringLiteral("usb-1.0"), QStringLiteral("0"), &error);
#endif
    if (!loaded)
        qWarning("%s", qPrintable(error));
    return loaded;
}

class LibUsbHandle final : public UsbApi::Handle {
public:
    explicit LibUsbHandle(libusb_device_handle* handle) : _handle(handle) {}
    ~LibUsbHandle() override { close(); }

    std::optional<UsbApi::Configuration> configuration() override
    {
        if (!_handle)
            return std::nullopt;
        libusb_config_descriptor* descriptor = nullptr;
        if (usb()->libusb_get_active_config_descriptor(usb()->libusb_get_device(_handle), &descriptor) != 0 || !descriptor)
            return std::nullopt;
        UsbApi::Configuration config;
        for (int i = 0; i < descriptor->bNumInterfaces; ++i) {
            const libusb_interface& iface = descriptor->interface[i];
            if (iface.num_altsetting < 1)
                continue;
            const libusb_interface_descriptor& alt = iface.altsetting[0];
            UsbApi::Interface out;
            out.number = alt.bInterfaceNumber;
            for (int e = 0; e < alt.bNumEndpoints; ++e)
                out.endpoints.push_back({alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes});
            config.interfaces.push_back(std::move(out));
        }
        usb()->libusb_free_config_descriptor(descriptor);
        return config;
    }

    int claimInterface(int number) override
    {
        if (!_handle)
            return LIBUSB_ERROR_NO_DEVICE;
        const int result = usb()->libusb_claim_interface(_handle, number);
        if (result == 0)
            _claimed.push_back(number);
        return result;
    }

    int bulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int* transferred, unsigned timeoutMs) override
    {
        if (!_handle)
            return LIBUSB_ERROR_NO_DEVICE;
        return usb()->libusb_bulk_transfer(_handle, endpoint, data, length, transferred, timeoutMs);
    }

    void close() override
    {
        if (!_handle)
            return;
        for (int number : _claimed)
            usb()->libusb_release_interface(_handle, number);
        _claimed.clear();
        usb()->libusb_close(_handle);
        _handle = nullptr;
    }

private:
    libusb_device_handle* _handle;
    std::vector<int> _claimed;
};
} // namespace

LibUsbApi::~LibUsbApi()
{
    if (_context)
        usb()->libusb_exit(_context);
}

bool LibUsbApi::init()
{
    if (_context)
        return true;
    return usb() && usb()->libusb_init(&_context) == 0;
}

std::vector<UsbApi::Device> LibUsbApi::listDevices()
{
    std::vector<Device> devices;
    if (!_context)
        return devices;
    libusb_device** list = nullptr;
    const ssize_t count = usb()->libusb_get_device_list(_context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (usb()->libusb_get_device_descriptor(list[i], &descriptor) != 0)
            continue;
        devices.push_back({descriptor.idVendor, descriptor.idProduct, usb()->libusb_get_bus_number(list[i]),
                           usb()->libusb_get_device_address(list[i])});
    }
    if (count >= 0)
        usb()->libusb_free_device_list(list, 1);
    return devices;
}

std::unique_ptr<UsbApi::Handle> LibUsbApi::open(const Device& device)
{
    if (!_context)
        return nullptr;
    libusb_device** list = nullptr;
    const ssize_t count = usb()->libusb_get_device_list(_context, &list);
    libusb_device_handle* handle = nullptr;
    for (ssize_t i = 0; i < count && !handle; ++i) {
        libusb_device_descriptor descriptor{};
        if (usb()->libusb_get_bus_number(list[i]) != device.busNumber || usb()->libusb_get_device_address(list[i]) != device.address
            || usb()->libusb_get_device_descriptor(list[i], &descriptor) != 0 || descriptor.idVendor != device.vendorId
            || descriptor.idProduct != device.productId)
            continue;
        if (usb()->libusb_open(list[i], &handle) != 0)
            handle = nullptr;
        break;
    }
    if (count >= 0)
        usb()->libusb_free_device_list(list, 1);
    return handle ? std::make_unique<LibUsbHandle>(handle) : nullptr;
}
