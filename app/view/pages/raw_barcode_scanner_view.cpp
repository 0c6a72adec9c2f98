#include "view/pages/raw_barcode_scanner_view.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "model/barcode_scan/barcode_scan_camera_choice.h"
#include "model/barcode_scan/windows_barcode_scan_camera.h"
#include "view/app_theme.h"
#include "view/app_theme_context.h"
#include "view/pages/camera_off_icon.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_page_route.h"
#include "view/widgets/app_spinner.h"
#include "view/widgets/app_surface.h"
#include "view_model/barcode_scan_view_model.h"

namespace {
constexpr int kMaxContentWidth = 1000;
constexpr int kIssueTextWidth = 380;

// A wrapped label in a centred panel gets no width from its layout to wrap at: give it
// the panel's and the height its text then needs.
void fitWrapped(QLabel* label)
{
    QSizePolicy policy = label->sizePolicy();
    policy.setHeightForWidth(false);
    label->setSizePolicy(policy);
    label->setFixedWidth(kIssueTextWidth);
    label->setFixedHeight(label->heightForWidth(kIssueTextWidth));
}

// Black behind the preview and wherever the preview leaves room.
class ScanStage final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::black); }
};

// The page in the theme's page colour.
class ScanPageBackground final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), AppTheme::current().pageBackground); }
};

QString choiceLabel(const BarcodeScanCameraChoice& choice)
{
    if (choice.id == QLatin1String("back"))
        return tr2("Rear camera", "后置摄像头");
    if (choice.id == QLatin1String("front"))
        return tr2("Front camera", "前置摄像头");
    return choice.label;
}

QCoro::Task<void> quietly(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}
} // namespace

RawBarcodeScannerView::RawBarcodeScannerView(BarcodeScanViewModel* model, std::function<void()> onDisposed,
                                             QWidget* parent)
    : QWidget(parent), _model(model), _onDisposed(std::move(onDisposed))
{
    setObjectName(QStringLiteral("rawBarcodeScanner"));
    setAccessibleName(tr2("Camera Scan", "相机扫码"));
    setFocusPolicy(Qt::StrongFocus);
    auto* background = new ScanPageBackground(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);
    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(12, 8, 12, 16);
    column->setSpacing(12);

    auto* bar = new QHBoxLayout;
    _cancel = new QToolButton(background);
    _cancel->setObjectName(QStringLiteral("camera-cancel"));
    _cancel->setToolTip(tr2("Cancel", "取消"));
    _cancel->setAccessibleName(tr2("Cancel", "取消"));
    _cancel->setIcon(AppIcons::icon(AppGlyph::close));
    _cancel->setIconSize(QSize(22, 22));
    _cancel->setAutoRaise(true);
    bar->addWidget(_cancel);
    auto* title = new AppElidedLabel(tr2("Camera Scan", "相机扫码"), background);
    title->setBold(true);
    title->setPointSizeDelta(3);
    bar->addWidget(title, 1);
    column->addLayout(bar);

    auto* content = new QWidget(background);
    content->setMaximumWidth(kMaxContentWidth);
    auto* centring = new QHBoxLayout;
    centring->addWidget(content);
    column->addLayout(centring, 1);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(12);

    _chooserRow = new QWidget(content);
    auto* chooserLayout = new QHBoxLayout(_chooserRow);
    chooserLayout->setContentsMargins(0, 0, 0, 0);
    auto* chooserLabel = new QLabel(tr2("Camera", "摄像头"), _chooserRow);
    _chooser = new QComboBox(_chooserRow);
    _chooser->setObjectName(QStringLiteral("camera-choice"));
    _chooser->setAccessibleName(tr2("Camera", "摄像头"));
    chooserLabel->setBuddy(_chooser);
    chooserLayout->addWidget(chooserLabel);
    chooserLayout->addWidget(_chooser, 1);
    contentColumn->addWidget(_chooserRow);

    auto* stage = new ScanStage(content);
    stage->setObjectName(QStringLiteral("camera-stage"));
    contentColumn->addWidget(stage, 1);
    auto* stageGrid = new QGridLayout(stage);
    stageGrid->setContentsMargins(0, 0, 0, 0);
    if (_model) {
        _preview = _model->camera().buildPreview(stage);
        stageGrid->addWidget(_preview, 0, 0);
    }
    _spinner = new AppSpinner(40, AppColorToken::accent, stage);
    _spinner->setObjectName(QStringLiteral("camera-starting"));
    stageGrid->addWidget(_spinner, 0, 0, Qt::AlignCenter);

    auto* issueContent = new QWidget;
    auto* issueColumn = new QVBoxLayout(issueContent);
    issueColumn->setContentsMargins(0, 0, 0, 0);
    issueColumn->setSpacing(10);
    _issueIcon = new QLabel(issueContent);
    _issueIcon->setAlignment(Qt::AlignCenter);
    _issueText = new QLabel(issueContent);
    _issueText->setObjectName(QStringLiteral("camera-issue"));
    _issueText->setTextFormat(Qt::PlainText);
    _issueText->setWordWrap(true);
    _issueText->setAlignment(Qt::AlignCenter);
    auto* hint = new QLabel(tr2("Allow desktop apps to access the camera in Windows Settings > Privacy & security > Camera.",
                                "请在 Windows 设置 > 隐私和安全性 > 相机中，允许桌面应用访问摄像头。"),
                            issueContent);
    hint->setObjectName(QStringLiteral("camera-issue-hint"));
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setForegroundRole(QPalette::PlaceholderText);
    fitWrapped(hint);
    _retry = new QPushButton(tr2("Retry", "重试"), issueContent);
    _retry->setObjectName(QStringLiteral("camera-retry"));
    issueColumn->addWidget(_issueIcon);
    issueColumn->addWidget(_issueText);
    issueColumn->addWidget(hint);
    issueColumn->addWidget(_retry, 0, Qt::AlignCenter);
    _issuePanel = new AppSurface(issueContent, stage);
    _issuePanel->setObjectName(QStringLiteral("camera-issue-panel"));
    stageGrid->addWidget(_issuePanel, 0, 0, Qt::AlignCenter);

    connect(_cancel, &QToolButton::clicked, this, [this] { fireAndForget(finish(std::nullopt), "camera scan cancel"); });
    connect(_retry, &QPushButton::clicked, this, [this] { startCamera(std::nullopt); });
    connect(_chooser, &QComboBox::activated, this, [this](int index) {
        const QString id = _chooser->itemData(index).toString();
        if (!id.isEmpty())
            startCamera(id);
    });
    if (_model)
        connect(_model, &BarcodeScanViewModel::changed, this, &RawBarcodeScannerView::refresh);
    refresh();
}

