#include "tools/bluetooth_permission_gate.h"

#include <QDebug>
#include <qcoro/qcorosignal.h>

#include "tools/bluetooth_access.h"

BluetoothPermissionGate::BluetoothPermissionGate(BluetoothAccess& platform, QObject* parent)
    : QObject(parent), _platform(platform)
{
}

QCoro::Task<bool> BluetoothPermissionGate::ensure(Explanation explanation, DenialNotice denial)
{
    if (_running) {
        const bool shared = co_await qCoro(this, &BluetoothPermissionGate::runFinished);
        co_return shared;
    }
    _running = true;
    bool granted = false;
    try {
        auto flow = run(std::move(explanation), std::move(denial));
        granted = co_await std::move(flow);
    } catch (...) {
        _running = false;
        Q_EMIT runFinished(false);
        throw;
    }
    _running = false;
    Q_EMIT runFinished(granted);
    co_return granted;
}

QCoro::Task<bool> BluetoothPermissionGate::run(Explanation explanation, DenialNotice denial)
{
    BluetoothAccess& platform = _platform;
    try {
        if (co_await platform.permissionsGranted())
            co_return true;
        bool goOn = false;
        if (explanation)
            goOn = co_await explanation();
        if (!goOn)
            co_return false;
        co_await platform.requestPermissions();
        if (co_await platform.permissionsGranted())
            co_return true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Bluetooth permission request failed:" << e.what();
    }
    if (denial)
        co_await denial();
    co_return false;
}
