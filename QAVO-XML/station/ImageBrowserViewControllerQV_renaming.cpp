// Renaming photos: a prefix in front of the names of many, and the renaming walk that never
// replaces a file and puts every name back when one step fails.
#include "ImageBrowserViewControllerQV.h"

#include "AddPrefixToCustomerName.h"
#include "Error.h"
#include "ImageBrowserGrid.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Extras_NSURL.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Asks for a prefix in a popover, renames the given photos on disk, then brings the browser's
// records in line with the new paths. Both commands hand their items to the one-argument
// renameImages, whose popover callback calls the three-argument overload with a block that builds
// each name. That overload walks the files, undoes the walk if a step fails, and only then updates
// the renamed, extra and whitelist records, so a rename that was put back never reaches them.
const QString kQavoErrorsDomain = QStringLiteral("QAVO Errors");
constexpr qint64 kNothingMarkedCode = 13;

// One file renamed in a walk: enough to put it back or to list it.
struct Renamed
{
    QUrl from;
    QUrl to;
    QAVO_ImageURLPtr item;
    // Decides whether the new path goes back into the extra items or into the whitelist.
    bool wasExtra = false;
};

} // namespace

// Drops trailing underscores so that exactly one joins the parts: "Smith__" and "001.jpg" give
// "Smith_001.jpg".
QString ImageBrowserViewControllerQV::prefixedName(const QString& prefix, const QString& fileName)
{
    QString trimmed = prefix;
    while (trimmed.endsWith(u'_'))
        trimmed.chop(1);
    return trimmed + u'_' + fileName;
}

void ImageBrowserViewControllerQV::renameMarkedImages(QObject*)
{
    const ImageBrowserItemStore::ItemList marked = imageItemsMarked();
    if (!marked.isEmpty()) {
        renameImages(marked);
        return;
    }
    QApplication::beep();
    MRVKLN_AlertNotification::displayErrorAlert(Error(kQavoErrorsDomain, kNothingMarkedCode, QStringLiteral("You must first mark some images"),
                                                      QStringLiteral("(before you can rename marked images)")));
}

void ImageBrowserViewControllerQV::renameUnmarkedImages(QObject*)
{
    renameImages(imageItemsUnmarked());
}

void ImageBrowserViewControllerQV::renameImages(const ImageBrowserItemStore::ItemList& items)
{
    QList<QAVO_ImageURLPtr> held;
    // The callback runs after this method may have returned, so it holds shared pointers rather
    // than the caller's raw ones.
    for (QAVO_ImageURL* item : items)
        held.append(m_store->sharedItem(item));
    QPointer<ImageBrowserViewControllerQV> guard(this);
    PopoverHostedViewController::showPopoverForHostingView<AddPrefixToCustomerName>(
        m_collectionView ? static_cast<QWidget*>(m_collectionView) : this,
        [](AddPrefixToCustomerName* editor) {
            editor->setBehavior(PopoverHostedViewController::Behavior::Semitransient);
            editor->setPreferredEdge(PopoverHostedViewController::MaxYEdge);
        },
        [guard, held](AddPrefixToCustomerName* editor) {
            // The browser may be destroyed while the popover is open, so guard is tested before
            // anything is renamed.
            if (!guard || editor->didCancel() || editor->prefix().isEmpty())
                return;
            const QString prefix = editor->prefix();
            ImageBrowserItemStore::ItemList items;
            for (const QAVO_ImageURLPtr& item : held)
                if (item)
                    items.append(item.get());
            Error error;
            guard->renameImages(
                items, [prefix](const QAVO_ImageURL& item) { return prefixedName(prefix, item.URL().fileName()); }, &error);
            if (!error.isNull())
                MRVKLN_AlertNotification::displayErrorAlert(error);
        });
}

