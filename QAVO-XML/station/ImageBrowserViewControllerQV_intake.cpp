// The browser's side of the hot-folder intake: its settings and state handed to the engine, and
// what a photo taken in does to the browser.
#include "ImageBrowserViewControllerQV.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_FileEvent.h"
#include "QAVO_Date.h"
#include "QAVO_SavedFolderPath.h"
#include "QAVO_Token.h"
#include "WorkflowViewControllerQV.h"

#include <QPointer>

// Hands the hot-folder engine what it needs to know about the browser and carries the engine's
// results back. hotFolderIntakeInputs() gathers settings, customer, group-code and queue state
// into one value, which is pushed to the engine before a folder is watched or a file name is asked
// for, and which the engine can also fetch itself through a hook. ensureHotFolderIntake() builds
// the engine on first use and connects its hooks. Photos taken in return over the main queue to
// hotFolderIntakeImported(), which records, selects and forwards them.
const QString ImageBrowserViewControllerQV::kFileEventsImagesHotKey = QStringLiteral("imagesHot");

namespace {

const QString kFieldWidthKey = QStringLiteral("prefFieldWidthQavoImagesIndex");
const QString kSettleSecondsKey = QStringLiteral("prefHotFolderFileSettleSeconds");
const QString kBackupIncomingKey = QStringLiteral("prefSavedFolderBackupIncoming");
const QString kZoomShiftSetsKey = QStringLiteral("zsrfSavedSettings");
const QString kChromaKeySetsKey = QStringLiteral("ckSavedSettings");
const QString kDefaultSetName = QStringLiteral("Default");
constexpr unsigned kDefaultFieldWidth = 4;
// An index wider than this is no sensible setting; the names stay within a file name.
constexpr qint64 kMaximumFieldWidth = 32;

// Empty when the setting has no "Default" entry, which differs from an entry that exists but holds
// no values: that one gives a present, empty map.
std::optional<QVariantMap> defaultSet(const QString& key)
{
    const QVariantMap sets = Defaults::standard().objectForKey(key).toMap();
    if (!sets.contains(kDefaultSetName))
        return std::nullopt;
    return sets.value(kDefaultSetName).toMap();
}

// Renders the base-name pattern for one photo: each file-name token's text becomes the photo's name
// (with its extension when the token's format says so), in the rendered name and the customer name.
QString renderBaseNameForFile(const QVariantList& pattern, const QString& fileName, QString* customerName, bool* perPhoto)
{
    // The pairs keep the order of the pattern and are gathered before rendering, since the
    // rendered name no longer tells which part came from which token.
    QList<std::pair<QString, QString>> replacements;
    for (const QVariant& element : pattern) {
        if (!element.canConvert<QAVO_Token>())
            continue;
        const QAVO_Token token = element.value<QAVO_Token>();
        if (token.tokenKind() != QAVO_Token::OriginalFileName)
            continue;
        // "YES" and "true" in either case, or "1", ask for the extension; another format, or none,
        // drops it.
        const QString format = token.format().trimmed();
        const bool withExtension = format.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
                                   || format.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || format == u"1";
        // Only the last dot counts, and a dot in first place starts no extension: "IMG_12.JPG"
        // gives "IMG_12", "a.b.jpg" gives "a.b", while ".hidden" and "scan" stay whole.
        const qsizetype dot = fileName.lastIndexOf(u'.');
        replacements.append({token.stringValue(), withExtension || dot <= 0 ? fileName : fileName.left(dot)});
    }
    *perPhoto = !replacements.isEmpty();
    // The pattern rendered as baseNameForNow() renders it, at this photo's moment.
    QString rendered = HotFolderIntake::trimmedName(QAVO_Token::stringValueForTokens(pattern, QAVO_Date::now()));
    // Replacement goes by text and covers each occurrence, in the customer name as well, so both
    // carry the same photo name.
    for (const auto& [text, name] : std::as_const(replacements)) {
        // QString::replace() with an empty search text would insert the photo's name between all
        // characters.
        if (text.isEmpty())
            continue;
        rendered.replace(text, name);
        if (!customerName->isEmpty())
            customerName->replace(text, name);
    }
    return rendered;
}

} // namespace

