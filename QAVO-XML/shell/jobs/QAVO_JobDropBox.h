#pragma once

#include "Error.h"

#include <QString>

#include <functional>

// The station's side of the pending folder: a finished job bundle is put into the processor's
// pending folder whole and under a name nobody else has, or not at all.
//
// On the same file system the bundle goes in with one rename that never replaces anything. Across
// file systems (a share) it is first copied into the installation's own staging folder beside the
// jobs, `<pending>/.qavo-incoming/<installation>/`, which no processor looks into, and renamed into
// the pending folder once it is whole; a note in the source bundle (".qavo-sending") says that the
// rename may have happened, so that a station that ends in between knows at its next start
// whether the order arrived (the staged copy is gone) or not (it is still there). A name that is
// taken in the pending folder gets a fresh one at once. The pending folder itself is never made:
// one that is missing is a share that is not there, and a job put there would be hidden from every
// processor once the share comes back.
class QAVO_JobDropBox
{
public:
    static const QString kIncomingFolderName;   // ".qavo-incoming"
    static const QString kSendingNoteName;      // ".qavo-sending"
    // The POSIX code of a pending folder that is not there (or cannot be reached).
    static constexpr int kUnreachableCode = ENOENT;

    using FreshName = std::function<QString(const QString& takenName)>;

    // Puts the bundle into the pending folder; the path where it landed, or empty with the error
    // (the bundle then stays where it was, at `keptAs`: renamed by `freshName` after a collision).
    static QString deliver(const QString& bundle, const QString& pendingFolder, const FreshName& freshName, Error* error,
                           QString* keptAs = nullptr);

    // What an interrupted delivery of this bundle left, settled: true when the order had arrived (the
    // source is removed then), false when it had not (the staged copy is removed; the bundle is to be
    // delivered again). An unreachable pending folder leaves everything as it is and answers false
    // with the error.
    static bool settleInterrupted(const QString& bundle, const QString& pendingFolder, Error* error);

    // Removes this installation's staged copies that no delivery is using (the caller runs no
    // delivery meanwhile): what a station that ended in the middle of a copy left. Only its own
    // folder of the staging area, and only items of its own user.
    static int removeStaleStaging(const QString& pendingFolder);

    static QString stagingFolder(const QString& pendingFolder);
};