RawBarcodeScannerView::~RawBarcodeScannerView()
{
    if (auto disposed = std::move(_onDisposed))
        disposed();
}

void RawBarcodeScannerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_shown)
        return;
    _shown = true;
    // Sent to the background: minimised, hidden or suspended by the system. Losing the
    // focus to another window does not count.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
            pauseCamera();
    });
    _watchedWindow = window();
    if (_watchedWindow && _watchedWindow != this)
        _watchedWindow->installEventFilter(this);
    if (_model)
        _model->setOnCode([self = QPointer(this)](const QString& text) {
            if (self)
                fireAndForget(self->finish(text), "camera scan result");
        });
    // After the first frame, so that the page is on screen before the camera opens.
    QTimer::singleShot(0, this, [this] {
        if (isVisible() && !_finished)
            startCamera(std::nullopt);
    });
}

bool RawBarcodeScannerView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _watchedWindow && event->type() == QEvent::WindowStateChange && _watchedWindow->isMinimized())
        pauseCamera();
    return QWidget::eventFilter(watched, event);
}

void RawBarcodeScannerView::keyPressEvent(QKeyEvent* event)
{
    // The back action cancels like the close button, through the one way out.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        fireAndForget(finish(std::nullopt), "camera scan back");
        return;
    }
    QWidget::keyPressEvent(event);
}

void RawBarcodeScannerView::startCamera(std::optional<QString> cameraId)
{
    if (_model && !_finished)
        fireAndForget(quietly(_model->start(std::move(cameraId))), "camera start");
}

void RawBarcodeScannerView::pauseCamera()
{
    if (_model && !_finished)
        fireAndForget(quietly(_model->pause()), "camera pause");
}

void RawBarcodeScannerView::refreshChoices()
{
    const QList<BarcodeScanCameraChoice> choices = _model->camera().cameras();
    bool same = _chooser->count() == choices.size();
    for (qsizetype i = 0; same && i < choices.size(); ++i)
        same = _chooser->itemData(int(i)).toString() == choices[i].id && _chooser->itemText(int(i)) == choiceLabel(choices[i]);
    if (!same) {
        _chooser->clear();
        for (const BarcodeScanCameraChoice& choice : choices)
            _chooser->addItem(choiceLabel(choice), choice.id);
    }
    const std::optional<QString> selected = _model->camera().selectedCameraId();
    _chooser->setCurrentIndex(selected ? _chooser->findData(*selected) : -1);
}

void RawBarcodeScannerView::refresh()
{
    const bool closed = !_model || _model->closed();
    const bool starting = !closed && _model->starting();
    const std::optional<BarcodeScanIssue> issue = closed ? std::nullopt : _model->issue();
    if (!closed)
        refreshChoices();
    _chooserRow->setVisible(!closed && _chooser->count() > 1);
    _chooser->setEnabled(!starting && !_finished);
    if (_preview)
        _preview->setVisible(!closed);
    _spinner->setVisible(starting);
    _issuePanel->setVisible(issue.has_value());
    if (issue) {
        _issueText->setText(barcodeScanIssueText(*issue));
        fitWrapped(_issueText);
        // The panel is centred at its own size: make that the size its new text needs.
        _issueText->parentWidget()->layout()->invalidate();
        _issuePanel->layout()->invalidate();
        _issuePanel->setMinimumSize(_issuePanel->layout()->totalMinimumSize());
        const QColor tone = AppThemeContext::token(AppThemeContext::appColors(this), AppColorToken::warning);
        _issueIcon->setPixmap(AppIcons::tinted(cameraOffIcon(), tone, 40, devicePixelRatioF()));
    }
    _retry->setEnabled(!_finished);
}

QCoro::Task<void> RawBarcodeScannerView::finish(std::optional<QString> text)
{
    if (_finished)
        co_return;
    _finished = true;
    refresh();
    QPointer<RawBarcodeScannerView> self(this);
    if (_model) {
        try {
            co_await _model->close();
        } catch (...) {
        }
    }
    if (!self)
        co_return;
    if (text)
        Q_EMIT scanned(*text);
    else
        Q_EMIT dismissed();
    closeAppPage(this);
}
