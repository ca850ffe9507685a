// Scanned codes (starting customers, the queue, multi-code sessions, codes applied in custom layout 1)
// and the per-session photo limit of custom layout 1.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_AutoDismiss.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_FoldedMatch.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_plist.h"
#include "NotificationCenter.h"
#include "Uti.h"

#include <QApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QMessageBox>
#include <QMutexLocker>
#include <QSet>

// Routes scanned codes into customer sessions and holds a session of custom layout 1 to its photo
// limit. possibleBarcodeDetected picks one route per scan: group member, queue, multi-code
// question, securecode or new customer. A securecode arrives at the end of a sitting:
// applyScannedSecurecode renames, records and sends the photos, then starts an empty sitting. For
// the limit, photos are counted in the sitting folder. The intake works from a snapshot guarded by
// m_photoLimitMutex, so takePhotoLimitSnapshot must run before its answers mean anything. Photos
// over the limit go to the Trash, and one alert at a time reports them.
const QString ImageBrowserViewControllerQV::kSecurecodeRefusedNotification = QStringLiteral("QAVO_securecodeRefused");

namespace {

using ImageBrowserShared::kAllowsMixedCaseKey;
using ImageBrowserShared::kDisableBarcodeDetectionKey;
const QString kDiscardOverLimitKey = QStringLiteral("discardOverLimitPhoto");
constexpr double kPhotoLimitAlertSeconds = 8;
// A day's sitting folder holds thousands of photos; the walks stop well beyond any real one.
constexpr qsizetype kMaximumSessionFolderEntries = 1000000;
// Photos whose move to the Trash failed, remembered so that they are counted once.
constexpr qsizetype kMaximumDiscardFailures = 10000;

using OpenSave = MRVKLN_NSObjectOpenSave;

// Only the last extension goes, so "C2041_0001.mp4.jpg" gives "C2041_0001.mp4". A dot in first
// place does not start an extension: ".jpg" comes back whole.
QString stemOf(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.left(dot) : fileName;
}

// The counterpart of stemOf. The result is empty for "C2041", ".jpg" and "C2041.", which tells the
// caller to leave out the joining dot.
QString codeExtensionOf(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.mid(dot + 1) : QString();
}

// Calls the block for each entry of the folder (hidden ones skipped) until it answers false.
void forEachEntry(const QString& folder, const std::function<bool(const QFileInfo&)>& block)
{
    // Without the Subdirectories flag the walk stays in this one folder, but its subfolders are
    // passed to the block as entries too. The order is the file system's, so a block must not
    // depend on it.
    QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot);
    qsizetype seen = 0;
    while (entries.hasNext()) {
        // The count rises before the test, so entry 1000000 is still visited and the next one ends
        // the walk. The caller is not told and goes on with what it has seen so far.
        if (++seen > kMaximumSessionFolderEntries) {
            Logger::error(QStringLiteral("%1 stops after %2 entries of %3").arg(QLatin1String(Q_FUNC_INFO)).arg(kMaximumSessionFolderEntries).arg(Logger::escaped(folder)));
            return;
        }
        entries.next();
        if (!block(entries.fileInfo()))
            return;
    }
}

} // namespace

// ---- Codes --------------------------------------------------------------------------------------

QString ImageBrowserViewControllerQV::normalizedScannedCode(const QString& code, bool allowsMixedCase)
{
    // Base64 is case-sensitive, so a code that carries JSON would be destroyed by upper-casing and
    // is passed through unchanged. An ordinary "c2041" becomes "C2041" unless mixed case is
    // allowed.
    if (allowsMixedCase || MRVKLN_plist::asJSONObjectFromBase64Encoding(code).isValid())
        return code;
    return code.toUpper();
}

