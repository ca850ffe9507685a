#pragma once

#include "DispatchQueue.h"
#include "Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// The keying service "com.vantorel.Spindrel" as the main application calls it. Each call opens a
// new connection to the service's per-user socket (starting the executable Spindrel from the
// libexec folder when nothing answers), sends one request and closes after the reply.
//
// Replies carry no error of the service's own: an empty reply is the service's nil. A service that
// cannot be started, does not answer within the time-out or goes away during the request gives an
// error in kErrorDomain with code kUnavailableError instead.
//
// On the wire a request is {"operation": <selector>, "arguments": [...]} (file URLs as URL
// strings) and a reply {"result": <value>}, "result" missing for nil.
class SpindrelProtocol
{
public:
    static const QString kServiceName;     // "com.vantorel.Spindrel"
    static const QString kExecutableName;  // "Spindrel"

    // Message keys.
    static const QString kOperationKey;    // "operation"
    static const QString kArgumentsKey;    // "arguments"
    static const QString kResultKey;       // "result"
    // Keys of the image-and-mask reply.
    static const QString kImageKey;        // "image"
    static const QString kMaskKey;         // "mask"

    // The protocol's operations, by their selectors.
    static const QString kImportImageOperation;                      // "importImage:backgroundImage:result:"
    static const QString kImportCKImageOverClearOperation;           // "importCKImageOverClear:result:"
    static const QString kImportCKImageOverClearImageAndMaskOperation; // "importCKImageOverClear:resultWithImageAndMask:"
    static const QString kAdjustCKSettingsOperation;                 // "adjustCKSettings:result:"

    static const QString kErrorDomain;     // "com.vantorel.Spindrel"
    static constexpr qint64 kUnavailableError = 1;

    // Keying a large photo takes seconds; a service that takes longer than this is taken as hung.
    static constexpr double kDefaultTimeout = 120.0;
    static void setTimeout(double seconds);
    static double timeout();

    using DataReply = std::function<void(const QByteArray& tiffData, const Error& error)>;
    using ImageAndMaskReply = std::function<void(const QVariantMap& imageAndMask, const Error& error)>;

    // Replies run on `queue` (the default global queue when null), exactly once.
    static void importImage(const QUrl& foreground, const QUrl& background, DataReply result,
                            const DispatchQueue& queue = {});
    static void importCKImageOverClear(const QUrl& url, DataReply result, const DispatchQueue& queue = {});
    static void importCKImageOverClearResultWithImageAndMask(const QUrl& url, ImageAndMaskReply result,
                                                             const DispatchQueue& queue = {});
    // The service answers nothing to this one; it is sent and the connection closed.
    static void adjustCKSettings(const QVariant& object);

    // Where the service listens: a socket in the user's private runtime folder.
    static QString socketPath(Error* error = nullptr);
    // Starts the service detached from the caller.
    static bool launchService(Error* error = nullptr);
};
