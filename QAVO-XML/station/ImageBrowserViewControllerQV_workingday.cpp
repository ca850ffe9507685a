/*
 * Works out which folder a sitting's photos belong in and moves the browser there when the
 * customer, the name pattern, the mode or the working day changes. Each change leads to
 * updateUrlSittingFolder, which builds the name, makes the folder below the main images folder and
 * shows it. A timer aimed at the working midnight renews the name for the new day. Showing a
 * folder records its URL at once but puts off restarting the watch, so a run of switches costs one
 * restart. The setup call connects the signals and has to run before any of this follows by
 * itself.
 */
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "Defaults.h"
#include "HotFolderIntake.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_FileEvent.h"
#include "MRVKLN_Timer.h"
#include "QAVO_Date.h"
#include "QAVO_SavedFolderPath.h"
#include "QAVO_SittingFolderTokens.h"
#include "QAVO_Token.h"

#include <QDir>
#include <QFileInfo>

const QString ImageBrowserViewControllerQV::kUrlCurrentSittingFolderKey = QStringLiteral("urlCurrentSittingFolder");
const QString ImageBrowserViewControllerQV::kLastFolderImagesKey = QStringLiteral("lastQAVOWorkflowFolder");
// Stays in the tokenized folder name until sittingFolderString puts the customer's name in its
// place.
const QString ImageBrowserViewControllerQV::kCurrentBaseNamePlaceholder = QStringLiteral("<CurrentBaseName>");
// Takes the customer's place in a folder name while no customer is set.
const QString ImageBrowserViewControllerQV::kNoCustomerPlaceholder = QStringLiteral("<NULL>");

namespace {

const QString kMainImagesKey = QStringLiteral("prefSavedFolderMainImages");
const QString kHotFolderKey = QStringLiteral("QavoWorkflow_url_HotFolder");
using ImageBrowserShared::kRecentFoldersKey;
// Working days are compared as text in this format, so the saved date and the date it is held
// against must both use it; otherwise every check would see a new day.
const QString kWorkingDateFormat = QStringLiteral("yyyy:MM:dd");

// A saved folder: archived saved-folder data, a path or a URL.
QUrl folderURLFromValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QByteArray: {
        // Empty data is the registered value: no folder chosen yet.
        if (value.toByteArray().isEmpty())
            return {};
        Error error;
        // Data that cannot be restored is logged and then treated like no folder chosen, so
        // callers have only the empty URL to handle.
        const QAVO_SavedFolderPath saved = QAVO_SavedFolderPath::restoreFromData(value.toByteArray(), &error);
        if (saved.isNull()) {
            Logger::error(QStringLiteral("Could not read a saved folder: %1").arg(Logger::escaped(error.localizedDescription())));
            return {};
        }
        return saved.URLWithoutResolving();
    }
    case QMetaType::QString:
        // The text is taken as a local path and is not parsed as a URL.
        return value.toString().isEmpty() ? QUrl() : QUrl::fromLocalFile(value.toString());
    case QMetaType::QUrl:
        return value.toUrl();
    default:
        return {};
    }
}

using ImageBrowserShared::isFolder;

