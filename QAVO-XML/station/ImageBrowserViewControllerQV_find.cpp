// Finding and adding customers: the new-customer sheet, resuming an earlier sitting, the registration
// browser, and stepping through today's customers.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "Defaults.h"
#include "FindCustomerByDateQV.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_DateSlider.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_plist.h"
#include "MRVKLN_Timer.h"
#include "NewCustomerPanel.h"
#include "QAVO_Date.h"
#include "VisualSearcher.h"

#include <QAbstractButton>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

// Settles which customer, folder or date range the browser shows. findCustomer prepares the
// new-customer panel and beginSheet shows it window-modally once no other sheet is up; the panel's
// tagged buttons come back through addCustomer, while its resume, date and visual-search buttons
// take over with a dialog or popover of their own and close the panel through endNewCustomerSheet.
// A folder lent to the browser while the sheet is up is marked by flags, and addCustomer must take
// it back before it acts on the pressed button. Stepping to the next or previous customer skips
// the sheet and goes straight to beginCustomer.
const QString ImageBrowserViewControllerQV::kRegistrationBrowserScheme = QStringLiteral("qavobrowser://");

namespace {

using K = MRVKLN_NSObjectOpenSave;

using ImageBrowserShared::kAllowsMixedCaseKey;
// The operator's own registration addresses, one for sittings and one for the other modes;
// launchIt picks the key and registrationBrowserAddress falls back to the address below when the
// setting is blank.
const QString kRemoteUrlForStartSittingKey = QStringLiteral("prefRemoteUrlForStartSitting");
const QString kRemoteUrlForPreviewImagesKey = QStringLiteral("prefRemoteUrlForPreviewImages");
const QString kRegistrationServiceAddress = QStringLiteral("http://localhost:9090/registrationbookeo");

// Holds the replacement opener set by setAddressOpenerForTesting. It is built on first use and
// stays empty until then, which launchIt takes as the sign to use the default opener.
ImageBrowserViewControllerQV::AddressOpener& addressOpener()
{
    static ImageBrowserViewControllerQV::AddressOpener opener;
    return opener;
}

// The window-modal dialogs shown on the window.
QList<QDialog*> sheetsOf(QWidget* window)
{
    QList<QDialog*> sheets;
    if (!window)
        return sheets;
    // Direct children only, so a dialog has to be parented to this very window to count;
    // beginSheet reparents for that reason. A panel that was created but is not yet shown does not
    // count either.
    for (QDialog* dialog : window->findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        if (dialog->isVisible() && dialog->windowModality() == Qt::WindowModal)
            sheets.append(dialog);
    return sheets;
}

// sheetsOf hands back a list of its own, so closing one sheet does not disturb the walk over the
// others.
void endSheetsOf(QWidget* window, int code)
{
    for (QDialog* sheet : sheetsOf(window))
        sheet->done(code);
}

} // namespace

NewCustomerPanel* ImageBrowserViewControllerQV::currentPanelNewCustomer() const
{
    return d->m_panelNewCustomer;
}

bool ImageBrowserViewControllerQV::hasNewCustomerSheet() const
{
    // The panel can exist without being shown, since beginSheet may still be waiting for its turn,
    // so both conditions are checked.
    return d->m_panelNewCustomer && sheetsOf(window()).contains(d->m_panelNewCustomer.data());
}

// Read when the panel is created, so a panel that already exists keeps the label of the mode it
// was made in.
QString ImageBrowserViewControllerQV::findCustomerPanelLabel() const
{
    if (m_operationMode != kOperationModeSitting)
        return QStringLiteral("Find Customer");
    return isCameraCardMode() ? QStringLiteral("Import Camera Card Photos for …") : QStringLiteral("Begin New Customer");
}

// Creates the panel on first need and hands back the same one until addCustomer or
// endNewCustomerSheet lets it go. The settings after the creation block are applied on every call,
// because the modes may have changed since the panel was made.
NewCustomerPanel* ImageBrowserViewControllerQV::panelNewCustomer()
{
    if (!d->m_panelNewCustomer) {
        auto* panel = new NewCustomerPanel(findCustomerPanelLabel(), window());
        // Closing must not delete the panel: addCustomer and endNewCustomerSheet call done() on it
        // first and then release it themselves with deleteLater().
        panel->setAttribute(Qt::WA_DeleteOnClose, false);
        // These buttons share one slot; addCustomer tells them apart by their "tag" property.
        for (QPushButton* button : panel->taggedButtons())
            connect(button, &QPushButton::clicked, this, [this, button] { addCustomer(button); });
        connect(panel->resumeSittingButton(), &QPushButton::clicked, this, [this, panel] { resumeSitting(panel); });
        connect(panel->findByDateButton(), &QPushButton::clicked, this,
                [this, button = panel->findByDateButton()] { findCustomerByDateRange(button); });
        connect(panel->visualSearchButton(), &QPushButton::clicked, this,
                [this, button = panel->visualSearchButton()] { findCustomerByVisualSearch(button); });
        d->m_panelNewCustomer = panel;
    }
    if (m_customLayoutMode1)
        d->m_panelNewCustomer->installKeypadButton();
    // In group-code mode of a sitting Return belongs to the group field.
    d->m_panelNewCustomer->goButton()->setDefault(!(groupCodeMode() && m_operationMode == kOperationModeSitting));
    installGroupCodeView(d->m_panelNewCustomer);
    return d->m_panelNewCustomer;
}

// Prepares the browser and then brings up the sheet. It does nothing while the sheet is already
// showing, while waitForQavoVideo asks for a wait, or while a visual search is open.
void ImageBrowserViewControllerQV::findCustomer(QObject*)
{
    if (d->m_panelNewCustomer && sheetsOf(window()).contains(d->m_panelNewCustomer.data()))
        return;
    if (waitForQavoVideo() || d->m_visualSearcher)
        return;
    sendQavoVideoNotificationForAction(QStringLiteral("StopPlayingMovie"), {});
    // Preview-images mode without a folder borrows the provisional one while the customer is
    // chosen. The folder it replaces is put aside, and the flag tells restoreStateBeforePanel to
    // bring it back on cancel or when members are added.
    if (m_operationMode == kOperationModePreviewImages && m_urlFolderImages.isEmpty() && !m_urlFolderImagesProvisional.isEmpty()) {
        d->m_urlFolderImagesMostRecent = m_urlFolderImages;
        setUrlFolderImages(m_urlFolderImagesProvisional);
        d->m_didSetProvisionalURLFolderImages = true;
    }
    // In this mode the registration browser takes the place of the sheet, so no panel is created.
    if (m_modeBaseName == 3) {
        launchIt();
        return;
    }
    QPointer<NewCustomerPanel> panel = panelNewCustomer();
    setProvisionalURLFolderImages();
    rescanTodaysFolderIfNecessary();
    QPointer<ImageBrowserViewControllerQV> self(this);
    // The sheet opens from a later call on the main queue, by which time the browser or the panel
    // may be gone, hence the two guarded pointers.
    MRVKLN_Coalesce::runOnceForKeyCollectingFor(QStringLiteral("findCustomer:"), DispatchQueue::main(), 1.0, [self, panel] {
        if (self && panel)
            self->beginSheet(panel, {});
    });
}

// Shows the sheet at once if the window is visible and carries no other sheet; otherwise it tries
// again after 0.1 seconds, and goes on doing so while both the browser and the sheet exist. The
// caller keeps ownership of the sheet, and a sheet deleted in the meantime simply ends the
// retries.
void ImageBrowserViewControllerQV::beginSheet(QDialog* sheet, std::function<void(int result)> completion)
{
    QPointer<QDialog> held(sheet);
    QWidget* shownIn = window();
    if (!held)
        return;
    if (shownIn && shownIn->isVisible() && sheetsOf(shownIn).isEmpty()) {
        // The flags are passed along because setParent() without them would clear the window flags
        // and embed the dialog in the window as an ordinary child. The new parent also lets
        // sheetsOf find it.
        if (held->parentWidget() != shownIn)
            held->setParent(shownIn, held->windowFlags() | Qt::Dialog);
        held->setWindowModality(Qt::WindowModal);
        // Connected only on the attempt that really opens the sheet, so waiting through several
        // retries still gives one completion call per closing. The dialog is the context object,
        // so the connection goes when it does.
        if (completion)
            connect(held, &QDialog::finished, held, [completion](int result) { completion(result); });
        held->open();
        return;
    }
    QPointer<ImageBrowserViewControllerQV> self(this);
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("beginSheet:completionHandler:"), DispatchQueue::main(), 0.1,
                                               [self, held, completion] {
                                                   if (self && held)
                                                       self->beginSheet(held, completion);
                                               });
}

