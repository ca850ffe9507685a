// The browser's hot folder: which folder the photos come in through and which capture program fills
// it, starting and watching that program, the folder chooser, the room the shopping cart leaves for
// the program's window, and clearing the hot folder or asking about photos found in it.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "FileWriters.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_FileEvent.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "Paths.h"
#include "ProcessWatch.h"
#include "Uti.h"
#include "Workspace.h"

#include <QDirIterator>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QThread>

#include <csignal>

// setUrlHotFolder() writes under this key, while urlHotFolder() and followHotFolderChange() read
// it. A changed text would lose the folder the operator has already chosen.
const QString ImageBrowserViewControllerQV::kHotFolderURLKey = QStringLiteral("QavoWorkflow_url_HotFolder");

namespace {

using K = MRVKLN_NSObjectOpenSave;
using NSURL = MRVKLN_Extras_NSURL;

const QString kAutoLaunchHelperAppKey = QStringLiteral("prefAutoLaunchHelperApp");
const QString kAutoRelaunchHelperAppKey = QStringLiteral("prefAutoRELaunchHelperApp");
// Requests within this time of the last one start nothing more.
constexpr double kHelperLaunchCollectingSeconds = 2.0;
// The offset is worked out after this wait rather than inside each move or resize event.
constexpr double kShoppingCartOffsetDelay = 0.1;
// More room than this right of the window leaves the capture program space beside the cart.
constexpr double kRoomBesideWindow = 470;
constexpr double kCaptureProgramOffset = 32;
// Two size reads this far apart tell a file that is still growing.
constexpr unsigned long kGrowthCheckMs = 50;

// Stands in when no index is stored, so an unset preference means the folder chosen by the
// operator.
constexpr int kHotFolderIndexChosen = 0;

QString fileName(const QUrl& url)
{
    return QFileInfo(url.toLocalFile()).fileName();
}

// Forwards the moves and resizes of the browser's window.
class WindowGeometryFilter : public QObject
{
public:
    // The browser is the filter's parent, so the plain m_browser pointer does not outlive its
    // object.
    explicit WindowGeometryFilter(ImageBrowserViewControllerQV* browser)
        : QObject(browser)
        , m_browser(browser)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Move)
            m_browser->windowDidMove();
        else if (event->type() == QEvent::Resize)
            m_browser->windowDidResize();
        // The event is passed on, not consumed: the window still has to handle its own move or
        // resize.
        return QObject::eventFilter(watched, event);
    }

private:
    ImageBrowserViewControllerQV* m_browser;
};

} // namespace

// ---- Hot-folder types ----------------------------------------------------------------------------

ImageBrowserViewControllerQV::HotFolderType ImageBrowserViewControllerQV::hotFolderType(int index)
{
    // The values are, in order: whether the operator chooses the folder, the fixed folder path,
    // the capture program's bundle identifier and the room its window needs. Chosen folders have
    // no program and no offset. An index without a case gets an empty type, which has no path to
    // map and no program to start.
    switch (index) {
    case 0:
    case ImageBrowserItemStore::kHotFolderIndexCameraCard:
        return {true, {}, {}, 0};
    case 1:
        return {false, QStringLiteral("/Users/Shared/QavoCanon"), QStringLiteral("com.vantorel.QavoCanonCapture"), kCaptureProgramOffset};
    case 2:
        return {false, QStringLiteral("/Users/Shared/QavoNikon"), QStringLiteral("com.vantorel.QavoNikonCapture"), kCaptureProgramOffset};
    case 4:
        return {false, QStringLiteral("/Users/Shared/QavoPtpCamera"), QStringLiteral("com.vantorel.QavoPtpCamera"), kCaptureProgramOffset};
    default:
        return {};
    }
}

// The offset is stored first because the cart's calculation reads it later, when its delayed block
// runs. The folder itself is only switched while a sitting is running.
void ImageBrowserViewControllerQV::applyHotFolderType()
{
    const int index = m_hotFolderIndex.isValid() ? m_hotFolderIndex.toInt() : kHotFolderIndexChosen;
    m_cameraAppOffset = hotFolderType(index).cameraAppOffset;
    updateShoppingCartOffset();
    followHotFolderChange();
}

