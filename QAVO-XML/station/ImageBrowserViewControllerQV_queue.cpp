// The customer queue: customers checked in ahead while one is photographed. The first name is the
// current customer; the intake moves on to the next one when no photo came for a while.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "CustomerQueue.h"
#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSObjectOpenSave.h"

#include <QApplication>
#include <QMessageBox>

// Keeps a list of waiting names in step with the current customer. Added names are filtered, held
// for the length of a burst and then appended on the main queue; a name that enters an empty queue
// becomes current, and dequeueNextCustomer drops the front name and promotes the next. Changes to
// the list are announced through customerNameQueueChanged, while the popover's controller is told
// of the current name and the countdown directly. A separate resting flag, raised some time after
// the first name, blocks further additions until the queue has run empty or is reset.
const QString ImageBrowserViewControllerQV::kShowCustomerQueueWindowKey = QStringLiteral("prefShowCustomerQueueWindow");
const QString ImageBrowserViewControllerQV::kCustomerQueueRestingMessage =
    QStringLiteral("You cannot add any more customers until the current queue is empty!");

namespace {

using K = MRVKLN_NSObjectOpenSave;

// Holds the replacement installed by setBeepForTesting. An empty function tests false, and beep()
// then uses the application's own sound.
std::function<void()>& beepFunction()
{
    static std::function<void()> beep;
    return beep;
}

void beep()
{
    if (const std::function<void()>& custom = beepFunction())
        custom();
    else
        QApplication::beep();
}

// Names asked for within one burst of additions, applied in their order when the burst ends.
QStringList& pendingQueueNames()
{
    // One list serves the whole process, just as the burst's coalescing key is one fixed text.
    static QStringList names;
    return names;
}

} // namespace

void ImageBrowserViewControllerQV::setBeepForTesting(std::function<void()> beep)
{
    beepFunction() = std::move(beep);
}

CustomerQueue* ImageBrowserViewControllerQV::customerQueueViewController() const
{
    return d->m_customerQueueViewController;
}

bool ImageBrowserViewControllerQV::customerQueueMode() const
{
    // Stricter than the stored switch: m_customerQueueMode may be on while this is false, because
    // queueing also needs a running sitting and customer order mode.
    return m_operationMode == kOperationModeSitting && customerOrderMode() && m_customerQueueMode;
}

void ImageBrowserViewControllerQV::setCustomerQueueMode(bool on)
{
    m_customerQueueMode = on;
    if (!on) {
        // Listeners hear of the clearing only if there was something to clear. The current
        // customer's name is not touched here, unlike in resetCustomerQueue.
        if (!m_customerNameQueue.isEmpty()) {
            m_customerNameQueue.clear();
            announceCustomerNameQueue();
        }
        dropCustomerQueueController();
        return;
    }
    if (!d->m_customerQueueViewController)
        showCustomerQueuePopover(false);
}

// Builds a new controller each time, after dropping the old one so that two do not follow the same
// queue. The setup callback stores it in the private data, where the detaching step below looks
// for it.
void ImageBrowserViewControllerQV::showCustomerQueuePopover(bool detach)
{
    dropCustomerQueueController();
    QPointer<ImageBrowserViewControllerQV> self(this);
    PopoverHostedViewController::showPopoverForHostingView<CustomerQueue>(
        this,
        [self](CustomerQueue* queue) {
            if (!self)
                return;
            queue->setIbvc(self);
            queue->setBehavior(PopoverHostedViewController::Behavior::ApplicationDefined);
            queue->setPreferredEdge(PopoverHostedViewController::MaxXEdge);
            // A countdown that has already run out is not handed to the new popover.
            if (self->m_queueCountdownEnd > QDateTime::currentDateTime())
                queue->setCountdownEnd(self->m_queueCountdownEnd);
            self->d->m_customerQueueViewController = queue;
        },
        {});
    // Only a popover that is on screen is detached; in a browser outside any window there is none.
    if (CustomerQueue* queue = d->m_customerQueueViewController; detach && queue && queue->popover() && queue->popover()->isVisible())
        queue->detach();
}

void ImageBrowserViewControllerQV::dropCustomerQueueController()
{
    CustomerQueue* queue = d->m_customerQueueViewController;
    // The pointer is cleared before closing, so code that runs during the close no longer finds
    // this controller.
    d->m_customerQueueViewController = nullptr;
    if (!queue || !queue->popover())
        return;
    if (queue->popover()->isVisible())
        queue->closePopover();
    else
        queue->popover()->deleteLater();   // never shown: there is nothing to close
}

void ImageBrowserViewControllerQV::toggleCustomerQueue(QObject*)
{
    CustomerQueue* queue = d->m_customerQueueViewController;
    // A visible popover is closed. Otherwise a new one opens detached, replacing a controller
    // whose popover is hidden.
    if (queue && queue->popover() && queue->popover()->isVisible()) {
        d->m_customerQueueViewController = nullptr;
        queue->closePopover();
        return;
    }
    // A browser outside any window shows no popover; the queue's controller stays as it is.
    if (queue && !parentWidget())
        return;
    showCustomerQueuePopover(true);
}

void ImageBrowserViewControllerQV::announceCustomerNameQueue()
{
    Q_EMIT customerNameQueueChanged(m_customerNameQueue);
}

