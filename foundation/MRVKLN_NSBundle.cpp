/*
 * Holds the registered bundle information and keeps one running instance per identifier. The
 * start-up check claims a name on the session bus or, without a bus, a lock file and a socket; a
 * process that fails to claim it passes its URLs to the holder, asks it to come forward and exits.
 * In the holder, bus calls and socket commands end in the same three slots, which look up handlers
 * in one mutex-guarded state. Register the information before the check, because the identifier
 * names the bus service, lock and socket.
 */
#include "MRVKLN_NSBundle.h"

#include "MRVKLN_NSBundle_p.h"

#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_SystemInfo.h"

#include "Paths.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTimeZone>

#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

const QString MRVKLN_NSBundle::kBundleIdentifierKey = QStringLiteral("CFBundleIdentifier");
const QString MRVKLN_NSBundle::kBundleNameKey = QStringLiteral("CFBundleName");
const QString MRVKLN_NSBundle::kShortVersionKey = QStringLiteral("CFBundleShortVersionString");
const QString MRVKLN_NSBundle::kBundleVersionKey = QStringLiteral("CFBundleVersion");
const QString MRVKLN_NSBundle::kBuildToolsKey = QStringLiteral("DTXcode");
const QString MRVKLN_NSBundle::kSDKNameKey = QStringLiteral("DTSDKName");
const QString MRVKLN_NSBundle::kGitDateKey = QStringLiteral("GIT_date");
const QString MRVKLN_NSBundle::kGitHashKey = QStringLiteral("GIT_hash");
const QString MRVKLN_NSBundle::kGitBuildVersionKey = QStringLiteral("GIT_buildVersion");
const QString MRVKLN_NSBundle::kOlderEditionIdentifier = QStringLiteral("com.vantorel.QAVO-XML");