// The folder `relative` names below `base`, or none when the name would lead outside `base` (by
// "..", an absolute name or a link met on the way). Folders are made as needed; `made` tells
// whether the whole path exists as a folder afterwards.
QUrl folderInside(const QUrl& base, const QString& relative, bool* made)
{
    *made = false;
    if (!base.isLocalFile())
        return {};
    const QString root = QDir::cleanPath(base.toLocalFile());
    // Cleaning resolves ".." before the test: below "/photos", the name "a/../b" gives "/photos/b"
    // and passes, while "../x" gives "/x" and is refused.
    const QString wanted = QDir::cleanPath(root + u'/' + relative);
    // The slash after the root matters: without it "../photos2" would count as lying inside
    // "/photos". It also refuses a name that comes down to the root itself.
    if (relative.startsWith(u'/') || !wanted.startsWith(root + u'/')) {
        Logger::error(QStringLiteral("The sitting-folder name \"%1\" leads outside the main images folder %2; no sitting folder")
                          .arg(Logger::escaped(relative), Logger::escaped(root)));
        return {};
    }
    // Links met on the way must stay inside too: the deepest existing folder is checked before
    // anything is made, the made folder after.
    const auto inside = [&root](const QString& path) {
        // canonicalFilePath resolves links but returns an empty string for a path that does not
        // exist. That is why an existing ancestor is tested first, and why an empty root counts as
        // outside.
        const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
        const QString canonical = QFileInfo(path).canonicalFilePath();
        return !canonicalRoot.isEmpty() && (canonical == canonicalRoot || canonical.startsWith(canonicalRoot + u'/'));
    };
    QString existing = wanted;
    // Climbs one level at a time and stops at the root. For "/photos/day/anna" with only
    // "/photos/day" present, that folder is the one checked.
    while (existing.size() > root.size() && !QFileInfo::exists(existing))
        existing = QFileInfo(existing).path();
    // With no root folder yet there is nothing to resolve, so this check is passed over and the
    // one after making the folder decides.
    if (QFileInfo::exists(root) && !inside(existing)) {
        Logger::error(QStringLiteral("The sitting folder %1 lies outside the main images folder %2; no sitting folder")
                          .arg(Logger::escaped(wanted), Logger::escaped(root)));
        return {};
    }
    *made = QAVO_ImageURL::makeDirectory(QUrl::fromLocalFile(wanted));
    if (*made && !inside(wanted)) {
        Logger::error(QStringLiteral("The sitting folder %1 lies outside the main images folder %2; no sitting folder")
                          .arg(Logger::escaped(wanted), Logger::escaped(root)));
        *made = false;
        return {};
    }
    // Also reached when the folder could not be made. The URL alone does not prove that the folder
    // exists; callers that need it must look at `made`.
    return QUrl::fromLocalFile(wanted);
}

} // namespace

// ---- Base names ----------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::setTokenDataBaseName(const QVariant& data)
{
    m_tokenDataBaseName = data;
    const QByteArray archive = data.toByteArray();
    // Empty or unreadable data leaves the earlier tokens in force, although the raw value above
    // has already been replaced.
    if (archive.isEmpty())
        return;
    Error error;
    const QVariant pattern = QAVO_Token::unarchivedPattern(archive, &error);
    // The type of the result serves as the error test: anything but a list is reported as a
    // failure.
    if (pattern.typeId() != QMetaType::QVariantList) {
        Logger::error(QStringLiteral("Error (%1) getting saved base name").arg(Logger::escaped(error.localizedDescription())));
        return;
    }
    m_currentTokensBaseName = pattern.toList();
    Logger::debug(QStringLiteral("got the tokens:%1").arg(m_currentTokensBaseName.size()));
}

QString ImageBrowserViewControllerQV::runOnceKey(const char* operation) const
{
    // Adds the object's address in hexadecimal to the operation, so calls on two browsers are not
    // merged into one.
    return QStringLiteral("%1:%2").arg(QLatin1String(operation)).arg(quintptr(this), 0, 16);
}

QString ImageBrowserViewControllerQV::baseNameForNow() const
{
    return HotFolderIntake::trimmedName(QAVO_Token::stringValueForTokens(m_currentTokensBaseName, QAVO_Date::now()));
}

// ---- Working date and folder names -----------------------------------------------------------------

QString ImageBrowserViewControllerQV::stringWorkingDateCurrent() const
{
    const QString date = QAVO_Date::currentWorkingDate().toString(kWorkingDateFormat);
    Logger::verbose(QStringLiteral("Current 'working date' is %1").arg(date));
    return date;
}

QString ImageBrowserViewControllerQV::sittingFolderString() const
{
    const QString customer = customerName();
    // Replaces in a copy, so the member keeps its placeholder for the next customer. A null
    // pattern stays null, which urlSittingFolderBound tests for. Slashes or dots in a customer's
    // name pass unchanged; folderInside judges the result.
    QString name = m_sittingFolderTokensTokenizedString;
    return name.replace(kCurrentBaseNamePlaceholder, customer.isEmpty() ? kNoCustomerPlaceholder : customer);
}

void ImageBrowserViewControllerQV::setUrlMainImages(const QVariant& value)
{
    const QUrl url = folderURLFromValue(value);
    // An empty URL is stored as an invalid variant, so "none" has a single form. The sitting
    // folder lies below this one and is worked out again.
    m_urlMainImages = url.isEmpty() ? QVariant() : QVariant(url);
    updateUrlSittingFolder();
}

