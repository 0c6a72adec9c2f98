#pragma once
// One camera scan: runs every camera job (start, stop) one after another, turns camera
// failures into the issue the page shows, and hands the first decoded text on once.
// Generations make work of a superseded start, an issue, a pause or the close change
// nothing. A new model is made for every scan.
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/shared_future.h"
#include "model/barcode_scan/barcode_scan_issue.h"

class WindowsBarcodeScanCamera;

class BarcodeScanViewModel : public QObject {
    Q_OBJECT
public:
    explicit BarcodeScanViewModel(std::unique_ptr<WindowsBarcodeScanCamera> camera, QObject* parent = nullptr);
    ~BarcodeScanViewModel() override;

    WindowsBarcodeScanCamera& camera() const { return *_camera; }
    bool starting() const { return _starting; }
    std::optional<BarcodeScanIssue> issue() const { return _issue; }
    bool closed() const { return _closed; }
    bool disposed() const { return _disposed; }
    bool delivered() const { return _delivered; }
    // Receives the first decoded text; set by the page.
    void setOnCode(std::function<void(const QString& text)> onCode) { _onCode = std::move(onCode); }

    // Nothing once closed or while a start runs; a failure becomes the issue.
    QCoro::Task<void> start(std::optional<QString> cameraId = std::nullopt);
    // Stops the camera and shows the paused issue until Retry.
    QCoro::Task<void> pause();
    // Stops the camera for good; every call awaits the same one close.
    QCoro::Task<void> close();
    // Closes (its errors ignored) and sends no more notifications.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    using Outcome = SharedFuture<std::exception_ptr>;
    using Job = std::function<QCoro::Task<void>()>;
    using Camera = std::shared_ptr<WindowsBarcodeScanCamera>;

    // Chains the job behind the queued ones; the outcome is the job's own error, or null.
    Outcome enqueue(Job job);
    static QCoro::Task<void> runAfter(Outcome previous, Job job, Outcome done);
    static QCoro::Task<void> awaitOutcome(Outcome outcome);
    static QCoro::Task<void> startJob(QPointer<BarcodeScanViewModel> self, Camera camera, int generation,
                                      std::optional<QString> cameraId);
    static QCoro::Task<void> closeJob(Camera camera);
    Job stopJob() const;
    bool current(int generation) const { return !_closed && generation == _generation; }
    void onCodeFor(int generation, const QString& text);
    void onIssueFor(int generation, BarcodeScanIssue issue);
    void notify();

    Camera _camera; // shared with the queued jobs, which may outlive the model
    bool _starting = false;
    std::optional<BarcodeScanIssue> _issue;
    std::function<void(const QString&)> _onCode;
    int _generation = 0;
    bool _closed = false;
    bool _disposed = false;
    bool _delivered = false;
    Outcome _queue = Outcome::ready(nullptr);
    std::optional<Outcome> _closing;
};
