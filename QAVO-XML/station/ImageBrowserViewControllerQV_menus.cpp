// The browser's part of the main menu: it fills the Customer and Images menus as they open,
// decides which of their commands are available, and carries a few commands of its own.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "AppDelegate.h"
#include "CustomerQueue.h"
#include "Defaults.h"
#include "DistributedNotificationCenter.h"
#include "Logger.h"
#include "MRVKLN_Image.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_NSString.h"
#include "WorkflowViewControllerQV.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>

#include <utility>

// Hooks the browser into two menus of the application's menu bar. attachMainMenus finds them and
// attachMenu connects their aboutToShow, so each opening runs menuNeedsUpdate, which refreshes the
// items and then validates the ones that belong to the browser. An item is known by the action
// text in its data: targetBrowser looks that text up in a table of member functions and reroutes
// the item's trigger through performMenuAction. The item's imageBrowserTarget property records
// that rerouting and decides which items get validated, so targeting has to come before
// validation.
const QString ImageBrowserViewControllerQV::kGrabImageNotification = QStringLiteral("QavoNikonAppNotification");

namespace {

using K = MRVKLN_NSObjectOpenSave;

// The identifiers of the main menu's submenus the browser fills.
const QString kIdentifierCustomer = QStringLiteral("customer");
// These are compared with object names when the menus are attached, but menuNeedsUpdate chooses by
// the menu's title. A menu needs both to fit: with another title it is attached and then left
// alone on opening.
const QString kIdentifierImages = QStringLiteral("images");
using ImageBrowserShared::kAllowsMixedCaseKey;
// Qt menus have no indentation levels: two em spaces stand for one.
const QString kIndentLevel1 = QStringLiteral("\u2003\u2003");
// More codes than this in one request are not looked at (each unknown one shows an alert).
constexpr qsizetype kMaximumCodesPerRequest = 100;

using Command = void (ImageBrowserViewControllerQV::*)(QObject*);
// Pairs an item's action text with the member function that carries it out. An action listed here
// is taken away from whatever handled it before, because targetBrowser reroutes exactly the items
// found in this table.
struct MenuCommand
{
    // Matched whole and case-sensitively, so the trailing colon is part of the name.
    const char* action;
    Command command;
};

// The commands the browser carries for the menus. Start Sitting and Preview Images stay the
// application's own: they set the operation mode before the browser starts.
const MenuCommand kMenuCommands[] = {
    {"markAllImages:", &ImageBrowserViewControllerQV::markAllImages},
    {"unmarkAllImages:", &ImageBrowserViewControllerQV::unmarkAllImages},
    {"markImageRange:", &ImageBrowserViewControllerQV::markImageRange},
    {"removeMarkedImages:", &ImageBrowserViewControllerQV::removeMarkedImages},
    {"removeUnmarkedImages:", &ImageBrowserViewControllerQV::removeUnmarkedImages},
    {"trashMarkedImages:", &ImageBrowserViewControllerQV::trashMarkedImages},
    {"trashUnmarkedImages:", &ImageBrowserViewControllerQV::trashUnmarkedImages},
    {"renameMarkedImages:", &ImageBrowserViewControllerQV::renameMarkedImages},
    {"renameUnmarkedImages:", &ImageBrowserViewControllerQV::renameUnmarkedImages},
    {"applyCurrentSettings:", &ImageBrowserViewControllerQV::applyCurrentSettings},
    {"applyDefaultSettingsTo:", &ImageBrowserViewControllerQV::applyDefaultSettingsTo},
    {"removeImageSettings:", &ImageBrowserViewControllerQV::removeImageSettings},
    {"openDocument:", &ImageBrowserViewControllerQV::openDocument},
    {"open:", &ImageBrowserViewControllerQV::openDocument},
    {"openCustomFolder:", &ImageBrowserViewControllerQV::openCustomFolder},
    {"terminate:", &ImageBrowserViewControllerQV::terminate},
    {"sendGrabImage:", &ImageBrowserViewControllerQV::sendGrabImage},
    {"customerStart:", &ImageBrowserViewControllerQV::customerStart},
    {"nextCustomer:", &ImageBrowserViewControllerQV::nextCustomer},
    {"previousCustomer:", &ImageBrowserViewControllerQV::previousCustomer},
    {"addMore:", &ImageBrowserViewControllerQV::addMore},
    {"toggleCustomerQueue:", &ImageBrowserViewControllerQV::toggleCustomerQueue},
    {"toggleCustomerInfo:", &ImageBrowserViewControllerQV::toggleCustomerInfo},
    {"toggleCustomerInfoLayout:", &ImageBrowserViewControllerQV::toggleCustomerInfoLayout},
};

// Returns a pointer into the static table, which the caller must not free, or null for an action
// the browser does not carry.
const MenuCommand* menuCommandFor(const QString& action)
{
    for (const MenuCommand& entry : kMenuCommands)
        if (action == QLatin1String(entry.action))
            return &entry;
    return nullptr;
}

// "Customer" -> "updateMenuCustomer:", "images menu" -> "updateMenuImagesMenu:".
QString updateMethodNameFor(QString title)
{
    // The ampersand marks a menu's keyboard mnemonic and would otherwise end up in the method
    // name: "&Images" has to give "updateMenuImages:".
    title.remove(u'&');
    QString joined;
    for (const QString& word : title.split(u' ', Qt::SkipEmptyParts))
        joined += word.left(1).toUpper() + word.mid(1).toLower();
    // The result is just compared with fixed texts in menuNeedsUpdate; no method is looked up by
    // it at run time.
    return QStringLiteral("updateMenu%1:").arg(joined);
}

} // namespace

