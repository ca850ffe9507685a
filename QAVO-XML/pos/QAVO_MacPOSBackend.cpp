/*
 * Runs one order session at a time with the outside point-of-sale program over D-Bus. Starting a
 * session checks the order file and the program, begins listening, and sends StartNewOrder at once
 * or after the launched program has taken its bus name. Answers come back as separate calls into
 * the exported receiver, which passes them to the event handler; there they are checked against
 * the sender and the session before the stored handler hears of them. Listening has to begin
 * before the order goes out, and ending the session drops the handler, the watcher and the timer.
 */
#include "QAVO_MacPOSBackend.h"

#include "QAVO_MacPOSBackend_p.h"
#include "QAVO_POSTransactionLog.h"

#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "Workspace.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QTimer>

const QString QAVO_MacPOSBackend::kProgramIdentifier = QStringLiteral("MacPOS.FB3a");
const QString QAVO_MacPOSBackend::kObjectPath = QStringLiteral("/com/vantorel/QAVO/POS");
const QString QAVO_MacPOSBackend::kInterface = QStringLiteral("com.vantorel.pos.QAVO");
const QString QAVO_MacPOSBackend::kMethod = QStringLiteral("AAAA");

namespace {

void logMacPosKind(qint64 kind, const QString& message)
{
    QAVO_POSTransactionLog::shared().log(kind, message);
}

} // namespace

// Qt's message() has meaning only during a D-Bus call, so a direct local call passes an empty
// sender, which the backend turns away.
void QAVO_MacPOSReceiver::AAAA(const QString& message)
{
    m_backend->handleMacPOSEvent(message, calledFromDBus() ? QDBusContext::message().service() : QString());
}

// Index 0 is what the station sends; 1 to 3 are the answers. An index outside 0 to 3 gives a null
// string.
QString QAVO_MacPOSBackend::messageForIndex(qsizetype index)
{
    static const QStringList messages{QStringLiteral("StartNewOrder"), QStringLiteral("OrderStarted"),
                                      QStringLiteral("CancelOrder"), QStringLiteral("ReleaseOrder")};
    return index >= 0 && index < messages.size() ? messages.at(index) : QString();
}

// Opens no connection here; exportReceiver() takes the session bus at first listening unless
// setBus() gave a connected one.
QAVO_MacPOSBackend::QAVO_MacPOSBackend()
    : m_bus(QDBusConnection(QString()))
{
}

QAVO_MacPOSBackend::~QAVO_MacPOSBackend() = default;

void QAVO_MacPOSBackend::setBus(const QDBusConnection& bus)
{
    // The session and the registered object belong to the old connection, so both go before m_bus
    // is replaced. Clearing m_exported lets the next listening register on the new bus.
    endSession();
    if (m_exported)
        m_bus.unregisterObject(kObjectPath);
    m_exported = false;
    m_bus = bus;
}

void QAVO_MacPOSBackend::exportReceiver()
{
    if (!m_bus.isConnected())
        m_bus = QDBusConnection::sessionBus();
    // The object stays registered between sessions; after listening stops, m_listening is what
    // makes late messages drop out.
    if (m_exported)
        return;
    // The receiver lives as long as the backend (the process).
    auto* receiver = new QAVO_MacPOSReceiver(this);
    receiver->setParent(this);
    m_exported = m_bus.registerObject(kObjectPath, receiver, QDBusConnection::ExportAllSlots);
    if (!m_exported)
        Logger::setError(QStringLiteral("-[QAVO_MacPOSBackend setListening:] cannot take point-of-sale messages on the bus: %1")
                             .arg(Logger::escaped(m_bus.lastError().message())));
}

void QAVO_MacPOSBackend::setListening(bool listening)
{
    Logger::setError(QStringLiteral("%1 %2").arg(QStringLiteral("-[QAVO_MacPOSBackend setListening:]"),
                                                 listening ? QStringLiteral("YES") : QStringLiteral("NO")));
    m_listening = listening;
    if (listening)
        exportReceiver();
}