HotFolderIntake::Inputs ImageBrowserViewControllerQV::hotFolderIntakeInputs() const
{
    const Defaults& defaults = Defaults::standard();
    HotFolderIntake::Inputs in;
    in.sittingFolder = m_urlSittingFolder;
    takePhotoLimitSnapshot();
    in.customerOrderMode = customerOrderMode();
    in.customerName = customerName();
    in.currentBaseName = m_currentBaseName;
    if (m_applyBasenameExtraTag)
        in.extraTag = m_basenameExtraTagTokenizedString;
    in.regenerateBasenamePerImage = m_regenerateBasenamePerImage;
    // The pattern is copied into the closure, so inputs already handed over keep the pattern they
    // were gathered with and rendering does not touch the browser. A changed pattern reaches the
    // engine with the next inputs.
    in.renderBaseName = [pattern = m_currentTokensBaseName](const QString& fileName, QString* customerName, bool* perPhoto) {
        return renderBaseNameForFile(pattern, fileName, customerName, perPhoto);
    };
    // Validity is tested first because an unset width must become 4 and not the 0 that a stored
    // zero means. Stored values are clamped to the range 0 to 32: 50 becomes 32 and -3 becomes 0.
    const QVariant width = defaults.objectForKey(kFieldWidthKey);
    in.indexWidth = width.isValid() ? unsigned(std::clamp<qint64>(defaults.integerForKey(kFieldWidthKey), 0, kMaximumFieldWidth))
                                    : kDefaultFieldWidth;
    // A negative setting counts as no settling time.
    in.settleSeconds = std::max(0.0, defaults.doubleForKey(kSettleSecondsKey));
    in.groupCodeMode = m_store->groupCodeMode();
    in.groupCodeCurrent = m_groupCodeCurrent;
    in.groupCodeMembers = m_groupCodeMembers;
    in.groupCodeResetSeconds = m_timeSinceLastPhotoGroupCodeReset;
    in.customerQueueMode = customerQueueMode();
    in.dequeueSeconds = m_timeSinceLastPhotoDequeueNextCustomer;
    if (m_applyDefaultSettingsZoomShift)
        in.zoomShiftDefault = defaultSet(kZoomShiftSetsKey);
    if (m_applyDefaultSettingsCK)
        in.chromaKeyDefault = defaultSet(kChromaKeySetsKey);
    // The saved folder is restored only when the setting exists, and handed over only when it is
    // enabled; otherwise the inputs carry no backup folder from here.
    if (defaults.objectForKey(kBackupIncomingKey).isValid()) {
        const QAVO_SavedFolderPath backup = QAVO_SavedFolderPath::restoreFromUserDefaultsWithKey(kBackupIncomingKey);
        if (backup.enabled())
            in.backupFolder = backup.URL();
    }
    in.sittingFolderOfWorkingDay = sittingFolderOfWorkingDayRule();
    // Both flags must be on for resampling; the pixel sizes are passed along either way.
    in.resample = m_qavoPreviewerModeDefault && m_resampleIncomingImages;
    in.resampleWidth = m_resampleIncomingImagesPixelsWidth;
    in.resampleHeight = m_resampleIncomingImagesPixelsHeight;
    return in;
}

// A value that is not a local file URL, an empty one included, is ignored and leaves the current
// watcher in place.
void ImageBrowserViewControllerQV::configureFolderHot(const QVariant& folder)
{
    const QUrl url = folder.toUrl();
    if (!url.isLocalFile())
        return;
    HotFolderIntake& intake = ensureHotFolderIntake();
    intake.setInputs(hotFolderIntakeInputs());
    // Replacing the stored watcher ends the previous one.
    m_fileEvents.remove(kFileEventsImagesHotKey);
    // When the engine gives no watcher, the key stays absent, as the previous entry has already
    // been removed.
    if (auto watcher = intake.start(url))
        m_fileEvents.insert(kFileEventsImagesHotKey, watcher);
}

