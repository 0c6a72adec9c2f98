#pragma once
// The Bluetooth permission flow run before any Bluetooth use: check; when missing, explain,
// request and check again; when still missing (or anything failed), show the denial
// notice. One run at a time: calls during a run share its answer, so two taps never show
// two dialogs.
#include <functional>

#include <QObject>
#include <qcoro/qcorotask.h>

class BluetoothAccess;

class BluetoothPermissionGate : public QObject {
    Q_OBJECT
public:
    // Answers whether the user wants to go on to the system's request.
    using Explanation = std::function<QCoro::Task<bool>()>;
    // Tells the user that the permission stays missing.
    using DenialNotice = std::function<QCoro::Task<void>()>;

    explicit BluetoothPermissionGate(BluetoothAccess& platform, QObject* parent = nullptr);

    QCoro::Task<bool> ensure(Explanation explanation, DenialNotice denial);
    bool running() const { return _running; }

Q_SIGNALS:
    void runFinished(bool granted);

private:
    QCoro::Task<bool> run(Explanation explanation, DenialNotice denial);

    BluetoothAccess& _platform;
    bool _running = false;
};
