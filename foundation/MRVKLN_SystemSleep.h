#pragma once

#include "DispatchQueue.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QString>

#include <functional>
#include <memory>

// Relays the system's power events from logind to blocks registered per observer. Before a sleep
// logind says "PrepareForSleep(true)"; a delay inhibitor held by this object keeps the sleep back
// until every will-sleep block has returned. After waking ("PrepareForSleep(false)") the will-wake
// and then the did-wake blocks run. When logind reports the system idle ("IdleHint"), the can-sleep
// blocks are asked; any NO takes a block inhibitor on "idle", which vetoes the idle sleep until the
// system is asked again or is no longer idle.
//
// logind lives on the system bus; QAVO_LOGIND_BUS_ADDRESS names another bus (tests use a private one).
class MRVKLN_SystemSleep : public QObject
{
    Q_OBJECT
public:
    using CanSleepBlock = std::function<bool()>;
    using Block = std::function<void()>;

    // Block keys of an observer's entry.
    static const QString kBlockCanSleepKey;      // "blockCanSleep"
    static const QString kBlockWillSleepKey;     // "blockWillSleep"
    static const QString kBlockWillPowerOnKey;   // "blockWillPowerOn"
    static const QString kBlockDidPowerOnKey;    // "blockDidPowerOn"

    // The observer is held weakly: when it is destroyed its entry goes. No block at all removes it.
    static void addObserver(QObject* observer, CanSleepBlock canSleep, Block willSleep, Block willWake, Block didWake);
    static void removeObserver(QObject* observer);
    // The block keys registered per observer.
    static QHash<const QObject*, QStringList> observers();
    static MRVKLN_SystemSleep* sleepObject();
    static DispatchQueue sharedSerialQueue();
    static double hidIdleTime();

    // True when logind was reached and its sleep signal is observed.
    bool isRegistered() const;

    ~MRVKLN_SystemSleep() override;

private Q_SLOTS:
    void prepareForSleep(bool start);
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    MRVKLN_SystemSleep();
    struct Private;
    std::unique_ptr<Private> d;
};
