/*
 * Passes a picture to a replaceable segmentation backend and reduces the list of observations it
 * returns to a single callback. The backend is one process-wide function behind a mutex; users
 * take a copy under the lock and run it outside. A handler loads the picture once and can then
 * serve several requests with different options. Installing a backend also hands it to the filter
 * registry for person masks.
 */
#include "MRVKLN_VNImage.h"

#include "CIFilterRegistry.h"
#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL_Image.h"

#include <QMutex>

const QString MRVKLN_VNImage::kVNErrorDomain = QStringLiteral("VNErrorDomain");

namespace {

QMutex s_backendMutex;

MRVKLN_VNImage::Backend& installedBackend()
{
    // Allocated once and never deleted, so it can still be used while static objects are destroyed
    // at exit. Callers must hold s_backendMutex, as the reference gives direct access to the
    // shared function.
    static auto* backend = new MRVKLN_VNImage::Backend;
    return *backend;
}

// No engine: no request can be made.
std::optional<QList<MRVKLN_VNImage::Observation>> noEngine(const QImage&, const MRVKLN_VNImage::Request&)
{
    return std::nullopt;
}

void deliver(bool onMainQueue, const MRVKLN_VNImage::Result& result, const QImage& image, bool isMask, const Error& error)
{
    if (!result)
        return;
    // The closure copies everything it needs, because the caller's image and error may be gone
    // when the main queue gets to it.
    if (onMainQueue)
        MRVKLN_Dispatch::performAsyncOnMainQueue([result, image, isMask, error] { result(image, isMask, error); });
    else
        result(image, isMask, error);
}

} // namespace

void MRVKLN_VNImage::setBackend(const Backend& backend)
{
    {
        // The lock ends with this scope, so the filter registry is called without it.
        QMutexLocker lock(&s_backendMutex);
        installedBackend() = backend;
    }
    // The chroma-key filter's person masks come from the same engine.
    if (!backend) {
        CIFilterRegistry::setPersonSegmentation({});
        return;
    }
    // The closure holds its own copy of the backend and does not follow backend(); that is why
    // each change has to register a new closure or clear the old one.
    CIFilterRegistry::setPersonSegmentation([backend](const QImage& picture, unsigned quality, QString* message) {
        Request request;
        request.className = kPersonSegmentationRequest;
        request.quality = quality;
        const std::optional<QList<Observation>> observations = backend(picture, request);
        if (observations)
            for (const Observation& observation : *observations) {
                // The first usable mask wins, and a cut-out picture is passed over. Until one is
                // found, each error overwrites the message, so the last one remains if none is.
                if (!observation.error && !observation.image.isNull() && observation.isMask)
                    return observation.image;
                if (observation.error && message)
                    *message = observation.error.localizedDescription();
            }
        // Covers a backend that could make no request as well as observations that failed without
        // saying why.
        if (message && message->isEmpty())
            *message = QStringLiteral("Failed to generate an image function request");
        return QImage();
    });
}

MRVKLN_VNImage::Backend MRVKLN_VNImage::backend()
{
    QMutexLocker lock(&s_backendMutex);
    // An empty function is replaced by noEngine, so callers can invoke the result without testing
    // it.
    return installedBackend() ? installedBackend() : Backend(noEngine);
}

bool MRVKLN_VNImage::hasBackend()
{
    QMutexLocker lock(&s_backendMutex);
    return bool(installedBackend());
}

std::shared_ptr<MRVKLN_VNImageRequestHandler> MRVKLN_VNImageRequestHandler::handlerWithURL(const QUrl& url, Error* error)
{
    // The file is read here, once; later requests work on the loaded picture and do not touch the
    // URL again.
    const QImage picture = MRVKLN_Extras_NSURL_Image::asCGImage(url);
    if (picture.isNull()) {
        fail(error, Error::kURLDomain, -1008,
             QStringLiteral("Failed to generate an image handler from %1 (is it an image in a supported format?)")
                 .arg(url.toString()));
        return nullptr;
    }
    return std::make_shared<MRVKLN_VNImageRequestHandler>(picture);
}

MRVKLN_VNImageRequestHandler::MRVKLN_VNImageRequestHandler(const QImage& picture) : m_picture(picture)
{
}

void MRVKLN_VNImageRequestHandler::imageWithOptions(const QVariantMap& options, const MRVKLN_VNImage::Result& result) const
{
    MRVKLN_VNImage::Request request;
    // A missing option gives a null QVariant, which converts to an empty string, 0 or false, the
    // same defaults as in Request.
    request.className = options.value(MRVKLN_VNImage::kClassNameOption).toString();
    request.quality = options.value(MRVKLN_VNImage::kQualityOption).toUInt();
    request.wantMask = options.value(MRVKLN_VNImage::kWantMaskOption).toBool();
    request.wantCrop = options.value(MRVKLN_VNImage::kWantCropOption).toBool();
    const bool onMainQueue = options.value(MRVKLN_VNImage::kMainQueueOption).toBool();
    // Failures are answered at once on the calling thread; only results wait for the main queue.
    const auto failed = [&](const Error& error) {
        Logger::setError(QStringLiteral("Error: %1").arg(Logger::escaped(error.toLogString())));
        deliver(false, result, QImage(), false, error);
    };

    // backend() has released its lock before the copy runs, so a long segmentation does not hold
    // up setBackend() or other requests.
    const std::optional<QList<MRVKLN_VNImage::Observation>> observations = MRVKLN_VNImage::backend()(m_picture, request);
    if (!observations) {
        failed(Error(MRVKLN_VNImage::kVNErrorDomain, MRVKLN_VNImage::kRequestError,
                     QStringLiteral("Failed to generate an image function request")));
        return;
    }
    // One answer for every call: the first picture, else the first error, else "no result".
    const MRVKLN_VNImage::Observation* firstError = nullptr;
    // Failed observations do not end the search: for an error followed by a good mask, the mask is
    // delivered. The return keeps the callback to one call.
    for (const MRVKLN_VNImage::Observation& observation : *observations) {
        if (!observation.error && !observation.image.isNull()) {
            deliver(onMainQueue, result, observation.image, observation.isMask, Error());
            return;
        }
        // Points into the list in observations, which outlives its use below.
        if (!firstError)
            firstError = &observation;
    }
    if (firstError) {
        // An observation with neither picture nor error also counts as failed and gets a general
        // error here.
        failed(firstError->error ? firstError->error
                                 : Error(QStringLiteral("VideoToolboxErrorDomain"), 0,
                                         QStringLiteral("Failed to generate image from buffer")));
        return;
    }
    // Reached only when the backend answered with an empty list.
    failed(Error(MRVKLN_VNImage::kVNErrorDomain, MRVKLN_VNImage::kRequestError, QStringLiteral("The request gave no result")));
}
