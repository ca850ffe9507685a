/*
 * Turns disk events into an offer to copy a camera card's images and, after the copy, an offer to
 * erase and eject the card. Session signals are handed to a serial queue, where a disk is checked
 * and recorded and its images are listed; window work and the prompt list stay on the main thread.
 * The prompts' replies carry the flow on, each holding its own copy of the disk and image list. A
 * card stays in the shared map while it is merely unmounted, and startSitting relies on this to
 * mount it again. The mutex guards that map alone.
 */
#include "QAVO_CameraCardImport.h"

#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_NSString.h"
#include "QAVO.h"
#include "Uti.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One set of hooks serves all instances. Each hook may be empty and is tested before it is called.
QAVO_CameraCardImport::Hooks g_hooks;
// A QPointer, so shared() gives null once the object is destroyed. When several are made, the last
// one constructed wins.
QPointer<QAVO_CameraCardImport> g_shared;

const QString kOfferReplyName = QStringLiteral("-[AppDelegate diskArbStuff]_block_invoke_2");
const QString kEraseReplyName = QStringLiteral("-[AppDelegate diskArbStuff]_block_invoke");
const QString kInsertCardReplyName = QStringLiteral("-[AppDelegate startSitting:]_block_invoke");
// 1 << 20 is 1,048,576 bytes, so a copy holds about 1 MiB in memory at a time, whatever the size
// of the image.
constexpr qint64 kCopyChunk = 1 << 20;

// The alert may already be gone when its reply is logged; its text is then logged as empty.
void logAlertReply(const QString& name, const QMessageBox* alert, qint64 response)
{
    Logger::error(QStringLiteral("%1:alert %2 returned %3").arg(name, Logger::escaped(alert ? alert->text() : QString())).arg(response));
}

QUrl dcimFolder(const QAVO_Disk& disk)
{
    // An unmounted disk has no volume path. Without this test "DCIM" would be resolved against the
    // process's working directory.
    if (disk.volumePath.isEmpty())
        return {};
    return QUrl::fromLocalFile(QDir(disk.volumePath.toLocalFile()).filePath(QStringLiteral("DCIM")));
}

QString plainPath(const QUrl& url)
{
    // cleanPath also drops a trailing slash: "/a/DCIM/" becomes "/a/DCIM", so that fileName() on
    // the result is not empty. An empty URL stays an empty string, which importImage tests for.
    return QDir::cleanPath(url.toLocalFile());
}

bool sameFileSystem(const QString& first, const QString& second)
{
    // Two paths share a file system when their device numbers match. If either cannot be examined
    // the answer is false, which makes importImage work in the destination folder itself.
    struct stat a{}, b{};
    return ::stat(QFile::encodeName(first).constData(), &a) == 0 && ::stat(QFile::encodeName(second).constData(), &b) == 0
           && a.st_dev == b.st_dev;
}

// New files get what an ordinary copy would: read and write as the process's umask allows.
mode_t newFileMode()
{
    // Worked out once, on first use; a umask changed later is not noticed. Reading it from /proc
    // leaves it alone, whereas umask() can report the mask only by changing it for the whole
    // process.
    static const mode_t mode = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    // The value is octal: "Umask: 0022" gives 022, and 0666 & ~022 is 0644. That
                    // is also the fallback when the line cannot be read.
                    const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok)
                        return mode_t(0666 & ~mask);
                }
            }
        }
        return mode_t(0644);
    }();
    return mode;
}

// Moves the finished file to its final name, refusing to replace anything there.
int renameWithoutReplacing(const QString& from, const QString& to)
{
    // Both encoded names are kept in locals because the raw pointers taken from them must stay
    // valid through the calls below.
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only errors that can mean "flag not supported" go on to the fallback. A taken name gives
    // EEXIST and is returned here as the failure.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // File systems without the no-replace flag: a hard link fails as well when the name is taken.
    if (::link(source.constData(), target.constData()) != 0)
        return errno;
    ::unlink(source.constData());
    // After link() the file has both names, and unlink() drops the temporary one. The image is in
    // place by then, so this counts as success.
    return 0;
}

