// The administrator gate of the kiosk layout and the scanned secure code.
#include "WorkflowViewControllerQV.h"

#include "ImageBrowserViewController.h"
#include "QAVO_ServiceCodePanel.h"
#include "WorkflowViewControllerQV_p.h"

#include "DispatchQueue.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_plist.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>

namespace {

// Hides the settings and return-to-main buttons behind a service code while the custom layout is
// active, and hands scanned codes to the image browser. The layout state and
// m_isAuthorizedUserOndrivu are the two inputs; the visibility predicates are derived from them on
// demand and pushed to the buttons through change signals. An accepted service code sets the flag,
// which starts a wait that clears it again. Refusals of a scanned code, whether returned by the
// browser or sent as a notification, end in the same alert.
const QString kWithdrawalKey = QStringLiteral("setIsAuthorizedUserOndrivu:");
constexpr double kGrantedBlockDelay = 0.3;

} // namespace

bool WorkflowViewControllerQV::ondrivuAdminGateActive() const
{
    return isCustomLayoutActive();
}

// Exact opposite of showsOndrivuAdminButtons(), so the hamburger and the administrator buttons
// never share the screen: gate active without authorization gives true here and false there, and a
// closed custom layout gives false here and true there.
bool WorkflowViewControllerQV::showsOndrivuHamburger() const
{
    return ondrivuAdminGateActive() && !m_isAuthorizedUserOndrivu;
}

bool WorkflowViewControllerQV::showsOndrivuAdminButtons() const
{
    return !ondrivuAdminGateActive() || m_isAuthorizedUserOndrivu;
}

void WorkflowViewControllerQV::notifyGateChange()
{
    // Observers hear of every change of the inputs, as they did of the derived keys.
    Q_EMIT ondrivuAdminGateActiveChanged(ondrivuAdminGateActive());
    Q_EMIT showsOndrivuHamburgerChanged(showsOndrivuHamburger());
    Q_EMIT showsOndrivuAdminButtonsChanged(showsOndrivuAdminButtons());
}

// The signals report only later changes, so both states are applied once by hand before
// connecting. Each call appends two more connections, so it should run once per set of bindings.
void WorkflowViewControllerQV::bindOndrivuAdminVisibility()
{
    auto showHamburger = [this](bool shows) {
        if (m_buttonHamburger)
            m_buttonHamburger->setHidden(!shows);
    };
    auto showAdminButtons = [this](bool shows) {
        for (QAbstractButton* button : {m_buttonSettings.data(), m_buttonReturnToMain.data()})
            if (button)
                button->setHidden(!shows);
    };
    showHamburger(showsOndrivuHamburger());
    showAdminButtons(showsOndrivuAdminButtons());
    m_bindings->connections.append(connect(this, &WorkflowViewControllerQV::showsOndrivuHamburgerChanged, this, showHamburger));
    m_bindings->connections.append(connect(this, &WorkflowViewControllerQV::showsOndrivuAdminButtonsChanged, this, showAdminButtons));
}

void WorkflowViewControllerQV::requestOndrivuAuthorizationThen(std::function<void()> block)
{
    // An existing authorization runs the block at once, before this method returns, and does not
    // restart the withdrawal wait.
    if (m_isAuthorizedUserOndrivu) {
        if (block)
            block();
        return;
    }
    for (QWidget* presented : presentedViewControllers()) {
        if (qobject_cast<QAVO_ServiceCodePanel*>(presented)) {
            Logger::error(QStringLiteral("%1: service code panel is already up - ignoring this request")
                              .arg(QStringLiteral("-[ViewControllerQV requestOndrivuAuthorizationThen:]")));
            return;
        }
    }
    // A declined panel drops the block without telling the caller. On acceptance the flag is set
    // first, so the block finds the user already authorized when it runs.
    QAVO_ServiceCodePanel::presentFrom(this, [self = QPointer<WorkflowViewControllerQV>(this), block = std::move(block)](bool accepted) {
        if (!accepted || !self)
            return;
        self->setIsAuthorizedUserOndrivu(true);
        if (block)
            DispatchQueue::main().after(kGrantedBlockDelay, block);
    });
}

void WorkflowViewControllerQV::showOndrivuAdminButtons(QObject*)
{
    requestOndrivuAuthorizationThen({});
}

