#pragma once

#include "Error.h"

#include <QImage>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// Background removal of a picture: a segmentation request delivers the picture without its
// background, or the mask of its foreground (grey, white where the foreground is).
//
// The requests go to a backend: the person segmentation that the program registers at start-up
// with setBackend() when its model loads (foundation/segmentation). Without one, no request can be
// made and every call is answered with the error "Failed to generate an image function request"
// (VNErrorDomain 11). The registered backend also makes the chroma-key filter's person masks.
//
// The result callback runs exactly once for every call: with the first picture or mask the
// request gives, else with the first error, else (no result at all) with an error saying so.
// Failures are answered on the calling thread before the call returns; a result too, unless
// "mainQueue" asks for it later on the main queue.
class MRVKLN_VNImage
{
public:
    // Options (every key may be missing).
    static inline constexpr QLatin1String kWantMaskOption{"wantMask"};     // bool: the mask, not the cut-out picture
    static inline constexpr QLatin1String kWantCropOption{"wantCrop"};     // bool: cut down to the foreground
    static inline constexpr QLatin1String kMainQueueOption{"mainQueue"};   // bool: call back on the main queue
    static inline constexpr QLatin1String kClassNameOption{"className"};   // the request's kind; "" for the default
    static inline constexpr QLatin1String kQualityOption{"quality"};       // 0 accurate, 1 balanced, 2 fast
    // The request classes callers name.
    static inline constexpr QLatin1String kPersonSegmentationRequest{"VNGeneratePersonSegmentationRequest"};
    static inline constexpr QLatin1String kForegroundInstanceMaskRequest{"VNGenerateForegroundInstanceMaskRequest"};

    static const QString kVNErrorDomain;   // "VNErrorDomain"
    static constexpr qint64 kRequestError = 11;

    // (image, isMask, error): a picture or a mask, or none with the error.
    using Result = std::function<void(const QImage& image, bool isMask, const Error& error)>;

    struct Request
    {
        QString className;   // as given; empty chooses the backend's default
        uint quality = 0;
        bool wantMask = false;
        bool wantCrop = false;
    };
    struct Observation
    {
        QImage image;
        bool isMask = false;
        Error error;         // set when this observation failed
    };
    // Runs a request on the upright picture: its observations in order, or nothing when the
    // request cannot be made (an unknown class name, no engine).
    using Backend = std::function<std::optional<QList<Observation>>(const QImage& picture, const Request& request)>;

    // Replaces the backend for the whole process (and the filters' person masks); a null one
    // restores the default.
    static void setBackend(const Backend& backend);
    static Backend backend();
    // Whether a backend other than the default one is registered.
    static bool hasBackend();
};

// A request handler over one picture file.
class MRVKLN_VNImageRequestHandler
{
public:
    // The handler for the file's upright picture; null (with the error) when it gives none.
    static std::shared_ptr<MRVKLN_VNImageRequestHandler> handlerWithURL(const QUrl& url, Error* error = nullptr);

    explicit MRVKLN_VNImageRequestHandler(const QImage& picture);
    const QImage& picture() const { return m_picture; }

    // Background removal of the handler's picture; every outcome goes to the callback, once.
    void imageWithOptions(const QVariantMap& options, const MRVKLN_VNImage::Result& result) const;

private:
    QImage m_picture;
};