QList<QAVO_ImageURLPtr> ImageBrowserViewControllerQV::renameImages(const ImageBrowserItemStore::ItemList& items,
                                                                   const NameBlock& nameBlock, Error* error)
{
    const ItemsByPath extraBefore = imageItemsExtra();
    QList<Renamed> done;
    Error failure;
    QString failedName;
    for (QAVO_ImageURL* item : items) {
        if (!item)
            continue;
        const QString name = nameBlock ? nameBlock(*item) : QString();
        // An empty name, or no block at all, leaves the photo as it is.
        if (name.isEmpty())
            continue;
        const QUrl from = item->URL();
        if (name == from.fileName())
            continue;
        // Set before the checks, so the error can give the old name of the file that stopped the
        // walk.
        failedName = from.fileName();
        failure = MRVKLN_Extras_NSURL::checkPathComponent(name);
        if (!failure.isNull())
            break;
        // Only the last path component changes: the file stays in its folder.
        const QUrl to = QUrl::fromLocalFile(QFileInfo(from.toLocalFile()).dir().filePath(name));
        failure = MRVKLN_Extras_NSURL::moveItemWithoutReplacing(from, to);
        if (!failure.isNull())
            break;
        QAVO_ImageURLPtr renamed = QAVO_ImageURL::initWithURLForRenamed(to, *item);
        // Recorded only after the move succeeded, so the file that failed is not among those to
        // put back.
        done.append({from, to, renamed, extraBefore.contains(from.toLocalFile())});
    }

    // A failure puts the files renamed so far back under their old names; a file that cannot go back
    // stays renamed and is listed like the others.
    QStringList stuck;
    if (!failure.isNull()) {
        // Last rename first, because a later file may have taken an earlier one's old name. After
        // b to c and then a to b, c can return to b only once b is a again. Counting down also
        // keeps the remaining indexes valid after removeAt.
        for (qsizetype i = done.size() - 1; i >= 0; --i) {
            if (MRVKLN_Extras_NSURL::moveItemWithoutReplacing(done[i].to, done[i].from).isNull()) {
                done.removeAt(i);
                continue;
            }
            Logger::error(QStringLiteral("-[ImageBrowserViewController renameImages:usingNameBlock:error:] %1 could not get its name back")
                              .arg(Logger::escaped(done[i].to.toLocalFile())));
            // Prepending undoes the backward order, so the message lists files in the order they
            // were renamed.
            stuck.prepend(done[i].to.fileName());
        }
    }

    ItemsByPath extra = extraBefore;
    ItemsByPath whitelist;
    QList<QAVO_ImageURLPtr> result;
    for (const Renamed& one : std::as_const(done)) {
        result.append(one.item);
        // Keyed by the new path; after a failure, done holds only the files that could not go
        // back.
        m_imageItemsRenamed.insert(one.to.toLocalFile(), one.item);
        if (one.wasExtra) {
            extra.remove(one.from.toLocalFile());
            extra.insert(one.to.toLocalFile(), one.item);
        } else {
            whitelist.insert(one.to.toLocalFile(), one.item);
        }
    }
    if (!done.isEmpty()) {
        setImageItemsExtra(extra);
        addItemsToImagesWhitelist(whitelist);
    }

    if (!failure.isNull()) {
        // The new error's description names the file, so the cause moves into the suggestion,
        // using the failure's description if it has no suggestion.
        QString suggestion = failure.localizedRecoverySuggestion().isEmpty() ? failure.localizedDescription()
                                                                             : failure.localizedRecoverySuggestion();
        if (!stuck.isEmpty())
            suggestion += QStringLiteral(" These files could not get their old names back and keep their new ones: %1.")
                              .arg(stuck.join(QStringLiteral(", ")));
        Error named(failure.domain(), failure.code(), QStringLiteral("The file \"%1\" could not be renamed.").arg(failedName),
                    suggestion);
        named.setUnderlyingError(failure);
        if (error)
            *error = named;
    } else if (error) {
        *error = Error();
    }
    // Skipped photos are left out, so this can be shorter than items, and it is empty when a
    // failed walk was fully undone.
    return result;
}