void WorkflowViewControllerQV::setIsAuthorizedUserOndrivu(bool authorized)
{
    // The flag must change before the signals go out, because the two derived values are computed
    // from it.
    m_isAuthorizedUserOndrivu = authorized;
    Q_EMIT isAuthorizedUserOndrivuChanged(authorized);
    Q_EMIT showsOndrivuHamburgerChanged(showsOndrivuHamburger());
    Q_EMIT showsOndrivuAdminButtonsChanged(showsOndrivuAdminButtons());
    // The delayed call below comes back with false and stops here, so a withdrawal schedules
    // nothing further.
    if (!authorized)
        return;
    // Each grant holds the withdrawal off for the whole wait again.
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kWithdrawalKey, DispatchQueue::main(), m_authorizationWait,
                                               [self = QPointer<WorkflowViewControllerQV>(this)] {
                                                   if (self)
                                                       self->setIsAuthorizedUserOndrivu(false);
                                               });
}

void WorkflowViewControllerQV::observeSecurecodeRefusals()
{
    m_bindings->securecodeRefused = NotificationCenter::defaultCenter().addObserver(
        ImageBrowserViewController::kSecurecodeRefusedNotification, QVariant(), DispatchQueue::main(),
        [self = QPointer<WorkflowViewControllerQV>(this)](const Notification& notification) {
            if (!self)
                return;
            // The type is checked instead of relying on conversion: a number such as 42 would
            // convert to the text "42", but here it gives the general message.
            const QVariant object = notification.object;
            self->presentSecurecodeRefusal(object.typeId() == QMetaType::QString ? object.toString() : QStringLiteral("Code refused"));
        },
        this);
}

void WorkflowViewControllerQV::submitScannedCode(QObject*)
{
    if (!m_fieldScanCode)
        return;
    const QString text = m_fieldScanCode->text();
    if (text.isEmpty())
        return;
    // A code that could be read two ways never reaches the browser.
    Error unreadable;
    const QString code = MRVKLN_plist::scannedCodeValue(text, &unreadable);
    ImageBrowserViewController* browser = imageBrowserViewController();
    // A null string means accepted, while an empty but non-null one still counts as a refusal. An
    // unreadable code takes the first branch, so applyScannedSecurecode() is not called for it.
    const QString refusal = !unreadable.isNull() ? unreadable.localizedDescription()
                                          : browser ? browser->applyScannedSecurecode(code) : QString();
    // Cleared whatever the outcome, so the next scan is not appended to this one.
    m_fieldScanCode->clear();
    if (!browser)
        return;
    if (!refusal.isNull()) {
        QApplication::beep();
        presentSecurecodeRefusal(refusal);
        return;
    }
    m_fieldScanCode->setFocus();
}

void WorkflowViewControllerQV::presentSecurecodeRefusal(const QString& message)
{
    // One alert at a time: a refusal that arrives while it is up is dropped, not queued. The
    // completion below clears the member and so lets the next one through.
    if (m_alertSecurecodeRefusal)
        return;
    QVariantMap options{
        {MRVKLN_NSObjectOpenSave::kMessageTextKey, QStringLiteral("SecureCode™ not accepted")},
        {MRVKLN_NSObjectOpenSave::kInformativeTextKey, message},
        {MRVKLN_NSObjectOpenSave::kAlertStyleKey, MRVKLN_NSObjectOpenSave::kAlertStyleWarning},
        {MRVKLN_NSObjectOpenSave::kButtonsKey, QVariantMap{{QStringLiteral("OK"), MRVKLN_NSObjectOpenSave::kAlertFirstButtonReturn}}},
    };
    // A sheet on the workflow window; modal when the view is in no window of its own.
    if (window() && window() != this)
        options.insert(MRVKLN_NSObjectOpenSave::kWindowKey, QVariant::fromValue<QWidget*>(window()));
    m_alertSecurecodeRefusal = MRVKLN_NSObjectOpenSave::alertPanelWithOptions(
        this, options, [self = QPointer<WorkflowViewControllerQV>(this)](QMessageBox*, qint64) {
            if (!self)
                return;
            self->m_alertSecurecodeRefusal = nullptr;
            if (self->m_fieldScanCode)
                self->m_fieldScanCode->setFocus();
        });
}
