// Ending a session: returning to the main screen, the session ender with its notes panel, and the
// search for the photos of a customer that today's folder does not hold.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "DispatchQueue.h"
#include "Logger.h"
#include "MRVKLN_ActionBlock.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_FoldedMatch.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "Uti.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using K = MRVKLN_NSObjectOpenSave;
using NSURL = MRVKLN_Extras_NSURL;

namespace {

// The starting folder has depth 0. Folders down to depth 32 are read, and anything deeper is left
// out.
constexpr int kMissingCustomerMaxDepth = 32;
// Differs from the answers 0 and 1, so the button lands in the last branch of the answer handler,
// which returns to the main screen.
constexpr qint64 kReturnToMainCode = -1000;

using ImageBrowserShared::isFolder;

} // namespace

// ---- Returning to the main screen --------------------------------------------------------------

bool ImageBrowserViewControllerQV::shouldRunSessionEnder() const
{
    // The custom layout runs the session ender in any mode; the default setting counts only in
    // previewer mode.
    return m_customLayoutMode1 || (m_qavoPreviewerModeShowSessionEnderDefault && qavoPreviewerMode());
}

bool ImageBrowserViewControllerQV::shouldShowSessionEnderDialog() const
{
    // The custom layout ends its sessions without asking, and with empty notes.
    return !m_customLayoutMode1;
}

void ImageBrowserViewControllerQV::closeWorkflowWindowLater()
{
    // The close is queued on the main queue, so the calling handler can finish before its window
    // goes away. The guarded pointer covers the controller being destroyed in between.
    MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer(this)] {
        if (!self)
            return;
        // Prefers the window of the linked controller and falls back to this widget's own window.
        QWidget* window = self->m_vcQV ? self->m_vcQV->window() : self->window();
        if (window)
            window->close();
    });
}

void ImageBrowserViewControllerQV::returnToMain()
{
    // The ender runs only when a customer is named. The window closes only if the session really
    // ended, so Cancel leaves it open.
    if (shouldRunSessionEnder() && !customerName().isEmpty()) {
        qavoPreviewerSessionEnder([self = QPointer(this)](bool ended, const QString&) {
            if (self && ended)
                self->closeWorkflowWindowLater();
        });
        return;
    }
    // A true result stops the return here and the window stays open.
    if (waitForQavoVideo())
        return;
    closeWorkflowWindowLater();
}

void ImageBrowserViewControllerQV::returnToMainIfNoCustomer()
{
    // All three must hold: customer order mode, no customer name and no start to the date range.
    if (customerOrderMode() && customerName().isEmpty() && !m_store->dateRangeStart().isValid())
        returnToMain();
}

void ImageBrowserViewControllerQV::endSessionFromCustomerInfoView()
{
    // Must be set before customerStart, so that a session ender run from there skips its panel.
    // The ender clears the flag again when it takes that path.
    m_suppressSessionEnderPrompt = true;
    customerStart(nullptr);
}

// ---- The session ender -------------------------------------------------------------------------

QDialog* ImageBrowserViewControllerQV::panelQavoPreviewerEnd()
{
    // The same panel is opened again after Cancel. After Done the pointer is cleared, and the next
    // call builds a new one.
    if (d->m_panelQavoPreviewerEnd)
        return d->m_panelQavoPreviewerEnd;
    auto* panel = new QDialog(window());
    panel->setObjectName(QStringLiteral("QAVO_PreviewerCompleted"));
    panel->setWindowTitle(QStringLiteral("Session Over"));
    panel->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(new QLabel(QStringLiteral("Notes for this customer:"), panel));
    auto* notes = new QLineEdit(panel);
    // qavoPreviewerSessionEnder finds the field and the buttons by these object names, so a name
    // changed here must be changed there too.
    notes->setObjectName(QStringLiteral("notes"));
    layout->addWidget(notes);
    auto* buttons = new QHBoxLayout;
    const auto add = [&](const QString& identifier, const QString& title) {
        auto* button = new QPushButton(title, panel);
        button->setObjectName(identifier);
        buttons->addWidget(button);
        return button;
    };
    add(QStringLiteral("clearNotes"), QStringLiteral("Clear Notes"));
    buttons->addStretch();
    add(QStringLiteral("cancel"), QStringLiteral("Cancel"));
    add(QStringLiteral("process"), QStringLiteral("Done"))->setDefault(true);
    layout->addLayout(buttons);
    d->m_panelQavoPreviewerEnd = panel;
    return panel;
}

