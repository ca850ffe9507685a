// A stand-in for the keying service that the renderer's tests start through the libexec folder.
// It listens where the real service does and answers every request as QAVO_STUB_KEYER_MODE says:
//   "tiff"  the photo keyed: TIFF data of its picture with the left half made clear;
//   "empty" a reply without a result (the service's nil);
//   "hang"  no reply (it ends by itself after half a minute);
//   "crash" the process aborts while the request is open.
// It ends after ten idle seconds, so a test run leaves nothing behind.
#include "MRVKLN_Extras_NSURL_Image.h"
#include "SpindrelProtocol.h"
#include "XpcListener.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>

#include <tiffio.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// Uncompressed 8-bit RGBA TIFF of the image (straight alpha, as TIFF stores it).
QByteArray tiffData(const QImage& image)
{
    QTemporaryFile file;
    if (!file.open())
        return {};
    file.close();
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    TIFF* tiff = TIFFOpen(QFile::encodeName(file.fileName()).constData(), "w");
    if (!tiff)
        return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(rgba.width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(rgba.height()));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    for (int row = 0; row < rgba.height(); ++row)
        TIFFWriteScanline(tiff, const_cast<uchar*>(rgba.constScanLine(row)), uint32_t(row), 0);
    TIFFClose(tiff);
    QFile written(file.fileName());
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
}

std::optional<QVariantMap> answer(const QVariantMap& request, const QByteArray& mode)
{
    if (mode == "hang") {
        QThread::sleep(30);
        return std::nullopt;
    }
    if (mode == "crash")
        std::abort();
    if (mode != "tiff")
        return QVariantMap();
    const QUrl photo(request.value(SpindrelProtocol::kArgumentsKey).toList().value(0).toString());
    QImage picture = MRVKLN_Extras_NSURL_Image::asCGImage(photo).convertToFormat(QImage::Format_RGBA8888);
    if (picture.isNull())
        return QVariantMap();
    for (int row = 0; row < picture.height(); ++row)
        std::fill_n(reinterpret_cast<quint32*>(picture.scanLine(row)), picture.width() / 2, 0u);
    return QVariantMap{{SpindrelProtocol::kResultKey, tiffData(picture)}};
}

} // namespace

int main(int argc, char** argv)
{
    ::setsid();
    QCoreApplication app(argc, argv);
    const QByteArray mode = qgetenv("QAVO_STUB_KEYER_MODE");
    XpcListener listener(SpindrelProtocol::socketPath());
    listener.setRequestHandler([mode](const QVariantMap& request, const Xpc::PeerCredentials&) {
        return answer(request, mode);
    });
    listener.setIdleHandler(10, [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });
    if (!listener.resume())
        return 1;
    return app.exec();
}
