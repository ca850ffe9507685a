// Customer sessions: the name filter and its rules, setting and beginning a customer, contact
// details, the customer's video, and the customer record kept beside the photos.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "ImageBrowserGridController.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_StringAdditions.h"
#include "MRVKLN_plist.h"
#include "PartialPathControl.h"
#include "PopoverHostedViewController.h"
#include "QAVO_TemplateViewController.h"
#include "Uti.h"
#include "WorkflowViewControllerQV.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QUuid>

#include <algorithm>

// Takes a customer from typed or scanned text to an open session, and keeps the record beside the
// photos. beginCustomer drops what belonged to the last customer and calls setCustomerName, which
// filters the name, checks the digit rules, gives the session a new ID, resets the image lists and
// rescans the folder. The record is read last, on a background queue: at once in the previewer,
// otherwise after the grid has loaded the images. A token renewed or cancelled at the name change
// ties a reading to its customer. Writing the record uses the current customerName(), so the name
// must be set first.
const QString ImageBrowserViewControllerQV::kCustomerNameErrorDomain = QStringLiteral("QAVO Errors");
const QString ImageBrowserViewControllerQV::kCurrentCustomerNameKey = QStringLiteral("QAVO_currentCustomerName");
const QString ImageBrowserViewControllerQV::kCustomerNameAllowsSpaceKey = QStringLiteral("prefCustomerNameAllowsSpace");

namespace {

const QString kEmailKey = QStringLiteral("email");
const QString kPhoneKey = QStringLiteral("phone");
using ImageBrowserShared::kDisableBarcodeDetectionKey;
const QString kEnterFullScreenPreviewKey = QStringLiteral("prefExternalFullScreenPreviewEnterAutomatically");
// The popover of the customer queue stays open across customers.
constexpr const char* kCustomerQueueClass = "CustomerQueue";

Error scanningError()
{
    return Error(ImageBrowserViewControllerQV::kCustomerNameErrorDomain, ImageBrowserViewControllerQV::kCustomerNameErrorCode,
                 QStringLiteral("Oops - Glitch with scanning for ID ..."), QStringLiteral("Please scan again..."));
}

// Letters and digits of any script pass, which is why filterCustomerName also limits the length in
// bytes. Characters beyond 16 bits arrive as two surrogates, which are not letters, and are
// refused.
bool isNameCharacter(QChar c, bool allowsSpace)
{
    return c.isLetterOrNumber() || c == u'+' || c == u'_' || c == u'-' || (allowsSpace && c == u' ');
}

// "C2041_0001.mp4.jpg": the poster image of a movie, hidden in the previewer.
bool isMoviePoster(const QAVO_ImageURL& item)
{
    const QString name = item.URL().fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return false;
    // For "C2041_0001.mp4.jpg" the name without its last extension still ends in "mp4", so it is a
    // poster. "C2041_0001.jpg" and the movie "C2041_0001.mp4" itself have no inner extension and
    // are not.
    const QString inner = QFileInfo(name.left(dot)).suffix().toLower();
    return inner == QLatin1String("mp4") || inner == QLatin1String("mov");
}

} // namespace

// ---- The name filter and the digit rules --------------------------------------------------------

