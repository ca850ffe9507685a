/*
 * Reports errors by alert or desktop notification. The notification path hops to the main thread,
 * asks the service over D-Bus what it can show, then posts; both calls are asynchronous, and a
 * failure at either step ends in the alert instead. The alert path may start on another thread and
 * hands its display to the main queue, where repeats are collected by message text. The ids of
 * posted notifications are shared state of the main thread.
 */
#include "MRVKLN_AlertNotification.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSObjectOpenSave.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QMutex>

#include <execinfo.h>

#include <cstdlib>
#include <memory>

const QString MRVKLN_AlertNotification::kPreferNotificationsKey = QStringLiteral("prefPreferNotificationsOverModalAlerts");
const QString MRVKLN_AlertNotification::kInternalErrorDomain = QStringLiteral("Internal Error");
const QString MRVKLN_AlertNotification::kUnknownErrorText = QStringLiteral("An unknown error has occured!");

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QString callStack()
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    // The symbols come as one allocated block, so a single free releases them all. It is null on
    // failure, and the loop then adds no lines.
    std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
    QStringList lines;
    for (int i = 0; symbols && i < count; ++i)
        lines.append(QString::fromLocal8Bit(symbols.get()[i]));
    return lines.join(QLatin1Char('\n'));
}

// The server's id of the last notification posted under each identifier, so a new one replaces it.
// Touched on the main thread only.
QHash<QString, uint>& postedIds()
{
    static QHash<QString, uint> ids;
    return ids;
}

void notify(const Error& error, const QString& identifier)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        MRVKLN_AlertNotification::displayErrorAlert(error);
        return;
    }
    // The service's capabilities stand for the permission and settings checks: a service that answers
    // and can show a body lets notifications through.
    QDBusMessage capabilities = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    // Asked asynchronously, so a slow service does not block the main thread. The watcher belongs
    // to qApp until its answer arrives.
    auto* asking = new QDBusPendingCallWatcher(bus.asyncCall(capabilities), qApp);
    // Error and identifier are captured by value, because notify has returned by the time this
    // runs.
    QObject::connect(asking, &QDBusPendingCallWatcher::finished, qApp, [asking, bus, error, identifier]() mutable {
        // Deleted later and not at once, because the watcher is the sender of the signal being
        // handled.
        asking->deleteLater();
        QDBusPendingReply<QStringList> answer = *asking;
        // The error is tested first, since a failed reply has no capability list to search.
        if (answer.isError() || !answer.value().contains(QLatin1String("body"))) {
            Logger::debug(QStringLiteral("MRVKLN_AlertNotification::alertUserOfError: notifications unavailable (%1)")
                              .arg(Logger::escaped(answer.isError() ? answer.error().message() : QStringLiteral("no body"))));
            MRVKLN_AlertNotification::displayErrorAlert(error);
            return;
        }
        // The arguments follow the fixed order and types of Notify: name, id to replace, icon,
        // summary, body, actions, hints, expiry. An id of 0 asks for a new notification, and -1
        // leaves the expiry to the server. If the first post under an identifier is answered with
        // 7, the next one sends 7 and replaces it.
        QDBusMessage post = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        post << QCoreApplication::applicationName() << postedIds().value(identifier, 0u) << QString() << QString()
             << error.localizedDescription() << QStringList() << QVariantMap() << qint32(-1);
        auto* posting = new QDBusPendingCallWatcher(bus.asyncCall(post), qApp);
        QObject::connect(posting, &QDBusPendingCallWatcher::finished, qApp, [posting, error, identifier] {
            posting->deleteLater();
            QDBusPendingReply<uint> posted = *posting;
            if (posted.isError()) {
                Logger::error(QStringLiteral("MRVKLN_AlertNotification::alertUserOfError: %1").arg(Logger::escaped(posted.error().message())));
                MRVKLN_AlertNotification::displayErrorAlert(error);
                return;
            }
            // Stored only after a successful post, so a failed one leaves the earlier id in place.
            postedIds().insert(identifier, posted.value());
        });
    });
}

} // namespace

void MRVKLN_AlertNotification::displayErrorAlert(const Error& given)
{
    Error error = given;
    if (error.isNull()) {
        // Logged here, on the calling thread, because inside the queued block the stack would no
        // longer show who passed the null error.
        Logger::error(callStack());
        error = Error(kInternalErrorDomain, -1, kUnknownErrorText);
    }
    const QString description = error.localizedDescription();
    // The text is the key, so errors with different codes but the same description are collected
    // together. The main queue is needed because the block beeps and opens a panel.
    MRVKLN_Coalesce::runOnceForKeyCollectingFor(description, DispatchQueue::main(), 0.5, [error, description] {
        QApplication::beep();
        QVariantMap options{{MRVKLN_NSObjectOpenSave::kMessageTextKey, description},
                            {MRVKLN_NSObjectOpenSave::kAlertStyleKey, MRVKLN_NSObjectOpenSave::kAlertStyleWarning}};
        const QString suggestion = error.localizedRecoverySuggestion();
        // An empty suggestion is left out, so the panel gets no blank informative text.
        if (!suggestion.isEmpty())
            options.insert(MRVKLN_NSObjectOpenSave::kInformativeTextKey, suggestion);
        MRVKLN_NSObjectOpenSave::alertPanelWithOptions(nullptr, options, nullptr);
    });
}

void MRVKLN_AlertNotification::alertUserOfError(const Error& error, const QString& identifier)
{
    if (!Defaults::standard().boolForKey(kPreferNotificationsKey)) {
        displayErrorAlert(error);
        return;
    }
    // The main thread is required for the table of posted ids and for watchers parented to qApp.
    // The values are copied, since the caller's references may be gone by then.
    MRVKLN_Dispatch::performAsyncOnMainQueue([error, identifier] { notify(error, identifier); });
}
