// Starting a sitting: the hot folder is prepared (the existing-photos question or clearing), the
// operator may name the sitting folder, the customer is named by the base-name mode and the intake
// starts on the hot folder. Moving on to the next customer ends the current one first.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"
#include "NewCustomerPanel.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "Paths.h"
#include "QAVO.h"
#include "Uti.h"
#include "Watchdog.h"
#include "WorkflowViewControllerQV.h"

#include <QApplication>
#include <QFileInfo>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using K = MRVKLN_NSObjectOpenSave;
using NSURL = MRVKLN_Extras_NSURL;

const QString ImageBrowserViewControllerQV::kPrefHotFolderCheckForExistingKey = QStringLiteral("prefHotFolderCheckForExisting");
const QString ImageBrowserViewControllerQV::kPrefTamberloNannyModeKey = QStringLiteral("prefTamberloNannyMode");
const QString ImageBrowserViewControllerQV::kSittingFolderNameIdentifier = QStringLiteral("sittingFolderName");

namespace {

const QString kNewCustomerPanelName = QStringLiteral("QAVO_NewCustomer");
const QString kPromptSittingFolderName = QStringLiteral("QAVO_PromptSittingFolder");
// Compared as text through inherits(), so this file needs no header of that class.
constexpr const char* kVisualSearcherClass = "VisualSearcher";

// The window-modal dialogs shown anywhere inside the window.
QList<QDialog*> sheetsInside(QWidget* window)
{
    QList<QDialog*> sheets;
    if (!window)
        return sheets;
    // findChildren searches all levels below the window, so a dialog owned by a nested view is
    // found as well. Hidden dialogs are passed over, since a closed one may still exist.
    for (QDialog* dialog : window->findChildren<QDialog*>())
        if (dialog->isVisible() && dialog->windowModality() == Qt::WindowModal)
            sheets.append(dialog);
    return sheets;
}

bool visualSearchIsOpen()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->inherits(kVisualSearcherClass) && window->isVisible())
            return true;
        // findChildren does not return the window itself, which is why the top-level widget is
        // tested separately before its children.
        for (QWidget* child : window->findChildren<QWidget*>())
            if (child->inherits(kVisualSearcherClass) && child->isVisible())
                return true;
    }
    return false;
}

// Calls the copy block once on a user-initiated global queue.
void runCopy(const std::function<void(const QUrl&)>& copy, const QUrl& folder)
{
    // An empty block is simply skipped. Block and folder are captured by value because the queue
    // may run them after the caller has returned.
    if (copy)
        DispatchQueue::global(DispatchQueue::kQOSUserInitiated).async([copy, folder] { copy(folder); });
}

} // namespace

// ---- The recorder ------------------------------------------------------------------------------

bool ImageBrowserViewControllerQV::waitForQavoVideo()
{
    // True means that the caller must stop, and the operator has then been told why. Outside a
    // sitting a running recording holds nothing up.
    if (m_operationMode != kOperationModeSitting || !qavoVideoIsRecording())
        return false;
    MRVKLN_AlertNotification::displayErrorAlert(
        Error(kCustomerNameErrorDomain, 0,
              QStringLiteral("QAVO-Video is still recording a video! You must finish recording before continuing.")));
    return true;
}

// ---- Starting a sitting ------------------------------------------------------------------------