void ImageBrowserViewControllerQV::setUrlMainImagesAlternate(const QVariant& value)
{
    const QUrl url = folderURLFromValue(value);
    // No sitting-folder update follows, because that folder is built from the main images folder
    // only.
    m_urlMainImagesAlternate = url.isEmpty() ? QVariant() : QVariant(url);
}

QUrl ImageBrowserViewControllerQV::urlTodaysFolder()
{
    // Read from the saved preference, not from m_urlMainImages.
    QUrl main = folderURLFromValue(Defaults::standard().objectForKey(kMainImagesKey));
    if (!QAVO_ImageURL::makeDirectory(main)) {
        const QUrl hotFolder = folderURLFromValue(Defaults::standard().objectForKey(kHotFolderKey));
        // cleanPath removes a trailing slash first; without that, path() on "/photos/in/" would
        // give "/photos/in" instead of the parent "/photos".
        main = hotFolder.isLocalFile() ? QUrl::fromLocalFile(QFileInfo(QDir::cleanPath(hotFolder.toLocalFile())).path()) : QUrl();
        Logger::error(QStringLiteral("The main images folder cannot be made; using the hot folder's parent %1")
                          .arg(Logger::escaped(main.toLocalFile())));
        if (QAVO_ImageURL::makeDirectory(main)) {
            Error error;
            // Saving the substitute lets the next call find it as the main folder and skip this
            // branch.
            if (!QAVO_SavedFolderPath(main).saveToUserDefaultsWithKey(kMainImagesKey, &error))
                Logger::error(QStringLiteral("Could not save the main images folder: %1").arg(Logger::escaped(error.localizedDescription())));
        }
    }
    QUrl folder = main;
    const QString name = sittingFolderString();
    if (!name.isEmpty()) {
        bool made = false;
        folder = folderInside(main, name, &made);
    }
    // The signal goes out on a real change only, so repeated calls stay quiet for listeners.
    if (folder != m_urlTodaysFolder) {
        m_urlTodaysFolder = folder;
        Q_EMIT urlTodaysFolderChanged(folder);
    }
    return folder;
}

QUrl ImageBrowserViewControllerQV::urlSittingFolderBound()
{
    // An override that is an existing folder wins in every mode. One that is not is passed over,
    // and the pattern decides.
    if (isFolder(m_urlSittingFolderOverride)) {
        // Comparing first keeps a repeated call from restarting the watch on the folder already
        // shown.
        if (m_urlFolderImages != m_urlSittingFolderOverride) {
            const QUrl override = m_urlSittingFolderOverride;
            MRVKLN_Dispatch::performSyncOnMainQueue([this, override] { setUrlFolderImages(override); });
        }
        return m_urlSittingFolderOverride;
    }
    const QString name = sittingFolderString();
    // Outside sitting mode no folder is offered and the shown one is left alone.
    if (name.isNull() || m_operationMode != kOperationModeSitting)
        return {};
    bool made = false;
    const QUrl candidate = folderInside(urlMainImages(), name, &made);
    // Only a folder known to exist is saved and shown; the candidate is returned either way.
    if (made) {
        Defaults::standard().setURL(kUrlCurrentSittingFolderKey, candidate);
        if (m_urlFolderImages != candidate)
            MRVKLN_Dispatch::performSyncOnMainQueue([this, candidate] { setUrlFolderImages(candidate); });
    }
    return candidate;
}

void ImageBrowserViewControllerQV::setUrlSittingFolderOverride(const QUrl& url)
{
    m_urlSittingFolderOverride = url;
    updateUrlSittingFolder();
}

void ImageBrowserViewControllerQV::updateUrlSittingFolder()
{
    // Recorded before the folder is worked out, because that may switch the shown folder. An
    // arrangement change arriving meanwhile then finds the name up to date and does not start
    // another update.
    d->m_customerNameForSittingFolder = customerName();
    setUrlSittingFolder(urlSittingFolderBound());
}