void ImageBrowserViewControllerQV::qavoPreviewerSessionEnder(SessionEnderCompletion completion)
{
    // Without images there is nothing to end: the caller is told at once that the session is over,
    // and no notes are written.
    if (imageItemsAll().isEmpty()) {
        completion(true, QString());
        return;
    }
    const bool dialogWanted = shouldShowSessionEnderDialog();
    if (!m_suppressSessionEnderPrompt && dialogWanted) {
        QDialog* panel = panelQavoPreviewerEnd();
        auto* notes = panel ? panel->findChild<QLineEdit*>(QStringLiteral("notes")) : nullptr;
        auto* process = panel ? panel->findChild<QPushButton*>(QStringLiteral("process")) : nullptr;
        auto* cancel = panel ? panel->findChild<QPushButton*>(QStringLiteral("cancel")) : nullptr;
        auto* clear = panel ? panel->findChild<QPushButton*>(QStringLiteral("clearNotes")) : nullptr;
        // Reported as not ended, so the caller does not close the window.
        if (!notes || !process || !cancel || !clear) {
            completion(false, QString());
            return;
        }
        // Filled in on each opening, since a panel kept after Cancel still holds the text typed
        // before.
        notes->setText(currentCustomerNotes());
        MRVKLN_ActionBlock::setActionBlock(process, [self = QPointer(this), panel, notes](QObject*) {
            if (!self)
                return;
            // Notes and package items are handled before done(), because done() emits finished,
            // and that runs the completion which may close the window.
            self->writePreviewPlistWithNotes(notes->text());
            self->sendPackageCopyItems();
            Logger::debug(QStringLiteral("Session over for QAVO Previewer. Here are the notes:%1").arg(Logger::escaped(notes->text())));
            panel->done(1);
        });
        MRVKLN_ActionBlock::setActionBlock(cancel, [panel](QObject*) {
            Logger::debug(QStringLiteral("Session over for QAVO Previewer -- CANCELLED"));
            panel->done(0);
        });
        MRVKLN_ActionBlock::setActionBlock(clear, [notes](QObject*) { notes->clear(); });
        // Connected for a single shot, so a panel opened again after Cancel does not call an
        // earlier completion too. Escape and the window's close button also arrive here, with code
        // 0, and count as Cancel.
        QObject::connect(
            panel, &QDialog::finished, this,
            [self = QPointer(this), panel, notes, completion](int code) {
                // Read first, while the field surely exists; the panel may be scheduled for
                // deletion just below.
                const QString text = notes->text();
                if (code == 1) {
                    // A fresh panel next time.
                    if (self)
                        self->d->m_panelQavoPreviewerEnd = nullptr;
                    // Deleted later and not at once, because this code runs inside a signal of the
                    // panel itself.
                    panel->deleteLater();
                } else if (self) {
                    self->restoreSessionTimerAfterCustomerDialog();
                }
                completion(code == 1, text);
            },
            Qt::SingleShotConnection);
        // open() returns immediately; the completion runs only when the panel finishes.
        panel->open();
        return;
    }
    // The flag serves one ending only, so the next one asks again.
    m_suppressSessionEnderPrompt = false;
    // Where no dialog is wanted, the notes are empty even if the customer has some.
    const QString notes = dialogWanted ? currentCustomerNotes() : QString();
    writePreviewPlistWithNotes(notes);
    sendPackageCopyItems();
    Logger::debug(QStringLiteral("Session over for QAVO Previewer (End Session, no prompt). Here are the notes:%1").arg(Logger::escaped(notes)));
    completion(true, notes);
}

// ---- Searching for a missing customer ----------------------------------------------------------