// ---- Menus ---------------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::attachMainMenus()
{
    // Without a delegate or a menu bar nothing is attached and nothing is scheduled to try again,
    // so the menu bar must exist before this is called.
    AppDelegate* delegate = AppDelegate::shared();
    QMenuBar* bar = delegate ? delegate->mainMenu() : nullptr;
    if (!bar)
        return;
    // The object name tested is that of the action standing for the submenu in the bar, not that
    // of the QMenu itself.
    for (QAction* entry : bar->actions()) {
        if (entry->menu() && (entry->objectName() == kIdentifierCustomer || entry->objectName() == kIdentifierImages))
            attachMenu(entry->menu());
    }
}

void ImageBrowserViewControllerQV::attachMenu(QMenu* menu)
{
    // May be called repeatedly for the same menu. The list of attached menus keeps aboutToShow
    // from being connected twice, which would run the whole update twice at each opening.
    if (!menu)
        return;
    // The list holds QPointers, which turn null when their menu is deleted; those entries are
    // dropped before the search.
    d->m_menusAttached.removeAll(nullptr);
    if (d->m_menusAttached.contains(menu))
        return;
    d->m_menusAttached.append(menu);
    connect(menu, &QMenu::aboutToShow, this, [self = QPointer(this), guarded = QPointer<QMenu>(menu)] {
        if (self && guarded)
            self->menuNeedsUpdate(guarded);
    });
}

// Fills the menu first and validates afterwards over a fresh list of actions. The customer names
// carry no imageBrowserTarget, so validateMenuItem, which disables actions it does not know, never
// touches them here.
void ImageBrowserViewControllerQV::menuNeedsUpdate(QMenu* menu)
{
    const QString method = updateMethodNameFor(menu->title());
    if (method == QLatin1String("updateMenuCustomer:"))
        updateMenuCustomer(menu);
    else if (method == QLatin1String("updateMenuImages:"))
        updateMenuImages(menu);
    else
        return;
    // Qt menus do not ask their targets: the browser's items are validated here, each time.
    for (QAction* item : menu->actions())
        if (item->property("imageBrowserTarget").value<QObject*>() == this)
            validateMenuItem(item);
}

