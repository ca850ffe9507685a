/*
 * Turns each call to the helper into one request over a socket and its answer back into typed
 * values. Both public calls go through send(), which makes the connection, logs a failure and
 * passes on the raw result; each call then unpacks its own kind of result. A folder request can
 * fail on the way or inside the helper, and both failures reach the caller through the same error
 * argument.
 */
#include "PrivilegedHelperProtocol.h"

#include "Error.h"
#include "Logger.h"
#include "Paths.h"
#include "XpcConnection.h"

#include <memory>

namespace {

// The helper's wire form: {"operation": <selector>} and {"result": <value>}; the make reply's
// result is {"url": <text>, "error": {"domain", "code", "description"}}, each missing for none.
const QString kOperationKey = QStringLiteral("operation");
const QString kResultKey = QStringLiteral("result");

using Answer = std::function<void(const QVariant& result, const Error& error)>;

void send(const QString& operation, Answer answer, const DispatchQueue& queue)
{
    // The connection lives until its reply has been handed over.
    auto connection = std::make_shared<XpcConnection>(PrivilegedHelperProtocol::socketPath());
    connection->setTimeout(PrivilegedHelperProtocol::kReplyTimeout);
    // The handler's own copy of the shared pointer holds the connection after send() has returned.
    connection->sendMessage(
        {{kOperationKey, operation}},
        [connection, answer, operation](const QVariantMap& reply, const Error& error) {
            if (error)
                Logger::setError(QStringLiteral("PrivilegedHelperProtocol: %1 failed: %2").arg(operation, error.toLogString()));
            // The answer is called after a failure too; a reply without a result gives an invalid
            // QVariant.
            answer(reply.value(kResultKey), error);
        },
        queue);
}

} // namespace

QString PrivilegedHelperProtocol::socketPath()
{
    return Paths::systemRoot() + QStringLiteral("/run/com.vantorel.QAVO-Helper.sock");
}

void PrivilegedHelperProtocol::versionInterface(VersionReply reply, const DispatchQueue& queue)
{
    send(QStringLiteral("versionInterface:"),
         [reply](const QVariant& result, const Error& error) { reply(error ? 0.0 : result.toDouble(), error); }, queue);
}

void PrivilegedHelperProtocol::makeQAVOFolderWithReply(FolderReply reply, const DispatchQueue& queue)
{
    send(QStringLiteral("makeQAVOFolderWithReply:"),
         [reply](const QVariant& result, const Error& error) {
             if (error) {
                 reply({}, error);
                 return;
             }
             const QVariantMap map = result.toMap();
             const QVariantMap failure = map.value(QStringLiteral("error")).toMap();
             Error helperError;
             // The domain alone decides: a code or description without one counts as no error. The
             // URL is passed on in either case.
             if (!failure.value(QStringLiteral("domain")).toString().isEmpty())
                 helperError = Error(failure.value(QStringLiteral("domain")).toString(),
                                     failure.value(QStringLiteral("code")).toLongLong(),
                                     failure.value(QStringLiteral("description")).toString());
             reply(QUrl(map.value(QStringLiteral("url")).toString()), helperError);
         },
         queue);
}