// A hot folder changed in the preferences during a sitting is watched from then on: the photos of
// the running sitting come from where the camera now puts them.
void ImageBrowserViewControllerQV::followHotFolderChange()
{
    // Outside a running intake there is nothing to switch: urlHotFolder() reads the index afresh
    // on its next call.
    if (m_operationMode != kOperationModeSitting || !m_hotFolderIntake || m_hotFolderIntake->hotFolder().isEmpty())
        return;
    const int index = m_hotFolderIndex.isValid() ? m_hotFolderIndex.toInt() : kHotFolderIndexChosen;
    const HotFolderType type = hotFolderType(index);
    // The folder is picked by the same rule as in urlHotFolder(). Calling that method here would
    // have side effects, since during a sitting it can also open the chooser and start the capture
    // program.
    const QUrl wanted = type.chosenFolder ? Defaults::standard().urlForKey(kHotFolderURLKey)
                                          : (type.macPath.isEmpty() ? QUrl() : QUrl::fromLocalFile(Paths::mapMacPath(type.macPath)));
    if (!wanted.isLocalFile() || wanted.toLocalFile().isEmpty())
        return;
    // Cleaning both paths makes "/a/b/" and "/a/b" equal, so an unchanged folder does not get
    // configured a second time in the middle of a sitting.
    if (QDir::cleanPath(wanted.toLocalFile()) == QDir::cleanPath(m_hotFolderIntake->hotFolder().toLocalFile()))
        return;
    NSURL::makeAsFolder(wanted);   // a failure is logged and shown
    // If the folder could not be made, the sitting stays with the folder it already has.
    if (!NSURL::conformsToUTType(wanted, Uti::kFolder))
        return;
    Logger::debug(QStringLiteral("the running sitting now takes its photos from %1").arg(wanted.toLocalFile()));
    configureFolderHot(QVariant(wanted));
}

// More than a getter: it creates the folder if needed, and during a sitting it may also open the
// chooser and start the capture program. Callers must still check the result, which can be empty
// or not a folder.
QUrl ImageBrowserViewControllerQV::urlHotFolder()
{
    const int index = m_hotFolderIndex.isValid() ? m_hotFolderIndex.toInt() : kHotFolderIndexChosen;
    const HotFolderType type = hotFolderType(index);
    QUrl url;
    if (type.chosenFolder)
        url = Defaults::standard().urlForKey(kHotFolderURLKey);
    else if (!type.macPath.isEmpty())
        url = QUrl::fromLocalFile(Paths::mapMacPath(type.macPath));
    // An empty URL is not a local file, so a type without a folder, or a choice never made,
    // creates nothing.
    if (url.isLocalFile() && !url.toLocalFile().isEmpty())
        NSURL::makeAsFolder(url);   // a failure is logged and shown
    if (m_operationMode == kOperationModeSitting) {
        // The chooser answers through a callback. The URL returned below is still the one read
        // above, not the operator's new choice.
        if (!NSURL::conformsToUTType(url, Uti::kFolder))
            setHotFolder(this);
        // Chosen folders have an empty bundle identifier, for which this call returns at once.
        launchHelperAppForBundleID(type.bundleIdentifier);
    }
    return url;
}

