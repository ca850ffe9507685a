#pragma once

#include <QDBusContext>
#include <QObject>

class QAVO_MacPOSBackend;

// The station's end of the outside program's messages on the bus.
class QAVO_MacPOSReceiver : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vantorel.pos.QAVO")
public:
    QAVO_MacPOSReceiver(QAVO_MacPOSBackend* backend) : QObject(nullptr), m_backend(backend) {}

public Q_SLOTS:
    Q_NOREPLY void AAAA(const QString& message);

private:
    QAVO_MacPOSBackend* m_backend;
};