// Collects the names from the panel's editable, enabled fields, leaving out empty ones. Names are
// put in upper case unless mixed case is allowed or the text is a Base64 JSON code, so " smith01 "
// becomes "SMITH01".
QStringList ImageBrowserViewControllerQV::typedNamesOf(NewCustomerPanel* panel, bool allowsMixedCase)
{
    QStringList names;
    for (QLineEdit* field : panel->findChildren<QLineEdit*>()) {
        if (field->isReadOnly() || !field->isEnabled())
            continue;
        // A value attached to the field wins over its visible text, and unlike the text it is not
        // trimmed.
        const QString represented = field->property("representedObject").toString();
        QString name = represented.isEmpty() ? field->text().trimmed() : represented;
        if (name.isEmpty())
            continue;
        // A Base64 JSON code keeps its case: its booking id is read from it as written.
        if (!allowsMixedCase && !MRVKLN_plist::asJSONObjectFromBase64Encoding(name).isValid())
            name = name.toUpper();
        names.append(name);
    }
    return names;
}

// Undoes what opening the sheet changed, for the buttons that do not start another customer:
// Cancel and Add Members.
void ImageBrowserViewControllerQV::restoreStateBeforePanel()
{
    // A customer still current was never left: only a cleared one is brought back, with the members
    // it had.
    if (customerName().isEmpty()) {
        setCustomerName(m_customerNameMostRecent);
        setMultiCodeMembers(m_multiCodeMembersMostRecent);
    }
    // Counterpart of the folder swap in findCustomer; the flag is cleared so that the folder is
    // put back once.
    if (d->m_didSetProvisionalURLFolderImages) {
        d->m_didSetProvisionalURLFolderImages = false;
        setUrlFolderImages(d->m_urlFolderImagesMostRecent);
    }
}

