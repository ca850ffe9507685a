#pragma once

#include "QAVO_POSBackend.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QDBusServiceWatcher;
class QTimer;

// The outside point-of-sale program. It is found by its desktop entry, started when it does not
// run, and spoken to with D-Bus calls in place of its events: every message is the call
// `AAAA(s)` of the interface "com.vantorel.pos.QAVO" (the event class and ID) on the path
// "/com/vantorel/QAVO/POS", the message its one argument. The station calls the program's bus name;
// the program answers by calling the connection that called it. An answer counts only from the
// connection that owns the program's bus name and only while a session listens. Main thread only.
class QAVO_MacPOSBackend : public QObject, public QAVO_POSBackend
{
    Q_OBJECT
public:
    static const QString kProgramIdentifier;   // desktop entry and bus name: "MacPOS.FB3a"
    static const QString kObjectPath;          // "/com/vantorel/QAVO/POS"
    static const QString kInterface;           // "com.vantorel.pos.QAVO"
    static const QString kMethod;              // "AAAA"
    static constexpr qint64 kNoOrderFileError = 234;
    static constexpr qint64 kNotFoundError = 235;
    // How long a started program has to take its bus name.
    static constexpr int kStartTimeoutMs = 30000;
    // A message longer than this is no message of the program.
    static constexpr qsizetype kMaxMessageLength = 256;

    // The four messages, by index.
    static QString messageForIndex(qsizetype index);   // "StartNewOrder", "OrderStarted", "CancelOrder", "ReleaseOrder"

    QAVO_MacPOSBackend();
    ~QAVO_MacPOSBackend() override;

    // The bus used (the session bus unless a test gives its own).
    void setBus(const QDBusConnection& bus);
    QDBusConnection bus() const { return m_bus; }

    bool beginSessionWithOrder(const QAVO_POSOrderContext& order, Handler handler, Error* error) override;
    void endSession() override;
    QString displayName() const override { return QStringLiteral("MacPOS"); }

    bool listening() const { return m_listening; }
    void setListening(bool listening);

    // A message that arrived from `sender` (a unique bus name).
    void handleMacPOSEvent(const QString& message, const QString& sender);

private:
    void sendStartNewOrder();
    void exportReceiver();

    QDBusConnection m_bus;
    bool m_listening = false;
    bool m_exported = false;
    Handler m_handler;
    QUrl m_orderFileURL;
    QPointer<QDBusServiceWatcher> m_watcher;
    QPointer<QTimer> m_startTimer;
};