bool QAVO_MacPOSBackend::beginSessionWithOrder(const QAVO_POSOrderContext& order, Handler handler, Error* error)
{
    const QFileInfo orderFile(order.orderFileURL().toLocalFile());
    // This check and the next come before endSession(), so a refused order leaves a session
    // already open untouched.
    if (order.orderFileURL().isEmpty() || !orderFile.isFile())
        return fail(error, QStringLiteral("NSCocoaErrorDomain"), kNoOrderFileError, QStringLiteral("Failed to save order file for MacPOS"));
    const QUrl application = Workspace::urlForApplicationWithBundleIdentifier(kProgramIdentifier);
    if (application.isEmpty())
        return fail(error, QStringLiteral("NSCocoaErrorDomain"), kNotFoundError, QStringLiteral("Failed to locate  MacPOS"));

    // Has to precede storing the new handler, because endSession() clears m_handler.
    endSession();
    m_handler = std::move(handler);
    m_orderFileURL = order.orderFileURL();
    setListening(true);
    logMacPosKind(QAVO_POSTransactionLog::Sent, QStringLiteral("StartNewOrder Apple Event \u2192 MacPOS (order file: %1)").arg(orderFile.filePath()));
    logMacPosKind(QAVO_POSTransactionLog::Expected, QStringLiteral("expecting OrderStarted, then ReleaseOrder or CancelOrder"));

    // A program already on the bus gets the order immediately; no watcher or timer is needed.
    if (m_bus.interface() && m_bus.interface()->isServiceRegistered(kProgramIdentifier).value()) {
        sendStartNewOrder();
        return true;
    }
    Error launchError;
    const Workspace::RunningApplication running =
        Workspace::openApplicationAtURL(application, kProgramIdentifier, {}, false, &launchError);
    if (!running.isValid()) {
        Logger::setError(QStringLiteral("-[QAVO_MacPOSBackend beginSessionWithOrder:handler:error:] %1").arg(Logger::escaped(launchError.toLogString())));
        logMacPosKind(QAVO_POSTransactionLog::Problem, QStringLiteral("failed to launch MacPOS: %1").arg(launchError.localizedDescription()));
        // Undoes the listening and the handler set above, so a failed launch leaves no session
        // open.
        endSession();
        if (error)
            *error = launchError;
        return false;
    }
    // The order goes out once the started program has taken its name on the bus.
    m_watcher = new QDBusServiceWatcher(kProgramIdentifier, m_bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        if (m_startTimer)
            m_startTimer->deleteLater();
        m_watcher->deleteLater();
        // The session may have ended while the program was starting; then no order is sent.
        if (m_listening)
            sendStartNewOrder();
    });
    m_startTimer = new QTimer(this);
    m_startTimer->setSingleShot(true);
    // Running out of time does not end the session: the handler stays and listening goes on until
    // endSession(). With the watcher gone, a later registration no longer sends the order.
    connect(m_startTimer, &QTimer::timeout, this, [this] {
        if (m_watcher)
            m_watcher->deleteLater();
        m_startTimer->deleteLater();
        if (m_listening)
            logMacPosKind(QAVO_POSTransactionLog::Problem,
                    QStringLiteral("MacPOS was started but did not answer on the bus - cancel the wait and process the order again"));
    });
    m_startTimer->start(kStartTimeoutMs);
    return true;
}

void QAVO_MacPOSBackend::sendStartNewOrder()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kProgramIdentifier, kObjectPath, kInterface, kMethod);
    call << messageForIndex(0);
    call.setDelayedReply(false);
    // send() does not wait for a reply; false means the message could not be sent. The program's
    // answer arrives later through the receiver.
    if (!m_bus.send(call))
        logMacPosKind(QAVO_POSTransactionLog::Problem, QStringLiteral("failed to launch MacPOS: %1").arg(m_bus.lastError().message()));
}

// Can be called with no session open, since each step checks its own state. deleteLater() is used
// because the watcher or timer may be the object whose signal is being handled.
void QAVO_MacPOSBackend::endSession()
{
    if (m_watcher)
        m_watcher->deleteLater();
    if (m_startTimer)
        m_startTimer->deleteLater();
    if (m_listening)
        setListening(false);
    m_handler = nullptr;
}

void QAVO_MacPOSBackend::handleMacPOSEvent(const QString& rawMessage, const QString& sender)
{
    Logger::setError(QStringLiteral("-[QAVO_MacPOSBackend handleMacPOSEvent:withReplyEvent:]"));
    // Only the program that owns its name on the bus may answer for it.
    const QString owner = m_bus.interface() ? m_bus.interface()->serviceOwner(kProgramIdentifier).value() : QString();
    // The empty test matters when nobody owns the name: owner is then empty too, and an empty
    // sender would otherwise compare equal.
    if (sender.isEmpty() || sender != owner) {
        logMacPosKind(QAVO_POSTransactionLog::Problem,
                QStringLiteral("message from %1, which is not MacPOS - ignored").arg(sender.isEmpty() ? QStringLiteral("an unknown sender") : sender));
        return;
    }
    // Cuts to the maximum length first, then trims. A null message becomes NULL_REPLY, which
    // matches no answer and ends up logged as unrecognized, while a blank one is dropped after the
    // session check.
    const QString message = rawMessage.isNull() ? QStringLiteral("NULL_REPLY") : rawMessage.left(kMaxMessageLength).trimmed();
    Logger::setError(QStringLiteral("Received a message from MacPOS:[%1]").arg(Logger::escaped(message)));
    logMacPosKind(QAVO_POSTransactionLog::Received, QStringLiteral("Apple Event from MacPOS: [%1]").arg(message));
    if (!m_handler || !m_listening) {
        logMacPosKind(QAVO_POSTransactionLog::Problem, QStringLiteral("MacPOS message [%1] arrived with no session listening - ignored").arg(message));
        return;
    }
    if (message.isEmpty())
        return;
    // Works on a copy, because the handler may call endSession(), which clears m_handler while the
    // call is still running.
    const Handler handler = m_handler;
    for (quint64 kind : {Started, Cancelled, Released}) {
        // Relies on the kinds being numbered in the order of the answers, one below their message
        // index. For example, " releaseorder " is trimmed, matches index 3 whatever its case, and
        // so reports kind 2 with an empty map.
        if (message.compare(messageForIndex(qsizetype(kind) + 1), Qt::CaseInsensitive) == 0) {
            handler(kind, {});
            return;
        }
    }
    Logger::setError(QStringLiteral("%1 unrecognized MacPOS message [%2] - ignored")
                         .arg(QStringLiteral("-[QAVO_MacPOSBackend handleMacPOSEvent:withReplyEvent:]"), Logger::escaped(message)));
    logMacPosKind(QAVO_POSTransactionLog::Problem, QStringLiteral("unrecognized MacPOS message [%1] - ignored").arg(message));
}