QString ImageBrowserViewControllerQV::filterCustomerName(const QString& text, bool allowsSpace, Error* error)
{
    // The code read as every context reads it: one that could be read two ways is refused here too.
    Error refusal;
    // Wherever the filter refuses, it passes an error to fail() and returns a null string. A name
    // that comes through is never empty.
    const QString result = MRVKLN_plist::scannedCodeText(text, &refusal);
    if (result.isNull()) {
        fail(error, refusal);
        return {};
    }
    Logger::debug(QStringLiteral("%1 -> customerName: %2").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(result)));
    if (!MRVKLN_StringAdditions::validbookingid(result)) {
        fail(error, scanningError());
        return {};
    }

    // Slashes are trimmed along with white space so that the last path piece taken below is not
    // empty: "a/C2041/ " is cut to "a/C2041" and then gives "C2041".
    static const QString trimmed = QStringLiteral(" \t\n\r\v\f/");
    qsizetype begin = 0;
    qsizetype end = result.size();
    while (begin < end && (result.at(begin).isSpace() || trimmed.contains(result.at(begin))))
        ++begin;
    while (end > begin && (result.at(end - 1).isSpace() || trimmed.contains(result.at(end - 1))))
        --end;
    QString name = result.mid(begin, end - begin);
    // Inner spaces are removed, not refused, when the setting forbids them: "C 2041" becomes
    // "C2041".
    if (!allowsSpace)
        name.remove(u' ');
    // Path steps ("../x") were refused with the code: the last piece is the name.
    name = name.section(u'/', -1);

    // The name becomes a folder, a file-name prefix and the record's name: plain characters only.
    const bool plain = std::all_of(name.cbegin(), name.cend(), [allowsSpace](QChar c) { return isNameCharacter(c, allowsSpace); });
    // The limit is on UTF-8 bytes because the name ends up in file names; an "é" counts as two.
    // The path check comes on top of the character test.
    if (name.isEmpty() || !plain || name.toUtf8().size() > kCustomerNameMaximumBytes
        || !MRVKLN_Extras_NSURL::checkPathComponent(name).isNull()) {
        Logger::debug(QStringLiteral("refused customer name \"%1\"").arg(Logger::escaped(name, 64)));
        fail(error, scanningError());
        return {};
    }
    return name;
}

Error ImageBrowserViewControllerQV::digitRuleError(const QString& name, const DigitRules& rules)
{
    // The exact rule takes precedence: while it is on, the maximum is not looked at, and an exact
    // count of 0 accepts any length. Length is counted in characters, so "C2041" meets an exact
    // count of 5 even though the message speaks of digits.
    if (rules.requireExact) {
        if (rules.exact != 0 && name.size() != rules.exact)
            return Error(kCustomerNameErrorDomain, kCustomerNameErrorCode,
                         QStringLiteral("Customer name must be exactly %1 digits").arg(rules.exact),
                         QStringLiteral("(or turn off this option in preferences)"));
    } else if (rules.requireMaximum && name.size() > rules.maximum) {
        return Error(kCustomerNameErrorDomain, kCustomerNameErrorCode,
                     QStringLiteral("Customer name '%1' is too long (must not be longer than %2 digits)").arg(name).arg(rules.maximum),
                     QStringLiteral("(... or turn off this option in preferences)"));
    }
    return {};
}

QString ImageBrowserViewControllerQV::customerNameFiltered(const QString& text)
{
    Error error;
    // A refused name comes back null after the alert. setCustomerName then carries on as it does
    // for an empty name and clears the customer.
    const QString name = filterCustomerName(text, Defaults::standard().boolForKey(kCustomerNameAllowsSpaceKey), &error);
    if (!error.isNull())
        MRVKLN_AlertNotification::displayErrorAlert(error);
    return name;
}

// ---- Setting and beginning a customer -----------------------------------------------------------