// ---- The chooser ---------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::setHotFolderWithReply(std::function<void(QFileDialog* panel, qint64 response)> reply)
{
    // Starting a sitting may ask twice (the hot folder is looked at before the sitting asks for
    // it): the operator answers one chooser, and both requests hear the answer.
    if (QFileDialog* open = d->m_hotFolderChooser.data(); open && open->isVisible()) {
        // The dialog's result is translated into the same response codes the panel helper uses, so
        // a reply need not know which way it was attached. The dialog is also the context object,
        // so the connection goes away with it.
        QObject::connect(open, &QDialog::finished, open, [open, reply](int result) {
            if (reply)
                reply(open, result == QDialog::Accepted ? K::kModalResponseOK : K::kModalResponseCancel);
        });
        return;
    }
    const QVariantMap options{
        {K::kWindowKey, QVariant::fromValue<QWidget*>(window())},
        {K::kMessageKey, QStringLiteral("Please Choose the Hot Folder")},
        {K::kCanSelectHiddenExtensionKey, true},
        {K::kCanChooseFilesKey, false},
        {K::kAllowsMultipleSelectionKey, false},
        {K::kCanChooseDirectoriesKey, true},
        {K::kCanCreateDirectoriesKey, true},
    };
    // Remembered so that a second request can find this chooser. The visibility test above keeps
    // one that is already closed from being reused.
    d->m_hotFolderChooser = K::openPanelWithOptions(this, options, std::move(reply));
}

void ImageBrowserViewControllerQV::setHotFolder(QObject*)
{
    // A cancelled chooser changes nothing: the folder in use and the stored one both stay.
    setHotFolderWithReply([self = QPointer(this)](QFileDialog* panel, qint64 response) {
        if (!self || !panel || response != K::kModalResponseOK)
            return;
        const QList<QUrl> chosen = panel->selectedUrls();
        if (!chosen.isEmpty())
            self->setUrlHotFolder(chosen.first());
    });
}

// The folder is put to use at once and also stored. The stored URL is read back only for types
// with a chosen folder; a capture program's type keeps its fixed path.
void ImageBrowserViewControllerQV::setUrlHotFolder(const QUrl& url)
{
    configureFolderHot(QVariant(url));
    Defaults::standard().setURL(kHotFolderURLKey, url);
}

// ---- Capture programs ----------------------------------------------------------------------------

void ImageBrowserViewControllerQV::launchHelperAppForBundleID(const QString& bundleIdentifier)
{
    // The launch preference is tested here, so it governs relaunches after a program has ended as
    // well as first starts.
    if (!Defaults::standard().boolForKey(kAutoLaunchHelperAppKey) || bundleIdentifier.isEmpty())
        return;
    QPointer<ImageBrowserViewControllerQV> self(this);
    MRVKLN_Coalesce::runOnceForKeyCollectingFor(
        QStringLiteral("launchHelperAppForBundleID:"), MRVKLN_Dispatch::dispatchQueueGlobal(), kHelperLaunchCollectingSeconds,
        [self, bundleIdentifier] {
            // A program that is already running is left alone and not watched from here, so
            // disableHotFolder() does not ask it to quit on account of this call.
            if (!Workspace::runningApplicationsWithBundleIdentifier(bundleIdentifier).isEmpty())
                return;
            const QUrl entry = Workspace::urlForApplicationWithBundleIdentifier(bundleIdentifier);
            Error error;
            Workspace::RunningApplication started;
            // Without an installed application nothing is opened; started stays invalid and the
            // failure branch below logs the reason.
            if (!entry.isEmpty())
                started = Workspace::openApplicationAtURL(entry, bundleIdentifier, {}, false, &error);
            QList<qint64> launched;
            if (started.isValid()) {
                launched.append(started.processIdentifier);
                // Other processes found under the same identifier after the start are watched too.
                // The contains() test keeps the started process, already in the list, from being
                // entered twice.
                for (const Workspace::RunningApplication& running : Workspace::runningApplicationsWithBundleIdentifier(bundleIdentifier)) {
                    if (!running.executablePath.isEmpty() && !launched.contains(running.processIdentifier))
                        launched.append(running.processIdentifier);
                }
            } else {
                Logger::error(QStringLiteral("Failed to launch the capture program %1: %2")
                                  .arg(Logger::escaped(bundleIdentifier), Logger::escaped(entry.isEmpty() ? QStringLiteral("it is not installed") : error.toLogString())));
            }
            // The watches are children of the browser and the alert is a window, so both are made
            // on the main queue. An empty list there means the launch failed, since a successful
            // one adds at least its own process.
            MRVKLN_Dispatch::performAsyncOnMainQueue([self, bundleIdentifier, launched] {
                if (!self)
                    return;
                for (const qint64 pid : launched)
                    self->watchHelperApp(pid, bundleIdentifier);
                if (launched.isEmpty())
                    self->showHelperAppInstallationAlert(bundleIdentifier);
            });
        });
}

