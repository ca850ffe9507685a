#pragma once

#include "PopoverHostedViewController.h"

#include <QDateTime>
#include <QIcon>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

// What the network-status popover needs of a folder set; the application's folder sets provide it.
class NetworkStatusFolderSet
{
public:
    virtual ~NetworkStatusFolderSet() = default;
    virtual QString name() const = 0;
    virtual QString path() const = 0;
    // The type identifier of the destination ("public.folder", "public.volume", ...).
    virtual QString destinationType() const = 0;
    // Probes whether the destination can be written (for a folder on a network volume) and records
    // the reachability state and dates on the set.
    virtual bool isWriteableDestination() = 0;
    virtual bool isReachable() const = 0;
    virtual QDateTime dateReachable() const = 0;     // last seen reachable; invalid: never
    virtual QDateTime dateUnreachable() const = 0;   // last seen unreachable; invalid: never
    // Keeps the state current while the popover shows it: `changed` runs on the main thread after
    // each change the set learns of, until endWatching(). Nothing to watch by default.
    virtual void beginWatching(std::function<void()> changed) { Q_UNUSED(changed); }
    virtual void endWatching() {}
};

// The popover of the folder-set editor that shows whether a folder set's destination can be reached,
// with a button to probe again. While it shows, the set watches its host and the popover follows.
class ShowNetworkStatus : public PopoverHostedViewController
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit ShowNetworkStatus(QWidget* parent = nullptr);
    ~ShowNetworkStatus() override;

    std::shared_ptr<NetworkStatusFolderSet> folderSet() const { return m_folderSet; }
    void setFolderSet(std::shared_ptr<NetworkStatusFolderSet> folderSet);
    QString hostName() const { return m_hostName; }
    void setHostName(const QString& hostName);

    // The icon of the destination's type.
    QIcon icon() const;
    // The state shown, as the labels read it.
    QString statusText() const;

    QPushButton* updateButton() const { return m_updateButton; }
    QPushButton* closeButton() const { return m_closeButton; }

public Q_SLOTS:
    // Probes the destination again; the labels show what the set recorded of it.
    void update();
    void close();

private:
    void refresh();

    std::shared_ptr<NetworkStatusFolderSet> m_folderSet;
    QString m_hostName;
    QLabel* m_iconLabel = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_hostLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_dotLabel = nullptr;
    QLabel* m_datesLabel = nullptr;
    QPushButton* m_updateButton = nullptr;
    QPushButton* m_closeButton = nullptr;
};