QHash<QString, QUrl> ImageBrowserViewControllerQV::photosOfCustomerBelow(const QUrl& folder, const QString& customerName,
                                                                          bool tagged, qsizetype maxEntries)
{
    QHash<QString, QUrl> found;
    // An unusable folder or an empty name gives an empty result.
    if (!isFolder(folder) || customerName.isEmpty())
        return found;
    // Folded once before the walk, as each file name is compared in the same folded form.
    const QString name = MRVKLN_FoldedMatch::folded(customerName);
    struct Pending
    {
        QString path;
        int depth;
    };
    // A list of waiting folders replaces recursion. Taking from its end makes the walk go deep
    // first, and each entry carries its own depth for the limit.
    QList<Pending> folders{{folder.toLocalFile(), 0}};
    qsizetype looked = 0;
    while (!folders.isEmpty()) {
        const Pending current = folders.takeLast();
        // Symbolic links are left out, so a link back to a parent folder cannot send the walk in
        // circles.
        const QFileInfoList entries =
            QDir(current.path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
        for (const QFileInfo& info : entries) {
            // Each entry counts, also those skipped below. With a limit of 3 the fourth entry
            // stops the walk, and the photos found so far are still returned.
            if (++looked > maxEntries) {
                Logger::error(QStringLiteral("stopped looking for %1 after %2 entries below %3")
                                  .arg(Logger::escaped(customerName)).arg(maxEntries).arg(Logger::escaped(folder.toLocalFile())));
                return found;
            }
            if (info.fileName().startsWith(u'.'))
                continue;
            const QUrl url = QUrl::fromLocalFile(info.filePath());
            if (info.isDir()) {
                // Packages are folders on disk but are treated as single items, so their contents
                // are not searched.
                if (current.depth + 1 > kMissingCustomerMaxDepth || NSURL::conformsToUTType(url, Uti::kPackage))
                    continue;
                folders.append({info.filePath(), current.depth + 1});
            } else if (ImageBrowserViewController::foldedFileNameBelongsToCustomer(MRVKLN_FoldedMatch::folded(info.fileName()),
                                                                                   name, true, tagged)
                       && NSURL::conformsToUTType(url, Uti::kImage)) {
                // Reached only when the name belongs to the customer and the type is an image. The
                // name is tested first, so the type is looked up only for matching files.
                found.insert(info.filePath(), url);
            }
        }
    }
    return found;
}

void ImageBrowserViewControllerQV::searchForMissingCustomer()
{
    // Counts the visible window-modal dialogs below this window. The search does not start while
    // one is open.
    const qsizetype sheetCount = [this] {
        qsizetype count = 0;
        if (QWidget* top = window())
            for (const QDialog* dialog : top->findChildren<QDialog*>())
                if (dialog->isVisible() && dialog->windowModality() == Qt::WindowModal)
                    ++count;
        return count;
    }();
    const QString name = customerName();
    // A search needs preview mode, customer order mode, a customer name, and no photos either in
    // the grid or among the extra ones.
    if (!m_mustSearchForMissingCustomer || m_operationMode != kOperationModePreviewImages || !customerOrderMode()
        || !imagesExtra().isEmpty() || countOfArrangedImages() >= 1 || name.isEmpty() || sheetCount > 0)
        return;
    const QUrl main = urlMainImages();
    const QUrl alternate = urlMainImagesAlternate();
    Logger::debug(QStringLiteral("%1->%2....Searching parentFolder = %3").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(name), Logger::escaped(main.toLocalFile())));

    // Marks the earlier search as cancelled before a new flag takes its place. The flag is shared,
    // so a worker still running can read it after the controller has let go of it.
    if (d->m_missingCustomerSearch)
        d->m_missingCustomerSearch->store(true);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    d->m_missingCustomerSearch = cancelled;
    // Read here, before the job starts, like the name and the folders. The job works on these
    // copies and does not touch the controller.
    const bool tagged = photoNamesCarryTag();
    DispatchQueue::global(DispatchQueue::kQOSUserInitiated).async([self = QPointer(this), name, tagged, main, alternate, cancelled] {
        QHash<QString, QUrl> found = photosOfCustomerBelow(main, name, tagged);
        bool searchedAlternate = false;
        // The alternate folder is a second choice, searched only when the main one gave nothing.
        if (found.isEmpty() && isFolder(alternate) && !cancelled->load()) {
            found = photosOfCustomerBelow(alternate, name, tagged);
            searchedAlternate = true;
        }
        MRVKLN_Dispatch::performAsyncOnMainQueue([self, name, found, searchedAlternate, cancelled] {
            // The answer is dropped if the controller is gone, a newer search has started or
            // another customer was chosen meanwhile.
            if (!self || cancelled->load() || self->customerName() != name)
                return;
            const QString where = searchedAlternate ? QStringLiteral("the alternate images folder") : QString();
            const QString informative =
                found.isEmpty()
                    ? QStringLiteral("No images were found in %1 either.")
                          .arg(searchedAlternate ? where : QStringLiteral("any others days folders."))
                    : QStringLiteral("Would you like to view %1 images found in %2?")
                          .arg(found.size())
                          .arg(searchedAlternate ? where : QStringLiteral("other days folders"));
            QVariantMap buttons{{QStringLiteral("Find Next Customer"), 0}, {QStringLiteral("Return to Main"), kReturnToMainCode}};
            // Viewing is offered only when there is something to view, so answer 1 implies a
            // result that is not empty.
            if (!found.isEmpty())
                buttons.insert(QStringLiteral("View Images"), 1);
            const QVariantMap options{
                {K::kWindowKey, K::kMainWindowValue},
                {K::kMessageTextKey, QStringLiteral("No Customer Images were found for '%1' in today's folder.").arg(name)},
                {K::kInformativeTextKey, informative},
                {K::kAlertStyleKey, K::kAlertStyleCritical},
                {K::kButtonsKey, buttons},
            };
            K::alertPanelWithOptions(nullptr, options, [self, found](QMessageBox* alert, qint64 response) {
                Logger::debug(QStringLiteral("%1:alert %2 returned %3")
                                  .arg(QLatin1String("searchForMissingCustomer"), Logger::escaped(alert ? alert->text() : QString()))
                                  .arg(response));
                if (!self)
                    return;
                if (response == 0) {
                    // The most recent name is cleared before the search for the next customer
                    // begins.
                    self->setCustomerNameMostRecent(QString());
                    self->findCustomer(nullptr);
                } else if (response == 1) {
                    ItemsByPath items;
                    // A file for which no item can be made is skipped, and the others are still
                    // added.
                    for (auto it = found.cbegin(); it != found.cend(); ++it)
                        if (QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(it.value()))
                            items.insert(it.key(), item);
                    self->addItemsToImageItems(items);
                } else {
                    self->returnToMain();
                }
            });
        });
    });
}

