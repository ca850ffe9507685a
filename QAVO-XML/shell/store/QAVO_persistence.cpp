// The job-record store of the processor: its container, made once per process, and the save with
// its one retry on a merge conflict.
#include "QAVO.h"

#include "QAVO_ManagedObjectContext.h"
#include "QAVO_PersistentContainer.h"

#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Dispatch.h"

#include "Error.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <mutex>

namespace {

// Writes the map as one line for the log, in key order because QVariantMap is sorted: a code of 5
// and a files list of a and b give "{code = 5; files = a, b}". An empty map gives "{}".
QString describeUserInfo(const QVariantMap& userInfo)
{
    QStringList entries;
    for (auto it = userInfo.cbegin(); it != userInfo.cend(); ++it) {
        const QVariant& value = it.value();
        // Qt can also convert a plain string to a one-item list, so strings are kept out of the
        // list branch by their type.
        const QString text = value.canConvert<QStringList>() && value.typeId() != QMetaType::QString
                                 ? value.toStringList().join(QStringLiteral(", "))
                                 : value.toString();
        // One arg call fills both places in a single pass, so a "%2" inside a key stays as it is.
        entries.append(QStringLiteral("%1 = %2").arg(it.key(), text));
    }
    return QStringLiteral("{%1}").arg(entries.join(QStringLiteral("; ")));
}

void presentError(const Error& error)
{
    // The error is copied into the closure because the alert runs later, when the caller's error
    // may be gone.
    MRVKLN_Dispatch::performAsyncOnMainQueue([error] { MRVKLN_AlertNotification::displayErrorAlert(error); });
}

// Null means that there is no folder to put the store in. A store that fails to load still yields
// a container, so callers have to ask isStoreLoaded as well.
std::shared_ptr<QAVO_PersistentContainer> makeContainer()
{
    const QString folder = QDir::cleanPath(QAVO::qavoDirectoryDatabase().toLocalFile());
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        Logger::error(QStringLiteral("Failed to find database folder at %1").arg(Logger::escaped(QAVO::qavoDirectoryDatabase().toString())));
        return {};
    }
    const QString storePath = QDir(folder).filePath(QAVO_PersistentContainer::kStoreFileName);
    if (storePath.isEmpty()) {
        Logger::error(QStringLiteral("Failed to init persistent store"));
        return {};
    }
    std::shared_ptr<QAVO_PersistentContainer> container;
    // The call waits for the block, which is why container can be captured by reference and is set
    // when it returns.
    MRVKLN_Dispatch::performSyncOnMainQueue([&container, storePath] {
        container = std::make_shared<QAVO_PersistentContainer>(QAVO_PersistentContainer::kName);
        Error error;
        if (!container->loadPersistentStore(storePath, QAVO_PersistentContainer::kDefaultBusyTimeoutMs, &error)) {
            Logger::error(QStringLiteral("Unresolved error %1, %2").arg(Logger::escaped(error.toLogString()), Logger::escaped(describeUserInfo(error.userInfo()))));
            presentError(error);
        }
    });
    return container;
}

} // namespace

std::shared_ptr<QAVO_PersistentContainer> QAVO::persistentContainer()
{
    // Made once: a folder that was missing at first use stays missing for this process.
    static std::shared_ptr<QAVO_PersistentContainer> container;
    static std::once_flag once;
    // A null result counts as done too, so makeContainer is not run again after it.
    std::call_once(once, [] { container = makeContainer(); });
    return container;
}

// Answers false without touching *error when the context is null or has no changes, so false alone
// does not mean that a save failed.
bool QAVO::saveContext(const std::shared_ptr<QAVO_ManagedObjectContext>& context, Error* error)
{
    static const QString kName = QStringLiteral("+[QAVO saveContext:]");
    if (!context)
        return false;
    // A refusal here is only logged; the save is still tried.
    if (!context->commitEditing())
        Logger::error(QStringLiteral("%1 unable to commit editing before saving").arg(kName));
    if (!context->hasChanges())
        return false;

    Error failure;
    if (context->save(&failure))
        return true;
    Logger::error(QStringLiteral("%1 error saving coredata context (%2)").arg(kName, Logger::escaped(failure.toLogString())));

    using Policy = QAVO_ManagedObjectContext::MergePolicy;
    const Policy previous = context->mergePolicy();
    // Only a failure that lists conflicts is worth a second try, and only under a different
    // policy: with the trump policy already set, the retry would repeat the same save.
    if (failure.userInfo().contains(QAVO_ManagedObjectContext::kConflictListKey) && previous != Policy::MergeByPropertyObjectTrump) {
        Logger::error(QStringLiteral("%1 adjusting merge policy (from %2) (to %3) and attempting re-save")
                          .arg(kName, QAVO_ManagedObjectContext::descriptionOfMergePolicy(previous),
                               QAVO_ManagedObjectContext::descriptionOfMergePolicy(Policy::MergeByPropertyObjectTrump)));
        context->setMergePolicy(Policy::MergeByPropertyObjectTrump);
        Error retryFailure;
        const bool saved = context->save(&retryFailure);
        // Restored before the result is looked at, so the context leaves with its own policy
        // whether or not the retry worked.
        context->setMergePolicy(previous);
        if (saved) {
            Logger::error(QStringLiteral("%1 successful save ... resetting merge policy to %2")
                              .arg(kName, QAVO_ManagedObjectContext::descriptionOfMergePolicy(previous)));
            return true;
        }
        // From here on the log, the alert and the caller get the second failure; the first is
        // already in the log.
        failure = retryFailure;
    }

    Logger::error(QStringLiteral("%1 error (%2) saving coredata context (%3)")
                      .arg(kName, Logger::escaped(failure.toLogString()), Logger::escaped(describeUserInfo(failure.userInfo()))));
    presentError(failure);
    return fail(error, failure);
}
