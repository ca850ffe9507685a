/*
 * Drives the workflow window through an operator's steps for a test, from stored settings to an
 * emptied cart. The constructor writes the defaults, builds the window and picks the template; the
 * later calls start a sitting, wait for photos, select them, press the package button and check
 * out. The steps reach their controllers through m_workflow, act on them by clicks, typed text or
 * direct calls, and then wait with spinUntil until the effect can be read back. Steps that return
 * bool leave their reason in m_failure through fail(). The order matters: checkOut() refuses an
 * empty cart, so in cart mode pressPackageButton() has to come first.
 */
#include "RoadStation.h"

#include "AppDelegate.h"
#include "EditorTemplateFileObjectController.h"
#include "FileObjectViewController.h"
#include "ImageBrowserGrid.h"
#include "ImageBrowserViewControllerQV.h"
#include "NewCustomerPanel.h"
#include "PosShoppingCartViewController.h"
#include "QAVOPackageButton.h"
#include "QAVO_ApplicationParts.h"
#include "QAVO_POSBackends.h"
#include "QAVO_PackageButtonLayout.h"
#include "QAVO_RegisteredDefaults.h"
#include "QAVO_ImageURL.h"
#include "QAVO_SavedFolderPath.h"
#include "QAVO_ServiceCodeLockPanel.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateEditorView2.h"
#include "QAVO_TemplateViewController.h"
#include "QAVO_TransactBackend.h"
#include "QAVO_WorkflowItem.h"
#include "ViewControllerQV.h"
#include "WorkflowViewControllerQV.h"

#include "Defaults.h"
#include "Paths.h"
#include "SpinUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>

