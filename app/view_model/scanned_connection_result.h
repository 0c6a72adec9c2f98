#pragma once
// The outcome of connecting a BMS by its scanned serial number.
#include <QString>

enum class ScannedConnectionResult { permissionDenied, bluetoothUnavailable, notFound, connected, failed };

QString scannedConnectionResultName(ScannedConnectionResult result);
