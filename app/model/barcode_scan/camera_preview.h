#pragma once
// The live picture of a scan camera at the capture's aspect ratio, centred on black;
// black only while no initialised capture is open. Repaints coalesce to the screen's pace.
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

class WindowsBarcodeScanCamera;

class CameraPreview final : public QWidget {
    Q_OBJECT
public:
    explicit CameraPreview(WindowsBarcodeScanCamera* camera, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    QPointer<WindowsBarcodeScanCamera> _camera;
    QMetaObject::Connection _frames;
};
