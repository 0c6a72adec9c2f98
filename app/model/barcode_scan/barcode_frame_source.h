#pragma once
// Where the pictures of a barcode scan come from: a camera in the program, a fake in tests.
#include <QImage>
#include <QObject>
#include <QStringList>

enum class BarcodeCameraProblem { noCamera, permissionDenied, unavailable };

class BarcodeFrameSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The cameras to choose from, by description.
    virtual QStringList cameras() const = 0;
    // Starts streaming the camera at that index; problems come as failed().
    virtual void start(int cameraIndex) = 0;
    // Stops streaming; throws when the camera could not be stopped.
    virtual void stop() = 0;

Q_SIGNALS:
    void frameArrived(const QImage& frame);
    void failed(BarcodeCameraProblem problem);
};
