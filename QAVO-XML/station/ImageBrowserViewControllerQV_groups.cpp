// Group codes and multi-code members: the group-code server's groups of customer ids during a
// sitting, the groups a previewing customer belongs to, and the names entered together as members.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSString.h"
#include "MRVKLN_Network.h"
#include "NewCustomerPanel.h"

#include <QDebug>
#include <QKeyEvent>
#include <QLineEdit>

namespace {

const QString kCodeKey = QStringLiteral("code");
const QString kGroupCodesKey = QStringLiteral("groupcodes");
// The event filter below passes this text and controlTextViewDoCommandBySelector compares against
// it, so both sides must keep using the same constant.
const QString kInsertNewline = QStringLiteral("insertNewline:");
// A customer is in a handful of groups; a reply listing more is cut here.
constexpr qsizetype kMaximumGroupCodes = 256;

// The code of a reply: its "code" text, else empty.
QString codeInReply(const QVariantMap& reply)
{
    // A missing key gives an invalid variant, so no reply, a reply without a code and a code sent
    // as a number all come out empty. Callers therefore test for emptiness only.
    const QVariant code = reply.value(kCodeKey);
    return code.typeId() == QMetaType::QString ? code.toString() : QString();
}

// "code", else "groupcodes": one text or a list of texts.
QStringList groupCodesInReply(const QVariantMap& reply)
{
    // Presence decides here, not content: a reply that has "code" with an empty text yields no
    // codes and does not fall back to "groupcodes".
    const QVariant value = reply.contains(kCodeKey) ? reply.value(kCodeKey) : reply.value(kGroupCodesKey);
    QStringList codes;
    // One value is wrapped as a list of one, so the loop serves both shapes. With neither key
    // present the list holds one invalid variant, which the type test drops.
    const QVariantList list = value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList{value};
    for (const QVariant& code : list) {
        // Counts the codes kept, so skipped entries do not use up the limit.
        if (codes.size() >= kMaximumGroupCodes)
            break;
        if (code.typeId() == QMetaType::QString && !code.toString().isEmpty())
            codes.append(code.toString());
    }
    return codes;
}

// Return and Enter of the panel's group field, as the field editor's newline command.
class GroupFieldReturnFilter : public QObject
{
public:
    // The field owns the filter, which keeps the plain m_field pointer valid for as long as the
    // filter gets events. The browser may go first, hence the QPointer for it.
    GroupFieldReturnFilter(ImageBrowserViewControllerQV* browser, QLineEdit* field)
        : QObject(field), m_browser(browser), m_field(field)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_field && event->type() == QEvent::KeyPress && m_browser) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Qt reports the main key as Key_Return and the keypad key as Key_Enter. A true result
            // swallows the key press, so the line edit never acts on it; false leaves the key to
            // the field.
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                return m_browser->controlTextViewDoCommandBySelector(m_field, kInsertNewline);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<ImageBrowserViewControllerQV> m_browser;
    QLineEdit* m_field;
};

} // namespace

// ---- Modes --------------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::setGroupCodesMode(bool on)
{
    m_groupCodesMode = on;
    applyGroupCodeMode();
}

// Each of the two setters stores its own half and lets applyGroupCodeMode() combine them, so they
// can be called in either order.
void ImageBrowserViewControllerQV::setGroupCodeMode(bool on)
{
    m_storedGroupCodeMode = on;
    applyGroupCodeMode();
}

void ImageBrowserViewControllerQV::applyGroupCodeMode()
{
    // Both halves must be on. With the stored mode on, switching m_groupCodesMode off gives false,
    // and switching it on again gives true without the stored mode being set anew.
    m_store->setGroupCodeMode(m_groupCodesMode && m_storedGroupCodeMode);
    if (d->m_panelNewCustomer)
        panelNewCustomerShowsGroupCodeView();
}