void ImageBrowserViewControllerQV::setUpWorkingDay()
{
    // The sitting folder follows its inputs: the customer (through the store), the pattern, the
    // working midnight and the mode.
    connect(m_store, &ImageBrowserItemStore::arrangementChanged, this, [this] {
        // Arrangement changes come for other reasons than a new customer; the comparison keeps
        // those from rebuilding the folder.
        if (customerName() != d->m_customerNameForSittingFolder)
            updateUrlSittingFolder();
    });
    connect(QAVO_SittingFolderTokens::classObject(), &MRVKLN_TokenizedString::tokenizedStringChanged, this,
            [this] { updateUrlSittingFolder(); });
    connect(this, &ImageBrowserViewControllerQV::operationModeChanged, this, [this] { updateUrlSittingFolder(); });
    connect(QAVO_Date::classObject(), &QAVO_Date::dateWorkingMidnightChanged, this,
            [this] { setWorkingMidnight(QAVO_Date::dateWorkingMidnight()); });
    // The saved date is the mark resetWorkingDate compares with, so it is set before the working
    // midnight starts the turnover machinery.
    m_stringWorkingDateSaved = stringWorkingDateCurrent();
    setWorkingMidnight(QAVO_Date::dateWorkingMidnight());
}

// ---- Day turnover ----------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::setWorkingMidnight(const QDateTime& date)
{
    Logger::debug(QStringLiteral("%1:%2").arg(QLatin1String(Q_FUNC_INFO), date.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss t"))));
    m_workingMidnight = date;
    updateUrlSittingFolder();
    // Setting the option to true again looks redundant but replaces the token: the timer aimed at
    // the old midnight ends and a new one is started for the new midnight.
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(runOnceKey("setWorkingMidnight:"), DispatchQueue::main(), 0.5,
                                               [self = QPointer(this)] {
                                                   if (self && self->m_resetTodaysFolderAtWorkingMidnight)
                                                       self->setResetTodaysFolderAtWorkingMidnight(true);
                                               });
}

void ImageBrowserViewControllerQV::setResetTodaysFolderAtWorkingMidnight(bool reset)
{
    m_resetTodaysFolderAtWorkingMidnight = reset;
    // The turnover timer lives as long as this token; a new value ends the timer of the one before.
    d->m_resetTodaysFolderToken.reset(reset ? new QObject : nullptr);
    if (reset)
        possiblyResetWorkingFolder();
}

void ImageBrowserViewControllerQV::possiblyResetWorkingFolder()
{
    if (!m_resetTodaysFolderAtWorkingMidnight)
        return;
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(
        runOnceKey("possiblyResetWorkingFolder"), DispatchQueue::main(), 0.5, [self = QPointer(this)] {
            // Turnover may have been switched off during the wait; the missing token shows it, and
            // no timer is started.
            if (!self || !self->d->m_resetTodaysFolderToken)
                return;
            // The first interval comes from the last function, so nothing is reset at the start.
            // Each firing then returns the time left until the next working midnight, so a
            // midnight moved in between is followed. Tying the timer to the token lets a new
            // setting end it.
            MRVKLN_Timer::performAtInterval(
                self->d->m_resetTodaysFolderToken.get(),
                [self](QObject* token) -> double {
                    if (!token || !self)
                        return 0;
                    if (self->m_resetTodaysFolderAtWorkingMidnight)
                        self->resetWorkingDate();
                    return QAVO_Date::timeIntervalUntilWorkingMidnight();
                },
                DispatchQueue::main(), [](QObject*) { return QAVO_Date::timeIntervalUntilWorkingMidnight(); });
        });
}

std::function<QUrl()> ImageBrowserViewControllerQV::sittingFolderOfWorkingDayRule() const
{
    // An empty function tells the caller that no turnover applies: an override is set, the reset
    // is off, or the mode is not sitting.
    if (!m_urlSittingFolderOverride.isEmpty() || !m_resetTodaysFolderAtWorkingMidnight || m_operationMode != kOperationModeSitting)
        return {};
    const QAVO_SittingFolderTokens* pattern = QAVO_SittingFolderTokens::classObject();
    const QVariantList tokens = pattern->hasTokens() ? pattern->tokens() : QVariantList();
    const QString customer = customerName();
    // Captures values and not the browser, so the rule can be called later and away from the main
    // queue without touching members. It keeps answering with an empty URL until the working day
    // differs from the saved one.
    return [saved = m_stringWorkingDateSaved, main = urlMainImages(), tokens, customer]() -> QUrl {
        const QDateTime day = QAVO_Date::currentWorkingDate();
        if (tokens.isEmpty() || day.toString(kWorkingDateFormat) == saved)
            return {};
        // Builds the name from the tokens for the new day, since the member string still holds the
        // old day's name until resetWorkingDate renews it.
        QString name = QAVO_Token::stringValueForTokens(tokens, day);
        name.replace(kCurrentBaseNamePlaceholder, customer.isEmpty() ? kNoCustomerPlaceholder : customer);
        bool made = false;
        return name.isEmpty() ? QUrl() : folderInside(main, name, &made);
    };
}

void ImageBrowserViewControllerQV::resetWorkingDate()
{
    if (!MRVKLN_Dispatch::isMainQueue()) {
        // Waits for the main queue to finish the work, so the new folder is in place when the
        // caller goes on.
        MRVKLN_Dispatch::performSyncOnMainQueue([this] { resetWorkingDate(); });
        return;
    }
    const QString workingDate = stringWorkingDateCurrent();
    // An unchanged working date ends it here, so a timer firing early or a second call on the same
    // day changes nothing.
    if (!m_urlSittingFolderOverride.isEmpty() || !m_resetTodaysFolderAtWorkingMidnight || workingDate == m_stringWorkingDateSaved)
        return;
    Logger::debug(QStringLiteral("date is %1 workingDate is %2")
                      .arg(QAVO_Date::now().toString(Qt::ISODate), QAVO_Date::currentWorkingDate().toString(Qt::ISODate)));
    // Has to come before updateUrlSittingFolder, which builds the folder from this string. Without
    // tokens the name stays as it was.
    if (const QAVO_SittingFolderTokens* pattern = QAVO_SittingFolderTokens::classObject(); pattern->hasTokens())
        m_sittingFolderTokensTokenizedString = QAVO_Token::stringValueForTokens(pattern->tokens(), QAVO_Date::currentWorkingDate());
    m_stringWorkingDateSaved = workingDate;
    updateUrlSittingFolder();
    // The update above has already switched if the new folder could be made; this covers the case
    // where the two still differ.
    if (m_operationMode == kOperationModeSitting && m_urlSittingFolder != m_urlFolderImages)
        setUrlFolderImages(m_urlSittingFolder);
}

// ---- The shown folder ------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::setUrlFolderImages(const QUrl& url)
{
    // Set at once although the watch restarts later, so comparisons elsewhere already see the new
    // folder and do not request it again.
    m_urlFolderImages = url;
    arrangementChanged();
    if (isFolder(url)) {
        // A burst of switches restarts the watch once, on the last folder.
        MRVKLN_Coalesce::runOnceForKeyAfterWaiting(runOnceKey("setUrlFolderImages:"), DispatchQueue::main(), 0.1,
                                                   [self = QPointer(this)] {
                                                       // Uses the member at the time of running and not the
                                                       // URL passed in: A followed by B within the 0.1 wait
                                                       // starts a watch on B alone.
                                                       if (self)
                                                           self->switchShownFolder(self->m_urlFolderImages);
                                                   });
    } else {
        // Not delayed, unlike the switch to a folder: the old watch ends first, so none of its
        // listings can refill the emptied store.
        endFolderWorkflow();
        m_store->removeAllItems();
    }
    if (QWidget* top = window(); top && top != this)
        top->setWindowFilePath(url.isLocalFile() ? url.toLocalFile() : QString());
}

void ImageBrowserViewControllerQV::switchShownFolder(const QUrl& folder)
{
    // Tested again because the folder may have gone, or the shown URL may have changed to
    // something else, during the wait.
    if (!isFolder(folder))
        return;
    setUrlImage(QUrl());
    configureFolderWorkflow(folder);
    const QString path = folder.toLocalFile();
    // Removing before prepending keeps each path once with the latest in front: A, B followed by a
    // switch to B gives B, A.
    m_recentFoldersImages.removeAll(path);
    m_recentFoldersImages.prepend(path);
    Defaults::standard().setObject(kRecentFoldersKey, m_recentFoldersImages);
    Defaults::standard().setURL(kLastFolderImagesKey, folder);
}