void ImageBrowserViewControllerQV::addCustomerNameToQueue(const QString& name)
{
    // A name of which the filter leaves nothing is dropped without a message.
    const QString filtered = customerNameFiltered(name);
    Logger::debug(QStringLiteral("%1 %2").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(name)));
    if (filtered.isEmpty())
        return;
    // Both flags are needed: the first says that this setup rests at all, the second that the rest
    // has begun. A name refused here is not kept for later.
    if (m_customerQueueModeRequiresResting && m_customerQueueModeIsRestingNow) {
        const QVariantMap options{
            {K::kMessageTextKey, kCustomerQueueRestingMessage},
            {K::kWindowKey, K::kMainWindowValue},
            {K::kAlertStyleKey, K::kAlertStyleCritical},
            {K::kButtonsKey, QVariantMap{{QStringLiteral("OK"), 1}}},
        };
        K::alertPanelWithOptions(nullptr, options, [](QMessageBox* alert, qint64 response) {
            Logger::debug(QStringLiteral("%1:alert %2 returned %3")
                              .arg(QLatin1String("addCustomerNameToQueue:"), Logger::escaped(alert ? alert->text() : QString()))
                              .arg(response));
        });
        return;
    }
    // Every name of a burst is kept; the burst is applied once, 0.1 s after its last name.
    pendingQueueNames().append(filtered);
    QPointer<ImageBrowserViewControllerQV> self(this);
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("addCustomerNameToQueue:"), DispatchQueue::main(), 0.1, [self] {
        // The shared list is emptied before the browser is tested, so names meant for a destroyed
        // browser do not turn up in the next burst.
        const QStringList names = std::exchange(pendingQueueNames(), {});
        if (!self)
            return;
        if (Defaults::standard().boolForKey(kShowCustomerQueueWindowKey)) {
            CustomerQueue* queue = self->d->m_customerQueueViewController;
            if (queue && queue->popover() && queue->popover()->isVisible()) {
                queue->popover()->raise();
                queue->popover()->activateWindow();
            } else {
                // Reached only when no queue popover is visible, so the toggle can open one but
                // not close it.
                self->toggleCustomerQueue(self);
            }
        }
        for (const QString& next : names) {
            // Also catches repeats within the burst. With A queued, a burst of B, A, B leaves A, B
            // and beeps four times.
            if (self->m_customerNameQueue.contains(next)) {
                Logger::debug(QStringLiteral("%1 is already queued").arg(Logger::escaped(next)));
                beep();
                beep();
                continue;
            }
            self->m_customerNameQueue.append(next);
            self->announceCustomerNameQueue();
            // Only a name that enters an empty queue goes on to become the current customer; later
            // ones wait for dequeueNextCustomer.
            if (self->m_customerNameQueue.size() > 1)
                continue;
            self->setCustomerName(next);
            if (CustomerQueue* queue = self->d->m_customerQueueViewController)
                queue->setCurrent(CustomerQueue::kCurrentText);
            if (self->m_customerQueueModeRequiresResting)
                self->restCustomerQueueLater();
            else
                self->m_customerQueueModeIsRestingNow = false;
        }
    });
}

// Starts the delay after which additions are refused. The conditions are tested again when it
// ends, as the setting or the queue may have changed by then. The flag stays up until
// dequeueNextCustomer finds or leaves the queue empty, resetCustomerQueue runs, or a first name is
// queued with resting switched off.
void ImageBrowserViewControllerQV::restCustomerQueueLater()
{
    QPointer<ImageBrowserViewControllerQV> self(this);
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("customerQueueModeRequiresResting"), DispatchQueue::main(),
                                               m_restingTimeForQueuedCustomer, [self] {
                                                   // A queue that ran empty meanwhile stays open.
                                                   if (self && self->m_customerQueueModeRequiresResting
                                                       && !self->m_customerNameQueue.isEmpty())
                                                       self->m_customerQueueModeIsRestingNow = true;
                                               });
}

void ImageBrowserViewControllerQV::dequeueNextCustomer()
{
    if (!customerQueueMode() || m_customerNameQueue.isEmpty()) {
        m_customerQueueModeIsRestingNow = false;
        return;
    }
    // The change runs in a later turn of the main queue, so the emptiness test is repeated there:
    // a reset or another call may have come in between.
    MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer(this)] {
        if (!self || self->m_customerNameQueue.isEmpty())
            return;
        // The front name is the customer just finished. From A, B, C the queue becomes B, C with B
        // current; after the last name the current customer becomes empty and additions are open
        // again.
        self->m_customerNameQueue.removeFirst();
        self->announceCustomerNameQueue();
        self->setCustomerName(self->m_customerNameQueue.isEmpty() ? QString() : self->m_customerNameQueue.first());
        if (self->m_customerNameQueue.isEmpty())
            self->m_customerQueueModeIsRestingNow = false;
        // A null time stands for no countdown; the stored value and the popover are cleared
        // together so that a reopened popover agrees.
        self->m_queueCountdownEnd = QDateTime();
        if (CustomerQueue* queue = self->d->m_customerQueueViewController) {
            queue->setCountdownEnd(QDateTime());
            queue->setCurrent(CustomerQueue::kCurrentText);
        }
    });
}

void ImageBrowserViewControllerQV::resetCustomerQueue()
{
    // Works in any mode and clears the current customer as well as the names, the rest and the
    // countdown.
    MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer(this)] {
        if (!self)
            return;
        self->m_customerNameQueue.clear();
        self->announceCustomerNameQueue();
        self->m_customerQueueModeIsRestingNow = false;
        self->setCustomerName(QString());
        self->m_queueCountdownEnd = QDateTime();
        if (CustomerQueue* queue = self->d->m_customerQueueViewController) {
            queue->setCountdownEnd(QDateTime());
            queue->setCurrent(CustomerQueue::kCurrentText);
        }
    });
}

void ImageBrowserViewControllerQV::setQueueCountdownEnd(const QDateTime& end)
{
    // Stored even when no popover exists, because showCustomerQueuePopover hands it to the next
    // one.
    m_queueCountdownEnd = end;
    if (CustomerQueue* queue = d->m_customerQueueViewController)
        queue->setCountdownEnd(end);
}