// Common end of the sheet for its tagged buttons: drops the date range and the lent folder, reads
// the names, acts on the tag, then closes and releases the panel. A null button counts as Cancel.
void ImageBrowserViewControllerQV::addCustomer(QAbstractButton* button)
{
    const int tag = button ? button->property("tag").toInt() : NewCustomerPanel::kTagCancel;
    Logger::debug(QStringLiteral("%1 tag %2").arg(QLatin1String(Q_FUNC_INFO)).arg(tag));
    // Held as a guarded pointer because the steps below, such as returnToMain, run before the
    // panel is used again at the end.
    QPointer<NewCustomerPanel> panel = d->m_panelNewCustomer;
    // Whichever button was pressed, Cancel included, a range chosen earlier by date ends here. A
    // date search must therefore close the sheet by endNewCustomerSheet, not through this method.
    if (m_dateRangeStart.isValid() || m_dateRangeEnd.isValid()) {
        m_dateRangeStart = QDateTime();
        m_dateRangeEnd = QDateTime();
        setDateRange({}, {});
    }
    // Must come before the switch: it empties a folder lent by setProvisionalURLFolderImages, and
    // the Go case may then set the same folder for good.
    clearProvisionalURLFolderImages();
    const bool allowsMixedCase = Defaults::standard().boolForKey(kAllowsMixedCaseKey);
    // Read while the panel still exists and before the switch, since both Go and Add Members use
    // the list.
    const QStringList names = panel ? typedNamesOf(panel, allowsMixedCase) : QStringList();

    switch (tag) {
    case NewCustomerPanel::kTagGo:
        if (names.isEmpty()) {
            // Nothing typed: in preview-images mode the customer is cleared.
            if (m_operationMode == kOperationModePreviewImages) {
                setCustomerName(QString());
                setCustomerInfo({});
            }
            break;
        }
        // Without an existing folder, the one holding the first extra image is adopted; an image
        // at /photos/day/a.jpg gives /photos/day. No provisional flag is set this time, so
        // clearProvisionalURLFolderImages will leave it alone.
        if (!QFileInfo(m_urlFolderImages.toLocalFile()).isDir() && !imagesExtra().isEmpty())
            setUrlFolderImages(QUrl::fromLocalFile(QFileInfo(imagesExtra().first()->URL().toLocalFile()).absolutePath()));
        // In queue mode the first name joins the queue and the current customer stays. Barcode
        // detection is switched off and comes back after one second.
        if (customerQueueMode()) {
            addCustomerNameToQueue(names.first());
            m_disableBarcodeDetection = true;
            MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("disableBarcodeDetection"), DispatchQueue::main(), 1.0,
                                                       [self = QPointer(this)] {
                                                           if (self)
                                                               self->m_disableBarcodeDetection = false;
                                                       });
        } else {
            // Members of an earlier group must not carry over to a customer begun outside
            // group-code mode, so they are dropped before beginCustomer.
            if (!groupCodeMode())
                m_groupCodeMembers = QStringList();
            beginCustomer(names.first());
        }
        break;
    case NewCustomerPanel::kTagCancel:
        // Has to run first, as it brings back the earlier customer and folder before the decision
        // whether to leave for the main screen.
        restoreStateBeforePanel();
        if (customerOrderMode() && m_customerNameMostRecent.isEmpty() && imagesExtra().isEmpty())
            returnToMain();
        // The sitting's countdown comes back with the sitting.
        restoreSessionTimerAfterCustomerDialog();
        break;
    case NewCustomerPanel::kTagReturnToMain:
        returnToMain();
        break;
    case NewCustomerPanel::kTagAddMembers: {
        // The sheet may have cleared the current customer, so that customer is restored before the
        // typed names are added as its members.
        restoreStateBeforePanel();
        addMultiCodeMembers(names);
        break;
    }
    default:
        break;
    }
    // The tag becomes the dialog's result, so a completion given to beginSheet can tell which
    // button closed it.
    if (panel) {
        panel->done(tag);
        panel->deleteLater();
    }
    // Forgetting the panel makes the next panelNewCustomer build a new one, with empty fields and
    // the label of the current mode.
    d->m_panelNewCustomer = nullptr;
}