namespace {

// The item's command goes to the browser from now on, in place of what it did before.
void targetBrowser(ImageBrowserViewControllerQV* browser, QAction* item)
{
    // Items whose action is not in the table, separators among them, keep their existing
    // connections.
    const QString action = item->data().toString();
    if (!ImageBrowserViewControllerQV::answersMenuAction(action))
        return;
    // The menus are updated at each opening. Without this return, every opening would add one more
    // connection to the browser's destroyed signal.
    if (item->property("imageBrowserTarget").value<QObject*>() == browser)
        return;
    // A null receiver and method drop every connection of triggered, so the earlier handler does
    // not run beside the browser's.
    QObject::disconnect(item, &QAction::triggered, nullptr, nullptr);
    // The raw pointers are captured without guards because Qt ends the connection when either the
    // item, its sender, or the browser, its context, is destroyed.
    QObject::connect(item, &QAction::triggered, browser, [browser, item, action] { browser->performMenuAction(action, item); });
    item->setProperty("imageBrowserTarget", QVariant::fromValue<QObject*>(browser));
    // Another browser at the same address later must connect anew.
    QObject::connect(browser, &QObject::destroyed, item, [item] { item->setProperty("imageBrowserTarget", QVariant()); });
}

} // namespace

// The first separator divides the fixed commands from the customer list, and everything behind it
// is rebuilt at each opening. With three commands, a separator, the heading and two names,
// separatorAt is 3 and items 4 to 6 are replaced.
void ImageBrowserViewControllerQV::updateMenuCustomer(QMenu* menu)
{
    // A copy of the list, so removing actions from the menu below does not shift the indexes.
    const QList<QAction*> items = menu->actions();
    qsizetype separatorAt = -1;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i)->isSeparator()) {
            separatorAt = i;
            break;
        }
    }
    if (separatorAt < 0) {
        for (QAction* item : items)
            targetBrowser(this, item);
        // Marks the end of the commands, so that the next opening finds the separator and does not
        // take customer names for commands.
        menu->addSeparator();
    } else {
        for (qsizetype i = 0; i < separatorAt; ++i)
            targetBrowser(this, items.at(i));
        for (qsizetype i = separatorAt + 1; i < items.size(); ++i) {
            // removeAction detaches an action without deleting it. Those the menu owns are deleted
            // later, or each opening would leave the old names behind; actions owned elsewhere are
            // merely detached.
            QAction* old = items.at(i);
            menu->removeAction(old);
            if (old->parent() == menu)
                old->deleteLater();
        }
    }
    QAction* heading = menu->addAction(QStringLiteral("Today's Customers"));
    heading->setEnabled(false);
    const QString current = customerName();
    for (const QString& name : todaysCustomersSorted()) {
        QAction* item = menu->addAction(kIndentLevel1 + name);
        item->setCheckable(true);
        item->setChecked(name == current);
        // The plain name is captured because the item's text also holds the indent. If
        // sendPackageOnSetNewCustomer returns false, the customer does not change.
        connect(item, &QAction::triggered, this, [self = QPointer(this), name] {
            if (self && self->sendPackageOnSetNewCustomer())
                self->beginCustomer(name);
        });
    }
}

void ImageBrowserViewControllerQV::updateMenuImages(QMenu* menu)
{
    const quint64 available = countOfImageItems();
    for (QAction* item : menu->actions()) {
        targetBrowser(this, item);
        const QString action = item->data().toString();
        // 2 means the item gets no icon from here; the other values are handed to iconMarkImages
        // along with the current image count, so the icons are redrawn at each opening.
        int state = 2;
        if (action == QLatin1String("markAllImages:"))
            state = 1;
        else if (action == QLatin1String("unmarkAllImages:"))
            state = 0;
        else if (action == QLatin1String("markImageRange:"))
            state = -1;
        if (state != 2)
            item->setIcon(QIcon(QPixmap::fromImage(MRVKLN_Image::iconMarkImages(state, available))));
    }
}

