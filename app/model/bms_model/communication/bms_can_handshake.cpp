#include "model/bms_model/communication/bms_can_handshake.h"

#include <memory>

#include "model/bms_model/communication/bms_can_frame_tool.h"

QCoro::Task<bool> runBmsCanHandshake(CancelTest isCancelled, CanReceive receive, Millis retryInterval, CanSend send,
                                     Millis timeout)
{
    const auto stop = [&] { return isCancelled && isCancelled(); };
    if (timeout.count() <= 0 || retryInterval.count() <= 0 || stop())
        co_return false;

    Clock& clock = Clock::instance();
    auto timedOut = std::make_shared<bool>(false);
    // Both handles withdraw their wake-ups when the handshake ends, however it ends.
    TimerHandle timeoutTimer = clock.schedule(timeout, [timedOut] { *timedOut = true; });

    while (!*timedOut) {
        if (stop())
            co_return false;
        const qint64 intervalEnd = clock.steadyMs() + retryInterval.count();
        const bool sent = send(BmsCanFrameTool::handshakeRequest());
        if (*timedOut || stop())
            co_return false;
        if (sent) {
            const std::vector<BmsCanFrame> frames = receive();
            if (*timedOut || stop())
                co_return false;
            for (const BmsCanFrame& frame : frames)
                if (BmsCanFrameTool::isHandshakeReply(frame))
                    co_return true;
        }
        co_await sleepFor(Millis(std::max<qint64>(0, intervalEnd - clock.steadyMs())));
    }
    co_return false;
}