// Lends the browser the folder of its first extra image while the sheet is open, if its own folder
// does not exist on disk. An empty folder address counts as not existing. The flag lets
// clearProvisionalURLFolderImages undo this and nothing else.
void ImageBrowserViewControllerQV::setProvisionalURLFolderImages()
{
    if (QFileInfo(m_urlFolderImages.toLocalFile()).isDir() || imagesExtra().isEmpty())
        return;
    setUrlFolderImages(QUrl::fromLocalFile(QFileInfo(imagesExtra().first()->URL().toLocalFile()).absolutePath()));
    m_hasProvisionalURLFolderImages = true;
}

void ImageBrowserViewControllerQV::clearProvisionalURLFolderImages()
{
    if (!m_hasProvisionalURLFolderImages)
        return;
    setUrlFolderImages(QUrl());
    m_hasProvisionalURLFolderImages = false;
}

// ---- Resuming an earlier sitting ----------------------------------------------------------------

void ImageBrowserViewControllerQV::endNewCustomerSheet()
{
    // The panel goes first: done() hides it, so endSheetsOf, which looks at visible sheets, does
    // not finish it a second time. Unlike addCustomer, this restores no earlier customer and
    // leaves the date range as it is.
    if (NewCustomerPanel* panel = d->m_panelNewCustomer) {
        panel->done(1);
        panel->deleteLater();
    }
    d->m_panelNewCustomer = nullptr;
    endSheetsOf(window(), 1);
}

