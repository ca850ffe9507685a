#pragma once

#include "PopoverHostedViewController.h"

#include <QDateTime>
#include <QMutex>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QTimer>

class ImageBrowserViewControllerQV;
class QLabel;
class QTableWidget;

// The popover of the customer queue: the current customer on the first row with the seconds left
// before the next one takes over (or "Current"), the waiting customers below, and Clear All. The
// browser tears it off into a window of its own. Main thread only, except `current`, which any
// thread may read.
class CustomerQueue : public PopoverHostedViewController
{
    Q_OBJECT
public:
    // How often the countdown label is refreshed, in seconds.
    static constexpr double kTimerResolution = 0.1;
    static constexpr int kPreferredWidth = 220;
    static constexpr int kPreferredHeight = 124;
    static const QString kCurrentText;            // "Current"
    static const QString kCurrentIdentifier;      // "current"
    static const QString kWaitingIdentifier;      // "waiting"

    Q_INVOKABLE explicit CustomerQueue(QWidget* parent = nullptr);

    ImageBrowserViewControllerQV* ibvc() const { return m_ibvc; }
    // Follows the browser's queue from now on.
    void setIbvc(ImageBrowserViewControllerQV* browser);

    // "Current", or the seconds left as "%.1f" while a countdown runs.
    QString current() const;
    void setCurrent(const QString& text);

    // A date starts the refresh of `current` every kTimerResolution (a new date restarts the one
    // refresh the controller has); none stops it.
    QDateTime countdownEnd() const { return m_countdownEnd; }
    void setCountdownEnd(const QDateTime& end);
    bool isCountingDown() const { return m_countdownTimer.isActive(); }

    // Where the torn-off window was last moved to (global coordinates).
    QRect mouseDownRect() const;

    // The rows shown: the names in order; each row's identifier is "current" for the first and
    // "waiting" for the others.
    void setRows(const QStringList& names);
    QTableWidget* tableView() const { return m_table; }
    static QString identifierForRow(int row) { return row == 0 ? kCurrentIdentifier : kWaitingIdentifier; }

public Q_SLOTS:
    void clearAll();

protected:
    void viewDidLoad() override;

private:
    void refreshCountdown();
    void windowDidMove(const QRect& frame);

    QPointer<ImageBrowserViewControllerQV> m_ibvc;
    QTableWidget* m_table = nullptr;
    QMetaObject::Connection m_queueConnection;
    QStringList m_rows;
    mutable QMutex m_lock;   // guards the two fields below
    QString m_current;
    QRect m_mouseDownRect;
    QDateTime m_countdownEnd;
    QTimer m_countdownTimer;
};