// Sets the item's enabled state, returns it, and for some commands rewrites the text too. An
// action with no case here ends up disabled.
bool ImageBrowserViewControllerQV::validateMenuItem(QAction* item)
{
    const QString action = item->data().toString();
    const auto is = [&action](const char* name) { return action == QLatin1String(name); };
    bool enabled = false;
    if (is("filterByHasBarcode:") || is("markAllImages:") || is("unmarkAllImages:") || is("markImageRange:")
        || is("renameMarkedImages:") || is("renameUnmarkedImages:") || is("startSitting:")) {
        enabled = true;
    } else if (is("removeMarkedImages:") || is("trashMarkedImages:")) {
        enabled = !imageItemsMarked().isEmpty();
    } else if (is("removeUnmarkedImages:") || is("trashUnmarkedImages:")) {
        enabled = !imageItemsUnmarked().isEmpty();
    } else if (is("applyCurrentSettings:")) {
        // Called before the question below so that the answer is based on refreshed settings.
        updateCurrentImageSettings(item);
        enabled = canApplyCurrentSettings();
    } else if (is("applyDefaultSettingsTo:")) {
        enabled = canApplyDefaultSettings();
    } else if (is("removeImageSettings:")) {
        enabled = canRemoveImageSettings();
    } else if (is("openDocument:") || is("open:")) {
        item->setText(QStringLiteral("Open Images Folder…"));
        enabled = true;
    } else if (is("openCustomFolder:")) {
        item->setText(QStringLiteral("Open Custom Images Folder…"));
        enabled = true;
    } else if (is("terminate:")) {
        item->setText(QStringLiteral("Return to Main"));
        enabled = true;
    } else if (is("sendGrabImage:")) {
        enabled = m_operationMode == kOperationModeSitting;
    } else if (is("customerStart:")) {
        // In any other mode the text stays as it was, while the command is still enabled.
        if (m_operationMode == kOperationModeSitting)
            item->setText(QStringLiteral("Begin Customer…"));
        else if (m_operationMode == kOperationModePreviewImages)
            item->setText(QStringLiteral("Find Customer…"));
        enabled = true;
    } else if (is("nextCustomer:")) {
        // With customers A, B and C, C has index 2 and disables the command; a name not in the
        // list gives -1, which differs from 2, so the command stays available.
        const QStringList customers = todaysCustomersSorted();
        // A customer not among them counts as before the first.
        enabled = m_operationMode == kOperationModePreviewImages && !customers.isEmpty()
                  && customers.indexOf(customerName()) != customers.size() - 1;
    } else if (is("previousCustomer:")) {
        // Both the first customer, index 0, and one not in the list, index -1, have nobody before
        // them.
        enabled = m_operationMode == kOperationModePreviewImages && todaysCustomersSorted().indexOf(customerName()) > 0;
    } else if (is("addMore:")) {
        enabled = multiCodeMode() && m_operationMode == kOperationModePreviewImages;
    } else if (is("toggleCustomerInfo:") || is("toggleCustomerInfoLayout:")) {
        enabled = qavoPreviewerMode() || m_modeBaseName == 3;
    } else if (is("toggleCustomerQueue:")) {
        const CustomerQueue* queue = customerQueueViewController();
        item->setText(queue && queue->popover() && queue->popover()->isVisible() ? QStringLiteral("Hide Customer Queue")
                                                                                : QStringLiteral("Show Customer Queue"));
        enabled = customerQueueMode();
    } else if (is("paste:")) {
        // The clipboard may have no data to offer; the command then stays disabled.
        const QMimeData* pasteboard = QGuiApplication::clipboard()->mimeData();
        if (pasteboard) {
            Logger::debug(QStringLiteral("pasteboardItem: %1").arg(Logger::escaped(pasteboard->formats().join(QStringLiteral(", ")))));
            enabled = pasteboard->hasText() || pasteboard->hasHtml() || pasteboard->hasImage();
        }
    }
    item->setEnabled(enabled);
    return enabled;
}

bool ImageBrowserViewControllerQV::answersMenuAction(const QString& action)
{
    return menuCommandFor(action) != nullptr;
}

// The menu item arrives as the sender and is passed on to the command. An unknown action is
// ignored.
void ImageBrowserViewControllerQV::performMenuAction(const QString& action, QObject* sender)
{
    if (const MenuCommand* entry = menuCommandFor(action))
        (this->*(entry->command))(sender);
}

