#pragma once
// The six entry points of the vendor CAN library, bound at run time. The library is
// loaded only from an absolute path: the configured one, else the application's folder;
// never searched for by bare name.
#include <memory>
#include <stdexcept>

#include <QLibrary>
#include <QString>

#include "gc_can_lib_ffi/gc_can_types.h"

class GcCanLibError : public std::runtime_error {
public:
    enum class Kind { notFound, pathNotAbsolute, notUsable };
    GcCanLibError(Kind kind, const std::string& what) : std::runtime_error(what), _kind(kind) {}
    Kind kind() const { return _kind; }

private:
    Kind _kind;
};

class GcCanLib {
public:
    // The file name looked for in the application's folder when no path is configured.
    static QString defaultFileName();
    // DeploymentSettings' vendorCanLibraryPath, else the default file in the application's
    // folder. Throws GcCanLibError for a configured path that is not absolute.
    static QString configuredPath();
    // Loads the library and binds every entry point. Throws GcCanLibError when the file is
    // missing, cannot be loaded or lacks an entry point.
    static std::unique_ptr<GcCanLib> load(const QString& absolutePath);
    static std::unique_ptr<GcCanLib> loadConfigured() { return load(configuredPath()); }

    std::uint32_t openDevice(std::uint32_t deviceType, std::uint32_t deviceIndex, std::uint32_t reserved) const;
    std::uint32_t closeDevice(std::uint32_t deviceType, std::uint32_t deviceIndex) const;
    std::uint32_t initCan(std::uint32_t deviceType, std::uint32_t deviceIndex, std::uint32_t channel, INIT_CONFIG* config) const;
    std::uint32_t startCan(std::uint32_t deviceType, std::uint32_t deviceIndex, std::uint32_t channel) const;
    std::uint32_t transmit(std::uint32_t deviceType, std::uint32_t deviceIndex, std::uint32_t channel, CAN_OBJ* frames,
                           std::uint32_t count) const;
    std::uint32_t receive(std::uint32_t deviceType, std::uint32_t deviceIndex, std::uint32_t channel, CAN_OBJ* frames,
                          std::uint32_t capacity, std::int32_t waitMs) const;

    QString path() const { return _library.fileName(); }

private:
    GcCanLib() = default;
    template<typename Fn>
    Fn bind(const char* name);

    QLibrary _library;
    gc_can::OpenDeviceFn _openDevice = nullptr;
    gc_can::CloseDeviceFn _closeDevice = nullptr;
    gc_can::InitCanFn _initCan = nullptr;
    gc_can::StartCanFn _startCan = nullptr;
    gc_can::TransmitFn _transmit = nullptr;
    gc_can::ReceiveFn _receive = nullptr;
};