// Shows a critical alert with the given buttons, each title mapped to the response value its reply
// receives. An invalid window selects the application's main window. The optional shown callback
// gets the message box later, on the main queue, which lets callers register it with trackPrompt.
void presentAlert(QObject* receiver, const QString& message, const QString& informative, const QVariantMap& buttons,
                  const QVariant& window, MRVKLN_NSObjectOpenSave::AlertReply reply,
                  const std::function<void(QMessageBox*)>& shown = {})
{
    using K = MRVKLN_NSObjectOpenSave;
    const QVariantMap options{
        {K::kMessageTextKey, message},
        {K::kInformativeTextKey, informative},
        {K::kAlertStyleKey, K::kAlertStyleCritical},
        {K::kButtonsKey, buttons},
        {K::kWindowKey, window.isValid() ? window : QVariant(K::kMainWindowValue)},
    };
    // Held weakly, since the box may be closed and deleted before the queued block below runs.
    QPointer<QMessageBox> alert = K::alertPanelWithOptions(receiver, options, std::move(reply));
    if (shown)
        MRVKLN_Dispatch::performAsyncOnMainQueue([alert, shown] {
            if (alert)
                shown(alert.data());
        });
}

} // namespace

void QAVO_CameraCardImport::setHooks(Hooks hooks)
{
    g_hooks = std::move(hooks);
}

QAVO_CameraCardImport::QAVO_CameraCardImport(QObject* parent)
    : QObject(parent)
{
    g_shared = this;
}

QAVO_CameraCardImport::~QAVO_CameraCardImport() = default;

QAVO_CameraCardImport* QAVO_CameraCardImport::shared()
{
    return g_shared.data();
}

QMap<QString, QAVO_Disk> QAVO_CameraCardImport::mountedCameraCardDiskNames() const
{
    // The map is copied under the lock, so a caller can walk its copy while the disk queue goes on
    // changing the original.
    QMutexLocker lock(&m_mutex);
    return m_mountedCameraCardDiskNames;
}

bool QAVO_CameraCardImport::diskArbStuff()
{
    // The session and its connections are made on the first call only. They must exist before
    // start(), which emits diskAppeared for the disks already present while it is still running.
    if (!m_session) {
        m_session = new QAVO_DiskSession(this);
        // The callbacks run in order on one queue of their own, away from the main thread.
        const DispatchQueue queue = MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("com.vantorel.qavo.queue.diskArbitration"));
        // Queued blocks can outlive this object, so they hold a weak pointer and do nothing once
        // it is gone.
        const QPointer<QAVO_CameraCardImport> self(this);
        connect(m_session, &QAVO_DiskSession::diskAppeared, this, [self, queue](const QAVO_Disk& disk) {
            queue.async([self, disk] {
                if (self)
                    self->diskAppeared(disk);
            });
        });
        connect(m_session, &QAVO_DiskSession::diskDisappeared, this, [self, queue](const QAVO_Disk& disk) {
            queue.async([self, disk] {
                if (self)
                    self->diskDisappeared(disk);
            });
        });
        connect(m_session, &QAVO_DiskSession::descriptionChanged, this, [self, queue](const QAVO_Disk& disk, const QStringList& keys) {
            queue.async([self, disk, keys] {
                if (self)
                    self->descriptionChanged(disk, keys);
            });
        });
    }
    return m_session->start();
}

bool QAVO_CameraCardImport::isCameraCard(const QAVO_Disk& disk)
{
    // Ejectability is tested first, so the file systems of fixed disks are not looked at.
    return disk.mediaEjectable && MRVKLN_Extras_NSURL::conformsToUTType(dcimFolder(disk), Uti::kDirectory);
}