void ImageBrowserViewControllerQV::possibleBarcodeDetected(const QString& scanned)
{
    // applyScannedSecurecode and setCustomerName raise m_disableBarcodeDetection for about a
    // second, so a scanner that repeats its reading does not act on the same code twice.
    if (m_disableBarcodeDetection || waitForQavoVideo())
        return;
    Logger::debug(QStringLiteral("self.modeBaseName is %1").arg(m_modeBaseName));
    // The customer routes further down take a scan in mode 1 only. Without this step a scan in
    // mode 0 would be dropped there.
    if (m_modeBaseName == 0)
        setModeBaseName(1);
    // A code that could be read two ways is refused before any context takes it.
    Error refusal;
    const QString code = MRVKLN_plist::scannedCodeValue(scanned, &refusal);
    if (!refusal.isNull()) {
        // Custom layout 1 answers a refused code with a beep and a notification, the same way it
        // answers a refusal from applyScannedSecurecode below. The other layouts show an alert.
        if (m_customLayoutMode1 && !groupCodeMode()) {
            QApplication::beep();
            reportSecurecodeRefusal(refusal.localizedDescription());
        } else {
            MRVKLN_AlertNotification::displayErrorAlert(refusal);
        }
        return;
    }
    const QString normalized = normalizedScannedCode(code, Defaults::standard().boolForKey(kAllowsMixedCaseKey));

    // Group codes leave here, ahead of the base name mode and the length rules, so neither applies
    // to a group member's ID.
    if (groupCodeMode()) {
        addUserIdToCurrentGroup(normalized);
        return;
    }
    if (!customerOrderMode() || m_modeBaseName != 1)
        return;
    // Scans that break the length rules are dropped without a word: the scanner may read a stray code.
    if (m_requireExactDigitCount && (m_exactDigitCount == 0 || code.size() != m_exactDigitCount))
        return;
    // With a maximum of 5, "C2041" passes and "C20415" is dropped. As in the exact rule above, a
    // count of 0 with the rule switched on drops the scan whatever its length.
    if (m_requireMaximumDigitCount && (m_maximumDigitCount == 0 || code.size() > m_maximumDigitCount))
        return;

    if (m_customerQueueMode) {
        addCustomerNameToQueue(normalized);
    } else if (multiCodeMode()) {
        const QVariantMap options{
            {OpenSave::kWindowKey, OpenSave::kMainWindowValue},
            {OpenSave::kMessageTextKey, QStringLiteral("Add Customer '%1' to current session or begin new session? ").arg(code)},
            {OpenSave::kInformativeTextKey, QStringLiteral("Choose 'Ignore' to do nothing.")},
            {OpenSave::kAlertStyleKey, OpenSave::kAlertStyleCritical},
            {OpenSave::kButtonsKey, QVariantMap{{QStringLiteral("Add to Current"), 1},
                                                {QStringLiteral("Ignore"), 0},
                                                {QStringLiteral("New Session"), -1002}}}};
        // The answer comes through a callback, and the browser may be gone by then. The QPointer
        // turns null in that case and the answer is ignored.
        QPointer<ImageBrowserViewControllerQV> self(this);
        OpenSave::alertPanelWithOptions(this, options, [self, normalized](QMessageBox* alert, qint64 response) {
            Logger::debug(QStringLiteral("%1:alert %2 returned %3")
                              .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(alert ? alert->text() : QString()))
                              .arg(response));
            if (!self)
                return;
            // The responses are the values given to the buttons above. "Ignore" returns 0, which
            // matches neither branch, so the session stays as it is.
            if (response == -1002) {
                self->resetMultiCodeMembers();
                self->beginCustomer(normalized);
            } else if (response == 1) {
                QStringList members = self->multiCodeMembers();
                // The list is written back only when the insertion reports a position. A negative
                // result leaves the stored members untouched.
                if (insertObjectIntoSortedArray(normalized, members, false) >= 0)
                    self->setMultiCodeMembers(members);
            }
        });
    } else if (m_customLayoutMode1) {
        // The raw scan is passed on, not the normalized code, because applyScannedSecurecode does
        // its own trimming, case folding and filtering. A null result means the code was taken;
        // any text is the reason for refusal.
        const QString refusal = applyScannedSecurecode(scanned);
        if (!refusal.isNull()) {
            QApplication::beep();
            Logger::debug(QStringLiteral("%1: refused scan: %2").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(refusal)));
            reportSecurecodeRefusal(refusal);
        }
    } else if (shouldRunSessionEnder() && !hasNewCustomerSheet() && !normalized.isEmpty()) {
        QPointer<ImageBrowserViewControllerQV> self(this);
        // The next customer begins only after the session ender reports that the old session
        // ended. On false the running session stays and the scan has no effect.
        qavoPreviewerSessionEnder([self, normalized](bool ended, const QString&) {
            if (!self || !ended)
                return;
            self->setCustomerName(QString());
            self->setCustomerInfo({});
            self->removeAllImageItemsExtra();
            self->clearComparedImages();
            self->beginCustomer(normalized);
        });
    } else {
        QPointer<ImageBrowserViewControllerQV> self(this);
        showTamberloWarning([self, normalized](QMessageBox*, qint64 response) {
            Logger::debug(QStringLiteral("%1:alert %2 returned %3").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(normalized)).arg(response));
            // The order of the tests matters: the package is sent only once the warning was
            // answered with 0, and the new customer begins only if that sending returns true.
            if (self && response == 0 && self->sendPackageOnSetNewCustomer())
                self->beginCustomer(normalized);
        });
    }
}