void ImageBrowserViewControllerQV::startSitting(QObject* sender)
{
    // The answer to the question about existing photos may come after the sender is gone, so it is
    // held weakly.
    const QPointer<QObject> from(sender);
    // After a crash the photos in the hot folder belong to the sitting that was running: the first
    // sitting of a relaunched station takes them in (the intake first finishes what the crash
    // interrupted) instead of asking to clear them.
    if (Watchdog::takeResumeAfterRelaunch()) {
        Logger::error(QStringLiteral("The station was relaunched: the photos left in the hot folder are taken in"));
        // Set before the start below, which reads it to leave out the folder prompt;
        // startSittingNameCustomer then takes it.
        d->m_sittingToResume = sittingToResume();
        startSittingBeginCopy(sender, {});
        return;
    }
    // A sitting started by hand is a new one: nothing interrupted is resumed by it.
    Defaults::standard().removeObjectForKey(kInterruptedSittingKey);
    // The value in memory goes as well as the saved record: a resumed start that ended early, for
    // example at the folder chooser, could have left it set.
    d->m_sittingToResume.reset();
    // Photos are never cleared without the question; without prefHotFolderCheckForExisting it asks
    // about the photos at the top of the hot folder only, the ones a clearing would take.
    checkForExistingImagesInHotFolder([self = QPointer(this), from](qint64 response) {
        if (!self)
            return;
        // These two answers let the sitting start; every other answer leads back to the main
        // screen.
        if (response == 1 || response == kExistingImagesRemove)
            self->startSittingBeginCopy(from, {});
        else
            self->returnToMain();
    }, Defaults::standard().boolForKey(kPrefHotFolderCheckForExistingKey));
}

// A name is accepted when the customer name filter reports no error and leaves it exactly as
// typed. One that the filter would alter is refused, so the operator never gets a folder with a
// different name from the one entered.
bool ImageBrowserViewControllerQV::isAcceptableSittingFolderName(const QString& name)
{
    Error error;
    const QString filtered = filterCustomerName(name, true, &error);
    return error.isNull() && filtered == name;
}

// Builds the prompt on first use and hands out the same panel until the finished handler in
// startSittingBeginCopy lets go of it. The two buttons close it with different result codes, which
// that handler tells apart.
QDialog* ImageBrowserViewControllerQV::panelPromptSittingFolder()
{
    if (d->m_panelPromptSittingFolder)
        return d->m_panelPromptSittingFolder;
    auto* panel = new QDialog(window());
    panel->setObjectName(kPromptSittingFolderName);
    panel->setWindowTitle(QStringLiteral("Sitting Folder"));
    panel->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(new QLabel(QStringLiteral("Name of the sitting folder:"), panel));
    auto* field = new QLineEdit(panel);
    field->setObjectName(kSittingFolderNameIdentifier);
    // The last part of the sitting folder's path is offered, so /photos/A shows "A"; confirming it
    // unchanged keeps the folder.
    field->setText(QFileInfo(m_urlSittingFolder.toLocalFile()).fileName());
    layout->addWidget(field);
    auto* buttons = new QHBoxLayout;
    auto* stop = new QPushButton(QStringLiteral("Return to Main"), panel);
    auto* go = new QPushButton(QStringLiteral("Start Sitting"), panel);
    go->setDefault(true);
    QObject::connect(stop, &QPushButton::clicked, panel, [panel] { panel->done(int(kSittingFolderStop)); });
    QObject::connect(go, &QPushButton::clicked, panel, [panel] { panel->done(1); });
    buttons->addWidget(stop);
    buttons->addStretch();
    buttons->addWidget(go);
    layout->addLayout(buttons);
    d->m_panelPromptSittingFolder = panel;
    return panel;
}

