// Barcodes in photos, found with zxing-cpp.
#include "MRVKLN_Image.h"

#include "ImageSource.h"
#include "Logger.h"

// Payloads as UTF-8 text.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The first look is at about this many pixels: enough for a code that fills a few percent of a
// photo, and a fraction of the cost of the whole picture.
constexpr double kFirstLookPixels = 2'000'000;

// Gives a local path only for a local file URL or for a string, which is taken as a path
// unchanged. A remote URL and a value of another type come back as an empty string, which detect()
// turns into an error.
QString pathOfObject(const QVariant& object)
{
    if (object.typeId() == QMetaType::QUrl) {
        const QUrl url = object.toUrl();
        return url.isLocalFile() ? url.toLocalFile() : QString();
    }
    if (object.typeId() == QMetaType::QString)
        return object.toString();
    return {};
}

// The reduction (1, 2, 4 or 8) whose picture comes closest to the first look's size.
int firstLookReduction(QSize stored)
{
    // The distance is the absolute logarithm of the ratio to the target, so half as many pixels is
    // as far off as twice as many. If reducing divides both sides, 4000 x 3000 gives ln 6 = 1.79
    // at 1, ln 1.5 = 0.41 at 2 and 0.98 at 4, so 2 is chosen. The strict comparison keeps the
    // smaller reduction on a tie.
    int best = 1;
    double bestDistance = std::numeric_limits<double>::max();
    for (int reduction : {1, 2, 4, 8}) {
        const QSize size = ImageSource::reducedSize(stored, reduction);
        const double distance = std::abs(std::log(double(size.width()) * size.height() / kFirstLookPixels));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = reduction;
        }
    }
    return best;
}

// Reads the codes from one decoded picture. Boxes are fractions of that picture, so results from a
// reduced and a whole decode use the same coordinates.
VNBarcodeObservations readBarcodes(const QImage& picture, ZXing::BarcodeFormats formats)
{
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    if (gray.isNull())
        return {};
    ZXing::DecodeHints hints;
    hints.setFormats(formats);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setMaxNumberOfSymbols(MRVKLN_Image::kMaxBarcodes);
    // The view only points into gray's pixels, so gray must outlive the read. The row stride is
    // passed because QImage pads rows to four bytes: a row 101 pixels wide takes 104.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    VNBarcodeObservations observations;
    const double width = gray.width(), height = gray.height();
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid())
            continue;
        const ZXing::Position& position = result.position();
        // The bounds start inside out so that the corners pull them into place in whatever order a
        // turned code lists them. In a 1000 x 800 picture, corners spanning x 100 to 300 and y 200
        // to 400 give the box (0.1, 0.5, 0.2, 0.25).
        double left = width, right = 0, top = height, bottom = 0;
        for (int corner = 0; corner < 4; ++corner) {
            left = std::min(left, double(position[corner].x));
            right = std::max(right, double(position[corner].x));
            top = std::min(top, double(position[corner].y));
            bottom = std::max(bottom, double(position[corner].y));
        }
        // Fractions of the picture, origin at the bottom left.
        const QRectF box(left / width, 1.0 - bottom / height, (right - left) / width, (bottom - top) / height);
        observations.append({QString::fromStdString(result.text()), box,
                             QString::fromLatin1(ZXing::ToString(result.format()))});
        if (observations.size() >= MRVKLN_Image::kMaxBarcodes)
            break;
    }
    return observations;
}

// Looks at a reduced picture first and at the whole one only if that gave nothing. An empty list
// therefore means either a failure or a picture without codes; error is what tells them apart.
VNBarcodeObservations detect(const QString& path, ZXing::BarcodeFormats formats, Error* error)
{
    if (path.isEmpty()) {
        fail(error, Error::kPOSIXDomain, 22, QStringLiteral("no image file to look for barcodes in"));
        return {};
    }
    const ImageSource source = ImageSource::openFile(path, error);
    if (!source.isValid())
        return {};
    const QSize stored = source.pixelSize(0);
    if (stored.isEmpty()) {
        fail(error, Error::kCocoaDomain, ImageSource::kErrorCorrupt, QStringLiteral("no picture in %1").arg(path));
        return {};
    }
    const int reduction = firstLookReduction(stored);
    const QImage first = source.decode(ImageSource::DecodeOptions(0, true, reduction), error);
    VNBarcodeObservations found = first.isNull() ? VNBarcodeObservations() : readBarcodes(first, formats);
    // At reduction 1 the first look already was the whole picture. Otherwise a failed reduced
    // decode also goes on to the full one.
    if (!found.isEmpty() || reduction == 1)
        return found;
    const QImage whole = source.decode(ImageSource::DecodeOptions(0, true, 1), error);
    return whole.isNull() ? VNBarcodeObservations() : readBarcodes(whole, formats);
}

} // namespace

VNBarcodeObservations MRVKLN_Image::detectBarcodesInImage(const QVariant& object, Error* error)
{
    return detect(pathOfObject(object), ZXing::BarcodeFormat::Any, error);
}

// Runs the search in the calling thread and calls result, if one is set, before returning. The
// error is passed on only with an empty list, so one left by a failed first look does not
// accompany codes found in the second.
void MRVKLN_Image::detectBarcodesInImage(const QVariant& object, const BarcodeResult& result)
{
    Error error;
    const VNBarcodeObservations observations = detectBarcodesInImage(object, &error);
    Logger::verbose(QStringLiteral("barcode request on %1: %2 found").arg(Logger::escaped(pathOfObject(object))).arg(observations.size()));
    if (result)
        result(observations, observations.isEmpty() ? error : Error());
}

// Returns the payload of the first QR code, or an invalid variant if there is none; further codes
// are only logged. An empty payload still counts as the first, because a variant holding an empty
// string is valid.
QVariant MRVKLN_Image::decodedBarcodeImage(const QVariant& object)
{
    const QString path = pathOfObject(object);
    Error error;
    const VNBarcodeObservations codes = detect(path, ZXing::BarcodeFormat::QRCode, &error);
    QVariant message;
    for (const VNBarcodeObservation& code : codes) {
        Logger::verbose(QStringLiteral("found a feature %1").arg(Logger::escaped(code.payloadStringValue)));
        if (!message.isValid())
            message = code.payloadStringValue;
        else
            Logger::error(QStringLiteral("WARNING: found extra QRCode (value = \"%1\") in image at %2")
                              .arg(Logger::escaped(code.payloadStringValue), Logger::escaped(QUrl::fromLocalFile(path).toString())));
    }
    return message;
}
