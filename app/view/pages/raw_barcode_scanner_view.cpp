#include "view/pages/raw_barcode_scanner_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_page_route.h"
#include "view_model/barcode_scan_view_model.h"

// The latest camera picture, scaled to fit and centred.
class ScanPreview final : public QWidget {
public:
    explicit ScanPreview(QWidget* parent) : QWidget(parent) { setMinimumSize(160, 120); }
    void setFrame(const QImage& frame)
    {
        _frame = frame;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (_frame.isNull())
            return;
        const QSize size = _frame.size().scaled(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        p.drawImage(target, _frame);
    }

private:
    QImage _frame;
};

namespace {
QString problemText(BarcodeCameraProblem problem)
{
    switch (problem) {
    case BarcodeCameraProblem::noCamera:
        return tr2("No camera was found.", "未找到摄像头。");
    case BarcodeCameraProblem::permissionDenied:
        return tr2("Camera permission was denied.", "相机权限被拒绝。");
    case BarcodeCameraProblem::unavailable:
        break;
    }
    return tr2("The camera is unavailable.", "相机不可用。");
}
} // namespace

RawBarcodeScannerView::RawBarcodeScannerView(BarcodeScanViewModel* model, std::function<void()> onRemoved,
                                             QWidget* parent)
    : QWidget(parent), _model(model), _onRemoved(std::move(onRemoved))
{
    setObjectName(QStringLiteral("rawBarcodeScanner"));
    setAccessibleName(tr2("Camera Scan", "相机扫码"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);

    auto* bar = new QHBoxLayout;
    auto* title = new AppElidedLabel(tr2("Camera Scan", "相机扫码"), this);
    title->setBold(true);
    title->setPointSizeDelta(2);
    bar->addWidget(title, 1);
    _cameraChoice = new QComboBox(this);
    _cameraChoice->setObjectName(QStringLiteral("scanCameraChoice"));
    bar->addWidget(_cameraChoice);
    _cancel = new QPushButton(tr2("Cancel", "取消"), this);
    _cancel->setObjectName(QStringLiteral("scanCancel"));
    _cancel->setProperty("appButton", QStringLiteral("text"));
    bar->addWidget(_cancel);
    column->addLayout(bar);

    _preview = new ScanPreview(this);
    column->addWidget(_preview, 1);

    auto* problemRow = new QHBoxLayout;
    _problem = new AppElidedLabel(QString(), this);
    _problem->setObjectName(QStringLiteral("scanProblem"));
    _problem->setMaxLines(2);
    problemRow->addWidget(_problem, 1);
    _retry = new QPushButton(tr2("Retry", "重试"), this);
    _retry->setObjectName(QStringLiteral("scanRetry"));
    _retry->setProperty("appButton", QStringLiteral("outlined"));
    problemRow->addWidget(_retry);
    column->addLayout(problemRow);

    connect(_cancel, &QPushButton::clicked, this, [this] { leave(nullptr); });
    connect(_retry, &QPushButton::clicked, this, [this] {
        if (_model)
            _model->start();
    });
    connect(_cameraChoice, &QComboBox::activated, this, [this](int index) {
        if (_model)
            _model->selectCamera(index);
    });
    if (_model) {
        connect(_model, &BarcodeScanViewModel::changed, this, &RawBarcodeScannerView::refresh);
        connect(_model, &BarcodeScanViewModel::frameChanged, this, [this] {
            if (_model)
                _preview->setFrame(_model->lastFrame());
        });
        connect(_model, &BarcodeScanViewModel::decoded, this, [this](const QString& text) { leave(&text); });
    }
    refresh();
}

RawBarcodeScannerView::~RawBarcodeScannerView()
{
    if (auto removed = std::move(_onRemoved))
        removed();
}

void RawBarcodeScannerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_started)
        return;
    _started = true;
    // After the first frame, so the page is on screen before the camera opens.
    QTimer::singleShot(0, this, [this] {
        if (_model && !_left)
            _model->start();
    });
}

void RawBarcodeScannerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::current().pageBackground);
}

void RawBarcodeScannerView::refresh()
{
    const QStringList cameras = _model ? _model->cameras() : QStringList();
    QStringList shown;
    for (int i = 0; i < _cameraChoice->count(); ++i)
        shown << _cameraChoice->itemText(i);
    if (shown != cameras) {
        _cameraChoice->clear();
        _cameraChoice->addItems(cameras);
    }
    if (_model)
        _cameraChoice->setCurrentIndex(_model->selectedCamera());
    _cameraChoice->setVisible(cameras.size() > 1);
    const auto problem = _model ? _model->problem() : std::nullopt;
    _problem->setText(problem ? problemText(*problem) : QString());
    _problem->setVisible(problem.has_value());
    _retry->setVisible(problem.has_value());
}

void RawBarcodeScannerView::leave(const QString* text)
{
    if (_left)
        return;
    _left = true;
    if (_model) {
        try {
            _model->close();
        } catch (...) {
        }
    }
    if (text)
        Q_EMIT scanned(*text);
    else
        Q_EMIT dismissed();
    closeAppPage(this);
}
