/*
 * Exports a factory for the Qt-based central and an adapter check as C symbols, asserting at
 * compile time that each matches its pointer type in the header.
 */
#include <type_traits>

#include "model/bms_model/communication/bluetooth_library_entry.h"
#include "qt_ble_central.h"

extern "C" Q_DECL_EXPORT BleCentral* quorvaneCreateBleCentral(QObject* parent)
{
    static_assert(std::is_same_v<decltype(&quorvaneCreateBleCentral), BleCentralFactory>);
    return new QtBleCentral(parent);
}

extern "C" Q_DECL_EXPORT bool quorvaneBluetoothAdapterPoweredOn()
{
    static_assert(std::is_same_v<decltype(&quorvaneBluetoothAdapterPoweredOn), BluetoothAdapterCheck>);
    return !QtBleCentral::systemAdapterProblem();
}
