/*
 * Runs the service's socket and turns each request map into a reply map. resume first takes a lock
 * file beside the socket and only then creates the listener, so two services never set up the same
 * socket together. The listener passes requests to handleRequest, which is static and shares no
 * delegate state: it picks a Spindrel method by the operation name and gathers the answer through
 * a callback.
 */
#include "ServiceDelegate.h"

#include "Logger.h"
#include "Spindrel.h"
#include "SpindrelProtocol.h"
#include "XpcListener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Also a factor of the buffer limit in resume: 32 connections of 64 KiB each make 2 MiB.
constexpr int kMaxConnections = 32;

// A missing argument or one that is not a string becomes an empty URL, which Spindrel refuses as
// not being a local file.
QUrl urlArgument(const QVariantList& arguments, int index)
{
    const QVariant value = arguments.value(index);
    return value.typeId() == QMetaType::QString ? QUrl(value.toString()) : QUrl();
}

} // namespace

ServiceDelegate::ServiceDelegate() = default;

ServiceDelegate::~ServiceDelegate()
{
    // The listener goes before the lock: closing the descriptor frees the lock, and another
    // service may then start listening.
    m_listener.reset();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

bool ServiceDelegate::resume(double idleExitSeconds, std::function<void()> onIdle, Error* error)
{
    const QString path = SpindrelProtocol::socketPath(error);
    if (path.isEmpty())
        return false;
    const QString lockPath = QFileInfo(path).dir().filePath(QStringLiteral("lock"));
    m_lockFd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lockFd < 0)
        return fail(error, Error::fromErrno(errno, lockPath));
    // LOCK_NB makes a second service return at once instead of waiting. The descriptor stays open
    // as long as this object, since the lock lives with it.
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0)
        return false;   // another service of this user is listening

    m_listener = std::make_unique<XpcListener>(path);
    m_listener->setMaxConnections(kMaxConnections);
    m_listener->setMaxRequestLength(kMaxRequestBytes);
    m_listener->setBufferLimit(quint64(kMaxConnections) * kMaxRequestBytes);
    m_listener->setRequestHandler([](const QVariantMap& request, const Xpc::PeerCredentials&) {
        return handleRequest(request);
    });
    m_listener->setIdleHandler(idleExitSeconds, std::move(onIdle));
    return m_listener->resume(error);
}

std::optional<QVariantMap> ServiceDelegate::handleRequest(const QVariantMap& request)
{
    const QString operation = request.value(SpindrelProtocol::kOperationKey).toString();
    const QVariantList arguments = request.value(SpindrelProtocol::kArgumentsKey).toList();
    QVariantMap reply{{SpindrelProtocol::kOperationKey, operation}};
    // A failed import arrives here as empty data or an empty map. The result key is then left out,
    // so the client gets a reply with the operation name alone. The lambda refers to the local
    // reply, so the importer has to call back before it returns, as its methods do.
    const auto answer = [&reply](const QVariant& value) {
        if (value.isValid() && !(value.typeId() == QMetaType::QByteArray && value.toByteArray().isEmpty())
            && !(value.typeId() == QMetaType::QVariantMap && value.toMap().isEmpty()))
            reply.insert(SpindrelProtocol::kResultKey, value);
    };

    Spindrel importer;   // a new one for every connection
    if (operation == SpindrelProtocol::kImportCKImageOverClearOperation) {
        importer.importCKImageOverClear(urlArgument(arguments, 0), [&](const QByteArray& data) { answer(data); });
    } else if (operation == SpindrelProtocol::kImportCKImageOverClearImageAndMaskOperation) {
        importer.importCKImageOverClearResultWithImageAndMask(urlArgument(arguments, 0),
                                                              [&](const QVariantMap& value) { answer(value); });
    } else if (operation == SpindrelProtocol::kImportImageOperation) {
        importer.importImage(urlArgument(arguments, 0), urlArgument(arguments, 1),
                             [&](const QByteArray& data) { answer(data); });
    } else if (operation == SpindrelProtocol::kAdjustCKSettingsOperation) {
        importer.adjustCKSettings(arguments.value(0), [](const QVariant&) {});
        return std::nullopt;   // this operation never answers
    } else {
        // An unknown operation is still answered, without a result. The name comes from the
        // client, so it is cut to 200 characters and escaped before it is logged.
        Logger::setError(QStringLiteral("-[ServiceDelegate listener:shouldAcceptNewConnection:] unknown operation %1")
                             .arg(Logger::escaped(operation.left(200))));
    }
    return reply;
}