namespace {

constexpr char kClassName[] = "NSBundle";
constexpr char kCheckName[] = "checkForDuplicateRunningInstances";
// Sender and receiver share these exact bytes. The first two are compared whole, line feed
// included, while the open command is matched as a prefix, with its URLs after it.
const QByteArray kActivateCommand = "activate\n";
const QByteArray kQuitCommand = "quit\n";
// Followed by one URL per line.
const QByteArray kOpenCommand = "open\n";
// More than any list of URLs a desktop hands over; a longer command is refused whole.
constexpr qsizetype kCommandLimit = 256 * 1024;

// The mutex guards every other field. Handlers are copied out under it and called after it is
// released, so a handler may itself call a setter without deadlock.
struct BundleState
{
    QMutex mutex;
    QVariantMap info;
    std::function<void()> activation;
    std::function<void()> termination;
    std::function<void(const QList<QUrl>&)> openURLs;
    QList<QUrl> pendingURLs;
    MRVKLN_NSBundle::OlderEditionPrompt olderEditionPrompt;
};

BundleState& state()
{
    // Built on first use, so it is ready even for a caller that runs during static initialisation,
    // and C++ makes that construction thread-safe.
    static BundleState shared;
    return shared;
}

QString bundleInfoString(const QString& key)
{
    return MRVKLN_NSBundle::infoDictionary().value(key).toString();
}

// Bus names allow no "-" in good style; the identifier's other characters are fine.
QString busNameFor(const QString& bundleIdentifier)
{
    // "com.vantorel.QAVO-XML" becomes "com.vantorel.QAVO_XML". Registering, looking up and calling
    // a name all go through here; a name spelled another way would miss the running instance.
    return QString(bundleIdentifier).replace(QLatin1Char('-'), QLatin1Char('_'));
}

QString runtimeFolder()
{
    // Both instances must arrive at the same folder, since the lock and the socket are found by
    // path alone. An unset or empty variable falls back to the temporary folder.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

QString lockPathFor(const QString& bundleIdentifier)
{
    return QDir(runtimeFolder()).filePath(bundleIdentifier + QStringLiteral(".lock"));
}

QString socketPathFor(const QString& bundleIdentifier)
{
    return QDir(runtimeFolder()).filePath(bundleIdentifier + QStringLiteral(".socket"));
}

// The other application's name as the user knows it: the last part of its identifier.
QString displayNameFor(const QString& bundleIdentifier)
{
    // "com.vantorel.QAVO-XML" gives "QAVO-XML".
    return bundleIdentifier.section(QLatin1Char('.'), -1);
}

[[noreturn]] void endProcessNow()
{
    // _exit runs no exit handlers or static destructors and does not flush stdio, so the log and
    // the open streams are flushed by hand first.
    Logger::flush();
    std::fflush(nullptr);
    ::_exit(0);
}

// Holds the per-user lock of an identifier; -1 when another process holds it. The descriptor stays
// open for the life of the process, and the lock goes with it.
int takeLock(const QString& bundleIdentifier)
{
    const int fd = ::open(QFile::encodeName(lockPathFor(bundleIdentifier)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // LOCK_NB makes a held lock fail at once instead of stalling start-up. The lock belongs to
    // this opening of the file, so a second attempt for the same identifier within this process
    // fails too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isLockedByAnother(const QString& bundleIdentifier)
{
    // Probes by trying to take the lock. When that succeeds nobody held it, and closing the
    // descriptor gives it back, so the probe does not keep the other edition from starting later.
    const int fd = takeLock(bundleIdentifier);
    if (fd < 0)
        return QFile::exists(lockPathFor(bundleIdentifier));
    ::close(fd);
    return false;
}

bool sendOverSocket(const QString& bundleIdentifier, const QByteArray& command)
{
    const QByteArray path = QFile::encodeName(socketPathFor(bundleIdentifier));
    sockaddr_un address{};
    // The comparison leaves room for the terminating zero, which the zeroed structure supplies.
    // With the 108-byte field of Linux, a path of 107 bytes fits and one of 108 is refused.
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // this process. A partly sent command counts as a failure. Closing the descriptor afterwards
    // marks the end of the command for the reader.
    bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
                && ::send(fd, command.constData(), size_t(command.size()), MSG_NOSIGNAL) == command.size();
    ::close(fd);
    return sent;
}

bool callOverBus(QDBusConnection& bus, const QString& bundleIdentifier, const QString& method,
                 const QVariantList& arguments = {})
{
    // Waits up to five seconds for the reply; a timeout or an error reply gives false. The wait
    // matters because a caller may end the process right afterwards.
    QDBusMessage call = QDBusMessage::createMethodCall(busNameFor(bundleIdentifier),
                                                       QLatin1String(MRVKLN_InstanceService::kObjectPath),
                                                       QLatin1String(MRVKLN_InstanceService::kInterface), method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

QStringList urlTexts(const QList<QUrl>& urls)
{
    QStringList texts;
    for (const QUrl& url : urls)
        texts.append(QString::fromLatin1(url.toEncoded()));
    return texts;
}

// How this process reaches another instance: the bus when the first one was found there.
struct Channel
{
    bool overBus = false;
    void send(const QString& bundleIdentifier, const QString& method) const
    {
        if (overBus) {
            QDBusConnection bus = QDBusConnection::sessionBus();
            callOverBus(bus, bundleIdentifier, method);
        } else {
            // The socket knows two plain commands, so any method other than "Quit" is sent as
            // activate.
            sendOverSocket(bundleIdentifier, method == QLatin1String("Quit") ? kQuitCommand : kActivateCommand);
        }
    }
    void sendURLs(const QString& bundleIdentifier, const QList<QUrl>& urls) const
    {
        const QStringList texts = urlTexts(urls);
        if (overBus) {
            QDBusConnection bus = QDBusConnection::sessionBus();
            // The braces make a list of one argument that is itself a string list, as the single
            // parameter of the OpenURLs slot requires.
            callOverBus(bus, bundleIdentifier, QStringLiteral("OpenURLs"), {texts});
        } else {
            sendOverSocket(bundleIdentifier, kOpenCommand + texts.join(QLatin1Char('\n')).toLatin1() + '\n');
        }
    }
};

// Called by the process that could not claim the identifier. It never returns, so the start-up
// code after the call can rely on holding the claim. URLs go first and the request to come forward
// second, both before the process ends.
[[noreturn]] void handOverToRunningInstance(const Channel& channel, const QString& bundleIdentifier)
{
    Logger::setError(QStringLiteral("already running an instance of our app bundleIdentifier or older/debug bundlerIdentifier..."));
    Logger::setError(QStringLiteral("Inside %1 => %2...Another Instance of this app is already running...")
                         .arg(QLatin1String(kClassName), QLatin1String(kCheckName)));
    // URLs and files this instance was started with belong to the running one.
    const QList<QUrl> urls = MRVKLN_NSBundle::urlsInArguments(QCoreApplication::arguments());
    if (!urls.isEmpty())
        channel.sendURLs(bundleIdentifier, urls);
    channel.send(bundleIdentifier, QStringLiteral("Activate"));
    endProcessNow();
}

// Only queues the question, so start-up goes on while it is pending. The lambdas capture the
// prompt, channel and identifier by value because this function has returned by the time they run.
void offerToQuitOlderEdition(const Channel& channel)
{
    MRVKLN_NSBundle::OlderEditionPrompt prompt;
    {
        QMutexLocker lock(&state().mutex);
        prompt = state().olderEditionPrompt;
    }
    if (!prompt)
        return;
    const QString older = MRVKLN_NSBundle::kOlderEditionIdentifier;
    MRVKLN_Dispatch::performAsyncOnMainQueue([prompt, channel, older] {
        prompt(displayNameFor(older), [channel, older](int answer) {
            // 1 asks the older edition to quit and this process carries on; 2 brings the older one
            // forward and ends this process. Any other answer leaves both running.
            if (answer == 1) {
                channel.send(older, QStringLiteral("Quit"));
            } else if (answer == 2) {
                channel.send(older, QStringLiteral("Activate"));
                endProcessNow();
            }
        });
    });
}

} // namespace

bool MRVKLN_InstanceService::listenOnSocket(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    if (size_t(encoded.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0)
        return false;
    // Only the holder of the lock gets here, so a file left by a dead instance can go.
    ::unlink(encoded.constData());
    // The socket file takes its permissions from the umask at bind time, so 0077 leaves access to
    // the owner alone. The umask belongs to the whole process and is therefore put back straight
    // after.
    const mode_t previous = ::umask(0077);
    const bool bound = ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::umask(previous);
    if (!bound || ::listen(m_listenFd, 4) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    // The notifier is created only once listening has succeeded, and it needs a running event loop
    // in this object's thread to report connections. As a child object it is deleted with the
    // service.
    m_notifier = new QSocketNotifier(qintptr(m_listenFd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &MRVKLN_InstanceService::acceptConnection);
    return true;
}

// Handles one connection per notification; if more are waiting, the notifier fires again. The
// command is acted on only after it has been read to its end, so a cut-off one has no effect.
void MRVKLN_InstanceService::acceptConnection()
{
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // Only this user's own processes may steer the station.
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        ::close(fd);
        return;
    }
    // Each read waits at most one second and the loop starts no new read after two, so a silent or
    // slow sender holds the main thread for about three seconds at worst.
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // The sender writes its command and closes; read to the end, but never hold the main thread
    // for long.
    QByteArray command;
    char buffer[4096];
    bool complete = false;
    const QDeadlineTimer deadline(2000);
    // A command of exactly the limit still gets another read, which must see the end of the
    // stream. One that grows past the limit leaves the loop with the complete flag unset and is
    // dropped.
    while (command.size() <= kCommandLimit && !deadline.hasExpired()) {
        const ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
        if (count <= 0) {
            // Zero means the sender has closed its end; a negative count is an error or a timeout
            // and leaves the command incomplete.
            complete = count == 0;
            break;
        }
        command.append(buffer, qsizetype(count));
    }
    ::close(fd);
    if (!complete || command.size() > kCommandLimit)
        return;
    if (command == kActivateCommand) {
        Activate();
    } else if (command == kQuitCommand) {
        Quit();
    } else if (command.startsWith(kOpenCommand)) {
        QStringList urls;
        for (const QByteArray& line : command.mid(kOpenCommand.size()).split('\n'))
            if (!line.isEmpty())
                urls.append(QString::fromLatin1(line));
        OpenURLs(urls);
    }
}

void MRVKLN_InstanceService::Activate()
{
    Logger::setError(QStringLiteral("%1-%2 another instance asked this one to come forward")
                         .arg(QLatin1String(kClassName), QLatin1String(kCheckName)));
    std::function<void()> handler;
    {
        QMutexLocker lock(&state().mutex);
        handler = state().activation;
    }
    if (handler)
        handler();
}

void MRVKLN_InstanceService::Quit()
{
    Logger::setError(QStringLiteral("%1-%2 a newer edition asked this one to quit")
                         .arg(QLatin1String(kClassName), QLatin1String(kCheckName)));
    std::function<void()> handler;
    {
        QMutexLocker lock(&state().mutex);
        handler = state().termination;
    }
    // Without a termination handler the request still takes effect, through the event loop's
    // normal quit.
    if (handler)
        handler();
    else
        QCoreApplication::quit();
}

bool MRVKLN_InstanceService::callerIsThisUser()
{
    // acceptConnection calls the slot directly, outside any bus call, and has already compared the
    // peer's user. For a bus call, the bus itself is asked which user owns the sender's
    // connection; a failed lookup counts as a refusal.
    if (!calledFromDBus())
        return true;
    const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
    if (uid.isValid() && uid.value() == ::getuid())
        return true;
    Logger::setError(QStringLiteral("%1-%2 refusing URLs from %3, which is not this user")
                         .arg(QLatin1String(kClassName), QLatin1String(kCheckName), Logger::escaped(message().service())));
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only this user's programs may open URLs here"));
    return false;
}

void MRVKLN_InstanceService::OpenURLs(const QStringList& urls)
{
    if (!callerIsThisUser())
        return;
    QList<QUrl> accepted;
    for (const QString& text : urls) {
        // Strict parsing rejects malformed text instead of repairing it, and a URL without a
        // scheme is dropped as well. Each bad entry is skipped by itself, so the good ones of the
        // same call still get through.
        const QUrl url = QUrl::fromEncoded(text.toLatin1(), QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            accepted.append(url);
        else
            Logger::setError(QStringLiteral("%1-%2 ignoring a malformed URL from another instance")
                                 .arg(QLatin1String(kClassName), QLatin1String(kCheckName)));
    }
    if (accepted.isEmpty())
        return;
    // Handled after this call has returned: the handler may show an alert, and the sender waits
    // for the reply.
    MRVKLN_Dispatch::performAsyncOnMainQueue([accepted] {
        std::function<void(const QList<QUrl>&)> handler;
        {
            // The handler is looked up when the queued work runs, not when the call arrived.
            // Testing for it and storing the URLs happen under one lock, so a handler set at that
            // moment either is seen here or finds the URLs waiting.
            QMutexLocker lock(&state().mutex);
            handler = state().openURLs;
            if (!handler)
                state().pendingURLs.append(accepted);
        }
        if (handler)
            handler(accepted);
    });
}

void MRVKLN_NSBundle::setInfoDictionary(const QVariantMap& info)
{
    {
        QMutexLocker lock(&state().mutex);
        state().info = info;
    }
    // The identifier is passed on to Paths, which answers bundleIdentifier(). An absent or empty
    // one leaves the default there as it was, although the map itself has been replaced.
    const QString identifier = info.value(kBundleIdentifierKey).toString();
    if (!identifier.isEmpty())
        Paths::setDefaultBundleIdentifier(identifier);
}

QVariantMap MRVKLN_NSBundle::infoDictionary()
{
    QMutexLocker lock(&state().mutex);
    return state().info;
}

QString MRVKLN_NSBundle::bundleIdentifier()
{
    return Paths::bundleIdentifier();
}

QString MRVKLN_NSBundle::bundleName() { return bundleInfoString(kBundleNameKey); }
QString MRVKLN_NSBundle::shortVersion() { return bundleInfoString(kShortVersionKey); }
QString MRVKLN_NSBundle::bundleVersion() { return bundleInfoString(kBundleVersionKey); }
QString MRVKLN_NSBundle::gitHash() { return bundleInfoString(kGitHashKey); }
QString MRVKLN_NSBundle::gitBuildVersion() { return bundleInfoString(kGitBuildVersionKey); }

QDateTime MRVKLN_NSBundle::gitBuildDate()
{
    const QVariant value = infoDictionary().value(kGitDateKey);
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    // An absent entry or one that is not a number gives an invalid date. Otherwise the value is
    // seconds since 1970 in UTC, kept to the millisecond: 1.5 becomes 1500 ms.
    if (!value.isValid() || !ok)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000), Qt::UTC);
}

QString MRVKLN_NSBundle::longDescriptionWithLabel(const QString& label)
{
    MRVKLN_SystemInfo info;
    // Name "App", label "Beta" and version "2.1" begin the text as "App Beta - v2.1". One arg()
    // call fills all the places together, so a "%1" inside a value is not replaced in turn.
    return QStringLiteral("%1 %2%3- v%4 %5 (xc-%6 sdk-%7)")
        .arg(bundleName(), label.isNull() ? QString(QLatin1String("")) : label,
             label.isNull() ? QString(QLatin1String("")) : QStringLiteral(" "), shortVersion(), info.nativeOrEmulated(),
             bundleInfoString(kBuildToolsKey), bundleInfoString(kSDKNameKey));
}

QString MRVKLN_NSBundle::longDescription()
{
    return longDescriptionWithLabel(QString());
}

void MRVKLN_NSBundle::checkForDuplicateRunningInstances()
{
    Logger::setError(QStringLiteral("%1-%2...").arg(QLatin1String(kClassName), QLatin1String(kCheckName)));
    const QString identifier = bundleIdentifier();
    static MRVKLN_InstanceService* service = nullptr;
    // A later call returns before any check, since this process would otherwise compete with its
    // own claim. The application object must exist by now, because it becomes the service's
    // parent.
    if (service)
        return;
    service = new MRVKLN_InstanceService(QCoreApplication::instance());

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const Channel channel{true};
        // Registering the name is both the test and the claim in one step, so of two instances
        // starting together only one gets it.
        if (!bus.registerService(busNameFor(identifier)))
            handOverToRunningInstance(channel, identifier);
        bus.registerObject(QLatin1String(MRVKLN_InstanceService::kObjectPath), service, QDBusConnection::ExportAllSlots);
        // The older edition must not look for itself: its own name is registered by now, and it
        // would offer to quit itself. The lock branch below makes the same comparison for the same
        // reason.
        if (identifier.compare(kOlderEditionIdentifier, Qt::CaseInsensitive) != 0
            && bus.interface()->isServiceRegistered(busNameFor(kOlderEditionIdentifier)))
            offerToQuitOlderEdition(channel);
        return;
    }

    // No session bus: a lock and a socket in the runtime folder stand in for the well-known name.
    const Channel channel{false};
    if (takeLock(identifier) < 0)
        handOverToRunningInstance(channel, identifier);
    // A failure here is only logged: the lock still keeps later instances from running, but they
    // cannot reach this one.
    if (!service->listenOnSocket(socketPathFor(identifier)))
        Logger::setError(QStringLiteral("%1-%2 cannot listen on %3").arg(QLatin1String(kClassName), QLatin1String(kCheckName), socketPathFor(identifier)));
    if (identifier.compare(kOlderEditionIdentifier, Qt::CaseInsensitive) != 0 && isLockedByAnother(kOlderEditionIdentifier))
        offerToQuitOlderEdition(channel);
}

void MRVKLN_NSBundle::setActivationHandler(std::function<void()> handler)
{
    QMutexLocker lock(&state().mutex);
    state().activation = std::move(handler);
}

void MRVKLN_NSBundle::setTerminationHandler(std::function<void()> handler)
{
    QMutexLocker lock(&state().mutex);
    state().termination = std::move(handler);
}

void MRVKLN_NSBundle::setOpenURLsHandler(std::function<void(const QList<QUrl>& urls)> handler)
{
    QList<QUrl> pending;
    {
        QMutexLocker lock(&state().mutex);
        state().openURLs = handler;
        // Storing the handler and taking the waiting URLs share one lock, so each waiting URL is
        // delivered once. A null handler leaves them waiting for the next one.
        if (handler)
            pending.swap(state().pendingURLs);
    }
    if (!pending.isEmpty())
        MRVKLN_Dispatch::performAsyncOnMainQueue([handler, pending] { handler(pending); });
}

QList<QUrl> MRVKLN_NSBundle::urlsInArguments(const QStringList& arguments)
{
    QList<QUrl> urls;
    // Starts at 1 to pass over the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
            continue;
        // A scheme is at least two characters long, so "C:..." style names stay paths.
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme().size() > 1) {
            urls.append(url);
            continue;
        }
        urls.append(QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath()));
    }
    return urls;
}

void MRVKLN_NSBundle::setOlderEditionPrompt(OlderEditionPrompt prompt)
{
    QMutexLocker lock(&state().mutex);
    state().olderEditionPrompt = std::move(prompt);
}