void ImageBrowserViewControllerQV::watchHelperApp(qint64 processIdentifier, const QString& bundleIdentifier)
{
    // One watch for each process: a second entry would log the end of the program twice and could
    // relaunch it twice.
    for (const HelperApp& helper : std::as_const(d->m_helpersHotFolder)) {
        if (helper.watch->processIdentifier() == processIdentifier)
            return;
    }
    auto* watch = new ProcessWatch(processIdentifier, this);
    connect(watch, &ProcessWatch::terminated, this, [this] { setHelperAppTerminated(true); });
    d->m_helpersHotFolder.append({bundleIdentifier, watch});
    // The program may have ended before the watch was set up, so the flag takes the watch's
    // present state instead of assuming false.
    m_helperAppTerminated = watch->isTerminated();
    Logger::debug(QStringLiteral("watching capture program %1 (process %2)").arg(Logger::escaped(bundleIdentifier)).arg(processIdentifier));
}

void ImageBrowserViewControllerQV::showHelperAppInstallationAlert(const QString& bundleIdentifier)
{
    // Takes the part after the last dot: an identifier ending in ".QavoNikonCapture" is shown as
    // "QavoNikonCapture".
    const QString tool = bundleIdentifier.section(u'.', -1);
    const QVariantMap options{
        {K::kMessageTextKey, QStringLiteral("There is a problem with this installation")},
        {K::kInformativeTextKey, QStringLiteral("Please install the %1 helper tool now").arg(tool)},
        {K::kWindowKey, K::kMainWindowValue},
        {K::kAlertStyleKey, K::kAlertStyleCritical},
        {K::kButtonsKey, QVariantMap{{QStringLiteral("OK"), 1}}},
    };
    // The answer is only logged; the alert informs and starts no installation.
    K::alertPanelWithOptions(nullptr, options, [](QMessageBox* alert, qint64 response) {
        Logger::debug(QStringLiteral("%1:alert %2 returned %3")
                          .arg(QLatin1String("launchHelperAppForBundleID:"), Logger::escaped(alert ? alert->text() : QString()))
                          .arg(response));
    });
}

QList<qint64> ImageBrowserViewControllerQV::helpersHotFolder() const
{
    QList<qint64> pids;
    for (const HelperApp& helper : d->m_helpersHotFolder)
        pids.append(helper.watch->processIdentifier());
    return pids;
}

// Setting false only resets the flag. Setting true also clears out every watched program that has
// ended, because the signal does not say which one it was.
void ImageBrowserViewControllerQV::setHelperAppTerminated(bool terminated)
{
    m_helperAppTerminated = terminated;
    if (!terminated)
        return;
    // Iterates over a copy, because the loop removes entries from the member list.
    const QList<HelperApp> helpers = d->m_helpersHotFolder;
    for (const HelperApp& helper : helpers) {
        if (!helper.watch->isTerminated())
            continue;
        // Matched by watch, not by bundle identifier, since several processes of one program can
        // be in the list.
        d->m_helpersHotFolder.removeIf([&](const HelperApp& each) { return each.watch == helper.watch; });
        Logger::debug(QStringLiteral("capture program %1 (process %2) has ended")
                          .arg(Logger::escaped(helper.bundleIdentifier))
                          .arg(helper.watch->processIdentifier()));
        // This can run inside the watch's own terminated signal, so deletion waits for the event
        // loop; deleting it here would destroy the sender while it is still emitting.
        helper.watch->deleteLater();
        // A relaunch needs both preferences: this one, and the launch preference that
        // launchHelperAppForBundleID() tests itself.
        if (Defaults::standard().boolForKey(kAutoRelaunchHelperAppKey))
            launchHelperAppForBundleID(helper.bundleIdentifier);
    }
}

