/*
 * Carries the application's two requests to the privileged helper and starts the installer that
 * puts it in place. Both requests go through the local send(), which opens a connection of its
 * own, logs a failure and hands result and error to a small adapter that turns them into the
 * caller's reply type. Requests are asynchronous and answer on the given queue, whereas
 * installHelper() blocks its thread until the installer has ended. The installation's outcome is
 * read from the exit status alone and mapped to an authorisation error or a launchd one.
 */
#include "PrivilegedHelperProtocol.h"

#include "Error.h"
#include "Logger.h"
#include "Paths.h"
#include "XpcConnection.h"

#include <QByteArrayList>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

const QString PrivilegedHelperProtocol::kLabel = QStringLiteral("com.vantorel.QAVO-Helper");
const QString PrivilegedHelperProtocol::kOperationKey = QStringLiteral("operation");
const QString PrivilegedHelperProtocol::kResultKey = QStringLiteral("result");
const QString PrivilegedHelperProtocol::kVersionInterfaceOperation = QStringLiteral("versionInterface:");
const QString PrivilegedHelperProtocol::kMakeQAVOFolderOperation = QStringLiteral("makeQAVOFolderWithReply:");

namespace {

using Answer = std::function<void(const QVariant& result, const Error& error)>;

// The errors an installation reports, in the domains of the authorisation and bless it stands for.
const QString kLaunchdDomain = QStringLiteral("CFErrorDomainLaunchd");
constexpr int kAuthorizationRefused = 126;   // pkexec: the user said no or dismissed the dialog
constexpr int kAuthorizationFailed = 127;    // pkexec: could not authenticate, or no pkexec at all

// Shared path of both requests. It returns at once; the answer runs on success and on failure
// alike, so callers must look at the error before they use the result.
void send(const QString& operation, Answer answer, const DispatchQueue& queue)
{
    // The connection lives until its reply has been handed over.
    auto connection = std::make_shared<XpcConnection>(PrivilegedHelperProtocol::socketPath());
    // Time-out and peer check are set before sendMessage(), so both are in force when the request
    // goes out.
    connection->setTimeout(PrivilegedHelperProtocol::kReplyTimeout);
    connection->setPeerCheck(&PrivilegedHelperProtocol::isHelperPeer);
    connection->sendMessage(
        PrivilegedHelperProtocol::request(operation),
        [connection, answer, operation](const QVariantMap& reply, const Error& error) {
            if (error)
                Logger::setError(QStringLiteral("PrivilegedHelperProtocol: %1 failed: %2").arg(operation, Logger::escaped(error.toLogString())));
            // After a failure the reply may lack the result key; value() then gives an invalid
            // QVariant, which reads as 0 or as an empty map further on.
            answer(reply.value(PrivilegedHelperProtocol::kResultKey), error);
        },
        queue);
}

// The text is the same for both cases, so only the code, 126 or 127, tells a refusal from a failed
// authentication.
Error authorizationError(int status)
{
    return Error(Error::kOSStatusDomain, status, QStringLiteral("AuthorizationCreate() failed"));
}

} // namespace

QString PrivilegedHelperProtocol::socketPath()
{
    return Paths::systemRoot() + QStringLiteral("/run/com.vantorel.QAVO-Helper.sock");
}

QVariantMap PrivilegedHelperProtocol::request(const QString& operation)
{
    return {{kOperationKey, operation}};
}

QUrl PrivilegedHelperProtocol::folderFromResult(const QVariant& result, Error* error)
{
    // A result that is no map becomes an empty one, so a malformed reply yields an empty URL and
    // no error instead of a crash.
    const QVariantMap map = result.toMap();
    const QVariantMap failure = map.value(QStringLiteral("error")).toMap();
    // The caller's error is cleared first, so an old value can't pass for the helper's. A
    // non-empty domain is what marks a failure; a code or description without one is ignored.
    if (error) {
        *error = Error();
        if (!failure.value(QStringLiteral("domain")).toString().isEmpty())
            *error = Error(failure.value(QStringLiteral("domain")).toString(), failure.value(QStringLiteral("code")).toLongLong(),
                           failure.value(QStringLiteral("description")).toString());
    }
    // The URL is read whether or not there was an error, since the helper can report a root
    // together with the last error it met.
    return QUrl(map.value(QStringLiteral("url")).toString());
}

