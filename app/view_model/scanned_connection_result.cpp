/*
 * Turns a connection outcome into its enumerator's spelling, with a switch that has no default, so
 * a compiler that warns about unhandled enumerators can point out a new one.
 */
#include "view_model/scanned_connection_result.h"

QString scannedConnectionResultName(ScannedConnectionResult result)
{
    switch (result) {
    case ScannedConnectionResult::permissionDenied: return QStringLiteral("permissionDenied");
    case ScannedConnectionResult::bluetoothUnavailable: return QStringLiteral("bluetoothUnavailable");
    case ScannedConnectionResult::notFound: return QStringLiteral("notFound");
    case ScannedConnectionResult::connected: return QStringLiteral("connected");
    case ScannedConnectionResult::failed: return QStringLiteral("failed");
    }
    // Reached only with a value outside the enumerators; the result is then a null string.
    return {};
}