// Group mode alone is not enough: outside a sitting the width is the hidden one.
double ImageBrowserViewControllerQV::panelNewCustomerGroupCodeViewWidth() const
{
    return groupCodeMode() && m_operationMode == kOperationModeSitting ? kGroupCodeViewWidthShown : kGroupCodeViewWidthHidden;
}

// The width is recorded and the result returned even while there is no panel;
// installGroupCodeView() runs this again once a panel is there.
bool ImageBrowserViewControllerQV::panelNewCustomerShowsGroupCodeView()
{
    d->m_constraintPanelGroupCodeWidth = panelNewCustomerGroupCodeViewWidth();
    const bool shown = groupCodeMode() && m_operationMode == kOperationModeSitting;
    if (d->m_panelNewCustomer)
        d->m_panelNewCustomer->setGroupCodeViewWidth(d->m_constraintPanelGroupCodeWidth, shown);
    return shown;
}

bool ImageBrowserViewControllerQV::canAddMoreCustomers() const
{
    return multiCodeMode() && m_operationMode == kOperationModePreviewImages;
}

// ---- The groups of a previewing customer --------------------------------------------------------

void ImageBrowserViewControllerQV::lookUpGroupCodesForCustomerName(const QString& name)
{
    if (name.isEmpty())
        return;
    // The reply may come after the browser is gone. The callbacks carry a QPointer and look
    // through it only on the main queue.
    QPointer<ImageBrowserViewControllerQV> self(this);
    MRVKLN_Network::searchGroupCodeOrUserID(name, [self, name](const QVariant& result, const Error& error) {
        // A failed lookup leaves the customer without group codes.
        if (!error.isNull())
            return;
        const QStringList codes = groupCodesInReply(result.toMap());
        if (codes.isEmpty())
            return;
        Logger::debug(QStringLiteral("found group code(s) %1 for %2").arg(Logger::escaped(codes.join(u',')), Logger::escaped(name)));
        MRVKLN_Dispatch::performAsyncOnMainQueue([self, codes, name] {
            // A reply that comes after the next customer began belongs to nobody.
            if (self && self->customerName() == name)
                self->setGroupCodesCurrent(codes);
        });
    });
}

// ---- Members of the group being photographed ----------------------------------------------------

void ImageBrowserViewControllerQV::addUserIdToCurrentGroup(const QString& userId)
{
    // Ids join the current group when there is one; otherwise a new group is requested for them,
    // and its code begins a new customer.
    if (userId.isEmpty())
        return;
    const QString joined = MRVKLN_NSString::commaDelimitedAlphaNumericComponents(userId);
    if (joined.isEmpty()) {
        Logger::debug(QStringLiteral("%1: no ids in \"%2\"").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(userId.left(64))));
        return;
    }
    const QStringList ids = joined.split(u',');
    QPointer<ImageBrowserViewControllerQV> self(this);

    if (!m_groupCodeCurrent.isEmpty()) {
        const QString current = m_groupCodeCurrent;
        MRVKLN_Network::addUserID(userId, current, [self, ids](const QVariant& result, const Error& error) {
            Logger::debug(QStringLiteral("%1 reply %2 error: %3")
                              .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(QDebug::toString(result)), Logger::escaped(error.toLogString())));
            const QString code = codeInReply(result.toMap());
            // The code in the reply is the sign of success. Without one, an error is shown if
            // there is any and the members stay as they were; with one, an accompanying error is
            // only logged.
            if (code.isEmpty()) {
                if (!error.isNull())
                    MRVKLN_Dispatch::performAsyncOnMainQueue([error] { MRVKLN_AlertNotification::displayErrorAlert(error); });
                return;
            }
            Logger::debug(QStringLiteral("added names to %1 for %2").arg(Logger::escaped(code), Logger::escaped(ids.join(u','))));
            MRVKLN_Dispatch::performAsyncOnMainQueue([self, ids] {
                if (!self)
                    return;
                // Members are added only after the server has answered with a code, so a refused
                // request leaves the list unchanged.
                for (const QString& id : ids)
                    insertObjectIntoSortedArray(id, self->m_groupCodeMembers, false);
            });
        });
        return;
    }

    MRVKLN_Network::makeGroupCodeForUserIDs(joined, [self, joined](const QVariant& result, const Error& error) {
        const QString code = codeInReply(result.toMap());
        // As above, no code means no group: nothing is begun, and an alert appears only if the
        // reply carried an error.
        if (code.isEmpty()) {
            if (!error.isNull())
                MRVKLN_Dispatch::performAsyncOnMainQueue([error] { MRVKLN_AlertNotification::displayErrorAlert(error); });
            return;
        }
        // The code names the session, its folder and its photos: it must be a plain customer name.
        if (!isAcceptableCustomerName(code)) {
            Logger::error(QStringLiteral("refused group code \"%1\" from the group-code server for %2").arg(Logger::escaped(code.left(64)), Logger::escaped(joined)));
            return;
        }
        Logger::debug(QStringLiteral("got a new group code %1 for %2").arg(Logger::escaped(code), Logger::escaped(joined)));
        MRVKLN_Dispatch::performAsyncOnMainQueue([self, code, joined] {
            if (!self)
                return;
            // Group code and members are in place before beginCustomer() runs. The member list is
            // replaced rather than extended, because it belongs to the new group.
            self->setGroupCodeCurrent(code);
            self->m_groupCodeMembers = joined.split(u',');
            self->beginCustomer(code);
        });
    });
}