// Closes the dialog that contains the control, with the control's tag as the result; a control
// outside a dialog does nothing.
void ImageBrowserViewControllerQV::standardPresentedSheetAction(QAbstractButton* control)
{
    Logger::debug(QLatin1String(Q_FUNC_INFO));
    if (!control)
        return;
    if (auto* sheet = qobject_cast<QDialog*>(control->window()))
        sheet->done(control->property("tag").toInt());
}

// Closes the sheet, then lets the operator pick a file or folder of an earlier sitting, starting
// in the folder above today's. Accepting applies the choice, cancelling returns to the main
// screen.
void ImageBrowserViewControllerQV::resumeSitting(QObject*)
{
    Logger::debug(QLatin1String(Q_FUNC_INFO));
    endNewCustomerSheet();

    const QStringList types = m_store->allowedFileTypes();
    QVariantMap options{
        {K::kMessageTextKey, QStringLiteral("Select a Customer to Resume…")},
        {K::kAllowsMultipleSelectionKey, false},
        {K::kCanChooseFilesKey, true},
        {K::kCanChooseDirectoriesKey, true},
        {K::kCanCreateDirectoriesKey, false},
        {K::kDirectoryURLKey, todaysFolderParentFolder()},
    };
    // The filter is passed only when the store names some file types.
    if (!types.isEmpty())
        options.insert(K::kAllowedFileTypesKey, types);
    QPointer<ImageBrowserViewControllerQV> self(this);
    const QPointer<QFileDialog> panel = K::openPanelWithOptions(this, options, [self](QFileDialog* dialog, qint64 response) {
        if (!self)
            return;
        if (response == K::kModalResponseOK && dialog)
            self->setBindablePanelURLs(dialog->selectedUrls());
        else
            self->returnToMain();
    });
    if (!panel)
        return;
    // The browser already follows the highlighted entry while the dialog is open, before the
    // operator accepts it.
    connect(panel, &QFileDialog::currentUrlChanged, this, [this](const QUrl& url) { setBindablePanelURLs({url}); });
}

// Applies the picked file or folder after a pause of 0.1 seconds. The delayed block reads the
// stored list rather than a captured one, so when the highlight moves quickly the latest entry is
// the one applied.
void ImageBrowserViewControllerQV::setBindablePanelURLs(const QList<QUrl>& urls)
{
    d->m_bindablePanelURLs = urls;
    QPointer<ImageBrowserViewControllerQV> self(this);
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("setBindablePanelURLs:"), DispatchQueue::main(), 0.1, [self] {
        if (!self || self->d->m_bindablePanelURLs.isEmpty())
            return;
        const QUrl first = self->d->m_bindablePanelURLs.first();
        if (!first.isLocalFile())
            return;
        const QFileInfo info(first.toLocalFile());
        QUrl folder = first;
        QString name;
        // A file stands for its customer and its folder: SMITH_001.jpg gives the name SMITH and
        // the folder it lies in. Without an underscore the whole file name is tested. A chosen
        // folder leaves the name empty, and the customer is then not changed.
        if (!info.isDir()) {
            // The name before the first "_" must pass the customer-name checks before anything changes.
            name = info.fileName().section(u'_', 0, 0);
            if (self->customerNameFiltered(name).isEmpty())
                return;
            folder = QUrl::fromLocalFile(info.absolutePath());
        }
        self->setUrlSittingFolderOverride(folder);
        self->setUrlFolderImages(folder);
        // The folder first: the customer's record (its marks) is read from the folder shown.
        if (!name.isEmpty())
            self->setCustomerName(name);
    });
}

