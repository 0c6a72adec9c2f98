#pragma once
// Where a session has no D-Bus session bus (an X server on a production-test station, a
// headless run), the bus library starts one with dbus-launch at the first connection, which
// forks the whole process; where dbus-launch is not installed either, that fork only fails,
// in the middle of the start, while the window is being built. The connection then goes
// to the place a session keeps its bus instead and fails at once, as it would have.
#include <QByteArray>

namespace SessionBusAddress {
// The address to connect to when no bus can be reached or started, from the environment's
// DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and PATH; empty while one can.
QByteArray unreachable(const QByteArray& address, const QByteArray& runtimeDir, const QByteArray& path);
// Sets that address into the environment: before any other thread runs.
void settle();
} // namespace SessionBusAddress
