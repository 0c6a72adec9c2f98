#include "view/pages/script/pack_camera_scanner.h"

#include <QPointer>
#include <QWidget>

#include "core/async_one_shot.h"
#include "core/fire_and_forget.h"
#include "model/barcode_scan/windows_barcode_scan_camera.h"
#include "view/pages/raw_barcode_scanner_view.h"
#include "view/widgets/app_page_route.h"
#include "view_model/barcode_scan_view_model.h"

namespace {
PackCameraScanner* g_activeScanner = nullptr;

PackHostException sessionClosed()
{
    return {QStringLiteral("SESSION_CLOSED"), QStringLiteral("Package session has ended.")};
}

// What one scan shares with the page and the callbacks that may outlive it.
struct ScanState {
    QPointer<BarcodeScanViewModel> model;
    QPointer<RawBarcodeScannerView> page;
    AsyncOneShot<std::optional<QString>> outcome;
};

// Closes the scan: camera off, page gone, the wait over, also when closing failed.
QCoro::Task<void> closeRoute(std::shared_ptr<ScanState> state)
{
    std::exception_ptr error;
    try {
        if (state->model)
            co_await state->model->close();
    } catch (...) {
        error = std::current_exception();
    }
    if (state->page)
        closeAppPage(state->page);
    state->outcome.resolve(std::nullopt);
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<void> cancelThisRoute(std::shared_ptr<ScanState> state)
{
    try {
        co_await closeRoute(std::move(state));
    } catch (...) {
    }
}
} // namespace

PackCameraScanner::PackCameraScanner(ScanModelFactory createScanModel) : _createScanModel(std::move(createScanModel))
{
    if (!_createScanModel)
        _createScanModel = [] { return std::make_unique<BarcodeScanViewModel>(createBarcodeScanCamera()); };
}

PackCameraScanner::~PackCameraScanner()
{
    cancel();
    if (g_activeScanner == this)
        g_activeScanner = nullptr;
}

PackCameraScanner* PackCameraScanner::activeScanner() { return g_activeScanner; }

void PackCameraScanner::cancel()
{
    if (_closeCurrent)
        _closeCurrent();
}

QCoro::Task<std::optional<QString>> PackCameraScanner::scan(QWidget* place, PackRequestContext context)
{
    if (!context.active())
        throw sessionClosed();
    if (g_activeScanner)
        throw PackHostException(QStringLiteral("BUSY"), QStringLiteral("A camera scanner is already open."));

    const std::weak_ptr<int> lifetime = _lifetime;
    std::unique_ptr<BarcodeScanViewModel> model = _createScanModel();
    auto state = std::make_shared<ScanState>();
    state->model = model.get();
    auto cancelScan = [state] { fireAndForget(cancelThisRoute(state), "camera scan cancel"); };
    // The page runs this when it goes, however it goes; it is already off the window then.
    auto pageRemoved = [state, cancelScan] {
        state->page = nullptr;
        cancelScan();
    };
    auto* page = new RawBarcodeScannerView(model.get(), pageRemoved);
    state->page = page;
    QObject::connect(page, &RawBarcodeScannerView::scanned, page,
                     [state](const QString& text) { state->outcome.resolve(text); });
    QObject::connect(page, &RawBarcodeScannerView::dismissed, page, [state] { state->outcome.resolve(std::nullopt); });

    g_activeScanner = this;
    _closeCurrent = cancelScan;
    const PackRequestContext::Remover removeCancel = context.onCancel(cancelScan);
    openAppPage(place, page);

    std::optional<QString> result;
    std::exception_ptr failure;
    try {
        auto outcome = co_await state->outcome.wait();
        if (outcome)
            result = *outcome;
    } catch (...) {
        failure = std::current_exception();
    }

    removeCancel();
    std::exception_ptr closeError;
    try {
        co_await model->close();
    } catch (...) {
        closeError = std::current_exception();
    }
    model->dispose();
    model.reset();
    if (!lifetime.expired()) {
        _closeCurrent = nullptr;
        if (g_activeScanner == this)
            g_activeScanner = nullptr;
    }
    if (closeError)
        std::rethrow_exception(closeError);
    if (failure)
        std::rethrow_exception(failure);
    if (!context.active())
        throw sessionClosed();
    co_return result;
}