bool PrivilegedHelperProtocol::isHelperPeer(const Xpc::PeerCredentials& peer)
{
    // Only root can have made the socket in /run; on a private root the helper is this user's.
    return peer.uid == 0 || Xpc::isPeerAccepted(peer, ::getuid());
}

void PrivilegedHelperProtocol::versionInterface(VersionReply reply, const DispatchQueue& queue)
{
    // The version 0 given with an error lies below kRequiredVersion, so a plain comparison treats
    // an unreachable helper as too old.
    send(kVersionInterfaceOperation,
         [reply](const QVariant& result, const Error& error) { reply(error ? 0.0 : result.toDouble(), error); }, queue);
}

void PrivilegedHelperProtocol::makeQAVOFolderWithReply(FolderReply reply, const DispatchQueue& queue)
{
    send(kMakeQAVOFolderOperation,
         [reply](const QVariant& result, const Error& error) {
             // Two kinds of error share one reply: a failed exchange ends here with an empty URL,
             // while an error inside a delivered result is unpacked below.
             if (error) {
                 reply({}, error);
                 return;
             }
             Error helperError;
             const QUrl url = folderFromResult(result, &helperError);
             reply(url, helperError);
         },
         queue);
}

QStringList PrivilegedHelperProtocol::installerCommand(const QString& label)
{
    const QString override = qEnvironmentVariable("QAVO_HELPER_INSTALLER");
    if (!override.isEmpty())
        return {override, label};
    const QString installer = Paths::libexecFolder() + QStringLiteral("/qavo-helper-install");
    if (!Paths::systemRoot().isEmpty())
        return {installer, QStringLiteral("--local"), label};
    // pkexec wants the program's absolute path; it clears the environment itself.
    QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    // The fallback keeps the first argument an absolute path, because posix_spawn() does no PATH
    // search. If nothing is there either, the start fails and installHelper() reports the
    // authorisation error with code 127.
    if (pkexec.isEmpty())
        pkexec = QStringLiteral("/usr/bin/pkexec");
    return {pkexec, installer, label};
}

bool PrivilegedHelperProtocol::installHelper(const QString& label, Error* error)
{
    const QStringList command = installerCommand(label);
    // Owns the encoded bytes that argv points into, so it must stay alive and unchanged until
    // posix_spawn() has returned. That is why it is filled completely before the first pointer is
    // taken.
    QByteArrayList storage;
    for (const QString& argument : command)
        storage.append(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    // The argument vector has to end with a null pointer, as for exec.
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn() returns the error number itself and doesn't promise to set errno, hence
    // fromErrno(spawned) below.
    const int spawned = ::posix_spawn(&pid, argv.front(), nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        Logger::error(QStringLiteral("installHelperWithLabel: cannot start %1: %2")
                          .arg(command.first(), Logger::escaped(Error::fromErrno(spawned).localizedDescription())));
        // Without pkexec nobody can authorise the installation.
        return fail(error, authorizationError(kAuthorizationFailed));
    }
    int status = 0;
    // Waits as long as the installer runs, including the time a password dialog stays open. A
    // signal that interrupts the wait is no failure, so EINTR just waits again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return fail(error, Error::fromErrno(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (WIFEXITED(status) && (WEXITSTATUS(status) == kAuthorizationRefused || WEXITSTATUS(status) == kAuthorizationFailed))
        return fail(error, authorizationError(WEXITSTATUS(status)));
    // An installer killed by a signal has no exit status, so the shell's convention gives it one:
    // SIGKILL, signal 9, becomes 128 + 9 = 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return fail(error, kLaunchdDomain, code, QStringLiteral("The helper tool could not be installed (installer status %1).").arg(code));
}