void ImageBrowserViewControllerQV::setCustomerName(const QString& name)
{
    // The outgoing name has to be saved before the store takes the new one, since customerName()
    // answers differently afterwards.
    if (!customerName().isNull()) {
        setCustomerNameMostRecent(customerName());
        setItemFavorite({});
    }
    closePopoversForNewCustomer();

    QString filtered;
    if (!name.isEmpty()) {
        // Outside automatic updates the folder is listed first; the name is set after that listing.
        if (!updateImageListAutomatically() && !m_block_afterRescanTodaysFolder) {
            // The block calls setCustomerName a second time, and the pending block is what lets
            // that call past the test above. It is therefore cleared only after the call; cleared
            // before, the name would be put off again and again.
            setBlock_afterRescanTodaysFolder([self = QPointer(this), name] {
                if (!self)
                    return;
                self->setCustomerName(name);
                self->setBlock_afterRescanTodaysFolder({});
            });
            rescanTodaysFolder(this);
            return;
        }
        filtered = customerNameFiltered(name);
        if (!filtered.isNull() && !m_assigningGeneratedCustomerName) {
            const DigitRules rules{m_requireExactDigitCount, m_exactDigitCount, m_requireMaximumDigitCount, m_maximumDigitCount};
            // A broken digit rule returns before the store is touched, so the customer in the
            // store stays the current one.
            if (const Error refused = digitRuleError(filtered, rules); !refused.isNull()) {
                MRVKLN_AlertNotification::displayErrorAlert(refused);
                return;
            }
        }
    }

    m_imageItemsExtraMostRecent.clear();
    d->m_keptMarks.clear();
    m_store->setCustomerName(filtered);
    // The session gets a fresh ID on each pass through here, also when the name is cleared or the
    // same customer is set again. The signal goes out once the member holds the new value.
    m_sessionID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    Q_EMIT sessionIDChanged(m_sessionID);
    const bool hasName = !filtered.isEmpty();
    const bool previewer = qavoPreviewerMode();

    if (m_operationMode == kOperationModePreviewImages && hasName && !m_currentVideoFiles.isEmpty()) {
        const NamePredicate belongs = namePredicate(filtered);
        QList<QUrl> byName;
        for (const QUrl& movie : std::as_const(m_currentVideoFiles))
            if (belongs && belongs(movie))
                byName.append(movie);
        if (!byName.isEmpty()) {
            // The movie with the last file name is chosen: of "C2041_0001.mp4" and
            // "C2041_0002.mp4", the second. The list by size starts from the sorted names and uses
            // a stable sort, so movies of equal size stay in name order.
            std::sort(byName.begin(), byName.end(), [](const QUrl& a, const QUrl& b) { return a.fileName() < b.fileName(); });
            QList<QUrl> bySize = byName;
            std::stable_sort(bySize.begin(), bySize.end(), [](const QUrl& a, const QUrl& b) {
                return QFileInfo(a.toLocalFile()).size() < QFileInfo(b.toLocalFile()).size();
            });
            const QUrl chosen = byName.constLast();
            // The type of the chosen file decides for both steps: if it is not a movie, nothing is
            // uploaded and no notification goes out.
            if (MRVKLN_Extras_NSURL::conformsToUTType(chosen, Uti::kMovie)) {
                sendCustomVideoUploadJob(chosen);
                QStringList paths, pathsBySize;
                for (const QUrl& movie : std::as_const(byName))
                    paths.append(movie.toLocalFile());
                for (const QUrl& movie : std::as_const(bySize))
                    pathsBySize.append(movie.toLocalFile());
                sendQavoVideoNotificationForAction(QStringLiteral("PlayVideoFile"),
                                                   {{QStringLiteral("moviepath"), chosen.toLocalFile()},
                                                    {QStringLiteral("moviepaths"), paths},
                                                    {QStringLiteral("moviepathsSortedBySize"), pathsBySize}});
            }
        }
    }

    QSet<const QAVO_ImageURL*> blacklist;
    // Stays empty when there is no record to read: without a name, or in a mode that does not use
    // records. The code further down takes that as the sign to skip the reading.
    std::optional<CustomerRecord::Reader> reader;
    // A sitting's record too: its marks are written as they change and outlive a restart.
    if (hasName && (m_operationMode == kOperationModePreviewImages || m_operationMode == kOperationModeSitting || previewer)) {
        if (previewer)
            for (QAVO_ImageURL* item : m_store->imagesAllUnfiltered())
                if (isMoviePoster(*item))
                    blacklist.insert(item);
        CustomerRecord::Reader prepared;
        prepared.url = QUrl::fromLocalFile(QDir(m_urlFolderImages.toLocalFile()).filePath(CustomerRecord::fileNameForCustomer(filtered)));
        prepared.customerName = filtered;
        prepared.browser = this;
        prepared.blacklist = blacklist;
        // The token marks the reading that belongs to this customer. The same token goes to
        // customerRecordReadingBegan now and to customerRecordReadingEnded later, so an end can be
        // matched with its beginning.
        prepared.cancelled = d->m_customerRecordReading.renew();
        customerRecordReadingBegan(prepared.cancelled);
        reader = prepared;
    } else {
        d->m_customerRecordReading.cancel();
        customerRecordReadingBegan(nullptr);
    }

    // The call must be synchronous: the block captures locals by reference, and the rescan below
    // has to find the lists already reset.
    MRVKLN_Dispatch::performSyncOnMainQueue([&] {
        setImagesWhitelist({});
        setImagesBlacklist(blacklist);
        m_imagesDidAutoMark.clear();
        setGroupCodesCurrent(QStringList());
    });

    // This must follow the reset above, which would otherwise wipe the group codes found for the
    // new customer.
    if (hasName && groupCodeMode() && m_operationMode == kOperationModePreviewImages)
        lookUpGroupCodesForCustomerName(filtered);

    if (hasName) {
        // A new name pauses detection however it was entered, so a code still in front of the
        // scanner does not change the customer again at once.
        m_disableBarcodeDetection = true;
        MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kDisableBarcodeDetectionKey, DispatchQueue::main(), 1.0, [self = QPointer(this)] {
            if (self)
                self->m_disableBarcodeDetection = false;
        });
    }

    rescanTodaysFolderIfNecessary();
    // Clearing the customer removes the key instead of storing an empty name.
    if (hasName)
        Defaults::standard().setString(kCurrentCustomerNameKey, filtered);
    else
        Defaults::standard().removeObjectForKey(kCurrentCustomerNameKey);
    rememberSittingForRelaunch(true);
    // Photos that wait in the hot folder for the sitting's customer are taken in at once.
    if (hasName && m_operationMode == kOperationModeSitting && m_hotFolderIntake && !m_hotFolderIntake->hotFolder().isEmpty())
        m_hotFolderIntake->takeInWhatIsThere();
    setUrlImage(QUrl());

    // The record may be retried for seconds: never on the main thread, in the previewer neither.
    if (previewer) {
        if (reader)
            runCustomerRecordReader(*reader);
    } else if (m_gridController) {
        // The block runs after this method has returned, so it holds its own copy of the reader.
        // Outside the previewer the record thus waits for the customer's images.
        m_gridController->setBlockAfterLoadingCustomerImages([self = QPointer(this), reader] {
            if (self)
                self->runAfterLoadingCustomerImages(reader);
        });
    } else {
        customerRecordReadingBegan(nullptr);   // without a grid no record is read
    }
}

