// The sitting countdown: which countdown a sitting uses (the customer information panel's box or the
// floating window), when it starts, and how it steps aside for the customer dialogs.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "CustomerInfoView.h"

#include "Defaults.h"
#include "SessionCountdown.h"

// Shows a sitting's countdown in one of two places: the box of the new customer information panel,
// or a floating window made on first use. Both take unit, length and direction from the settings
// just before they start. m_sittingCountdownTimerShown holds the operator's choice. Customer
// dialogs hide the countdown without changing that flag, so restoreSessionTimerAfterCustomerDialog
// can tell a countdown set aside from one switched off.
const QString ImageBrowserViewControllerQV::kPrefSittingCountdownTimerInFloatingWindowKey =
    QStringLiteral("prefSittingCountdownTimerInFloatingWindow");
const QString ImageBrowserViewControllerQV::kPrefSittingCountdownTimerIsAscendingKey =
    QStringLiteral("prefSittingCountdownTimerIsAscending");
const QString ImageBrowserViewControllerQV::kPrefSittingCountdownTimerDurationKey =
    QStringLiteral("prefSittingCountdownTimerDuration");
const QString ImageBrowserViewControllerQV::kPrefSittingCountdownTimerUnitKey = QStringLiteral("prefSittingCountdownTimerUnit");

KVZCountdownPanel* ImageBrowserViewControllerQV::countdownPanel() const
{
    return d->m_countdownPanel;
}

void ImageBrowserViewControllerQV::configureCountdownFromSettings(KVZCountdownController* controller)
{
    const Defaults& defaults = Defaults::standard();
    // The unit is a yes/no setting: minutes when set, seconds when not.
    controller->setUnits(defaults.boolForKey(kPrefSittingCountdownTimerUnitKey) ? KVZCountdownController::Minutes
                                                                                : KVZCountdownController::Seconds);
    controller->setDuration(defaults.doubleForKey(kPrefSittingCountdownTimerDurationKey));
    controller->setCountsUp(defaults.boolForKey(kPrefSittingCountdownTimerIsAscendingKey));
}

// The controller is tested last and is null without the new panel view. On false,
// startSittingCountdown turns to the floating window.
bool ImageBrowserViewControllerQV::countdownUsesCustomerInfoPanel() const
{
    return m_useNewCustomerInfoLayout && qavoPreviewerMode() && customerInfoCountdownController();
}

void ImageBrowserViewControllerQV::setSittingCountdownTimerShown(bool shown)
{
    m_sittingCountdownTimerShown = shown;
    if (!shown) {
        if (d->m_countdownPanel)
            d->m_countdownPanel->orderOut();
        // Both places are hidden, whichever one was in use. Neither count is stopped here.
        setCustomerInfoTimerActive(false);
        return;
    }
    if (m_useNewCustomerInfoLayout && qavoPreviewerMode()) {
        if (KVZCountdownController* controller = customerInfoCountdownController()) {
            configureCountdownFromSettings(controller);
            setCustomerInfoTimerActive(true);
            // Showing the box again must not restart a count in progress, so only an idle one is
            // started. startSittingCountdown, by contrast, starts over.
            if (!controller->isRunning())
                controller->startCountdown();
            return;
        }
    }
    // The window is only brought back here. Creating it and starting its count are left to
    // startSittingCountdown.
    if (d->m_countdownPanel)
        d->m_countdownPanel->orderFront();
}

void ImageBrowserViewControllerQV::startSittingCountdown()
{
    if (countdownUsesCustomerInfoPanel()) {
        KVZCountdownController* controller = customerInfoCountdownController();
        configureCountdownFromSettings(controller);
        setCustomerInfoTimerActive(true);
        controller->startCountdown();   // a running count starts over
        return;
    }
    // This setting governs the floating window alone; the panel's box has already been handled
    // above without asking it.
    if (!Defaults::standard().boolForKey(kPrefSittingCountdownTimerInFloatingWindowKey))
        return;
    // The window is kept between sittings, so the connection to the browser's destruction is made
    // once per window.
    if (!d->m_countdownPanel) {
        d->m_countdownPanel = KVZCountdownPanel::countdownPanel();
        // A window of its own: it goes with the browser.
        connect(this, &QObject::destroyed, d->m_countdownPanel.data(), &QObject::deleteLater);
    }
    configureCountdownFromSettings(d->m_countdownPanel->controller());
    d->m_countdownPanel->startCountdown();
    d->m_countdownPanel->orderFront();
}

// Sets both countdowns aside without stopping them or touching the operator's choice, so time runs
// on behind the dialog.
void ImageBrowserViewControllerQV::closeCountdownPanelForCustomerDialog()
{
    if (d->m_countdownPanel)
        d->m_countdownPanel->orderOut();
    hideSessionTimerForCustomerDialog();
}

void ImageBrowserViewControllerQV::hideSessionTimerForCustomerDialog()
{
    setCustomerInfoTimerActive(false);
}

void ImageBrowserViewControllerQV::restoreSessionTimerAfterCustomerDialog()
{
    // The dialogs that set the countdown aside bring it back through here; a countdown the operator
    // switched off stays away.
    if (!m_sittingCountdownTimerShown)
        return;
    if (d->m_countdownPanel)
        d->m_countdownPanel->orderFront();
    // The box returns only while its count is running; one that ended behind the dialog stays
    // hidden.
    if (KVZCountdownController* controller = customerInfoCountdownController(); controller && controller->isRunning())
        setCustomerInfoTimerActive(true);
}

// ---- The customer information panel's countdown box ---------------------------------------------

KVZCountdownController* ImageBrowserViewControllerQV::customerInfoCountdownController() const
{
    // The controller is withheld while the new view does not exist, so callers must test for null.
    return m_customerInfoViewNew ? d->m_customerInfoCountdown.data() : nullptr;
}

void ImageBrowserViewControllerQV::setCustomerInfoTimerActive(bool active)
{
    if (m_customerInfoViewNew)
        m_customerInfoViewNew->setTimerActive(active);
}
