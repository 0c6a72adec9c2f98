#pragma once
// The entry points of the Bluetooth library (data/bluetooth.so), which the application loads
// the first time it asks anything of Bluetooth: linking Qt Bluetooth into the application
// loaded it at every start.
class BleCentral;
class QObject;

// A new central on the platform's Bluetooth stack (QtBleCentral).
using BleCentralFactory = BleCentral* (*)(QObject* parent);
inline constexpr const char* kBleCentralFactoryName = "quorvaneCreateBleCentral";
// Whether the system has an adapter and it is powered on.
using BluetoothAdapterCheck = bool (*)();
inline constexpr const char* kBluetoothAdapterCheckName = "quorvaneBluetoothAdapterPoweredOn";