void ImageBrowserViewControllerQV::runAfterLoadingCustomerImages(const std::optional<CustomerRecord::Reader>& reader)
{
    // Without a favorite the first image takes its place. It is fetched from the store by path
    // because the member holds on to its item, while the list gives plain pointers.
    if (!m_itemFavorite) {
        if (QAVO_ImageURL* first = imageItemsAll().value(0))
            m_itemFavorite = m_store->itemForPath(first->URL().toLocalFile());
    }
    QAVO_ImageURL* shown = m_itemFavorite.get();
    // The preview opens by itself only when there is an image to show, a second screen is
    // connected and the setting is on.
    if (shown && QGuiApplication::screens().size() >= 2 && Defaults::standard().boolForKey(kEnterFullScreenPreviewKey)) {
        Logger::debug(QStringLiteral("about to show fullscreen preview for %1").arg(Logger::escaped(shown->URL().toLocalFile())));
        if (WorkflowViewControllerQV* workflow = workflowController())
            if (QAVO_TemplateViewController* area = workflow->templateViewController())
                area->showFullscreenPreview(shown);
    }
    // The reader works in the background, so searchForMissingCustomer runs without waiting for the
    // record.
    if (reader)
        runCustomerRecordReader(*reader);
    searchForMissingCustomer();
}

// The record may be retried for seconds: never on the main thread.
void ImageBrowserViewControllerQV::runCustomerRecordReader(const CustomerRecord::Reader& reader)
{
    // The reader is copied into the block and outlives the caller's. The end is reported on the
    // main queue, and only if the browser still exists.
    DispatchQueue::global().async([reader, self = QPointer(this)] {
        reader.run();
        MRVKLN_Dispatch::performAsyncOnMainQueue([reader, self] {
            if (self)
                self->customerRecordReadingEnded(reader.cancelled);
        });
    });
}

