#include "view_model/barcode_scan_view_model.h"

#include "core/fire_and_forget.h"
#include "model/barcode_scan/barcode_scan_exception.h"
#include "model/barcode_scan/windows_barcode_scan_camera.h"

namespace {
BarcodeScanIssue issueOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BarcodeScanException& scan) {
        return scan.issue();
    } catch (...) {
        return BarcodeScanIssue::unavailable;
    }
}

QCoro::Task<void> ignoringErrors(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}
} // namespace

BarcodeScanViewModel::BarcodeScanViewModel(std::unique_ptr<WindowsBarcodeScanCamera> camera, QObject* parent)
    : QObject(parent), _camera(std::move(camera))
{
}

BarcodeScanViewModel::~BarcodeScanViewModel()
{
    if (!_disposed)
        dispose();
}

void BarcodeScanViewModel::notify()
{
    if (!_disposed)
        Q_EMIT changed();
}

BarcodeScanViewModel::Outcome BarcodeScanViewModel::enqueue(Job job)
{
    Outcome done;
    Outcome previous = std::exchange(_queue, done);
    // Detached, so that a caller that stops waiting does not break the chain.
    fireAndForget(runAfter(std::move(previous), std::move(job), done), "camera job");
    return done;
}

QCoro::Task<void> BarcodeScanViewModel::runAfter(Outcome previous, Job job, Outcome done)
{
    co_await previous;
    std::exception_ptr error;
    try {
        co_await job();
    } catch (...) {
        error = std::current_exception();
    }
    done.complete(error);
}

QCoro::Task<void> BarcodeScanViewModel::awaitOutcome(Outcome outcome)
{
    const std::exception_ptr error = co_await outcome;
    if (error)
        std::rethrow_exception(error);
}

BarcodeScanViewModel::Job BarcodeScanViewModel::stopJob() const
{
    return [camera = _camera] { return camera->stop(); };
}

QCoro::Task<void> BarcodeScanViewModel::start(std::optional<QString> cameraId)
{
    if (_closed || _starting)
        co_return;
    const int generation = ++_generation;
    _starting = true;
    _issue.reset();
    notify();
    auto job = [self = QPointer(this), camera = _camera, generation, cameraId] {
        return startJob(self, camera, generation, cameraId);
    };
    const Outcome outcome = enqueue(std::move(job));
    co_await awaitOutcome(outcome);
}

QCoro::Task<void> BarcodeScanViewModel::startJob(QPointer<BarcodeScanViewModel> self, Camera camera, int generation,
                                                 std::optional<QString> cameraId)
{
    const auto current = [&] { return self && self->current(generation); };
    std::exception_ptr failure;
    try {
        co_await camera->stop();
        if (current()) {
            auto onCode = [self, generation](const QString& text) {
                if (self)
                    self->onCodeFor(generation, text);
            };
            auto onIssue = [self, generation](BarcodeScanIssue issue) {
                if (self)
                    self->onIssueFor(generation, issue);
            };
            co_await camera->start(std::move(onCode), cameraId, std::move(onIssue));
            if (!current())
                co_await camera->stop();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && current()) {
        self->_issue = issueOf(failure);
        co_await ignoringErrors(camera->stop());
    }
    if (current()) {
        self->_starting = false;
        self->notify();
    }
}

void BarcodeScanViewModel::onCodeFor(int generation, const QString& text)
{
    if (!current(generation) || _delivered || text.isEmpty())
        return;
    _delivered = true;
    if (_onCode)
        _onCode(text);
}

void BarcodeScanViewModel::onIssueFor(int generation, BarcodeScanIssue issue)
{
    if (!current(generation))
        return;
    ++_generation;
    _starting = false;
    _issue = issue;
    notify();
    fireAndForget(ignoringErrors(awaitOutcome(enqueue(stopJob()))), "camera stop after an issue");
}

QCoro::Task<void> BarcodeScanViewModel::pause()
{
    if (_closed)
        co_return;
    ++_generation;
    _starting = false;
    _issue = BarcodeScanIssue::paused;
    notify();
    const Outcome outcome = enqueue(stopJob());
    co_await awaitOutcome(outcome);
}

QCoro::Task<void> BarcodeScanViewModel::closeJob(Camera camera)
{
    std::exception_ptr first;
    try {
        co_await camera->stop();
    } catch (...) {
        first = std::current_exception();
    }
    if (first)
        co_await camera->stop(); // once more; its error is the one passed on
}

QCoro::Task<void> BarcodeScanViewModel::close()
{
    if (!_closing) {
        _closed = true;
        ++_generation;
        _starting = false;
        _onCode = nullptr;
        notify();
        _closing = enqueue([camera = _camera] { return closeJob(camera); });
    }
    const Outcome outcome = *_closing;
    co_await awaitOutcome(outcome);
}

void BarcodeScanViewModel::dispose()
{
    _disposed = true;
    fireAndForget(ignoringErrors(close()), "camera scan close");
}