// Carries a start through in steps: state of the last sitting is reset, the hot folder is found or
// chosen, the sitting folder may be named, and startSittingNameCustomer finishes. The dialogs do
// not block, so the later steps run from their replies, each checking that the browser still
// exists.
void ImageBrowserViewControllerQV::startSittingBeginCopy(QObject*, std::function<void(const QUrl&)> copy)
{
    // Checked before anything is changed, so a refused start leaves the current sitting as it was.
    if (waitForQavoVideo())
        return;
    // The folder override of the last sitting must not carry over; the prompt or a resumed sitting
    // may set a new one further on.
    setUrlSittingFolderOverride({});
    if (copy && isCameraCardMode()) {
        // Each camera card start with a copy block gets the next group number, for example 5 when
        // the store stands at 4, and begins with an empty import list.
        setCameraCardImportGroup(m_store->cameraCardImportGroup() + 1);
        m_urlsCameraCardImport = QList<QUrl>{};
    }
    // In mode 2 the name is made now and used later by startSittingNameCustomer, as the panel's
    // proposal or as the customer name itself. In the other modes it starts empty.
    m_currentBaseName = m_modeBaseName == 2 ? baseNameForNow() : QString();
    Logger::debug(QStringLiteral("%1").arg(QLatin1String(Q_FUNC_INFO)));
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("isSettingURL"), DispatchQueue::main(), 0.01, [self = QPointer(this)] {
        if (self)
            self->setUrlImage(QUrl());
    });

    // The folder of the hot-folder type, made when missing; the chooser only when there is none.
    const int index = m_hotFolderIndex.isValid() ? m_hotFolderIndex.toInt() : 0;   // 0: the chosen folder
    const HotFolderType type = hotFolderType(index);
    // A type without a path gives an empty URL, which fails the folder test below and so leads to
    // the chooser.
    QUrl typed = type.chosenFolder ? Defaults::standard().urlForKey(kHotFolderURLKey)
                                   : (type.macPath.isEmpty() ? QUrl() : QUrl::fromLocalFile(Paths::mapMacPath(type.macPath)));
    // This has to come before the folder test below: a folder that merely does not exist yet would
    // otherwise send the operator to the chooser.
    if (typed.isLocalFile() && !typed.toLocalFile().isEmpty())
        NSURL::makeAsFolder(typed);
    // The rest of the start, shared by the two ways of getting a hot folder: known at once, or
    // picked in the chooser.
    auto sittingFolderThenCustomer = [self = QPointer(this), copy](const QUrl& hot) {
        if (!self)
            return;
        // No name is asked when the folder is reset at working midnight, when the prompt is
        // switched off, or when a resumed sitting brings its own folder.
        if (self->m_resetTodaysFolderAtWorkingMidnight || !self->m_promptForSittingFolderName.toBool() || self->d->m_sittingToResume) {
            self->startSittingNameCustomer(hot, copy);
            return;
        }
        QDialog* panel = self->panelPromptSittingFolder();
        QObject::connect(
            panel, &QDialog::finished, self,
            [self, panel, hot, copy](int result) {
                // The text is read before the panel is given up; deleteLater destroys it when
                // control is back in the event loop.
                const auto* field = panel->findChild<QLineEdit*>(kSittingFolderNameIdentifier);
                const QString name = field ? field->text().trimmed() : QString();
                panel->deleteLater();
                // Cleared at once, so that a start made from here on builds a new panel instead of
                // getting the one about to be deleted.
                self->d->m_panelPromptSittingFolder = nullptr;
                if (result == kSittingFolderStop) {
                    self->returnToMain();
                    return;
                }
                if (result == 1 && !name.isEmpty()) {
                    // The bound sitting folder stands in when none has been set; if that is empty
                    // too, the typed name has no effect.
                    const QUrl sitting = self->m_urlSittingFolder.isEmpty() ? self->urlSittingFolderBound() : self->m_urlSittingFolder;
                    const QFileInfo current(sitting.toLocalFile());
                    if (!sitting.isEmpty() && name != current.fileName()) {
                        // A refused name does not end the start: after the alert the sitting goes
                        // on in the folder it had. The same holds when the folder cannot be made.
                        if (!isAcceptableSittingFolderName(name)) {
                            Logger::error(QStringLiteral("refused sitting folder name \"%1\"").arg(Logger::escaped(name.left(64))));
                            MRVKLN_AlertNotification::displayErrorAlert(
                                Error(kCustomerNameErrorDomain, kCustomerNameErrorCode,
                                      QStringLiteral("The sitting folder cannot be named \"%1\"").arg(name.left(64)),
                                      QStringLiteral("Use letters, digits, \"-\", \"_\" and spaces only.")));
                        } else {
                            // The new folder is made beside the current one, not inside it: with
                            // /photos/A current, the name "B" gives /photos/B. If that folder
                            // exists already, it is used as it is.
                            const QString made = current.dir().filePath(name);
                            if (QDir().mkpath(made) && QFileInfo(made).isDir())
                                self->setUrlSittingFolderOverride(QUrl::fromLocalFile(made));
                            else
                                Logger::error(QStringLiteral("could not make the sitting folder %1").arg(Logger::escaped(made)));
                        }
                    }
                }
                // Reached for every result except the stop code, with or without a new folder.
                self->startSittingNameCustomer(hot, copy);
            },
            Qt::SingleShotConnection);
        panel->open();
    };

    if (NSURL::conformsToUTType(typed, Uti::kFolder)) {
        sittingFolderThenCustomer(urlHotFolder());
        return;
    }
    setHotFolderWithReply([self = QPointer(this), sittingFolderThenCustomer](QFileDialog* panel, qint64 response) {
        const QList<QUrl> chosen = panel ? panel->selectedUrls() : QList<QUrl>{};
        // Cancelling ends the start here, before any customer is named or the intake is
        // configured.
        if (!self || response != K::kModalResponseOK || chosen.isEmpty()) {
            Logger::debug(QStringLiteral("no hot folder chosen: the sitting does not start"));
            return;
        }
        // Stored first, so that the browser's own hot folder agrees with the one handed to the
        // remaining steps.
        self->setUrlHotFolder(chosen.first());
        sittingFolderThenCustomer(chosen.first());
    });
}