// ---- The new-customer panel ---------------------------------------------------------------------

bool ImageBrowserViewControllerQV::controlTextViewDoCommandBySelector(QLineEdit* control, const QString& command)
{
    Logger::debug(QStringLiteral("%1:%2").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(command)));
    // False hands the key back to the field, so outside group mode Return keeps its usual effect.
    if (!control || !groupCodeMode() || command != kInsertNewline)
        return false;
    // The text has to be read before the field is cleared. Clearing happens whatever becomes of
    // the ids, so text that holds none also disappears from the field.
    const QString text = control->text();
    control->clear();
    addUserIdToCurrentGroup(text);
    return true;
}

// Leaving the field submits nothing; ids are sent by the newline command alone.
void ImageBrowserViewControllerQV::controlTextDidEndEditing(QLineEdit*)
{
    Logger::debug(QStringLiteral("%1:%2").arg(QLatin1String(Q_FUNC_INFO), QStringLiteral("controlTextDidEndEditing")));
}

void ImageBrowserViewControllerQV::installGroupCodeView(NewCustomerPanel* panel)
{
    // The property marks a field that is already wired. Without it every further call would add
    // another filter and another connection to the same field. The width is still refreshed on
    // this path, also for a null panel.
    if (!panel || panel->groupCodeField()->property("groupFieldWired").toBool()) {
        panelNewCustomerShowsGroupCodeView();
        return;
    }
    QLineEdit* field = panel->groupCodeField();
    field->setProperty("groupFieldWired", true);
    field->installEventFilter(new GroupFieldReturnFilter(this, field));
    // With the browser as context object, the connection ends when the browser is destroyed, even
    // if the field lives on.
    connect(field, &QLineEdit::editingFinished, this, [this, field] { controlTextDidEndEditing(field); });
    panelNewCustomerShowsGroupCodeView();
}

// Works on a copy of the present members and hands the result over once at the end. Names that
// filter down to nothing are dropped.
void ImageBrowserViewControllerQV::addMultiCodeMembers(const QStringList& names)
{
    QStringList members = multiCodeMembers();
    for (const QString& name : names) {
        const QString filtered = customerNameFiltered(name);
        if (!filtered.isEmpty())
            insertObjectIntoSortedArray(filtered, members, false);
    }
    setMultiCodeMembers(members);
    // The same list also becomes the group's members, replacing what was there.
    m_groupCodeMembers = members;
}
