#pragma once
// One picture of a camera's frame stream, as plain bytes that can cross to a worker thread.
#include <vector>

#include <QByteArray>

class QImage;

enum class CameraPixelFormat { unknown, bgra8888, yuv420, nv12, gray8 };

struct CameraFramePlane {
    QByteArray bytes;
    int bytesPerRow = 0;
};

struct CameraFrame {
    CameraPixelFormat format = CameraPixelFormat::unknown;
    int width = 0;
    int height = 0;
    std::vector<CameraFramePlane> planes;

    // A grey image becomes a gray8 frame, anything else a bgra8888 one.
    static CameraFrame fromImage(const QImage& image);
};