// The sitting a crash interrupted, when its folder is still there.
std::optional<ImageBrowserViewControllerQV::SittingToResume> ImageBrowserViewControllerQV::sittingToResume()
{
    const QVariantMap stored = Defaults::standard().objectForKey(kInterruptedSittingKey).toMap();
    const QString customer = customerNameFiltered(stored.value(QStringLiteral("customer")).toString());
    const QString folder = stored.value(QStringLiteral("folder")).toString();
    // Both values and an existing folder are required. A missing record gives an empty map and so
    // ends here as well; the caller then goes through the ordinary naming.
    if (customer.isEmpty() || folder.isEmpty() || !QFileInfo(folder).isDir())
        return std::nullopt;
    return SittingToResume{customer, QUrl::fromLocalFile(folder)};
}

// Only a sitting's customer is kept: leaving the sitting or its customer leaves nothing to resume.
// Entering a sitting without a customer yet (a relaunch about to resume) keeps what is there.
void ImageBrowserViewControllerQV::rememberSittingForRelaunch(bool customerChanged)
{
    const QString customer = customerName();
    // The folder the photos go to is preferred; the bound sitting folder stands in while that is
    // no local folder.
    const QUrl folder = m_urlFolderImages.isLocalFile() ? m_urlFolderImages : urlSittingFolderBound();
    // An empty customer deletes the record just when the customer has changed. With
    // customerChanged false, an empty name falls through to the next test, which leaves the record
    // alone.
    if (m_operationMode != kOperationModeSitting || (customerChanged && customer.isEmpty())) {
        Defaults::standard().removeObjectForKey(kInterruptedSittingKey);
        return;
    }
    if (customer.isEmpty() || !folder.isLocalFile())
        return;
    // The keys "customer" and "folder" are those sittingToResume() reads, and the folder is stored
    // as a plain path, not as a URL.
    Defaults::standard().setObject(kInterruptedSittingKey,
                                   QVariantMap{{QStringLiteral("customer"), customer}, {QStringLiteral("folder"), folder.toLocalFile()}});
}

