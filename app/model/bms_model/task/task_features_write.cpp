/*
 * Sends the word once and accepts the write only when a later read returns the same word. Errors
 * from the link are turned into a failed write or an unanswered read, while cancellation passes
 * through unchanged. Only the reading is repeated, not the write.
 */
#include "model/bms_model/task/task_features_write.h"

#include "model/bms_model/protocol/action/protocol_features_read.h"
#include "model/bms_model/protocol/action/protocol_features_write.h"
#include "model/bms_model/task/task_cancelled.h"
#include "model/bms_model/task/task_failure.h"

TaskFeaturesWrite::TaskFeaturesWrite(BaseCommunication& communication, qint64 features)
    : TaskBase(communication), _features(features)
{
}

QCoro::Task<qint64> TaskFeaturesWrite::run(TaskReporter<NoProgress> reporter)
{
    reporter.throwIfCancelled();
    // 4294967295 is the largest value accepted; 4294967296 or -1 fails before anything is sent.
    if (_features < 0 || _features > 0xFFFFFFFFll)
        throw TaskFailure(QStringLiteral("features.range"), QStringLiteral("Features must be an unsigned 32-bit value"));
    ProtocolFeaturesWrite write(communication());
    ProtocolFeaturesRead read(communication());

    bool written = false;
    try {
        written = co_await write.bmsCommunicationOnce(_features);
        reporter.throwIfCancelled();
    } catch (const TaskCancelled&) {
        // Without this handler the catch-all below would report a cancellation as a failed write.
        throw;
    } catch (...) {
        written = false;
    }
    reporter.throwIfCancelled();
    if (!written)
        throw TaskFailure(QStringLiteral("features.write"), QStringLiteral("Failed to write features"));

    // The BMS may show the new word only after a read or two.
    for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
        reporter.throwIfCancelled();
        std::optional<std::uint32_t> word;
        try {
            word = co_await read.bmsCommunicationOnce();
        } catch (const TaskCancelled&) {
            throw;
        } catch (...) {
            // A read that throws uses up one attempt, just like one that returns nothing or an old
            // word.
            word.reset();
        }
        reporter.throwIfCancelled();
        // Widening the word first keeps 0xFFFFFFFF at 4294967295, which then equals the requested
        // value.
        if (word && qint64(*word) == _features)
            co_return qint64(*word);
    }
    throw TaskFailure(QStringLiteral("features.verify"),
                      QStringLiteral("Features read-back did not match the requested value"));
}

Json TaskFeaturesWrite::getTaskParameters() const { return Json{{"features", _features}}; }

Json TaskFeaturesWrite::getTaskResult(const qint64* result) const
{
    return Json{{"features", result ? Json(*result) : Json()}};
}
