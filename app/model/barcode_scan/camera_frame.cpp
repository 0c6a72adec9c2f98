#include "model/barcode_scan/camera_frame.h"

#include <QImage>

CameraFrame CameraFrame::fromImage(const QImage& image)
{
    const bool gray = image.format() == QImage::Format_Grayscale8;
    // ARGB32 is stored as B, G, R, A bytes on the little-endian machines we run on.
    const QImage source = gray ? image : image.convertToFormat(QImage::Format_ARGB32);
    CameraFrame frame;
    frame.format = gray ? CameraPixelFormat::gray8 : CameraPixelFormat::bgra8888;
    frame.width = source.width();
    frame.height = source.height();
    frame.planes.push_back({QByteArray(reinterpret_cast<const char*>(source.constBits()), source.sizeInBytes()),
                            int(source.bytesPerLine())});
    return frame;
}