// Closes the running session under the scanned code. It returns a null string on success and
// otherwise a text for the operator. The checks on the code come before the first rename, so a
// refused code leaves the photos and the session name alone.
QString ImageBrowserViewControllerQV::applyScannedSecurecode(const QString& typed)
{
    // Detection pauses before the checks, so a refused code also holds back further scans for a
    // second. The release uses the same key as the one in setCustomerName.
    m_disableBarcodeDetection = true;
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kDisableBarcodeDetectionKey, DispatchQueue::main(), 1.0, [self = QPointer(this)] {
        if (self)
            self->m_disableBarcodeDetection = false;
    });

    const QString normalized = normalizedScannedCode(typed.trimmed(), Defaults::standard().boolForKey(kAllowsMixedCaseKey));
    if (normalized.isEmpty())
        return QStringLiteral("No code scanned");
    // The code names files and a record: it passes the customer-name checks first.
    Error scanning;
    // The filter can change the code, for instance by removing spaces, so the length, the repeat
    // check and the file names below work with its result and not with the scan.
    const QString code = filterCustomerName(normalized, Defaults::standard().boolForKey(kCustomerNameAllowsSpaceKey), &scanning);
    if (code.isNull())
        return scanning.localizedDescription();
    if (m_requireExactDigitCount && m_exactDigitCount != 0 && code.size() != m_exactDigitCount)
        return QStringLiteral("Code must be exactly %1 characters").arg(m_exactDigitCount);
    // This has to come before the rename. Afterwards the session's own photos in the sitting
    // folder would carry the code and make it look used.
    if (securecodeIsAlreadyUsed(code))
        return QStringLiteral("Code %1 has already been used today").arg(code);

    const QString oldName = customerName();
    ImageBrowserItemStore::ItemList photos = imagesAll();
    // The photo list holds plain pointers. This list lives until the method returns and keeps the
    // renamed items alive while the record and the package use them.
    QList<QAVO_ImageURLPtr> renamed;
    if (!photos.isEmpty() && !oldName.isEmpty()) {
        // With the old name "TEMP" and the code "C2041", "TEMP_0001.jpg" has the suffix "_0001"
        // and becomes "C2041_0001.jpg". A photo that does not start with the old name keeps its
        // whole stem: "IMG7.jpg" becomes "C2041_IMG7.jpg".
        const NameBlock rename = [&](const QAVO_ImageURL& item) -> QString {
            const QString fileName = item.URL().fileName();
            const QString stem = stemOf(fileName);
            const QString suffix = stem.startsWith(oldName) ? stem.mid(oldName.size()) : QString(u'_' + stem);
            const QString extension = codeExtensionOf(fileName);
            return extension.isEmpty() ? QString(code + suffix) : QString(code + suffix + u'.' + extension);
        };
        Error error;
        renamed = renameImages(photos, rename, &error);
        // On an error the method leaves before setCustomerName, so the session stays open under
        // its old name and neither a record nor a package is made.
        if (!error.isNull()) {
            Logger::error(QStringLiteral("%1: rename failed: %2").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(error.localizedDescription())));
            return QStringLiteral("Could not rename this session's images");
        }
        // The list is rebuilt from the returned items, because the record and the package must
        // name the files as they are called now.
        photos.clear();
        for (const QAVO_ImageURLPtr& item : renamed)
            photos.append(item.get());
    }

    // The name is set first because writePreviewPlistWithNotes files the record under
    // customerName(). The photos are handed over explicitly, so neither step depends on what the
    // browser lists after the name change. Whether the record was written only reaches the log;
    // the package is sent either way.
    setCustomerName(code);
    const bool written = writePreviewPlistWithNotes(QString(), photos);
    sendPackageCopyItems(photos);
    Logger::debug(QStringLiteral("%1: %2 -> %3 (%4 images, plist %5)")
                     .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(oldName), Logger::escaped(code))
                     .arg(photos.size())
                     .arg(written ? QStringLiteral("written") : QStringLiteral("NOT WRITTEN")));

    // The session is emptied only after the record and the package have had the name and the
    // photos.
    setCustomerName(QString());
    setCustomerInfo({});
    removeAllImageItemsExtra();
    clearComparedImages();
    startSitting(this);
    return {};
}

