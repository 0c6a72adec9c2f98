/*
 * Loads the vendor's CAN library at run time and forwards calls to its entry points.
 * configuredPath supplies an absolute path, and load requires one, opens the library and binds its
 * functions before handing out the object. An object returned by load therefore has its entry
 * points set, and the forwarding methods call them without testing for null. They return the
 * library's result unchanged, leaving its meaning to the caller.
 */
#include "gc_can_lib_ffi/gc_can_lib.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "core/deployment_settings.h"

QString GcCanLib::defaultFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("ECanVci64.dll");
#else
    return QStringLiteral("libECanVci64.so");
#endif
}

// A configured path takes precedence over the copy beside the program. A relative one is an error,
// not a reason to fall back, because it would depend on the current working directory.
QString GcCanLib::configuredPath()
{
    const QString configured = DeploymentSettings::instance().text(DeploymentSettings::kVendorCanLibraryPath);
    if (!configured.isEmpty()) {
        if (!QFileInfo(configured).isAbsolute())
            throw GcCanLibError(GcCanLibError::Kind::pathNotAbsolute, "the vendor CAN library path is not absolute");
        return QDir::cleanPath(configured);
    }
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(defaultFileName());
}

// Looks up one exported name and throws when it is absent. The cast cannot check the signature, so
// Fn must match the library's real declaration and calling convention.
template<typename Fn>
Fn GcCanLib::bind(const char* name)
{
    auto fn = reinterpret_cast<Fn>(_library.resolve(name));
    if (!fn)
        throw GcCanLibError(GcCanLibError::Kind::notUsable, std::string("the vendor CAN library lacks the entry point ") + name);
    return fn;
}

// Returns a fully bound object or throws. If a step fails, lib's destructor cleans up the partly
// built object.
std::unique_ptr<GcCanLib> GcCanLib::load(const QString& absolutePath)
{
    const QFileInfo file(absolutePath);
    // An exact, existing file: QLibrary would otherwise search for variants of the name.
    if (!file.isAbsolute() || !file.isFile())
        throw GcCanLibError(GcCanLibError::Kind::notFound, "the vendor CAN library was not found");
    std::unique_ptr<GcCanLib> lib(new GcCanLib());
    lib->_library.setFileName(file.absoluteFilePath());
    if (!lib->_library.load()) {
        // The reason without the path: the path is a deployment value.
        QString reason = lib->_library.errorString();
        reason.replace(file.absoluteFilePath(), QStringLiteral("<library>"));
        throw GcCanLibError(GcCanLibError::Kind::notUsable, "the vendor CAN library cannot be loaded: " + reason.toStdString());
    }
    // One missing name fails the whole load, so an incompatible library is noticed here and not at
    // a later call.
    lib->_openDevice = lib->bind<gc_can::OpenDeviceFn>("OpenDevice");
    lib->_closeDevice = lib->bind<gc_can::CloseDeviceFn>("CloseDevice");
    lib->_initCan = lib->bind<gc_can::InitCanFn>("InitCAN");
    lib->_startCan = lib->bind<gc_can::StartCanFn>("StartCAN");
    lib->_transmit = lib->bind<gc_can::TransmitFn>("Transmit");
    lib->_receive = lib->bind<gc_can::ReceiveFn>("Receive");
    return lib;
}

std::uint32_t GcCanLib::openDevice(std::uint32_t deviceType, std::uint32_t deviceIndex, std::uint32_t reserved) const
{
    return _openDevice(deviceType, deviceIndex, reserved);
}

std::uint32_t GcCanLib::closeDevice(std::uint32_t deviceType, std::uint32_t deviceIndex) const
{
    return _closeDevice(deviceType, deviceIndex);
}

std::uint32_t GcCanLib::initCan(std::uint32_t deviceType, std::uint32_t deviceIndex, std::uint32_t channel,
                                INIT_CONFIG* config) const
{
    return _initCan(deviceType, deviceIndex, channel, config);
}

std::uint32_t GcCanLib::startCan(std::uint32_t deviceType, std::uint32_t deviceIndex, std::uint32_t channel) const
{
    return _startCan(deviceType, deviceIndex, channel);
}

// The buffer and count go to the library as given, so frames must hold at least count entries.
std::uint32_t GcCanLib::transmit(std::uint32_t deviceType, std::uint32_t deviceIndex, std::uint32_t channel,
                                 CAN_OBJ* frames, std::uint32_t count) const
{
    return _transmit(deviceType, deviceIndex, channel, frames, count);
}

// capacity is the room in frames, counted in entries and not in bytes; it is passed on without a
// check here.
std::uint32_t GcCanLib::receive(std::uint32_t deviceType, std::uint32_t deviceIndex, std::uint32_t channel,
                                CAN_OBJ* frames, std::uint32_t capacity, std::int32_t waitMs) const
{
    return _receive(deviceType, deviceIndex, channel, frames, capacity, waitMs);
}