// ---- Finding by date and by sight -------------------------------------------------------------------

const QMetaObject* ImageBrowserViewControllerQV::storyboardScene(const QString& identifier) const
{
    // The date search is the one scene known here; other identifiers give null.
    return identifier == FindCustomerByDate::kSceneIdentifier ? &FindCustomerByDateQV::staticMetaObject : nullptr;
}

// Opens the date popover at the pressed button, or at the browser if the sender is no widget. The
// first block fills in the popover, the second takes over the range when it closes; a cancelled
// popover changes nothing.
void ImageBrowserViewControllerQV::findCustomerByDateRange(QObject* sender)
{
    Logger::debug(QLatin1String(Q_FUNC_INFO));
    auto* hostView = qobject_cast<QWidget*>(sender);
    QPointer<ImageBrowserViewControllerQV> self(this);
    PopoverHostedViewController::showPopoverForClass(
        storyboardScene(FindCustomerByDate::kSceneIdentifier), hostView ? hostView : this,
        [self](PopoverHostedViewController* controller) {
            auto* popover = qobject_cast<FindCustomerByDate*>(controller);
            if (!self || !popover)
                return;
            // Comes before the slider and pickers are used, as they belong to the popover's view.
            popover->loadViewIfNeeded();
            // The first time, the last hour.
            const QDateTime now = QAVO_Date::now();
            const QDateTime begin = self->m_dateRangeStart.isValid() ? self->m_dateRangeStart : now.addSecs(-3600);
            const QDateTime end = self->m_dateRangeEnd.isValid() ? self->m_dateRangeEnd : now;
            if (MRVKLN_DateSlider* slider = popover->dateSlider()) {
                // The limits are set before the two handles and enclose them as well as the
                // present. Opened at 15:00 with no earlier range, the handles stand at 14:00 and
                // 15:00, the upper limit is 15:00 and the lower one lies kDateRangeSliderSpan
                // seconds before 14:00.
                slider->setDateMin(std::min(begin, now).addSecs(-kDateRangeSliderSpan));
                slider->setDateMax(std::max(end, now));
                slider->setDateBegin(begin);
                slider->setDateEnd(end);
            }
            popover->picker1()->setDateTime(begin);
            popover->picker2()->setDateTime(end);
        },
        [self](PopoverHostedViewController* controller) {
            auto* popover = qobject_cast<FindCustomerByDate*>(controller);
            if (!self || !popover || popover->didCancel())
                return;
            Logger::debug(QStringLiteral("searching by date"));
            // Kept in the members too, so that the popover opens with this range the next time,
            // until addCustomer clears it.
            self->m_dateRangeStart = popover->picker1()->dateTime();
            self->m_dateRangeEnd = popover->picker2()->dateTime();
            self->setDateRange(self->m_dateRangeStart, self->m_dateRangeEnd);
            self->endNewCustomerSheet();
        });
}

VisualSearcher* ImageBrowserViewControllerQV::visualSearcher() const
{
    return d->m_visualSearcher;
}

