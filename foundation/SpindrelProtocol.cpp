/*
 * Turns each operation of the keying service into a request map and sends it over a connection of
 * its own. The three image operations share one path: they name the operation and its URL
 * arguments, the send helper finds the socket and the time-out, and the answer is unpacked into
 * bytes or a map before the caller's reply runs on the chosen queue. Settings take a separate path
 * from a worker, because nobody waits for an answer. Both paths hand the connection a launcher
 * that starts the service's executable, and the only state shared between calls is the time-out.
 */
#include "SpindrelProtocol.h"

#include "Logger.h"
#include "Paths.h"
#include "XpcConnection.h"
#include "XpcMessage.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <memory>

const QString SpindrelProtocol::kServiceName = QStringLiteral("com.vantorel.Spindrel");
const QString SpindrelProtocol::kExecutableName = QStringLiteral("Spindrel");
const QString SpindrelProtocol::kOperationKey = QStringLiteral("operation");
const QString SpindrelProtocol::kArgumentsKey = QStringLiteral("arguments");
const QString SpindrelProtocol::kResultKey = QStringLiteral("result");
const QString SpindrelProtocol::kImageKey = QStringLiteral("image");
const QString SpindrelProtocol::kMaskKey = QStringLiteral("mask");
// The operation texts travel in the request itself, so changing one changes the wire format and
// the service has to change with it.
const QString SpindrelProtocol::kImportImageOperation = QStringLiteral("importImage:backgroundImage:result:");
const QString SpindrelProtocol::kImportCKImageOverClearOperation = QStringLiteral("importCKImageOverClear:result:");
const QString SpindrelProtocol::kImportCKImageOverClearImageAndMaskOperation =
    QStringLiteral("importCKImageOverClear:resultWithImageAndMask:");
const QString SpindrelProtocol::kAdjustCKSettingsOperation = QStringLiteral("adjustCKSettings:result:");
const QString SpindrelProtocol::kErrorDomain = QStringLiteral("com.vantorel.Spindrel");

namespace {

// Atomic because callers may set it while a worker sending settings reads it. A connection takes
// the value when it is set up, so a later change affects only later requests.
std::atomic<double> gTimeout{SpindrelProtocol::kDefaultTimeout};

// Gives every transport failure the same domain and code, so callers test for one error; the
// actual cause stays reachable as the underlying error.
Error unavailable(const Error& reason)
{
    Error error(SpindrelProtocol::kErrorDomain, SpindrelProtocol::kUnavailableError,
                QStringLiteral("The keying service is unavailable."),
                QStringLiteral("Keyed photos cannot be made until the keying service answers again."));
    if (reason)
        error.setUnderlyingError(reason);
    return error;
}

QVariantMap request(const QString& operation, const QVariantList& arguments)
{
    return {{SpindrelProtocol::kOperationKey, operation}, {SpindrelProtocol::kArgumentsKey, arguments}};
}

// One request over a new connection; `reply` gets the "result" value (invalid for nil) or an error.
void send(const QVariantMap& message, std::function<void(const QVariant&, const Error&)> reply,
          const DispatchQueue& queue)
{
    Error error;
    const QString path = SpindrelProtocol::socketPath(&error);
    // Settled before the socket check, since the early failure below needs a queue to reply on as
    // well.
    const DispatchQueue target = queue.isNull() ? DispatchQueue::global() : queue;
    if (path.isEmpty()) {
        Logger::setError(QStringLiteral("SpindrelProtocol: no socket for the keying service: %1")
                             .arg(Logger::escaped(error.localizedDescription())));
        // Even this immediate failure is posted to the queue, so the caller's reply does not run
        // inside its own call, where it might meet a lock the caller still holds.
        target.async([reply, error] { reply({}, unavailable(error)); });
        return;
    }
    // The connection lives until its reply has been handed over.
    auto connection = std::make_shared<XpcConnection>(path);
    connection->setTimeout(SpindrelProtocol::timeout());
    connection->setLauncher([](Error* e) { return SpindrelProtocol::launchService(e); });
    // Copied out of the message so that the reply can still name the operation in its log line.
    const QString operation = message.value(SpindrelProtocol::kOperationKey).toString();
    connection->sendMessage(
        message,
        [connection, reply, operation](const QVariantMap& answer, const Error& e) {
            if (e) {
                Logger::setError(QStringLiteral("SpindrelProtocol: %1 failed: %2").arg(operation, Logger::escaped(e.toLogString())));
                reply({}, unavailable(e));
            } else {
                // A reply without "result" yields an invalid QVariant here, together with an empty
                // error. The callers' toByteArray() and toMap() turn it into an empty value, which
                // is how the service's nil reaches them.
                reply(answer.value(SpindrelProtocol::kResultKey), {});
            }
        },
        target);
}

} // namespace