void ImageBrowserViewControllerQV::startSittingNameCustomer(const QUrl& hotFolder, std::function<void(const QUrl&)> copy)
{
    // A relaunch goes on with the customer the crash interrupted, in the same folder: no name asked.
    if (const std::optional<SittingToResume> resumed = std::exchange(d->m_sittingToResume, std::nullopt)) {
        Logger::debug(QStringLiteral("resuming the sitting of %1 in %2").arg(resumed->customer, resumed->folder.toLocalFile()));
        // The folders are set before the customer name, so that whatever reacts to the name
        // already finds the resumed folder.
        setUrlSittingFolderOverride(resumed->folder);
        setUrlFolderImages(resumed->folder);
        m_currentBaseName = resumed->customer;   // the photos' names too, not a newly generated one
        setCustomerName(resumed->customer);
        runCopy(copy, hotFolder);
        configureFolderHot(QVariant(hotFolder));
        return;
    }
    // Three ways to a customer: the custom layout may begin one with a generated name, the
    // customer order mode launches or asks with a panel, and otherwise the base name becomes the
    // customer name.
    if (m_customLayoutMode1) {
        if (m_assigningGeneratedCustomerName)
            beginCustomer(baseNameForNow());
        runCopy(copy, hotFolder);
    } else if (customerOrderMode()) {
        if (m_modeBaseName == 3) {
            launchIt();
        } else if (QDialog* panel = panelNewCustomer()) {
            // In mode 2 the name made earlier is put into the first field that can be edited;
            // read-only fields are passed over and further ones stay as they are.
            if (m_modeBaseName == 2)
                for (QLineEdit* field : panel->findChildren<QLineEdit*>())
                    if (!field->isReadOnly()) {
                        field->setText(m_currentBaseName);
                        break;
                    }
            // Result 1 copies with the hot folder; any other result still calls the block, but
            // with an empty URL. The single-shot connection keeps a reused panel from gathering
            // one handler per start.
            QObject::connect(
                panel, &QDialog::finished, this, [copy, hotFolder](int result) { runCopy(copy, result == 1 ? hotFolder : QUrl()); },
                Qt::SingleShotConnection);
            panel->setWindowModality(Qt::WindowModal);
            // open() returns at once, so the intake below is configured while the panel is still
            // on screen.
            panel->open();
        } else {
            runCopy(copy, QUrl());
        }
    } else {
        // Outside mode 2 the base name is empty here, so the sitting begins without a customer
        // name.
        setCustomerName(m_currentBaseName);
        runCopy(copy, hotFolder);
    }
    configureFolderHot(QVariant(hotFolder));
}

// ---- The next customer -------------------------------------------------------------------------

void ImageBrowserViewControllerQV::promptNextCustomer(QObject*)
{
    Logger::debug(QStringLiteral("%1").arg(QLatin1String(Q_FUNC_INFO)));
    // Queued rather than called, so the caller's own work finishes before a dialog can appear.
    MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer(this)] {
        if (self)
            self->customerStart(nullptr);
    });
}

void ImageBrowserViewControllerQV::clearCustomerForNextSitting()
{
    setCustomerName(QString());
    setCustomerInfo({});
    removeAllImageItemsExtra();
    clearComparedImages();
}

// Ends the current customer and begins the next. Names waiting in the queue go straight to
// startSitting; otherwise the upload warning must be passed, then either the session ender or the
// package check decides whether the customer is cleared.
void ImageBrowserViewControllerQV::customerStart(QObject* sender)
{
    Logger::debug(QStringLiteral("%1").arg(QLatin1String(Q_FUNC_INFO)));
    const QList<QDialog*> sheets = sheetsInside(window());
    const bool newCustomerShown =
        std::any_of(sheets.cbegin(), sheets.cend(), [](const QDialog* sheet) { return sheet->objectName() == kNewCustomerPanelName; });
    // The order matters: with the new customer panel already up, the recorder is not asked and so
    // shows no second message.
    if (newCustomerShown || waitForQavoVideo() || visualSearchIsOpen()) {
        m_suppressSessionEnderPrompt = false;
        return;
    }
    if (m_customerQueueMode && !m_customerNameQueue.isEmpty()) {
        m_suppressSessionEnderPrompt = false;
        startSitting(sender);
        return;
    }
    if (!multiCodeMembers().isEmpty())
        m_groupCodeMembers = multiCodeMembers();
    showTamberloWarning([self = QPointer(this)](QMessageBox* alert, qint64 code) {
        if (!self)
            return;
        // 0 means go on. It comes from YES in the warning, or directly when no warning was needed.
        if (code == 0) {
            self->closeCountdownPanelForCustomerDialog();
            if (self->shouldRunSessionEnder() && !self->customerName().isEmpty()) {
                self->qavoPreviewerSessionEnder([self](bool ended, const QString&) {
                    // The customer is cleared in this reply and not before, so a session that was
                    // not ended keeps its name and photos.
                    if (!self || !ended)
                        return;
                    self->clearCustomerForNextSitting();
                    self->startSitting(nullptr);
                });
            } else if (self->sendPackageOnSetNewCustomer()) {
                self->clearCustomerForNextSitting();
                // Kept before the reset on the next line, which would otherwise lose the members
                // of the customer just finished.
                self->m_multiCodeMembersMostRecent = self->multiCodeMembers();
                self->resetMultiCodeMembers();
                // The preview goes on to search for a customer and a sitting starts anew; in
                // another mode the customer is cleared and nothing further begins.
                if (self->m_operationMode == kOperationModePreviewImages)
                    self->findCustomer(nullptr);
                else if (self->m_operationMode == kOperationModeSitting)
                    self->startSitting(nullptr);
            }
        }
        Logger::debug(QStringLiteral("%1:alert %2 returned %3")
                          .arg(QLatin1String("customerStart:"), Logger::escaped(alert ? alert->text() : QStringLiteral("(null)")))
                          .arg(code));
        self->m_suppressSessionEnderPrompt = false;
    });
}