QList<QUrl> QAVO_CameraCardImport::cameraCardImages(const QAVO_Disk& disk)
{
    QList<QUrl> images;
    MRVKLN_Extras_NSURL::enumerateContentImageItems(dcimFolder(disk), [&images](const QUrl& item) { images.append(item); });
    MRVKLN_Dispatch::performOneAtATimeSync([&images] {
        // Numerical order puts IMG_9 before IMG_10. The sort is stable, so equal names from
        // different subfolders of DCIM keep the order in which they were found. importImage then
        // accepts the first of them and refuses the second with EEXIST.
        std::stable_sort(images.begin(), images.end(), [](const QUrl& a, const QUrl& b) {
            return MRVKLN_NSString::compareCaseInsensitiveNumerical(a.fileName(), b.fileName()) < 0;
        });
    });
    return images;
}

// Works in a fixed order: refuse a taken name, copy to a temporary file, sync it, set mode and
// time, then rename. Each return before the rename leaves the temporary file to its destructor,
// which removes it.
Error QAVO_CameraCardImport::importImage(const QUrl& image, const QUrl& destinationFolder, const QUrl& temporaryFolder)
{
    const QString source = plainPath(image);
    const QString name = QFileInfo(source).fileName();
    const QString destination = QDir(plainPath(destinationFolder)).filePath(name);
    // exists() follows symbolic links and is false for a dangling one, so links are tested for
    // separately. This check saves a useless copy; the rename still decides if the name is taken
    // in the meantime.
    if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink())
        return Error::fromErrno(EEXIST, destination);

    // The copy is written under a hidden temporary name on the destination's file system, so that
    // the rename below shows the hot folder a complete image at once.
    QString workFolder = plainPath(temporaryFolder);
    // A rename cannot cross file systems, so the temporary folder is used only when it shares one
    // with the destination.
    if (workFolder.isEmpty() || !sameFileSystem(workFolder, plainPath(destinationFolder)))
        workFolder = plainPath(destinationFolder);
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return Error(Error::kPOSIXDomain, EIO, QStringLiteral("%1: %2").arg(input.errorString(), source));
    QTemporaryFile output(QDir(workFolder).filePath(QStringLiteral(".") + name + QStringLiteral(".XXXXXX")));
    output.setAutoRemove(true);
    if (!output.open())
        return Error(Error::kPOSIXDomain, EIO, QStringLiteral("%1: %2").arg(output.errorString(), workFolder));
    QByteArray chunk;
    while (!input.atEnd()) {
        chunk = input.read(kCopyChunk);
        if (chunk.isEmpty() && input.error() != QFileDevice::NoError)
            return Error(Error::kPOSIXDomain, EIO, QStringLiteral("%1: %2").arg(input.errorString(), source));
        if (output.write(chunk) != chunk.size())
            return Error(Error::kPOSIXDomain, EIO, QStringLiteral("%1: %2").arg(output.errorString(), output.fileName()));
    }
    // The loop can also end after a read error, so the error state is checked once more before the
    // copy is accepted as whole.
    if (input.error() != QFileDevice::NoError)
        return Error(Error::kPOSIXDomain, EIO, QStringLiteral("%1: %2").arg(input.errorString(), source));
    // The card's files may be erased right after, so the copy must be on disk first.
    if (!output.flush() || ::fsync(output.handle()) != 0)
        return Error::fromErrno(errno ? errno : EIO, output.fileName());
    ::fchmod(output.handle(), newFileMode());
    // QTemporaryFile creates its file for the owner alone, hence the mode change above. The time
    // is set after the last write, because a later write would replace it with the current time.
    output.setFileTime(QFileInfo(source).lastModified(), QFileDevice::FileModificationTime);
    if (const int failure = renameWithoutReplacing(output.fileName(), destination))
        return Error::fromErrno(failure, destination);
    // The temporary name no longer exists after the rename, so the destructor must not try to
    // remove it.
    output.setAutoRemove(false);
    return Error();
}

void QAVO_CameraCardImport::rememberCard(const QAVO_Disk& disk)
{
    bool added = false;
    {
        QMutexLocker lock(&m_mutex);
        // The entry is replaced even for a known card, so its stored mount path stays current.
        // Only the first sighting is logged, outside the lock.
        added = !m_mountedCameraCardDiskNames.contains(disk.bsdName);
        m_mountedCameraCardDiskNames.insert(disk.bsdName, disk);
    }
    if (added)
        Logger::error(QStringLiteral("disk with DCIM '%1' description:%2").arg(Logger::escaped(disk.bsdName), Logger::escaped(disk.description())));
}