// Ends the intake side of the hot folder: its file events are dropped first, then the watched
// capture programs are released and asked to quit.
void ImageBrowserViewControllerQV::disableHotFolder()
{
    m_fileEvents.remove(kFileEventsImagesHotKey);
    // The member list is emptied in one step before any program is signalled, so nothing that
    // looks at it meanwhile finds a program on its way out.
    const QList<HelperApp> helpers = std::exchange(d->m_helpersHotFolder, {});
    for (const HelperApp& helper : helpers) {
        // No longer followed, so its end starts nothing again.
        helper.watch->disconnect(this);
        if (!helper.watch->isTerminated()) {
            Logger::debug(QStringLiteral("asking capture program %1 (process %2) to quit")
                              .arg(Logger::escaped(helper.bundleIdentifier))
                              .arg(helper.watch->processIdentifier()));
            // SIGTERM is a request the program can act on in its own time; its end is not waited
            // for.
            helper.watch->sendSignal(SIGTERM);
        }
        helper.watch->deleteLater();
    }
}

// ---- Room for the capture program's window ------------------------------------------------------

double ImageBrowserViewControllerQV::shoppingCartOffsetFor(double cameraAppOffset, double spaceRight, double bottomAboveScreen)
{
    // The room shrinks by the gap already below the window and never exceeds the program's offset.
    // With an offset of 32, a bottom edge 20 above the screen's gives 12, one 40 above gives -8
    // and so 0, and one 10 below the screen's gives 42, capped to 32. More than 470 to the right
    // gives 0 in each case.
    const double room = std::min(cameraAppOffset - bottomAboveScreen, cameraAppOffset);
    return room < 0 || spaceRight > kRoomBesideWindow ? 0 : room;
}

void ImageBrowserViewControllerQV::updateShoppingCartOffset()
{
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("updateShoppingCartOffset"), DispatchQueue::main(),
                                               kShoppingCartOffsetDelay, [self = QPointer(this)] {
        // The browser can be destroyed during the wait.
        if (!self)
            return;
        // Attaching to the window here means the first calculation also starts the following of
        // later moves, and a browser that has been put into another window switches over.
        self->followWindowGeometry();
        const QWidget* top = self->window();
        const QScreen* screen = top ? top->screen() : nullptr;
        const QRect frame = top ? top->frameGeometry() : QRect();
        const QRect area = screen ? screen->geometry() : QRect();
        // Uses x plus width because QRect::right() is one less for historical reasons: an area at
        // 0 that is 1920 wide ends at 1920 here, where right() gives 1919.
        const double screenRight = screen ? area.x() + area.width() : 0;
        const double windowRight = top ? frame.x() + frame.width() : 0;
        // Screen coordinates grow downwards, so a positive value means the window ends above the
        // screen's bottom. A screen 1080 high and a window at 100 that is 900 high give 1080 -
        // 1000 = 80, which leaves no room to reserve for an offset of 32.
        const double bottomAboveScreen = top && screen ? (area.y() + area.height()) - (frame.y() + frame.height()) : 0;
        const double offset = shoppingCartOffsetFor(self->m_cameraAppOffset, screenRight - windowRight, bottomAboveScreen);
        // Moves that do not alter the room emit nothing, so listeners lay out the cart only on a
        // real change.
        if (offset == self->m_shoppingCartOffset)
            return;
        self->m_shoppingCartOffset = offset;
        Q_EMIT self->shoppingCartOffsetChanged(offset);
    });
}

// A single filter is made on first use and carried from window to window. It is taken off the old
// window first; otherwise moves of a window the browser has left would still trigger calculations.
void ImageBrowserViewControllerQV::followWindowGeometry()
{
    QWidget* top = window();
    if (top == d->m_windowFollowed)
        return;
    if (!d->m_windowGeometryFilter)
        d->m_windowGeometryFilter = new WindowGeometryFilter(this);
    if (d->m_windowFollowed)
        d->m_windowFollowed->removeEventFilter(d->m_windowGeometryFilter);
    d->m_windowFollowed = top;
    if (top)
        top->installEventFilter(d->m_windowGeometryFilter);
}