void ImageBrowserViewControllerQV::closePopoversForNewCustomer()
{
    // The popovers close in a later turn of the main queue, not within setCustomerName. The
    // customer queue is recognized by its class name, so renaming that class means changing
    // kCustomerQueueClass too.
    MRVKLN_Dispatch::performAsyncOnMainQueue([] {
        for (QWidget* window : QApplication::topLevelWidgets())
            for (PopoverHostedViewController* editor : window->findChildren<PopoverHostedViewController*>())
                if (editor->popover() && !editor->inherits(kCustomerQueueClass))
                    editor->closePopover();
    });
}

// The last customer's details, extra images and comparison are dropped before setCustomerName,
// which starts the rescan for the new one. An empty name ends the customer without starting
// another.
void ImageBrowserViewControllerQV::beginCustomer(const QString& name)
{
    Logger::debug(QStringLiteral("%1 %2").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(name)));
    resetMultiCodeMembers();
    setCustomerInfo({});
    removeAllImageItemsExtra();
    clearComparedImages();
    // In group code mode the members belong to the group and outlast a change of customer.
    if (!groupCodeMode())
        m_groupCodeMembers = QStringList();
    sendQavoVideoNotificationForAction(QStringLiteral("StopPlayingMovie"), {});
    if (!name.isEmpty())
        if (WorkflowViewControllerQV* workflow = workflowController())
            workflow->resetTemplatesList();
    setCustomerName(name.isEmpty() ? QString() : name);
    // A sitting whose countdown is shown starts it anew here, also when the name is empty. Queuing
    // the call lets the change of customer finish first.
    if (m_operationMode == kOperationModeSitting && m_sittingCountdownTimerShown)
        MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer(this)] {
            if (self)
                self->startSittingCountdown();
        });
}

// ---- Contact details, video, the file manager ---------------------------------------------------

QString ImageBrowserViewControllerQV::customerEmail() const
{
    // Details are kept per customer name, so the answer follows the current customer. A customer
    // without an entry gives an empty string.
    return m_customerContactInfo.value(customerName()).toMap().value(kEmailKey).toString();
}

void ImageBrowserViewControllerQV::setCustomerEmail(const QString& email)
{
    // toMap() returns a copy, so the entry is changed and inserted again. Starting from the
    // existing entry keeps the phone number.
    QVariantMap entry = m_customerContactInfo.value(customerName()).toMap();
    entry.insert(kEmailKey, email);
    m_customerContactInfo.insert(customerName(), entry);
}

QString ImageBrowserViewControllerQV::customerPhone() const
{
    return m_customerContactInfo.value(customerName()).toMap().value(kPhoneKey).toString();
}

void ImageBrowserViewControllerQV::setCustomerPhone(const QString& phone)
{
    QVariantMap entry = m_customerContactInfo.value(customerName()).toMap();
    entry.insert(kPhoneKey, phone);
    m_customerContactInfo.insert(customerName(), entry);
}

void ImageBrowserViewControllerQV::sendCustomVideoUploadJob(const QUrl& movie)
{
    // The thumbnail's name is the movie's with ".jpg" added, the same pattern isMoviePoster looks
    // for: "C2041_0001.mp4" needs "C2041_0001.mp4.jpg". It is the thumbnail that goes to the
    // workflow, so without one the upload is left out.
    const QUrl thumbnail = QUrl::fromLocalFile(movie.toLocalFile() + QStringLiteral(".jpg"));
    if (!MRVKLN_Extras_NSURL::conformsToUTType(thumbnail, Uti::kImage)) {
        Logger::error(QStringLiteral("****** NOT UPLOADING!!! Failed to find a thumbnail for %1").arg(Logger::escaped(movie.toString())));
        return;
    }
    MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer(this), thumbnail] {
        if (self)
            if (WorkflowViewControllerQV* workflow = self->workflowController())
                workflow->sendPackageOnUploadVideo(thumbnail);
    });
}