void SpindrelProtocol::setTimeout(double seconds) { gTimeout = seconds; }
double SpindrelProtocol::timeout() { return gTimeout; }

void SpindrelProtocol::importImage(const QUrl& foreground, const QUrl& background, DataReply result,
                                   const DispatchQueue& queue)
{
    send(request(kImportImageOperation, {foreground.toString(), background.toString()}),
         [result](const QVariant& value, const Error& error) { result(value.toByteArray(), error); }, queue);
}

void SpindrelProtocol::importCKImageOverClear(const QUrl& url, DataReply result, const DispatchQueue& queue)
{
    send(request(kImportCKImageOverClearOperation, {url.toString()}),
         [result](const QVariant& value, const Error& error) { result(value.toByteArray(), error); }, queue);
}

void SpindrelProtocol::importCKImageOverClearResultWithImageAndMask(const QUrl& url, ImageAndMaskReply result,
                                                                    const DispatchQueue& queue)
{
    send(request(kImportCKImageOverClearImageAndMaskOperation, {url.toString()}),
         [result](const QVariant& value, const Error& error) { result(value.toMap(), error); }, queue);
}

void SpindrelProtocol::adjustCKSettings(const QVariant& object)
{
    Error error;
    // Resolved on the caller's thread and captured by value with the object, so the worker depends
    // on nothing that belongs to the caller.
    const QString path = socketPath(&error);
    if (path.isEmpty())
        return;
    // Nobody waits for this one: send it from a worker so the caller never blocks.
    DispatchQueue::global().async([path, object] {
        XpcConnection connection(path);
        connection.setTimeout(SpindrelProtocol::timeout());
        connection.setLauncher([](Error* e) { return SpindrelProtocol::launchService(e); });
        QVariantList arguments;
        // An invalid object is sent as an empty argument list, not as a list holding one invalid
        // value.
        if (object.isValid())
            arguments.append(object);
        Error e;
        if (!connection.sendMessageWithoutReply(request(kAdjustCKSettingsOperation, arguments), &e))
            Logger::setError(QStringLiteral("SpindrelProtocol: adjustCKSettings failed: %1").arg(Logger::escaped(e.toLogString())));
    });
}

QString SpindrelProtocol::socketPath(Error* error)
{
    const QString folder = Xpc::runtimeFolder(kServiceName, error);
    // The empty check matters: joining "socket" to an empty folder would name a file relative to
    // the current directory.
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("socket"));
}

bool SpindrelProtocol::launchService(Error* error)
{
    const QString program = QDir(Paths::libexecFolder()).filePath(kExecutableName);
    // Also false when the file does not exist, so a missing program and one without execute
    // permission give the same error.
    if (!QFileInfo(program).isExecutable())
        return fail(error, Error::kCocoaDomain, 4, QStringLiteral("The keying service %1 is missing.").arg(program));
    if (!QProcess::startDetached(program, {}))
        return fail(error, Error::kCocoaDomain, 4, QStringLiteral("The keying service %1 could not be started.").arg(program));
    // True means that the process was started, not that it is already listening on its socket.
    return true;
}