// Looks for an entry in the sitting folder whose name belongs to the code. An empty code or a
// missing folder counts as unused, so the first scan into a folder not yet created is not refused.
bool ImageBrowserViewControllerQV::securecodeIsAlreadyUsed(const QString& code) const
{
    const QString folder = m_urlSittingFolder.toLocalFile();
    if (code.isEmpty() || folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    const QString name = MRVKLN_FoldedMatch::folded(code);
    const bool tagged = photoNamesCarryTag();
    bool used = false;
    forEachEntry(folder, [&](const QFileInfo& entry) {
        // Both names are folded, so differences that folding removes do not hide an earlier use.
        // The block answers false at the first match, which ends the walk.
        used = ImageBrowserViewController::foldedFileNameBelongsToCustomer(MRVKLN_FoldedMatch::folded(entry.fileName()),
                                                                           name, true, tagged);
        return !used;
    });
    return used;
}

void ImageBrowserViewControllerQV::reportSecurecodeRefusal(const QString& text)
{
    NotificationCenter::defaultCenter().post(kSecurecodeRefusedNotification, text);
}

void ImageBrowserViewControllerQV::nameUnnamedSittingForOndrivu()
{
    if (!m_customLayoutMode1 || !customerName().isEmpty())
        return;
    // While the flag is set, setCustomerName skips the digit rules, which a generated name need
    // not meet. The earlier value is put back rather than false, so a caller that had already set
    // the flag keeps it.
    const bool was = m_assigningGeneratedCustomerName;
    m_assigningGeneratedCustomerName = true;
    beginCustomer(baseNameForNow());
    m_assigningGeneratedCustomerName = was;
}

// ---- The photo limit ----------------------------------------------------------------------------

std::optional<qint64> ImageBrowserViewControllerQV::photosPerSessionLimitOndrivu() const
{
    // A maximum of zero or less means no limit, so a caller that gets a value can rely on it being
    // positive.
    if (m_customLayoutMode1 && m_limitPhotosPerSessionOndrivu && m_maxPhotosPerSessionOndrivu > 0)
        return m_maxPhotosPerSessionOndrivu;
    return std::nullopt;
}

void ImageBrowserViewControllerQV::takePhotoLimitSnapshot() const
{
    // Limit and folder are stored under one lock, so the intake cannot pair a new limit with an
    // old folder. No limit is stored as 0.
    QMutexLocker lock(&d->m_photoLimitMutex);
    d->m_photoLimitSnapshot.limit = photosPerSessionLimitOndrivu().value_or(0);
    d->m_photoLimitSnapshot.sittingFolder = m_urlSittingFolder;
}

// Counts distinct stems, so "C2041_0001.jpg" and "C2041_0001.png" are one photo. It reads no
// member, only its arguments and the folder, which lets the intake queue call it. A missing folder
// or an empty name counts 0.
quint64 ImageBrowserViewControllerQV::countOfSessionPhotos(const QUrl& folder, const QString& name, bool tagged)
{
    const QString path = folder.toLocalFile();
    if (name.isEmpty() || path.isEmpty() || !QFileInfo(path).isDir())
        return 0;
    const QString folded = MRVKLN_FoldedMatch::folded(name);
    QSet<QString> stems;
    forEachEntry(path, [&](const QFileInfo& entry) {
        const QString fileName = entry.fileName();
        if (ImageBrowserViewController::foldedFileNameBelongsToCustomer(MRVKLN_FoldedMatch::folded(fileName), folded, true, tagged)
            && Uti::conformsTo(Uti::typeForExtension(entry.suffix()), Uti::kImage))
            stems.insert(stemOf(fileName));
        return true;
    });
    return quint64(stems.size());
}

quint64 ImageBrowserViewControllerQV::countOfSessionPhotosForCustomer(const QString& name) const
{
    return countOfSessionPhotos(m_urlSittingFolder, name, photoNamesCarryTag());
}

// On the intake queue: the limit and the folder come from the snapshot the intake's last inputs took
// on the main queue.
bool ImageBrowserViewControllerQV::sessionIsFullOndrivuForCustomer(const QString& baseName) const
{
    // The snapshot is copied and the lock released before the folder is walked, so the main queue
    // does not wait for the disk. A limit of 0 answers false without any walk. With a limit of 10,
    // the session is full from the tenth photo on.
    PhotoLimitSnapshot snapshot;
    {
        QMutexLocker lock(&d->m_photoLimitMutex);
        snapshot = d->m_photoLimitSnapshot;
    }
    // The intake's base name already holds the tag.
    return snapshot.limit > 0 && countOfSessionPhotos(snapshot.sittingFolder, baseName, false) >= quint64(snapshot.limit);
}

bool ImageBrowserViewControllerQV::refusesTakePhotoForSessionLimit()
{
    // This check uses the live settings, not the snapshot. With a limit of 10 and nine photos
    // present the tenth may still be taken; the next is refused.
    const std::optional<qint64> limit = photosPerSessionLimitOndrivu();
    if (!limit || countOfSessionPhotosForCustomer(customerName()) < quint64(*limit))
        return false;
    // An alert that is already open is not doubled, but the photo is refused all the same.
    if (!d->m_alertPhotoLimit) {
        auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Photo limit reached"),
                                      QStringLiteral("Photo limit reached"), QMessageBox::NoButton, isVisible() ? window() : nullptr);
        alert->setInformativeText(QStringLiteral("You have reached the limit of %1 photos for this session. "
                                                 "Delete a photo to take another.")
                                      .arg(*limit));
        alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        presentPhotoLimitAlert(alert);
    }
    return true;
}

