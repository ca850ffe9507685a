/*
 * Copies the account and location of a found credentials file into the user defaults, along with
 * the file's path and a second copy of both values. That second copy lets the source be told
 * later: sourceURL() compares it with the current settings, so an edit to either one ends the link
 * to the file. The search runs in the background and the writes on the main queue, so the settings
 * change some time after the call has returned.
 */
#include "QAVO_CredentialPrefsApplier.h"

#include "VantorelCredentialScan.h"

#include "MRVKLN_Dispatch.h"

#include "Defaults.h"
#include "DispatchQueue.h"

#include <algorithm>

void QAVO_CredentialPrefsApplier::applyFirstBQ5()
{
    DispatchQueue::global(DispatchQueue::kQOSUtility).async([] {
        const QList<VantorelCredentialFile> files =
            VantorelCredentialScan::allCredentialFiles(VantorelCredentialScan::defaultScanLocations());
        // The first file in scan order with a main pair wins; later ones are not looked at.
        const auto found = std::find_if(files.cbegin(), files.cend(), [](const VantorelCredentialFile& file) {
            return file.pairs.contains(VantorelCredentialScan::kSlotMain);
        });
        // With no such file, the settings from an earlier start stay as they are.
        if (found == files.cend())
            return;
        const VantorelCredentialPair pair = found->pairs.value(VantorelCredentialScan::kSlotMain);
        const QString sourcePath = found->fileURL.toLocalFile();
        // Captures copies, because the list of files ends with the background block.
        MRVKLN_Dispatch::performAsyncOnMainQueue([pair, sourcePath] {
            Defaults& defaults = Defaults::standard();
            defaults.setString(kPhotographerKey, pair.account);
            defaults.setString(kLocationIDKey, pair.location);
            defaults.setString(kSourcePathKey, sourcePath);
            defaults.setString(kSourceAccountKey, pair.account);
            defaults.setString(kSourceLocationIDKey, pair.location);
        });
    });
}

QStringList QAVO_CredentialPrefsApplier::observedDefaultsKeys()
{
    return {kPhotographerKey, kLocationIDKey, kSourcePathKey};
}

QUrl QAVO_CredentialPrefsApplier::sourceURL()
{
    const Defaults& defaults = Defaults::standard();
    const QString photographer = defaults.stringForKey(kPhotographerKey);
    const QString location = defaults.stringForKey(kLocationIDKey);
    // One filled value is enough to go on; only when both are empty is there nothing to trace.
    if (photographer.isEmpty() && location.isEmpty())
        return {};
    const QVariant sourcePath = defaults.objectForKey(kSourcePathKey);
    if (sourcePath.typeId() != QMetaType::QString || sourcePath.toString().isEmpty())
        return {};
    const QVariant sourceAccount = defaults.objectForKey(kSourceAccountKey);
    const QVariant sourceLocation = defaults.objectForKey(kSourceLocationIDKey);
    // A missing record would turn into an empty string and so match an empty photographer;
    // isValid() keeps the two cases apart.
    if (!sourceAccount.isValid() || sourceAccount.toString() != photographer)
        return {};
    if (!sourceLocation.isValid() || sourceLocation.toString() != location)
        return {};
    return QUrl::fromLocalFile(sourcePath.toString());
}