void QAVO_CameraCardImport::diskAppeared(const QAVO_Disk& disk)
{
    // A card that appears is only recorded. The import offer comes from descriptionChanged, so a
    // card that was already mounted at launch waits for startSitting to mount it again.
    if (isCameraCard(disk))
        rememberCard(disk);
}

void QAVO_CameraCardImport::diskDisappeared(const QAVO_Disk& disk)
{
    Logger::error(QStringLiteral("disk '%1' disappeared").arg(Logger::escaped(disk.bsdName)));
    // The disk passed in is the state from before its removal, so its device name still finds the
    // entry made by rememberCard.
    if (!disk.bsdName.isEmpty()) {
        QMutexLocker lock(&m_mutex);
        m_mountedCameraCardDiskNames.remove(disk.bsdName);
    }
    // Prompts about a card that is gone can no longer be acted on.
    MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer(this), path = disk.objectPath] {
        if (!self)
            return;
        // take() empties the entry before any prompt is closed. Both kinds of prompt are in the
        // list, and neither reply acts on kResponseIgnore, so closing them starts no import, erase
        // or eject.
        const QList<QPointer<QMessageBox>> prompts = self->m_prompts.take(path);
        for (const QPointer<QMessageBox>& prompt : prompts) {
            if (prompt && prompt->isVisible())
                prompt->done(int(kResponseIgnore));
        }
    });
}

void QAVO_CameraCardImport::descriptionChanged(const QAVO_Disk& disk, const QStringList& keys)
{
    Logger::error(QStringLiteral("keys:(%1) description:%2").arg(Logger::escaped(keys.join(QStringLiteral(", "))), Logger::escaped(disk.description())));
    // Unmounting also changes the mount points and so arrives here, with an empty volume path.
    // Nothing is removed from the map in that case; only diskDisappeared does that.
    if (!isCameraCard(disk))
        return;
    rememberCard(disk);
    bool withoutAsking = false;
    // The hook works on windows and so runs on the main thread. The call waits for it, which keeps
    // the captured local valid and the answer ready for the test below.
    MRVKLN_Dispatch::performSyncOnMainQueue([&withoutAsking] {
        withoutAsking = g_hooks.endSimpleStartSheet && g_hooks.endSimpleStartSheet();
    });
    // Listing reads the card, so it is done here on the disk queue and the finished list is handed
    // on.
    const QList<QUrl> images = cameraCardImages(disk);
    if (withoutAsking) {
        MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer(this), disk, images] {
            if (self)
                self->importImages(disk, images);
        });
        return;
    }
    offerImport(disk, images);
}

void QAVO_CameraCardImport::trackPrompt(const QString& objectPath, QMessageBox* prompt)
{
    QList<QPointer<QMessageBox>>& prompts = m_prompts[objectPath];
    // Pointers to prompts deleted since then have become null. Dropping them keeps the list from
    // growing over repeated mounts of one disk.
    prompts.removeAll(nullptr);
    prompts.append(prompt);
}

void QAVO_CameraCardImport::offerImport(const QAVO_Disk& disk, const QList<QUrl>& images)
{
    // Stays invalid when there is no hook or it gives null; presentAlert then takes the main
    // window.
    QVariant window;
    MRVKLN_Dispatch::performSyncOnMainQueue([&window] {
        if (QWidget* chosen = g_hooks.offerWindow ? g_hooks.offerWindow() : nullptr)
            window = QVariant::fromValue(chosen);
    });
    const QPointer<QAVO_CameraCardImport> self(this);
    presentAlert(
        nullptr, QStringLiteral("'%1' Camera Card Detected").arg(disk.volumeName),
        QStringLiteral("Import %1 images?").arg(images.size()),
        {{QStringLiteral("Import"), kResponseImport}, {QStringLiteral("Ignore"), kResponseIgnore}, {QStringLiteral("Eject"), kResponseEject}},
        window,
        [self, disk, images](QMessageBox* alert, qint64 response) {
            logAlertReply(kOfferReplyName, alert, response);
            if (!self)
                return;
            // Any other response leaves the card mounted and still listed, so it can be imported
            // later through startSitting.
            if (response == kResponseImport)
                self->importImages(disk, images);
            else if (response == kResponseEject)
                self->unmountDisk(disk);
        },
        [self, path = disk.objectPath](QMessageBox* alert) {
            if (self)
                self->trackPrompt(path, alert);
        });
}

