#include "model/bms_model/task/bms_restart.h"

#include <QLoggingCategory>

#include "core/exception_text.h"
#include "model/bms_model/task/task_cancelled.h"
#include "model/bms_model/task/task_execution_base.h"

bool isCanTransport(const BaseCommunication& communication)
{
    const QString type = communication.typeName();
    return type == QLatin1String("ZwCanCommunication") || type == QLatin1String("GcCanCommunication");
}

TaskFailure bms_restart::reconnectFailure(const QString& key, std::exception_ptr cause)
{
    return TaskFailure(key + QStringLiteral(".reconnect"), QStringLiteral("Failed to restore BMS connection after restart"),
                       std::move(cause));
}

namespace {

// One restart: the device it started on and the checks that tell whether it is still ours.
struct RestartRun {
    TaskFailure commandFailure;
    BaseCommunication& communication;
    QString key;
    CancelTest reporterCancelled;
    BmsRestartSend send;

    DeviceTable::Record device;
    std::optional<QString> id, name, speed;
    bool isCan = false;
    bool sent = false;

    bool reporterSaysCancelled() const { return reporterCancelled && reporterCancelled(); }
    void throwIfCancelled() const
    {
        if (reporterSaysCancelled())
            throw TaskCancelled::instance();
    }
    // The transport still has the very entry the restart began with, unchanged.
    bool ownsDevice() const
    {
        return communication.currentDevice() == device && device->id == id && device->name == name &&
               device->speed == speed;
    }
    bool isCancelled() const
    {
        return reporterSaysCancelled() || !ownsDevice() || device->state != CommunicationState::connected;
    }
    void checkConnection() const
    {
        throwIfCancelled();
        if (isCancelled())
            throw TaskCancelled::instance();
    }

    QCoro::Task<void> closeOriginalConnection()
    {
        if (!ownsDevice())
            co_return;
        try {
            co_await communication.disconnect(device->copy());
        } catch (...) {
            qCWarning(lcBmsTask).noquote()
                << "Failed to close BMS connection after restart: " + exceptionText(std::current_exception());
        }
    }

    // Steps after the device was taken: send, settle, and on CAN the handshake.
    QCoro::Task<void> restartAndRecover()
    {
        const BmsRestartCommandResult result = co_await send();
        sent = result != BmsRestartCommandResult::sendFailed;
        checkConnection();
        if (!sent || (!isCan && result != BmsRestartCommandResult::acknowledged))
            throw commandFailure; // on CAN an unanswered command may still have restarted the BMS
        co_await sleepFor(Millis(bms_restart::kSettleMs));
        checkConnection();
        if (!isCan)
            co_return; // the link stays up; the next poll shows whether the BMS answers

        const CancelTest lost = [this] { return isCancelled(); };
        bool restored = false;
        std::exception_ptr handshakeError;
        try {
            restored = co_await communication.reconnectBms(lost, Millis(bms_restart::kHandshakeMs));
        } catch (...) {
            handshakeError = std::current_exception();
        }
        if (handshakeError) {
            throwIfCancelled();
            if (!isCancelled())
                throw bms_restart::reconnectFailure(key, handshakeError);
            throw TaskCancelled::instance();
        }
        checkConnection();
        if (!restored)
            throw bms_restart::reconnectFailure(key);
    }

    QCoro::Task<void> run()
    {
        throwIfCancelled();
        device = communication.currentDevice();
        if (!device || device->state != CommunicationState::connected)
            throw commandFailure;
        id = device->id;
        name = device->name;
        speed = device->speed;
        isCan = isCanTransport(communication);

        std::exception_ptr error;
        try {
            co_await restartAndRecover();
        } catch (...) {
            error = std::current_exception();
        }
        if (!error)
            co_return;
        // A half-restarted CAN link, or one that could not be restored, is closed so that the
        // user reconnects from a clean state; other failures leave the link as it is.
        bool close = false;
        try {
            std::rethrow_exception(error);
        } catch (const TaskCancelled&) {
            close = sent && isCan;
        } catch (const TaskFailure& failure) {
            close = failure.code() == key + QStringLiteral(".reconnect");
        } catch (...) {
        }
        if (close)
            co_await closeOriginalConnection();
        std::rethrow_exception(error);
    }
};

} // namespace

QCoro::Task<void> runBmsRestart(TaskFailure commandFailure, BaseCommunication& communication, QString key,
                                CancelTest cancelled, BmsRestartSend send)
{
    RestartRun restart{std::move(commandFailure), communication, std::move(key), std::move(cancelled), std::move(send)};
    std::function<QCoro::Task<void>()> action = [&restart] { return restart.run(); };
    co_await communication.withExpectedReconnect<void>(std::move(action));
}
