#include "support/barcode_pictures.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

QImage barcodePicture(const std::string& text, ZXing::BarcodeFormat format, int size)
{
    const int height = format == ZXing::BarcodeFormat::Code128 ? size / 2 : size;
    const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(format).setMargin(10).encode(text, size, height);
    QImage image(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < matrix.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < matrix.width(); ++x)
            row[x] = matrix.get(x, y) ? 0 : 255;
    }
    return image;
}

QImage blankPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(255);
    return image;
}

CameraFrame grayFrame(const QImage& picture)
{
    return CameraFrame::fromImage(picture.convertToFormat(QImage::Format_Grayscale8));
}

CameraFrame bgraFrame(const QImage& picture) { return CameraFrame::fromImage(picture.convertToFormat(QImage::Format_ARGB32)); }