void ImageBrowserViewControllerQV::discardOverLimitPhoto(const QUrl& photo)
{
    const QString path = photo.toLocalFile();
    const QFileInfo info(path);
    // Path, size and change time together identify the file. A new photo that reuses an old name
    // gets a different identity and is handled afresh, while an untouched leftover is recognized.
    const QString identity = QStringLiteral("%1|%2|%3").arg(path).arg(info.size()).arg(info.metadataChangeTime().toMSecsSinceEpoch());
    qint64 limit = 0;
    {
        QMutexLocker lock(&d->m_photoLimitMutex);
        // A photo that could not be moved stays in the hot folder and comes back at every event.
        if (d->m_discardFailures.contains(identity))
            return;
        limit = d->m_photoLimitSnapshot.limit;
    }
    Logger::debug(QStringLiteral("%1 %2: session already has its limit of %3 photos").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(photo.fileName())).arg(limit));
    Error error;
    // An empty result is how moveItemToTrash reports failure here.
    const bool moved = !MRVKLN_Extras_NSURL::moveItemToTrash(photo, &error).isEmpty();
    if (!moved)
        Logger::error(QStringLiteral("%1 could not move %2 to the Trash: %3")
                          .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(photo.fileName()), Logger::escaped(error.localizedDescription())));
    {
        QMutexLocker lock(&d->m_photoLimitMutex);
        ++d->m_countPhotosDiscardedOverLimit;
        if (!moved) {
            // The set is emptied when full, which bounds its memory. A forgotten photo is tried
            // again at its next event.
            if (d->m_discardFailures.size() >= kMaximumDiscardFailures)
                d->m_discardFailures.clear();
            d->m_discardFailures.insert(identity);
        }
    }
    QPointer<ImageBrowserViewControllerQV> self(this);
    // The wait gathers a burst into one alert: three photos discarded together give "3 photos not
    // kept". The alert is a widget, so it is shown from the main queue.
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kDiscardOverLimitKey, DispatchQueue::main(), 1.0, [self] {
        if (self)
            self->showDiscardedPhotosAlertIfPending();
    });
}