void QAVO_CameraCardImport::importImages(const QAVO_Disk& disk, const QList<QUrl>& images)
{
    const QUrl temporary = QAVO::temporaryDirectory();
    if (!g_hooks.beginSittingWithCopy) {
        Logger::error(QStringLiteral("Not copying images; there is no image browser to start a sitting"));
        return;
    }
    const QPointer<QAVO_CameraCardImport> self(this);
    // Ends here for the caller; the copy happens later, when the hook calls the block with the hot
    // folder. The block owns copies of the disk and image list.
    g_hooks.beginSittingWithCopy([self, disk, images, temporary](const QUrl& destination) {
        if (!MRVKLN_Extras_NSURL::conformsToUTType(destination, Uti::kDirectory)) {
            Logger::error(QStringLiteral("Not copying images; User declined to set a customer ID"));
            return;
        }
        QList<QUrl> copied;
        qsizetype failed = 0;
        // copyImages is static, so a copy under way does not depend on this object. Only the erase
        // offer is skipped if the object has gone.
        MRVKLN_Dispatch::performOneAtATimeSync([&] { copyImages(disk, images, destination, temporary, &copied, &failed); });
        // The prompt waits for the main thread, so it is made outside the one-at-a-time work.
        if (self)
            self->offerErase(disk, copied, failed);
    });
}

void QAVO_CameraCardImport::copyImages(const QAVO_Disk& disk, const QList<QUrl>& images, const QUrl& destination,
                                       const QUrl& temporary, QList<QUrl>* copied, qsizetype* failed)
{
    // One failed image does not stop the rest. With 10 images of which 2 fail, copied ends with 8
    // entries and failed is 2.
    for (const QUrl& image : images) {
        const Error error = importImage(image, destination, temporary);
        if (!error) {
            copied->append(image);
            continue;
        }
        ++*failed;
        Logger::error(QStringLiteral("Failed to copy item %1").arg(Logger::escaped(image.toString() + QStringLiteral(": ") + error.toLogString())));
    }
    const QString source = dcimFolder(disk).toString();
    Logger::error(QStringLiteral("Copied %1 images from %2 to %3").arg(copied->size()).arg(Logger::escaped(source), Logger::escaped(destination.toString())));
    Logger::error(QStringLiteral("FAILED to Copied %1 images from %2 to %3").arg(*failed).arg(Logger::escaped(source), Logger::escaped(destination.toString())));
}

// Offers to erase only the images whose copy succeeded. With 8 copied and 2 failed it reads
// "Imported 8 images (2 images FAILED to import)" and asks about erasing 8, so the failed ones
// stay on the card.
void QAVO_CameraCardImport::offerErase(const QAVO_Disk& disk, const QList<QUrl>& copied, qsizetype failed)
{
    QString message = QStringLiteral("Imported %1 images").arg(copied.size());
    if (failed > 0)
        message += QStringLiteral(" (%1 images FAILED to import)").arg(failed);
    const QPointer<QAVO_CameraCardImport> self(this);
    presentAlert(
        nullptr, message, QStringLiteral("Erase %1 images from the source and eject it?").arg(copied.size()),
        {{QStringLiteral("Erase and Eject"), kResponseImport}, {QStringLiteral("Do Nothing"), kResponseIgnore},
         {QStringLiteral("Eject Only"), kResponseEject}},
        QVariant(),
        [self, disk, copied](QMessageBox* alert, qint64 response) {
            logAlertReply(kEraseReplyName, alert, response);
            if (!self)
                return;
            if (response == kResponseEject) {
                self->unmountDisk(disk);
            } else if (response == kResponseImport) {
                // kResponseImport is the value of "Erase and Eject" in this prompt. Deleting runs
                // in the background because a slow card would hold up the main thread.
                MRVKLN_Dispatch::performAsyncGlobal([self, disk, copied] {
                    for (const QUrl& item : copied) {
                        Logger::error(QStringLiteral("Deleting item at %1").arg(Logger::escaped(item.toString())));
                        QFile::remove(item.toLocalFile());
                    }
                    // The unmount must follow the last deletion, since the files cannot be reached
                    // once the volume is unmounted.
                    if (self)
                        self->unmountDisk(disk);
                });
            }
        },
        [self, path = disk.objectPath](QMessageBox* alert) {
            if (self)
                self->trackPrompt(path, alert);
        });
}

