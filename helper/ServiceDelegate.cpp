#include "ServiceDelegate.h"

#include "DistributedNotificationCenter.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "Paths.h"
#include "XpcListener.h"
#include "XpcMessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxConnections = 16;

// Whether the account of `uid` is a member of `group` in the group database.
bool accountHasGroup(uid_t uid, gid_t group)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(size_t(count));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

} // namespace

ServiceDelegate::ServiceDelegate(const Configuration& configuration)
    : m_configuration(configuration), m_helper(configuration.base, configuration.group, configuration.sharedFolder)
{
}

ServiceDelegate::~ServiceDelegate() = default;

QString ServiceDelegate::defaultSocketPath()
{
    return Paths::systemRoot() + QStringLiteral("/run/com.vantorel.QAVO-Helper.sock");
}

bool ServiceDelegate::resume(Error* error)
{
    const QString path = m_configuration.socketPath;
    const bool handedOver = m_configuration.listenFd >= 0;
    if (handedOver) {
        // The service manager made the socket with its mode and keeps it across our idle exits.
        m_listener = std::make_unique<XpcListener>(m_configuration.listenFd);
    } else {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder))
            return fail(error, Error::fromErrno(EACCES, folder));
        m_listener = std::make_unique<XpcListener>(path);
    }
    m_listener->setMaxConnections(kMaxConnections);
    m_listener->setPeerCheck([this](const Xpc::PeerCredentials& peer) { return isPeerAccepted(peer); });
    m_listener->setRequestHandler([this](const QVariantMap& request, const Xpc::PeerCredentials&) {
        return handleRequest(request);
    });
    if (!m_listener->resume(error))
        return false;
    // Any local user may reach the socket; whom the helper serves is decided by credentials.
    if (!handedOver && ::chmod(QFile::encodeName(path).constData(), 0666) != 0)
        return fail(error, Error::fromErrno(errno, path));

    DistributedNotificationCenter::defaultCenter().addObserver(
        PrivilegedHelper::kMakeNotification, {}, {}, [this](const Notification&) {
            Logger::debug(QStringLiteral("makeDirectoryQAVO observer"));
            makeDirectoryQAVO();
        });
    didComplete();
    return true;
}

bool ServiceDelegate::isPeerAccepted(const Xpc::PeerCredentials& peer) const
{
    if (peer.uid == 0 || peer.uid == ::geteuid() || peer.gid == m_configuration.group)
        return true;
    if (accountHasGroup(peer.uid, m_configuration.group))
        return true;
    Logger::error(QStringLiteral("-[ServiceDelegate listener:shouldAcceptNewConnection:] refusing pid %1 uid %2")
                      .arg(peer.pid)
                      .arg(peer.uid));
    return false;
}

std::optional<QVariantMap> ServiceDelegate::handleRequest(const QVariantMap& request)
{
    const QString operation = request.value(PrivilegedHelper::kOperationKey).toString();
    QVariantMap reply{{PrivilegedHelper::kOperationKey, operation}};
    if (operation == PrivilegedHelper::kVersionInterfaceOperation) {
        // Not a counted request: asking the version neither holds off nor starts the idle exit.
        reply.insert(PrivilegedHelper::kResultKey, PrivilegedHelper::kVersion);
        return reply;
    }
    enter();
    if (operation == PrivilegedHelper::kWhoAmIOperation) {
        reply.insert(PrivilegedHelper::kResultKey, PrivilegedHelper::whoAmI());
    } else if (operation == PrivilegedHelper::kMakeQAVOFolderOperation) {
        Error error;
        const QUrl url = m_helper.makeQAVOFolder(&error);
        QVariantMap result;
        if (!url.isEmpty())
            result.insert(PrivilegedHelper::kURLKey, url.toString());
        if (error) {
            Logger::error(QStringLiteral("makeQAVOFolderWithReply: %1").arg(Logger::escaped(error.toLogString())));
            result.insert(PrivilegedHelper::kErrorKey, PrivilegedHelper::errorToMap(error));
        }
        reply.insert(PrivilegedHelper::kResultKey, result);
    } else {
        Logger::error(QStringLiteral("-[ServiceDelegate listener:shouldAcceptNewConnection:] unknown operation %1")
                          .arg(Logger::escaped(operation.left(200))));
    }
    leave();
    didComplete();
    return reply;
}

void ServiceDelegate::makeDirectoryQAVO()
{
    enter();
    Error error;
    const QUrl url = m_helper.makeQAVOFolder(&error);
    leave();
    Logger::debug(QStringLiteral("makeDirectoryQAVO reply"));
    if (!url.isEmpty()) {
        Logger::debug(Logger::escaped(url.toString()));
        DistributedNotificationCenter::defaultCenter().post(
            PrivilegedHelper::kMadeNotification, {},
            {{QStringLiteral("filepath"), url.toLocalFile()}, {QStringLiteral("url"), url}});
    } else {
        Logger::error(QStringLiteral("makeDirectoryQAVO: %1").arg(Logger::escaped(error.toLogString())));
    }
    didComplete();
}

void ServiceDelegate::enter()
{
    std::lock_guard lock(m_mutex);
    ++m_inFlight;
}

void ServiceDelegate::leave()
{
    std::lock_guard lock(m_mutex);
    if (--m_inFlight == 0)
        m_idle.notify_all();
}

void ServiceDelegate::didComplete()
{
    Logger::debug(QStringLiteral("-[ServiceDelegate didComplete:]"));
    const double wait = m_configuration.idleExit;
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("didComplete:"), {}, wait, [this, wait] {
        Logger::debug(QStringLiteral("exiting after %1 seconds idle").arg(wait, 0, 'f', 6));
        exitSafely();
    });
}

void ServiceDelegate::exitSafely()
{
    Logger::debug(QStringLiteral("waiting to exit ..."));
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_inFlight == 0; });
    }
    Logger::debug(QStringLiteral("... exiting ..."));
    Logger::flush();
    ::_exit(0);
}