HotFolderIntake& ImageBrowserViewControllerQV::ensureHotFolderIntake()
{
    if (!m_hotFolderIntake) {
        // The hooks hold a guarded pointer, not the browser itself, so a call that comes after the
        // browser is gone finds null and does nothing or returns a default value.
        QPointer<ImageBrowserViewControllerQV> self(this);
        HotFolderIntake::Hooks hooks;
        hooks.inputs = [self] { return self ? self->hotFolderIntakeInputs() : HotFolderIntake::Inputs(); };
        // Reports "not full" once the browser is gone.
        hooks.sessionIsFull = [self](const QString& baseName) {
            return self && self->sessionIsFullOndrivuForCustomer(baseName);
        };
        hooks.discardOverLimitPhoto = [self](const QUrl& photo) {
            if (self)
                self->discardOverLimitPhoto(photo);
        };
        hooks.alert = [](const Error& error) { MRVKLN_AlertNotification::displayErrorAlert(error); };
        // Unlike the alert hook, which shows its error on the calling thread, this one posts to
        // the main queue and returns at once.
        hooks.displayError = [](const Error& error) {
            DispatchQueue::main().async([error] { MRVKLN_AlertNotification::displayErrorAlert(error); });
        };
        hooks.resetGroupCode = [self] {
            if (!self)
                return;
            Logger::debug(QStringLiteral("resetting current groupcode after %1 seconds since last photo")
                              .arg(self->m_timeSinceLastPhotoGroupCodeReset));
            self->resetGroupCode();
        };
        hooks.queueCountdown = [self](double seconds) {
            // The end is fixed before the hop to the main queue, so a busy main thread does not
            // lengthen the countdown: 10 seconds asked for at 12:00:00 end at 12:00:10 even if the
            // block runs at 12:00:02.
            const QDateTime end = QDateTime::currentDateTime().addMSecs(qint64(seconds * 1000));
            DispatchQueue::main().async([self, end] {
                if (self)
                    self->setQueueCountdownEnd(end);
            });
        };
        hooks.dequeueNextCustomer = [self] {
            if (self)
                self->dequeueNextCustomer();
        };
        hooks.imported = [self](const QUrl& photo) {
            // The pointer is tested inside the posted block, since the browser may go away between
            // posting and running.
            DispatchQueue::main().async([self, photo] {
                if (self)
                    self->hotFolderIntakeImported(photo);
            });
        };
        // The working date may turn while photos arrive. Never waited for: the browser going away waits
        // for the intake's photo in hand, so the intake must not wait for the main thread.
        hooks.resetWorkingDate = [self] {
            DispatchQueue::main().async([self] {
                if (self)
                    self->resetWorkingDate();
            });
        };
        m_hotFolderIntake = std::make_unique<HotFolderIntake>(intakeQueue(), hooks);
        // Connected here, inside the creation branch, so that it happens once per engine; a
        // connection made on each call would repeat the reset. A new folder for the day makes the
        // engine forget its index sets.
        connect(this, &ImageBrowserViewControllerQV::urlTodaysFolderChanged, this, [this] {
            if (m_hotFolderIntake)
                m_hotFolderIntake->resetIndexSets();
        });
    }
    return *m_hotFolderIntake;
}

QString ImageBrowserViewControllerQV::nextLastPathComponentForCustomer(const QString& baseName)
{
    HotFolderIntake& intake = ensureHotFolderIntake();
    // Refreshed first so that the name follows the present customer and settings. This works
    // without a watched folder, as the engine is created on demand.
    intake.setInputs(hotFolderIntakeInputs());
    return intake.nextLastPathComponentForCustomer(baseName);
}

void ImageBrowserViewControllerQV::hotFolderIntakeImported(const QUrl& photo)
{
    // Photos are recorded only while a card-import list exists.
    if (m_urlsCameraCardImport)
        m_urlsCameraCardImport->append(photo);
    if (m_mostRecentlyAddedAutoSelect) {
        // The newest of a burst is the one selected.
        QPointer<ImageBrowserViewControllerQV> self(this);
        MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("addedImageFromHotFolder"), DispatchQueue::main(), 0.5,
                                                   [self, photo] {
                                                       if (!self)
                                                           return;
                                                       self->setUrlImage(photo);
                                                       self->selectThumbnailForURL(photo, 6);
                                                   });
    }
    // This step does not wait for the coalesced selection: each viewable photo goes to the
    // workflow right away, even when only the last of a burst gets selected.
    if (m_store->hasViewableContentType(MRVKLN_Extras_NSURL::UTI(photo))) {
        if (WorkflowViewControllerQV* workflow = workflowController())
            workflow->sendPackageOnEveryImportedImage(photo);
    }
}