// Opens the visual search on the browser itself rather than on the pressed button, because the
// set-up block closes and releases the panel that button sits in.
void ImageBrowserViewControllerQV::findCustomerByVisualSearch(QObject*)
{
    Logger::debug(QLatin1String(Q_FUNC_INFO));
    QPointer<ImageBrowserViewControllerQV> self(this);
    PopoverHostedViewController::showPopoverForHostingView<VisualSearcher>(
        this,
        [self](VisualSearcher* searcher) {
            if (!self)
                return;
            searcher->setIbvc(self);
            // While this is set, findCustomer refuses to open the sheet; the closing block resets
            // it.
            self->d->m_visualSearcher = searcher;
            // The window shows the folder it stands for; without one, the browser's own folder.
            const QWidget* shownIn = self->window();
            const QString represented = shownIn ? shownIn->windowFilePath() : QString();
            searcher->setUrlDirectory(represented.isEmpty() ? self->currentFolder() : QUrl::fromLocalFile(represented));
            self->endNewCustomerSheet();
        },
        [self](VisualSearcher*) {
            if (!self)
                return;
            self->d->m_visualSearcher = nullptr;
            MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(0.1, [self] {
                if (self)
                    self->reloadCollectionViewImages();
            });
        });
}

// ---- The registration browser --------------------------------------------------------------------

QString ImageBrowserViewControllerQV::registrationBrowserAddress(const QString& setting)
{
    const QString text = setting.trimmed();
    if (text.isEmpty())
        return kRegistrationBrowserScheme + kRegistrationServiceAddress;
    return text.startsWith(kRegistrationBrowserScheme) ? text : kRegistrationBrowserScheme + text;
}

void ImageBrowserViewControllerQV::setAddressOpenerForTesting(AddressOpener opener)
{
    addressOpener() = std::move(opener);
}

// Opens the registration address in another application. The opener runs on a background queue, so
// a slow launch does not hold up the window; if it reports false, the failure is logged and the
// alert goes back to the main queue.
void ImageBrowserViewControllerQV::launchIt()
{
    const QString key = m_operationMode == kOperationModeSitting ? kRemoteUrlForStartSittingKey : kRemoteUrlForPreviewImagesKey;
    const QString address = registrationBrowserAddress(Defaults::standard().stringForKey(key));
    // Copied before the work is queued, so replacing the opener later does not affect a launch
    // under way.
    const AddressOpener opener = addressOpener() ? addressOpener() : AddressOpener(&MRVKLN_Extras_NSURL::openAddressInDefaultApp);
    DispatchQueue::global().async([address, opener] {
        if (opener(address))
            return;
        Logger::error(QStringLiteral("could not open %1").arg(Logger::escaped(address)));
        DispatchQueue::main().async([] {
            MRVKLN_AlertNotification::displayErrorAlert(
                Error(kCustomerNameErrorDomain, kRegistrationBrowserErrorCode,
                      QStringLiteral("QAVO Browser could not be launched. Is it installed?"), QString()));
        });
    });
}

// ---- Today's customers in turn --------------------------------------------------------------------

void ImageBrowserViewControllerQV::nextCustomer(QObject*)
{
    Logger::debug(QLatin1String(Q_FUNC_INFO));
    const QStringList customers = todaysCustomersSorted();
    // The index is -1 for a customer not on today's list. Of three customers, the third has index
    // 2 and the step ends there without wrapping round, while an unlisted one moves on to the
    // first.
    const qsizetype at = customers.indexOf(customerName());
    if (customers.isEmpty() || at == customers.size() - 1)
        return;
    // The package for a new customer goes first; a refused one keeps the customer.
    if (!sendPackageOnSetNewCustomer())
        return;
    beginCustomer(customers.at(at < 0 ? 0 : at + 1));
}

void ImageBrowserViewControllerQV::previousCustomer(QObject*)
{
    Logger::debug(QLatin1String(Q_FUNC_INFO));
    const QStringList customers = todaysCustomersSorted();
    const qsizetype at = customers.indexOf(customerName());
    // Covers both the first customer and one not on the list, so stepping back from an unlisted
    // customer does nothing, although stepping forward from one does.
    if (at <= 0)
        return;
    if (!sendPackageOnSetNewCustomer())
        return;
    beginCustomer(customers.at(at - 1));
}
