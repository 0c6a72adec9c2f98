#pragma once
// The full-window camera scan page: the preview, a camera chooser when there are several,
// and the camera's issue with Retry. It closes once, with the first decoded text, or with
// nothing when the user cancels; it pauses the camera when the application is sent away
// and waits for Retry on return. The page never disposes the model.
#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class AppElidedLabel;
class AppSpinner;
class BarcodeScanViewModel;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

class RawBarcodeScannerView : public QWidget {
    Q_OBJECT
public:
    // onDisposed runs when the page goes, however it goes.
    RawBarcodeScannerView(BarcodeScanViewModel* model, std::function<void()> onDisposed, QWidget* parent = nullptr);
    ~RawBarcodeScannerView() override;

    QToolButton* cancelButton() const { return _cancel; }
    QPushButton* retryButton() const { return _retry; }
    QComboBox* cameraChooser() const { return _chooser; }
    bool finished() const { return _finished; }

Q_SIGNALS:
    void scanned(const QString& text);
    void dismissed();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshChoices();
    void startCamera(std::optional<QString> cameraId);
    void pauseCamera();
    QCoro::Task<void> finish(std::optional<QString> text);

    QPointer<BarcodeScanViewModel> _model;
    std::function<void()> _onDisposed;
    QToolButton* _cancel;
    QWidget* _chooserRow;
    QComboBox* _chooser;
    QWidget* _preview = nullptr;
    AppSpinner* _spinner;
    QWidget* _issuePanel;
    QLabel* _issueIcon;
    QLabel* _issueText;
    QPushButton* _retry;
    QPointer<QWidget> _watchedWindow;
    bool _shown = false;
    bool _finished = false;
};