namespace QavoRoad {

namespace {

// The settings an operator sets up the station with for the road.
const QString kHotFolderIndexKey = QStringLiteral("hotFolderIndex");
const QString kHotFolderURLKey = QStringLiteral("QavoWorkflow_url_HotFolder");
const QString kCustomerOrderModeKey = QStringLiteral("prefCustomerOrderMode");
const QString kShoppingCartModeKey = QStringLiteral("prefShoppingCartMode");
// The road starts the processor itself, under its watchdog.
const QString kAutoLaunchProcessorKey = QStringLiteral("prefAutoLaunchQAVOProcessor");
// A default zoom/shift set, which the intake writes into every photo's settings record.
const QString kApplyDefaultZoomShiftKey = QStringLiteral("prefApplyDefaultSettingsZoomShift");
const QString kZoomShiftSetsKey = QStringLiteral("zsrfSavedSettings");
const QString kButtonSetName = QStringLiteral("Road");
const QString kMainImagesKey = QStringLiteral("prefSavedFolderMainImages");
// Custom layout 1: the kiosk layout of a sitting, with its administrator gate.
const QString kCustomSittingLayoutKey = QStringLiteral("prefCustomSittingLayoutOndv");

// Brings URLs to one spelling so that they compare equal to plain paths: a file URL for /a/./b/
// gives /a/b, without the trailing slash. An empty or non-local URL gives an empty string, which
// cannot match an absolute folder.
QString cleanPath(const QUrl& url)
{
    return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString();
}

// The sheet is a window of its own (a dialog on the workflow window).
NewCustomerPanel* visibleNewCustomerPanel()
{
    // topLevelWidgets() also returns hidden windows, so a sheet that exists but is not on screen
    // is passed over. Null means "not yet" to startSitting(), which polls this.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<NewCustomerPanel*>(top); panel && panel->isVisible())
            return panel;
    return nullptr;
}

} // namespace

// install() runs on every call, while the plug-ins load once per process, because the static is
// initialised by the first call only. A second station in the same test program therefore does not
// load them again.
void RoadStation::installStationParts()
{
    QAVO_ApplicationParts::install();
    // The filter plug-ins (the chroma key among them), as the start-up loads them; once.
    static const bool loaded = [] {
        for (const QString& name : {QStringLiteral("Verdalume"), QStringLiteral("QAVOOldTimeSepia")})
            AppDelegate::loadPlugIn(QDir(Paths::resourcesFolder()).filePath(name + QStringLiteral(".plugin")), true, nullptr);
        // The static needs some value to be initialised with. True says that the loop has run, not
        // that a plug-in was found.
        return true;
    }();
    Q_UNUSED(loaded);
}

// Settings go into the defaults before the window is made, so the controllers already find them
// while they are being built. With useStoredSettings nothing is removed or written and no template
// is picked; only the registered defaults are added. A template that cannot be picked does not
// stop construction: the reason stays in m_failure.
RoadStation::RoadStation(const Settings& settings)
    : m_settings(settings)
{
    installStationParts();
    Defaults& defaults = Defaults::standard();
    // The template comes from the operator's pick in the list, not from a stored default. A trial
    // station's stored settings name their own.
    if (!settings.useStoredSettings) {
        defaults.removeObjectForKey(FileObjectViewController::kDefaultSubfolderKey);
        defaults.removeObjectForKey(FileObjectViewController::kDefaultFilenameKey);
    }
    defaults.registerDefaults(QAVO_RegisteredDefaults::dictionary());
    if (!settings.useStoredSettings)
        writeSettings(settings);

    m_window = std::make_unique<QMainWindow>();
    m_window->resize(1280, 800);
    m_workflow = qobject_cast<WorkflowViewControllerQV*>(ViewControllerQV::make());
    // The main window takes ownership of its central widget, so m_workflow lives exactly as long
    // as m_window unless something else deletes it first.
    m_window->setCentralWidget(m_workflow);
    m_window->show();
    if (!settings.useStoredSettings && !settings.templateFile.isEmpty())
        pickTemplate(settings.templateFile, 30000);
}

void RoadStation::writeSettings(const Settings& settings)
{
    // These keys have to be stored before the constructor makes the window. setKioskLayout(false)
    // at the end clears a flag that an earlier station may have left on.
    Defaults& defaults = Defaults::standard();
    defaults.setInteger(kHotFolderIndexKey, 0);
    defaults.setURL(kHotFolderURLKey, QUrl::fromLocalFile(settings.hotFolder));
    QAVO_SavedFolderPath::withURL(QUrl::fromLocalFile(settings.mainImagesFolder)).saveToUserDefaultsWithKey(kMainImagesKey);
    defaults.setBool(kCustomerOrderModeKey, true);
    defaults.setBool(kShoppingCartModeKey, settings.shoppingCart);
    defaults.setBool(kAutoLaunchProcessorKey, false);
    defaults.setBool(kApplyDefaultZoomShiftKey, true);
    defaults.setObject(kZoomShiftSetsKey, QVariantMap{{QStringLiteral("Default"), QVariantMap{{QStringLiteral("rotation"), 0.0}}}});
    // The button set's name serves as the key in the list, as the entry "0" and as the current
    // set, so all three come from one constant. For a packagePLU of "P1" the stored list is
    // [{"Road": {"0": "Road", "0.0.0": "P1"}}]. packageButton() later finds the button by that
    // same PLU.
    defaults.setObject(QAVO_PackageButtonLayout::kButtonSetsKey,
                       QVariantList{QVariantMap{{kButtonSetName, QVariantMap{{QStringLiteral("0"), kButtonSetName},
                                                                             {QStringLiteral("0.0.0"), settings.packagePLU}}}}});
    defaults.setString(QAVO_PackageButtonLayout::kButtonSetsCurrentKey, kButtonSetName);
    defaults.setInteger(QAVO_POSBackends::kBackendKey, QAVO_POSBackends::kTypeTransact);
    setKioskLayout(false);
}

// Changes the stored flag only; nothing here tells a window that is already open to lay itself out
// again.
void RoadStation::setKioskLayout(bool on)
{
    Defaults::standard().setBool(kCustomSittingLayoutKey, on);
}

// The order counts: browser() goes through m_workflow, so the hot folder has to be disabled before
// m_window is reset and takes the workflow with it.
RoadStation::~RoadStation()
{
    // The opener is static and would outlive this station, still answering with the customer code
    // checkOut() gave it.
    QAVO_TransactBackend::setURLOpener({});
    QAVO_POSBackends::transactBackend().endSession();
    if (ImageBrowserViewControllerQV* images = browser())
        images->disableHotFolder();
    m_window.reset();
    // Gives events still queued when the window went 50 ms to run before the next station is made.
    spinFor(50);
}

// Looked up on each call rather than kept. Null covers both a missing workflow and a controller of
// another type, since qobject_cast passes null through; cart() and templatesList() work the same
// way.
ImageBrowserViewControllerQV* RoadStation::browser() const
{
    return m_workflow ? qobject_cast<ImageBrowserViewControllerQV*>(m_workflow->imageBrowserViewController()) : nullptr;
}

PosShoppingCartViewController* RoadStation::cart() const
{
    return m_workflow ? qobject_cast<PosShoppingCartViewController*>(m_workflow->shoppingCartViewController()) : nullptr;
}

EditorTemplateFileObjectController* RoadStation::templatesList() const
{
    return m_workflow ? qobject_cast<EditorTemplateFileObjectController*>(m_workflow->templatesListViewController()) : nullptr;
}

QAVO_TemplateViewController* RoadStation::templateArea() const
{
    return m_workflow ? m_workflow->templateViewController() : nullptr;
}

// findChild searches the whole subtree of the template area, so the canvas may sit at any depth.
// Null means there is no area or no canvas in it.
QAVO_TemplateEditorView2* RoadStation::canvas() const
{
    QAVO_TemplateViewController* area = templateArea();
    return area ? area->findChild<QAVO_TemplateEditorView2*>() : nullptr;
}

// Works in stages: bring the list to the template's folder, find the row, click it, then wait
// until the template area holds that file. Each of the up to five waits gets the full timeoutMs,
// so the constructor's 30000 can add up to 150 seconds in the worst case.
bool RoadStation::pickTemplate(const QString& templateFile, int timeoutMs)
{
    EditorTemplateFileObjectController* list = templatesList();
    QAVO_TemplateViewController* area = templateArea();
    if (!list || !area)
        return fail(QStringLiteral("the workflow window has no templates list or no template area"));
    FileObjectViewController* files = list->fileObjects();
    const QString folder = QFileInfo(templateFile).absolutePath();
    // The list opens its folder a turn after it is made.
    spinUntil([&] { return !files->urlFolder().isEmpty(); }, timeoutMs);
    // The wait above is not checked. If it ran out, the folder is still empty, differs from the
    // wanted one, and the choice goes through the menu.
    if (cleanPath(files->urlFolder()) != folder) {
        // The folder button's menu, as it is filled when it opens, names every category the list
        // has found so far.
        spinUntil(
            [&] {
                for (const QUrl& found : files->foldersTemplate())
                    if (cleanPath(found) == folder)
                        return true;
                return false;
            },
            timeoutMs);
        // The menu is filled by calling its handler directly and is never popped up, so no popup
        // has to be opened or closed here.
        QMenu* menu = list->pathControl()->menu();
        list->pathControlWillPopUpMenu(menu);
        QAction* category = nullptr;
        // Items without a folder URL clean to an empty string and cannot match. A wait for the
        // category that timed out shows up here too, as a null category.
        for (QAction* item : menu->actions())
            if (cleanPath(item->data().toUrl()) == folder)
                category = item;
        if (!category)
            return fail(QStringLiteral("the folder menu of the templates list has no %1").arg(folder));
        category->trigger();
    }
    // The predicate assigns row itself, so after the wait it holds the row found, or the negative
    // value of the last failed lookup.
    int row = -1;
    const QUrl file = QUrl::fromLocalFile(templateFile);
    if (!spinUntil([&] { return (row = files->rowOfURL(file)) >= 0; }, timeoutMs))
        return fail(QStringLiteral("the templates list shows no row for %1 (folder %2)").arg(templateFile, files->urlFolder().toLocalFile()));
    QListView* view = list->tableView();
    const QModelIndex index = view->model()->index(row, 0);
    // The click below is sent to a point in the viewport, so the row has to be scrolled into it
    // first.
    view->scrollTo(index);
    // The row is clicked where the view has laid it out.
    if (!spinUntil([&] { return view->indexAt(view->visualRect(index).center()) == index; }, timeoutMs))
        return fail(QStringLiteral("the templates list does not lay out row %1: at %2,%3 %4x%5 lies row %6 of %7")
                        .arg(row)
                        .arg(view->visualRect(index).x())
                        .arg(view->visualRect(index).y())
                        .arg(view->visualRect(index).width())
                        .arg(view->visualRect(index).height())
                        .arg(view->indexAt(view->visualRect(index).center()).row())
                        .arg(view->model()->rowCount()));
    // visualRect() is in viewport coordinates, hence the click goes to the viewport and not to the
    // list view itself.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    // The document's path is compared, not just the presence of a template, because the area may
    // still hold an earlier one.
    const auto shows = [&] {
        const QAVO_TemplatePtr shown = area->templateObject();
        return shown && cleanPath(shown->documentURL()) == QDir::cleanPath(templateFile);
    };
    if (spinUntil(shows, timeoutMs))
        return true;
    const QAVO_TemplatePtr shown = area->templateObject();
    return fail(QStringLiteral("the template area does not show %1 but %2 (list visible %3, row %4 at %5, selected %6, chosen %7)")
                    .arg(templateFile, shown ? shown->documentURL().toString() : QStringLiteral("nothing"))
                    .arg(view->isVisible())
                    .arg(row)
                    .arg(QStringLiteral("%1,%2").arg(view->visualRect(index).center().x()).arg(view->visualRect(index).center().y()))
                    .arg(files->selectedObjects().size())
                    .arg(files->object() ? files->object()->url.toString() : QStringLiteral("none")));
}

// Always returns false, so callers can write "return fail(...)" or "wait || fail(...)". In the
// second form the message is built only after the wait has run out and reports the state at that
// moment. A success does not clear the reason, so read it only after a method has returned false.
bool RoadStation::fail(const QString& why)
{
    m_failure = why;
    return false;
}

// Fills in and confirms the new-customer sheet, then checks two results: the browser has taken the
// code as its customer name, and it is listening for the hot folder. Each of the three waits has
// its own 10 seconds.
bool RoadStation::startSitting(const QString& customerCode)
{
    ImageBrowserViewControllerQV* images = browser();
    if (!images)
        return fail(QStringLiteral("the workflow window has no station browser"));
    images->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    images->startSitting(nullptr);
    NewCustomerPanel* panel = nullptr;
    if (!spinUntil([&] { return (panel = visibleNewCustomerPanel()) != nullptr; }, 10000))
        return fail(QStringLiteral("no new-customer sheet came"));
    panel->nameField()->setText(customerCode);
    panel->goButton()->click();
    if (!spinUntil([&] { return images->customerName() == customerCode; }, 10000))
        return fail(QStringLiteral("the customer is \"%1\", not \"%2\"").arg(images->customerName(), customerCode));
    // Returning before the watch is registered would let a caller drop photos into the hot folder
    // too early.
    if (!spinUntil([&] { return images->fileEvents().contains(ImageBrowserViewControllerQV::kFileEventsImagesHotKey); }, 10000))
        return fail(QStringLiteral("the hot folder is not watched"));
    return true;
}

// Empty when there is no browser, or when the bound folder is not a local file URL.
QString RoadStation::sittingFolder() const
{
    ImageBrowserViewControllerQV* images = browser();
    return images ? images->urlSittingFolderBound().toLocalFile() : QString();
}

// The order of this list gives meaning to the positions taken by photoCell() and selectPhoto():
// position 0 is its first entry.
QList<QAVO_ImageURL*> RoadStation::photos() const
{
    ImageBrowserViewControllerQV* images = browser();
    return images ? images->imagesAvailableForMarking() : QList<QAVO_ImageURL*>();
}

// The count must match exactly: with 3 expected and 4 listed, the first wait runs out and the
// message reads "lists 4 photos, not 3". Listing and thumbnails each get timeoutMs, so the call
// can take twice that.
bool RoadStation::waitForPhotosWithThumbnails(int count, int timeoutMs)
{
    const bool listed = spinUntil([&] { return photos().size() == count; }, timeoutMs);
    if (!listed)
        return fail(QStringLiteral("the browser lists %1 photos, not %2").arg(photos().size()).arg(count));
    const bool rendered = spinUntil(
        [&] {
            // The list is read anew on each poll, so items replaced while thumbnails are being
            // made are judged by their current state.
            for (QAVO_ImageURL* item : photos())
                if (item->thumbnail().isNull())
                    return false;
            return true;
        },
        timeoutMs);
    return rendered || fail(QStringLiteral("not every photo of the browser has its thumbnail"));
}

// Positions should be distinct: the set folds {2, 2} into a single index, while the wait compares
// the marked items with positions.size(), here 2. The method reports nothing, so a caller who
// depends on the marks has to check them.
void RoadStation::markPhotos(const QList<int>& positions)
{
    QSet<qsizetype> indexes;
    for (int position : positions)
        indexes.insert(position);
    if (ImageBrowserViewControllerQV* images = browser()) {
        images->markImagesInIndexSet(indexes, true);
        spinUntil([&] { return images->imageItemsMarked().size() == positions.size(); }, 5000);
    }
}

// Goes from a position to a photo URL and from there to the cell showing it, since the order of
// the visible cells need not be the order of the list. Null also covers a listed photo that has no
// visible cell at the moment.
QAVO_WorkflowItem* RoadStation::photoCell(int position) const
{
    ImageBrowserViewControllerQV* images = browser();
    const QList<QAVO_ImageURL*> listed = photos();
    if (!images || !images->collectionView() || position < 0 || position >= listed.size())
        return nullptr;
    const QUrl photo = listed.at(position)->URL();
    for (QWidget* item : images->collectionView()->visibleItems())
        if (auto* cell = qobject_cast<QAVO_WorkflowItem*>(item); cell && cell->imageItem() && cell->imageItem()->URL() == photo)
            return cell;
    return nullptr;
}

// One deadline spans all attempts, unlike the waits of pickTemplate(). With a timeoutMs of 10000
// and cells found at once, unanswered clicks start at about 0, 3, 6 and 9 seconds; the last still
// gets its full 3 seconds, so the call may end near 12.
bool RoadStation::selectPhoto(int position, int timeoutMs)
{
    QAVO_TemplateEditorView2* view = canvas();
    if (!view)
        return fail(QStringLiteral("the template area has no canvas"));
    QDeadlineTimer deadline(timeoutMs);
    QUrl photo;
    // A click that lands while the browser lays its cells out again is lost: the operator clicks again.
    while (!deadline.hasExpired()) {
        // Looked up afresh in every round, because a cell from the round before may be gone after
        // a new layout.
        QAVO_WorkflowItem* cell = nullptr;
        // At least 1 ms is passed on, as the deadline can expire between the loop's test and this
        // line.
        if (!spinUntil([&] { return (cell = photoCell(position)) != nullptr; }, int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        ImageBrowserGrid* grid = browser()->collectionView();
        photo = cell->imageItem()->URL();
        // The cell's centre is converted to viewport coordinates because the event is sent to the
        // viewport, not to the cell.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell->mapTo(grid->viewport(), cell->rect().center()));
        if (spinUntil([&] { return view->urlImage() == photo; }, 3000))
            return true;
    }
    return fail(QStringLiteral("the template area does not show photo %1 (%2)").arg(position).arg(photo.fileName()));
}

// Matches by the PLU that writeSettings() stored in the button set. Buttons without a package are
// skipped, and the first match wins.
QAVOPackageButton* RoadStation::packageButton() const
{
    if (!m_workflow)
        return nullptr;
    for (QAVOPackageButton* button : m_workflow->findChildren<QAVOPackageButton*>())
        if (button->package() && button->package()->pluCode() == m_settings.packagePLU)
            return button;
    return nullptr;
}

// cartCount is the total expected after the press, not the number added: with one job already in
// the cart, pass 2. Without cart mode it is ignored, and true means only that the button was
// clicked.
bool RoadStation::pressPackageButton(int cartCount, int timeoutMs)
{
    QAVOPackageButton* button = nullptr;
    // The predicate keeps the button it found even while it is disabled, which lets the message
    // tell a disabled button from a missing one.
    if (!spinUntil([&] { return (button = packageButton()) && button->isEnabled(); }, timeoutMs))
        return fail(button ? QStringLiteral("the package button is disabled") : QStringLiteral("no package button for the package"));
    button->click();
    if (!m_settings.shoppingCart)
        return true;
    PosShoppingCartViewController* shoppingCart = cart();
    if (!shoppingCart)
        return fail(QStringLiteral("the workflow window has no shopping cart"));
    return spinUntil([&] { return shoppingCart->jobs().size() == cartCount; }, timeoutMs)
           || fail(QStringLiteral("the cart holds %1 jobs, not %2").arg(shoppingCart->jobs().size()).arg(cartCount));
}

// Plays the point-of-sale side itself, so no other program has to run. The opener and the timeout
// timer are both set before processOrder(), which may not return while its wait dialog is open. An
// emptied cart counts as success.
bool RoadStation::checkOut(const QString& customerCode, int timeoutMs)
{
    PosShoppingCartViewController* shoppingCart = cart();
    if (!shoppingCart || shoppingCart->jobs().isEmpty())
        return fail(QStringLiteral("nothing in the cart"));
    // The sibling point-of-sale program takes the order and, once paid, releases the whole cart
    // through the station's URL scheme, bringing back the order's nonce.
    QAVO_TransactBackend::setURLOpener([customerCode](const QUrl& url) {
        // The nonce is taken from the URL the station opens and sent back unchanged. For code A1
        // and nonce 77 the reply's query is TYPE=Complete&photocode=A1&nonce=77.
        const QString nonce = QUrlQuery(url).queryItemValue(QStringLiteral("nonce"));
        // The delay lets the opener return true first, so that the release arrives as a separate
        // event and not inside the call that sends the order. Code and nonce are captured by value
        // because the timer fires after this lambda has ended.
        QTimer::singleShot(50, qApp, [customerCode, nonce] {
            QAVO_POSBackends::handleInboundURL(QUrl(QStringLiteral("qavovantorel://Release?TYPE=Complete&photocode=%1&nonce=%2")
                                                        .arg(customerCode, nonce)));
        });
        return true;
    });
    // A road that goes wrong cancels the wait dialog rather than hanging.
    QPointer<PosShoppingCartViewController> guard(shoppingCart);
    // The timer is not stopped when the order succeeds, so it can fire after the cart has been
    // deleted; the QPointer is null by then and the lambda does nothing.
    QTimer::singleShot(timeoutMs, qApp, [guard] {
        if (guard && guard->waitDialog() && !guard->waitDialog()->buttons().isEmpty())
            guard->waitDialog()->buttons().first()->click();
    });
    shoppingCart->processOrder();
    return spinUntil([&] { return shoppingCart->jobs().isEmpty(); }, timeoutMs)
           || fail(QStringLiteral("the cart still holds %1 jobs").arg(shoppingCart->jobs().size()));
}

// Checks that the gate is closed, then opens it as an administrator would: menu button,
// service-code panel, code, Unlock. It needs a station whose kiosk layout is active.
bool RoadStation::openKioskGate(const QString& code, int timeoutMs)
{
    WorkflowViewControllerQV* workflow = m_workflow;
    if (!workflow || !workflow->ondrivuAdminGateActive())
        return fail(QStringLiteral("the kiosk layout's gate is not active"));
    // Both buttons have to exist and not be hidden. isHidden() looks at the button's own state, so
    // a parent that is not on screen does not count against it.
    const auto adminButtonsShow = [workflow] {
        for (QAbstractButton* button : {workflow->buttonSettings(), workflow->buttonReturnToMain()})
            if (!button || button->isHidden())
                return false;
        return true;
    };
    // Without this check, a gate that stood open from the start would also satisfy the final wait.
    if (workflow->isAuthorizedUserOndrivu() || adminButtonsShow())
        return fail(QStringLiteral("the gate is open before the code was given"));
    QAbstractButton* menuButton = workflow->buttonHamburger();
    if (!menuButton || menuButton->isHidden())
        return fail(QStringLiteral("the kiosk layout shows no menu button"));
    menuButton->click();
    QAVO_ServiceCodeLockPanel* panel = nullptr;
    // The cast result is stored in panel as a side effect, so after a successful wait panel points
    // to the sheet that was found.
    const auto presented = [&] {
        for (QWidget* shown : workflow->presentedViewControllers())
            if ((panel = qobject_cast<QAVO_ServiceCodeLockPanel*>(shown)))
                return true;
        return false;
    };
    if (!spinUntil(presented, timeoutMs))
        return fail(QStringLiteral("the menu button brought no service-code panel"));
    // The code is sent as key events, one character at a time. The next check follows without a
    // wait, so the panel has to enable Unlock while it handles those keys.
    QTest::keyClicks(panel->fieldEntry(), code);
    if (!panel->buttonUnlock()->isEnabled())
        return fail(QStringLiteral("the panel's Unlock button stays disabled: %1").arg(panel->labelMessage()->text()));
    panel->buttonUnlock()->click();
    // Authorisation and visible buttons are both required, as either could change without the
    // other.
    return spinUntil([&] { return workflow->isAuthorizedUserOndrivu() && adminButtonsShow(); }, timeoutMs)
           || fail(QStringLiteral("the gate did not open"));
}

} // namespace QavoRoad
