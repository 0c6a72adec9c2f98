#include "model/bms_model/communication/platform_ble_central.h"

#include <QLoggingCategory>

#include "model/bms_model/communication/bluetooth_library_entry.h"
#include "tools/app_library_path.h"

Q_LOGGING_CATEGORY(lcPlatformBle, "quorvane.ble.platform")

namespace {
// The library's entry points, or why it could not be loaded (said once); resolved at the
// first use, and the library stays loaded.
struct BluetoothLibrary {
    BleCentralFactory createCentral = nullptr;
    BluetoothAdapterCheck adapterPoweredOn = nullptr;
    QString error;
};

const BluetoothLibrary& bluetoothLibrary()
{
    static const BluetoothLibrary loaded = [] {
        const QString file = QStringLiteral("bluetooth.so");
        QString why;
        BluetoothLibrary entries;
        entries.createCentral = AppLibraryPath::entry<BleCentralFactory>(file, kBleCentralFactoryName, why);
        entries.adapterPoweredOn = AppLibraryPath::entry<BluetoothAdapterCheck>(file, kBluetoothAdapterCheckName, why);
        if (!entries.createCentral || !entries.adapterPoweredOn) {
            entries = {};
            entries.error = QStringLiteral("Bluetooth could not be loaded: %1").arg(why);
            qCWarning(lcPlatformBle).noquote() << entries.error;
        }
        return entries;
    }();
    return loaded;
}
} // namespace

PlatformBleCentral::PlatformBleCentral(QObject* parent) : BleCentral(parent) {}

BleCentral* PlatformBleCentral::central() const
{
    if (_central)
        return _central;
    const BluetoothLibrary& library = bluetoothLibrary();
    if (!library.createCentral)
        return nullptr;
    auto* self = const_cast<PlatformBleCentral*>(this);
    _central = library.createCentral(self);
    QObject::connect(_central, &BleCentral::scanResult, self, &BleCentral::scanResult);
    QObject::connect(_central, &BleCentral::connectionChanged, self, &BleCentral::connectionChanged);
    QObject::connect(_central, &BleCentral::valueNotified, self, &BleCentral::valueNotified);
    return _central;
}

BleCentral& PlatformBleCentral::requiredCentral() const
{
    if (BleCentral* loaded = central())
        return *loaded;
    throw BleError(bluetoothLibrary().error.toStdString());
}

bool PlatformBleCentral::adapterPoweredOn()
{
    const BluetoothLibrary& library = bluetoothLibrary();
    return library.adapterPoweredOn && library.adapterPoweredOn();
}

std::optional<DiscoveryFailure> PlatformBleCentral::adapterProblem() const
{
    const BleCentral* loaded = central();
    return loaded ? loaded->adapterProblem() : std::optional(DiscoveryFailure::bluetoothAdapterMissing);
}

QCoro::Task<void> PlatformBleCentral::startScan(QStringList namePrefixes)
{
    co_await requiredCentral().startScan(std::move(namePrefixes));
}

QCoro::Task<void> PlatformBleCentral::stopScan()
{
    // A central never made has no scan to stop.
    if (_central)
        co_await _central->stopScan();
}

QCoro::Task<void> PlatformBleCentral::connect(QString deviceId, Millis timeout)
{
    co_await requiredCentral().connect(std::move(deviceId), timeout);
}

QCoro::Task<void> PlatformBleCentral::disconnect(QString deviceId)
{
    if (_central)
        co_await _central->disconnect(std::move(deviceId));
}

QCoro::Task<QList<BleServiceInfo>> PlatformBleCentral::discoverServices(QString deviceId)
{
    co_return co_await requiredCentral().discoverServices(std::move(deviceId));
}

QCoro::Task<int> PlatformBleCentral::requestMtu(QString deviceId, int mtu)
{
    co_return co_await requiredCentral().requestMtu(std::move(deviceId), mtu);
}

QCoro::Task<void> PlatformBleCentral::subscribe(QString deviceId, QBluetoothUuid characteristic)
{
    co_await requiredCentral().subscribe(std::move(deviceId), characteristic);
}

QCoro::Task<void> PlatformBleCentral::write(QString deviceId, QBluetoothUuid characteristic, Bytes value)
{
    co_await requiredCentral().write(std::move(deviceId), characteristic, std::move(value));
}