void ImageBrowserViewControllerQV::addItemsToImageItems(const ItemsByPath& items)
{
    // In group code mode the customer key of each added item joins the member list, which is
    // written back once after the loop.
    if (m_groupCodesMode) {
        QStringList members = multiCodeMembers();
        for (const QAVO_ImageURLPtr& item : items)
            insertObjectIntoSortedArray(customerKeyForURL(item->URL()), members, false);
        setMultiCodeMembers(members);
    }
    ItemsByPath whitelist;
    // Starts from the present extra items, so those added earlier stay.
    ItemsByPath extra = imageItemsExtra();
    bool extraAdded = false;
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        // Paths the store already knows go to the whitelist with the store's own item, and the
        // others become extra items. Of three photos, two of them known, two are whitelisted and
        // one is extra.
        if (QAVO_ImageURLPtr listed = m_store->itemForPath(it.key())) {
            whitelist.insert(it.key(), listed);
        } else {
            extra.insert(it.key(), it.value());
            extraAdded = true;
        }
    }
    if (!whitelist.isEmpty())
        addItemsToImagesWhitelist(whitelist);
    // The extra items are replaced and the grid reloaded only when something new came in.
    if (extraAdded) {
        setImageItemsExtra(extra);
        reloadCollectionViewImages();
    }
}
