/*
 * Looks for one barcode of any format in a camera frame and gives its text. The first plane is
 * read as it stands, then once more as a negative if nothing was found, so a frame without a code
 * costs two passes.
 */
#include <type_traits>

#include <ZXing/ReadBarcode.h>

#include "model/barcode_scan/barcode_reader_entry.h"
#include "model/barcode_scan/camera_frame.h"

// The frame needs at least one plane. On false, text keeps its former value.
extern "C" Q_DECL_EXPORT bool quorvaneReadBarcode(const CameraFrame& frame, QString& text)
{
    // C linkage leaves the parameter types out of the symbol name, so this check ties the
    // signature to the BarcodeReader type.
    static_assert(std::is_same_v<decltype(&quorvaneReadBarcode), BarcodeReader>);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Any);
    hints.setTryHarder(false);
    hints.setTryRotate(true);
    hints.setTryDownscale(false);
    hints.setMaxNumberOfSymbols(1);
    // Every format other than bgra8888 is read as one brightness byte per pixel, from the first
    // plane alone.
    const auto format = frame.format == CameraPixelFormat::bgra8888 ? ZXing::ImageFormat::BGRX : ZXing::ImageFormat::Lum;
    const auto read = [&](const QByteArray& bytes) {
        // The row stride is passed separately because rows may be padded: with width 640 and
        // stride 704, 64 bytes are skipped per brightness row.
        const ZXing::ImageView image(reinterpret_cast<const uint8_t*>(bytes.constData()), frame.width, frame.height,
                                     format, frame.planes.front().bytesPerRow);
        const ZXing::Result result = ZXing::ReadBarcode(image, hints);
        if (!result.isValid() || result.text().empty())
            return false;
        text = QString::fromStdString(result.text());
        return true;
    };
    const QByteArray& bytes = frame.planes.front().bytes;
    if (read(bytes))
        return true;
    // This zxing-cpp has no inverted-code option: light codes on a dark ground are read
    // from a negative of the frame.
    QByteArray negative(bytes.size(), Qt::Uninitialized);
    // Flipping the bits turns brightness 30 into 225. The fourth byte of a BGRX pixel flips too,
    // but the reader ignores it.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        negative[i] = char(~uchar(bytes[i]));
    return read(negative);
}