void ImageBrowserViewControllerQV::windowDidMove()
{
    updateShoppingCartOffset();
}

void ImageBrowserViewControllerQV::windowDidResize()
{
    updateShoppingCartOffset();
}

// ---- Clearing the hot folder ---------------------------------------------------------------------

QList<QUrl> ImageBrowserViewControllerQV::photosNotBeingWritten(const QList<QUrl>& photos)
{
    QList<QUrl> candidates;
    QList<qint64> sizes;
    for (const QUrl& photo : photos) {
        // Only a definite OpenForWriting excludes a photo here; with any other answer the size
        // comparison decides.
        if (FileWriters::openForWriting(photo.toLocalFile()) == FileWriters::State::OpenForWriting) {
            Logger::debug(QStringLiteral("Leaving hot folder item that is being written: %1").arg(Logger::escaped(fileName(photo))));
            continue;
        }
        candidates.append(photo);
        // Entry i here belongs to candidates[i], so the two lists must always be appended to
        // together.
        sizes.append(NSURL::fileSize(photo));
    }
    if (candidates.isEmpty())
        return candidates;
    // One wait serves the whole batch, so a hundred photos cost 50 ms rather than five seconds. It
    // blocks the calling thread, and is skipped when no candidate is left.
    QThread::msleep(kGrowthCheckMs);
    QList<QUrl> settled;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        // Any difference counts, a smaller size as well as a larger one.
        if (NSURL::fileSize(candidates[i]) != sizes[i]) {
            Logger::debug(QStringLiteral("Leaving hot folder item that is still growing: %1").arg(Logger::escaped(fileName(candidates[i]))));
            continue;
        }
        settled.append(candidates[i]);
    }
    return settled;
}