// ---- Commands ------------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::terminate(QObject*)
{
    // Closes the browser's top-level window and does not quit the application directly, in keeping
    // with the "Return to Main" text the item gets.
    if (QWidget* top = window())
        top->close();
}

void ImageBrowserViewControllerQV::openDocument(QObject* sender)
{
    chooseFolderPhotos(sender);
}

void ImageBrowserViewControllerQV::sendGrabImage(QObject*)
{
    // Checked before posting, so a refused photo sends no request.
    if (refusesTakePhotoForSessionLimit())
        return;
    DistributedNotificationCenter::defaultCenter().post(
        kGrabImageNotification, QString(),
        {{QStringLiteral("action"), QStringLiteral("grabimage")}, {QStringLiteral("senderApp"), QStringLiteral("qavovantorel")}});
}

void ImageBrowserViewControllerQV::addMore(QObject* sender)
{
    if (WorkflowViewControllerQV* workflow = workflowController())
        workflow->addMore(sender);
}

// Adds the codes found among today's customers to the multi-code members and shows an alert for
// each of the others. With mixed case off and only ABC in today's folder, the words abc, ABC and
// xyz add ABC once and report XYZ.
void ImageBrowserViewControllerQV::addMoreCustomers(const QString& codes)
{
    Logger::debug(QLatin1String(Q_FUNC_INFO));
    if (codes.isNull())
        return;
    const bool allowsMixedCase = Defaults::standard().boolForKey(kAllowsMixedCaseKey);
    QStringList words = MRVKLN_NSString::commaDelimitedAlphaNumericComponents(codes).split(u',', Qt::SkipEmptyParts);
    if (words.size() > kMaximumCodesPerRequest) {
        Logger::debug(QStringLiteral("%1 only the first %2 of %3 codes are looked at")
                          .arg(QLatin1String(Q_FUNC_INFO))
                          .arg(kMaximumCodesPerRequest)
                          .arg(words.size()));
        // The cut comes before duplicates are dropped, so repeated codes count towards the limit:
        // of 130 words the last 30 are ignored even if the first 100 repeat one code.
        words = words.mid(0, kMaximumCodesPerRequest);
    }
    // Works on a local copy, so the setter runs at most once per request, and not at all if the
    // list ends up unchanged.
    QStringList members = multiCodeMembers();
    const QString current = customerName();
    const QSet<QString> todays = todaysCustomerSet();
    QSet<QString> seen;
    QStringList unknown;
    for (const QString& word : std::as_const(words)) {
        const QString code = allowsMixedCase ? word : word.toUpper();
        // "abc" and "ABC" are one code once upper-cased.
        if (code == current || seen.contains(code))
            continue;
        // Recorded before the lookup, so a repeated unknown code raises one alert, not several.
        seen.insert(code);
        if (todays.contains(code))
            insertObjectIntoSortedArray(code, members, false);
        else
            unknown.append(code);
    }
    if (members != multiCodeMembers())
        setMultiCodeMembers(members);
    // The alerts come after the members are stored, so the found codes are already in place when
    // the first one is requested.
    for (const QString& code : std::as_const(unknown)) {
        const QVariantMap options{
            {K::kWindowKey, K::kMainWindowValue},
            {K::kMessageTextKey, QStringLiteral("No Customer Images were found for '%1' in today's folder.").arg(code)},
            {K::kAlertStyleKey, K::kAlertStyleCritical},
            {K::kButtonsKey, QVariantMap{{QStringLiteral("OK"), K::kAlertFirstButtonReturn}}},
        };
        // The answer changes nothing and is just logged; the callback allows for a null alert.
        K::alertPanelWithOptions(nullptr, options, [](QMessageBox* alert, qint64 response) {
            Logger::debug(QStringLiteral("%1:alert %2 returned %3")
                              .arg(QLatin1String("addMoreCustomers"), Logger::escaped(alert ? alert->text() : QString()))
                              .arg(response));
        });
    }
}