// Holds the discards not yet reported, not a total for the session:
// showDiscardedPhotosAlertIfPending sets it back to 0 when it takes them.
quint64 ImageBrowserViewControllerQV::countPhotosDiscardedOverLimit() const
{
    QMutexLocker lock(&d->m_photoLimitMutex);
    return d->m_countPhotosDiscardedOverLimit;
}

QMessageBox* ImageBrowserViewControllerQV::alertPhotoLimit() const
{
    return d->m_alertPhotoLimit;
}

void ImageBrowserViewControllerQV::showDiscardedPhotosAlertIfPending()
{
    // The count is left alone while an alert is open. Closing that alert calls this method again,
    // and the waiting photos are reported then.
    if (d->m_alertPhotoLimit)
        return;
    quint64 count = 0;
    {
        // Reading and resetting happen under one lock, so a photo discarded in between by the
        // intake is not lost from the count.
        QMutexLocker lock(&d->m_photoLimitMutex);
        count = d->m_countPhotosDiscardedOverLimit;
        d->m_countPhotosDiscardedOverLimit = 0;
    }
    if (count == 0)
        return;
    const QString message = count == 1 ? QStringLiteral("Photo not kept") : QStringLiteral("%1 photos not kept").arg(count);
    const QString phrase = count == 1 ? QStringLiteral("the new photo was") : QStringLiteral("they were");
    // The limit may have been switched off since the photos were discarded. The configured maximum
    // then still fills the text.
    const qint64 limit = photosPerSessionLimitOndrivu().value_or(m_maxPhotosPerSessionOndrivu);
    auto* alert = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::NoButton, isVisible() ? window() : nullptr);
    alert->setInformativeText(QStringLiteral("This session had already reached its limit of %1 photos, so %2 moved to the Trash. "
                                             "Delete a photo to take another.")
                                  .arg(limit)
                                  .arg(phrase));
    alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    presentPhotoLimitAlert(alert);
}

// Shows either photo limit alert, so the two kinds share m_alertPhotoLimit and do not overlap. The
// alert closes by itself after 8 seconds. A hidden browser passes no window for the sheet.
void ImageBrowserViewControllerQV::presentPhotoLimitAlert(QMessageBox* alert)
{
    d->m_alertPhotoLimit = alert;
    QPointer<ImageBrowserViewControllerQV> self(this);
    QWidget* sheetWindow = isVisible() ? window() : nullptr;
    MRVKLN_AutoDismiss::beginSheetModalForWindow(alert, sheetWindow, kPhotoLimitAlertSeconds, OpenSave::kAlertFirstButtonReturn,
                                                 [self](qint64) {
                                                     if (!self)
                                                         return;
                                                     // The pointer must be cleared first, or the next
                                                     // call would take the closed alert for an open one
                                                     // and return. The chain ends when the count is 0.
                                                     self->d->m_alertPhotoLimit.clear();
                                                     self->showDiscardedPhotosAlertIfPending();
                                                 });
}

