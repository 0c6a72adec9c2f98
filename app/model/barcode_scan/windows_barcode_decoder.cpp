#include "model/barcode_scan/windows_barcode_decoder.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>

#include "core/async_one_shot.h"
#include "core/background_work.h"
#include "model/barcode_scan/barcode_reader_entry.h"
#include "tools/app_library_path.h"

namespace {
int bytesPerPixel(CameraPixelFormat format) { return format == CameraPixelFormat::bgra8888 ? 4 : 1; }

void checkFrame(const CameraFrame& frame)
{
    bool whole = !frame.planes.empty() && frame.width > 0 && frame.height > 0;
    if (whole) {
        const CameraFramePlane& plane = frame.planes.front();
        const qint64 rowBytes = qint64(frame.width) * bytesPerPixel(frame.format);
        whole = plane.bytesPerRow >= rowBytes
                && plane.bytes.size() >= rowBytes + qint64(plane.bytesPerRow) * (frame.height - 1);
    }
    if (!whole)
        throw std::invalid_argument("Incomplete camera frame.");
}

void postToUiLoop(std::function<void()> fn)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

using Answer = AsyncOneShot<std::optional<QString>>;
} // namespace

// One thread that reads the frames it is given in order. Answers go back as posted calls;
// each job holds a BackgroundWork scope until its answer has reached the UI loop.
class WindowsBarcodeDecoder::Worker {
public:
    explicit Worker(Reader read) : _read(std::move(read)), _thread([this] { run(); }) {}

    void post(CameraFrame frame, Answer answer)
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back({std::move(frame), std::move(answer), std::make_shared<BackgroundWork::Scope>()});
        _wake.notify_one();
    }

    // Waits for the frame being read, if any; frames not yet begun get no text.
    void stop()
    {
        std::deque<Job> left;
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
            left.swap(_jobs);
            _wake.notify_one();
        }
        for (Job& job : left)
            answer(std::move(job), std::nullopt, nullptr);
        _thread.join();
    }

private:
    struct Job {
        CameraFrame frame;
        Answer answer;
        std::shared_ptr<BackgroundWork::Scope> scope;
    };

    static void answer(Job job, std::optional<QString> text, std::exception_ptr error)
    {
        postToUiLoop([answer = job.answer, scope = job.scope, text = std::move(text), error]() mutable {
            if (error)
                answer.fail(error);
            else
                answer.resolve(std::move(text));
            scope->release();
        });
    }

    void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(_mutex);
                _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
                if (_stopping)
                    return;
                job = std::move(_jobs.front());
                _jobs.pop_front();
            }
            std::optional<QString> text;
            std::exception_ptr error;
            try {
                text = _read(job.frame);
            } catch (...) {
                error = std::current_exception();
            }
            answer(std::move(job), std::move(text), error);
        }
    }

    Reader _read;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Job> _jobs;
    bool _stopping = false;
    std::thread _thread; // last: it starts running in the constructor
};

WindowsBarcodeDecoder::WindowsBarcodeDecoder(Reader read) : _read(std::move(read)) {}

WindowsBarcodeDecoder::~WindowsBarcodeDecoder() { stop(); }

void WindowsBarcodeDecoder::start()
{
    if (_started)
        return;
    _worker = std::make_shared<Worker>(_read);
    _started = true;
}

void WindowsBarcodeDecoder::stop()
{
    if (!_started)
        return;
    _started = false;
    std::exchange(_worker, {})->stop();
}

QCoro::Task<std::optional<QString>> WindowsBarcodeDecoder::decode(CameraFrame frame)
{
    if (!_started || frame.format == CameraPixelFormat::unknown)
        co_return std::nullopt;
    checkFrame(frame);
    Answer answer;
    _worker->post(std::move(frame), answer);
    // Nothing of this object is touched after the wait: the decoder may be gone by then.
    const std::optional<std::optional<QString>> text = co_await answer.wait();
    co_return text.value_or(std::nullopt);
}

std::optional<QString> WindowsBarcodeDecoder::readBarcode(const CameraFrame& frame)
{
    // Resolved once, from whichever worker comes first; the library stays loaded.
    static const BarcodeReader reader = [] {
        QString why;
        const auto entry = AppLibraryPath::entry<BarcodeReader>(QStringLiteral("barcodereader.so"), kBarcodeReaderName, why);
        if (!entry)
            qWarning("The barcode reader could not be loaded: %s", qPrintable(why));
        return entry;
    }();
    QString text;
    if (!reader || !reader(frame, text))
        return std::nullopt;
    return text;
}