void ImageBrowserViewControllerQV::revealInFinder(QObject* sender)
{
    // Two kinds of sender arrive here. A menu action must carry a path control in its data and
    // opens the images folder; a path control itself acts on the clicked part of the path.
    if (auto* item = qobject_cast<QAction*>(sender)) {
        if (qobject_cast<PartialPathControl*>(item->data().value<QObject*>()))
            MRVKLN_Extras_NSURL::openInDefaultApp(m_urlFolderImages);
        return;
    }
    auto* control = qobject_cast<PartialPathControl*>(sender);
    // A plain click does nothing. On macOS Qt by default reports the Command key as
    // ControlModifier.
    if (!control || !(QGuiApplication::keyboardModifiers() & Qt::ControlModifier))
        return;
    const QUrl clicked = control->objectValue();
    // A folder is opened and a file is shown in its folder. A path that no longer exists matches
    // neither test and is ignored.
    if (MRVKLN_Extras_NSURL::conformsToUTType(clicked, Uti::kDirectory))
        MRVKLN_Extras_NSURL::openInDefaultApp(clicked);
    else if (QFileInfo(clicked.toLocalFile()).isFile())
        MRVKLN_Extras_NSURL::revealInFinder(clicked);
}

// ---- The customer record and the notes ----------------------------------------------------------

bool ImageBrowserViewControllerQV::writePreviewPlistWithNotes(const QString& notes)
{
    return writePreviewPlistWithNotes(notes, imageItemsAll());
}

// Items are turned into entries in list order. A failure is logged here, so callers may ignore the
// result, as saveCustomerNotesFromSidebar does.
bool ImageBrowserViewControllerQV::writePreviewPlistWithNotes(const QString& notes, const ImageBrowserItemStore::ItemList& items)
{
    QList<CustomerRecord::Entry> entries;
    entries.reserve(items.size());
    for (const QAVO_ImageURL* item : items)
        entries.append(CustomerRecord::entryForItem(*item));
    Error error;
    if (!CustomerRecord::write(customerName(), notes, entries, &error)) {
        Logger::error(QStringLiteral("%1 %2").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(error.localizedDescription())));
        return false;
    }
    return true;
}

QString ImageBrowserViewControllerQV::currentCustomerNotes() const
{
    // The first item titled "NOTES" decides. Missing notes and a null value both give an empty
    // string that is not null, so callers need no null check.
    for (const CustomerInfo& item : m_customerInfoItems)
        if (item.title() == QLatin1String("NOTES"))
            return item.stringValue().isNull() ? QStringLiteral("") : item.stringValue();
    return QStringLiteral("");
}

void ImageBrowserViewControllerQV::updateCustomerNotes(const QString& notes)
{
    const std::optional<CustomerInfo> item = CustomerInfo::initWithKeyAndValue(CustomerInfo::kNotesKey, notes.isNull() ? QStringLiteral("") : notes);
    MRVKLN_Dispatch::performSyncOnMainQueue([this, item] {
        QList<CustomerInfo> items = m_customerInfoItems;
        const CustomerInfo::Placement placement = CustomerInfo::placeByRank(items, *item);
        // The new list is in place before the signal, so a receiver that uses the index finds the
        // notes there. setCustomerInfoItems sends -1 instead, because it replaces the whole list.
        m_customerInfoItems = items;
        Q_EMIT customerInfoItemsChanged(placement.index);
        pushCustomerInfoItemsToNewView();
    });
}

void ImageBrowserViewControllerQV::saveCustomerNotesFromSidebar(const QString& notes)
{
    // Null becomes an empty text once, so the panel and the record receive the same value.
    const QString text = notes.isNull() ? QStringLiteral("") : notes;
    updateCustomerNotes(text);
    writePreviewPlistWithNotes(text);
}

void ImageBrowserViewControllerQV::setCustomerInfoItems(const QList<CustomerInfo>& items)
{
    m_customerInfoItems = items;
    Q_EMIT customerInfoItemsChanged(-1);
}

void ImageBrowserViewControllerQV::setCustomerInfo(const QVariantMap& info)
{
    // Upper-casing makes keys that differ only in case collide, and the later one in map order
    // wins: "EMAIL" sorts before "email", so the value of "email" is kept.
    QVariantMap upper;
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        upper.insert(it.key().toUpper(), it.value());
    const QVariantMap checked = checkedRegistrationInfo(upper);
    // The items shown are built from the same checked map that is stored, so the two agree.
    m_customerInfo = checked;
    setCustomerInfoItemsForInfo(checked);
}
