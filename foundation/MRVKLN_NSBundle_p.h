#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;

// The running instance's ear: later instances ask it to come forward or to quit, over its
// well-known name on the session bus or, without a bus, over a socket in the runtime folder.
class MRVKLN_InstanceService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vantorel.Application")

public:
    static constexpr const char* kObjectPath = "/com/vantorel/Application";
    static constexpr const char* kInterface = "com.vantorel.Application";

    using QObject::QObject;

    // Answers false when the socket could not be made.
    bool listenOnSocket(const QString& path);

public Q_SLOTS:
    void Activate();
    void Quit();
    // URLs (as text) that a later instance was started with.
    void OpenURLs(const QStringList& urls);

private:
    void acceptConnection();
    // False for a bus call from another user's connection (the socket checks its peer itself).
    bool callerIsThisUser();

    int m_listenFd = -1;
    QSocketNotifier* m_notifier = nullptr;
};