void ImageBrowserViewControllerQV::showTamberloWarning(std::function<void(QMessageBox* alert, qint64 code)> reply)
{
    const QString name = customerName();
    if (m_operationMode != kOperationModePreviewImages || !customerOrderMode() || name.isEmpty()
        || !Defaults::standard().boolForKey(kPrefTamberloNannyModeKey)) {
        // Without a warning the reply runs inside this call, so the caller's block may be finished
        // before showTamberloWarning returns.
        reply(nullptr, 0);
        return;
    }
    // The numbers beside the button titles are the codes handed to the reply; customerStart relies
    // on YES being 0, the same code as for no warning.
    const QVariantMap options{
        {K::kWindowKey, K::kMainWindowValue},
        {K::kMessageTextKey, QStringLiteral("Did you upload the images for '%1'?").arg(name)},
        {K::kInformativeTextKey, QStringLiteral("If not, go back and upload them")},
        {K::kAlertStyleKey, K::kAlertStyleCritical},
        {K::kButtonsKey, QVariantMap{{QStringLiteral("Go Back"), 1}, {QStringLiteral("YES"), 0}}},
    };
    K::alertPanelWithOptions(this, options, std::move(reply));
}

// ---- Packages sent on the way ------------------------------------------------------------------

void ImageBrowserViewControllerQV::sendPackageOnReturnToMain()
{
    if (imageItemsAll().isEmpty())
        return;
    if (WorkflowViewControllerQV* workflow = workflowController())
        workflow->sendPackageOnReturnToMain();
}

// The result says whether the station may move on, not whether something was sent: no package or
// no photos also gives true.
bool ImageBrowserViewControllerQV::sendPackageOnSetNewCustomer()
{
    const QAVO_PackagePtr package = QAVO::packageForSendOnSetNewCustomer();
    if (!package || imageItemsAll().isEmpty())
        return true;
    Error error;
    if (verifyMarkedImagesForPackage(package, &error)) {
        if (WorkflowViewControllerQV* workflow = workflowController())
            workflow->sendPackageOnSetNewCustomer();
        return true;
    }
    // A failed check without an error sends nothing but does not hold the operator up.
    if (error.isNull())
        return true;
    MRVKLN_AlertNotification::displayErrorAlert(error);
    // With false, customerStart clears nothing, so the operator can correct the marked photos and
    // try again.
    return false;
}

bool ImageBrowserViewControllerQV::sendPackageCopyItems()
{
    return sendPackageCopyItems(imageItemsCopyItems());
}

bool ImageBrowserViewControllerQV::sendPackageCopyItems(const ImageBrowserItemStore::ItemList& items)
{
    QList<QAVO_PackagePtr> packages;
    // Either of the two packages may be unset; those present are sent in this order, each with the
    // same photos.
    for (const QAVO_PackagePtr& package : {QAVO::packageForSendOnStartSittingCopyItems1(), QAVO::packageForSendOnStartSittingCopyItems2()})
        if (package)
            packages.append(package);
    // False means just that there were no photos. With photos the result is true even if no
    // package is set up or there is no workflow controller.
    if (items.isEmpty())
        return false;
    if (WorkflowViewControllerQV* workflow = workflowController())
        for (const QAVO_PackagePtr& package : std::as_const(packages))
            workflow->sendPackageOnCopyItems(package, items);
    return true;
}

