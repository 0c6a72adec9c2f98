#pragma once
// The machine's cameras. The program uses Qt Multimedia, from a library of its own
// (qtcamera.so beside app.so) loaded on first use, so the application starts without Qt
// Multimedia; QUORVANE_CAMERA_IMAGES (image files separated by the path list separator)
// replaces them with one camera that films those pictures in turn, for trying the scanner
// without a camera; tests install a fake.
#include <memory>

#include <QStringList>

class CameraCapture;

class CameraPlatform {
public:
    virtual ~CameraPlatform() = default;

    // The names of the cameras present now; throws CameraError.
    virtual QStringList availableCameras() = 0;
    // A capture of that camera at a medium resolution, without audio, not yet initialised.
    virtual std::unique_ptr<CameraCapture> open(const QString& name) = 0;

    static CameraPlatform& instance();
    // Installs a platform (nullptr restores the default); the caller keeps ownership.
    static void setInstance(CameraPlatform* platform);
};

// The entry point the camera library exports: a new platform, owned by the caller.
extern "C" {
using CameraPlatformFactory = CameraPlatform* (*)();
}
inline constexpr const char* kCameraPlatformFactoryName = "quorvaneCreateQtCameraPlatform";