// Walks the folders with an explicit list instead of recursion, bounded by a total number of
// entries and by depth. A URL that is not a folder, an empty one included, gives no photos.
QList<QUrl> ImageBrowserViewControllerQV::hotFolderPhotos(const QUrl& folder, bool descend, int maxDepth, qsizetype maxEntries)
{
    QList<QUrl> photos;
    if (!NSURL::conformsToUTType(folder, Uti::kFolder))
        return photos;
    struct Pending
    {
        QString path;
        int depth;
    };
    QList<Pending> folders{{folder.toLocalFile(), 0}};
    qsizetype entries = 0;
    while (!folders.isEmpty()) {
        // Taking the last entry looks into the most recently found folder first, so photos come in
        // the order of this walk, not sorted by name or date.
        const Pending current = folders.takeLast();
        // QDir::Hidden is not among the filters, so hidden items are neither returned nor counted
        // against the limit.
        QDirIterator it(current.path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        while (it.hasNext()) {
            // The count runs over all folders together and includes items that are not photos. At
            // the limit the whole walk stops and the photos found so far are returned: with a
            // limit of 3, the fourth item ends it.
            if (++entries > maxEntries) {
                Logger::error(QStringLiteral("Hot folder %1 holds more than %2 items: only the first are looked at")
                                  .arg(Logger::escaped(folder.toLocalFile()))
                                  .arg(maxEntries));
                return photos;
            }
            const QFileInfo info = it.nextFileInfo();
            const QUrl item = QUrl::fromLocalFile(info.filePath());
            if (NSURL::conformsToUTType(item, Uti::kImage))
                photos.append(item);
            // Links are not followed, so a link back to a parent cannot make the walk go in
            // circles. Packages are folders that are presented as one document, so their contents
            // are not taken for photos.
            if (!descend || !info.isDir() || info.isSymLink() || NSURL::conformsToUTType(item, Uti::kPackage))
                continue;
            // The hot folder itself is depth 0. With a maximum of 2, folders at depths 1 and 2 are
            // read, while one found inside a depth 2 folder would be 3 and is passed over; its
            // neighbours are still looked at.
            if (current.depth + 1 > maxDepth) {
                Logger::error(QStringLiteral("Hot folder %1 is nested more than %2 folders deep: %3 is not looked into")
                                  .arg(Logger::escaped(folder.toLocalFile()))
                                  .arg(maxDepth)
                                  .arg(Logger::escaped(info.filePath())));
                continue;
            }
            folders.append({info.filePath(), current.depth + 1});
        }
    }
    return photos;
}

void ImageBrowserViewControllerQV::trashHotFolderPhotos(const QList<QUrl>& photos)
{
    // Each photo taken out of the hot folder is named in the log: the operator can find it again.
    for (const QUrl& photo : photosNotBeingWritten(photos)) {
        // A fresh error for each photo: one that cannot be moved is logged and stays where it is,
        // and the loop goes on with the next.
        Error error;
        const QUrl trashed = NSURL::moveItemToTrash(photo, &error);
        // An empty URL is the sign of failure; otherwise it tells where the photo is now.
        if (trashed.isEmpty())
            Logger::error(QStringLiteral("error with moveItemToTrash[%1]: %2 ").arg(Logger::escaped(fileName(photo)), Logger::escaped(error.localizedDescription())));
        else
            Logger::error(QStringLiteral("Moved hot folder item to the Trash: %1 (now %2)")
                              .arg(Logger::escaped(photo.toLocalFile()), Logger::escaped(trashed.toLocalFile())));
    }
}

void ImageBrowserViewControllerQV::tobrinWantsToDeleteImages()
{
    const QUrl folder = urlHotFolder();
    Logger::debug(QStringLiteral("Clearing Out Hot Folder at: %1").arg(Logger::escaped(folder.toLocalFile())));
    // Needed even after urlHotFolder(), which returns its URL also when no folder could be made or
    // none has been chosen yet.
    if (!NSURL::conformsToUTType(folder, Uti::kFolder))
        return;
    Logger::debug(QStringLiteral("directoryEnumerator = %1").arg(Logger::escaped(folder.toLocalFile())));
    // Looks at the top level only, so photos in subfolders stay. Photos still being written are
    // left out inside trashHotFolderPhotos().
    trashHotFolderPhotos(hotFolderPhotos(folder, false));
}

// Calls the completion with 1 when there is nothing to ask about, otherwise with the value of the
// button the operator pressed.
void ImageBrowserViewControllerQV::checkForExistingImagesInHotFolder(std::function<void(qint64 response)> completion, bool descend)
{
    const QList<QUrl> photos = hotFolderPhotos(urlHotFolder(), descend);
    if (photos.isEmpty()) {
        // The same value as the Import button, so a caller goes on in the same way for an empty
        // hot folder as for an accepted import.
        if (completion)
            completion(1);
        return;
    }
    const QVariantMap options{
        {K::kMessageTextKey, QStringLiteral("There are %1 existing images in the hot folder!").arg(photos.size())},
        {K::kInformativeTextKey, QStringLiteral("What should we do with these images?")},
        {K::kAlertStyleKey, K::kAlertStyleCritical},
        {K::kButtonsKey, QVariantMap{{QStringLiteral("Cancel"), 0}, {QStringLiteral("Import"), 1},
                                     {QStringLiteral("Remove"), kExistingImagesRemove}}},
    };
    // The list is captured by value, so Remove applies to exactly the photos counted in the
    // question. Any that arrive while the alert is open are not touched.
    K::alertPanelWithOptions(nullptr, options, [photos, completion](QMessageBox* alert, qint64 response) {
        Logger::debug(QStringLiteral("%1:alert %2 returned %3")
                          .arg(QLatin1String("checkForExistingImagesInHotFolder:"), Logger::escaped(alert ? alert->text() : QString()))
                          .arg(response));
        if (response == kExistingImagesRemove)
            trashHotFolderPhotos(photos);
        // Runs after the removal, so a caller that now starts reading the hot folder does not pick
        // up photos that were just moved to the Trash.
        if (completion)
            completion(response);
    });
}
