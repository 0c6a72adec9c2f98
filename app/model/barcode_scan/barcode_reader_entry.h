#pragma once
// The entry point of the barcode reader's library (data/barcodereader.so), which the
// decoder loads the first time it reads a frame: linking zxing-cpp into the application
// loaded it at every start.
#include <QString>

struct CameraFrame;

// Every format, no extra effort, rotated codes tried, no downscaling, one symbol; true with
// the text of a valid result that is not empty.
using BarcodeReader = bool (*)(const CameraFrame& frame, QString& text);
inline constexpr const char* kBarcodeReaderName = "quorvaneReadBarcode";