void QAVO_CameraCardImport::unmountDisk(const QAVO_Disk& disk)
{
    const QPointer<QAVO_CameraCardImport> self(this);
    // The session exists here: disks reach this point only through its signals. Passing true also
    // asks for the drive to be powered off where it can be.
    m_session->unmount(disk, true, [self, disk](const Error& dissenter) {
        if (dissenter) {
            Logger::error(QStringLiteral("Disk '%1' was %2ejected %3").arg(Logger::escaped(disk.volumeName), QStringLiteral("NOT "), Logger::escaped(dissenter.localizedDescription())));
            return;
        }
        // A disk image has no medium to take out, so its loop device is detached instead of
        // telling the user that removal is safe.
        if (disk.isDiskImage) {
            if (self)
                self->m_session->detachDiskImage(disk, [disk](const Error& error) {
                    if (error)
                        Logger::error(QStringLiteral("Disk image '%1' was not detached %2").arg(Logger::escaped(disk.volumeName), Logger::escaped(error.localizedDescription())));
                });
        } else {
            presentAlert(nullptr, QStringLiteral("Disk Ejected Successfully"), QStringLiteral("It is now safe to remove the physical media."),
                         {{QStringLiteral("OK"), 1}}, QVariant(), nullptr);
        }
        // Written once the unmount has succeeded; for a disk image the detaching may still be
        // running.
        Logger::error(QStringLiteral("Disk '%1' was %2ejected %3").arg(Logger::escaped(disk.volumeName), QString(), QString()));
    });
}

void QAVO_CameraCardImport::startSitting()
{
    const QMap<QString, QAVO_Disk> cards = mountedCameraCardDiskNames();
    if (cards.isEmpty()) {
        presentAlert(nullptr, QStringLiteral("Please insert a camera card"), QStringLiteral("(or change the source for sitting images)"),
                     {{QStringLiteral("Return to Main"), kResponseReturnToMain}}, QVariant(),
                     [](QMessageBox* alert, qint64 response) { logAlertReply(kInsertCardReplyName, alert, response); });
        return;
    }
    // The map's own key order compares plain characters and would put "sdb10" before "sdb2".
    // Sorting again numerically makes "sdb2" the first choice.
    QStringList names = cards.keys();
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return MRVKLN_NSString::compareCaseInsensitiveNumerical(a, b) < 0;
    });
    const QAVO_Disk disk = cards.value(names.first());
    // Mounting again raises the description change, and with it the import.
    const QPointer<QAVO_CameraCardImport> self(this);
    // Power-off is declined here, because a drive that is switched off could not be mounted again.
    // If the unmount fails, no mount is tried.
    m_session->unmount(disk, false, [self, disk](const Error& dissenter) {
        if (dissenter) {
            Logger::error(QStringLiteral("Disk '%1' was %2ejected %3").arg(Logger::escaped(disk.volumeName), QStringLiteral("NOT "), Logger::escaped(dissenter.localizedDescription())));
            return;
        }
        if (self)
            self->m_session->mount(disk, [disk](const Error& error) {
                if (error)
                    Logger::error(QStringLiteral("Disk '%1' was not mounted again %2").arg(Logger::escaped(disk.volumeName), Logger::escaped(error.localizedDescription())));
            });
    });
}
