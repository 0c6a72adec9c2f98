#pragma once
// Barcode labels printed with zxing-cpp's own writer, and camera frames of them.
#include <string>

#include <QImage>
#include <ZXing/BarcodeFormat.h>

#include "model/barcode_scan/camera_frame.h"

// Black on white with a quiet zone, about size pixels wide, in 8-bit grey.
QImage barcodePicture(const std::string& text, ZXing::BarcodeFormat format, int size = 240);
// A white picture of that size.
QImage blankPicture(int width = 240, int height = 240);

CameraFrame grayFrame(const QImage& picture);
CameraFrame bgraFrame(const QImage& picture);
