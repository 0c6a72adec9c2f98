#pragma once
// The full-screen camera scan page: a camera choice and the preview; it leaves with the
// first decoded text, or with nothing when the user cancels. Camera problems show with a
// retry and do not end the scan.
#include <functional>

#include <QPointer>
#include <QWidget>

class AppElidedLabel;
class BarcodeScanViewModel;
class QComboBox;
class QPushButton;
class ScanPreview;

class RawBarcodeScannerView : public QWidget {
    Q_OBJECT
public:
    // onRemoved runs when the page goes, however it goes.
    RawBarcodeScannerView(BarcodeScanViewModel* model, std::function<void()> onRemoved, QWidget* parent = nullptr);
    ~RawBarcodeScannerView() override;

    QPushButton* cancelButton() const { return _cancel; }

Q_SIGNALS:
    void scanned(const QString& text);
    void dismissed();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void leave(const QString* text);

    QPointer<BarcodeScanViewModel> _model;
    std::function<void()> _onRemoved;
    QComboBox* _cameraChoice;
    ScanPreview* _preview;
    AppElidedLabel* _problem;
    QPushButton* _retry;
    QPushButton* _cancel;
    bool _started = false;
    bool _left = false;
};
