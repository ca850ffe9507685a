#pragma once

#include "Error.h"

#include <QSet>
#include <QString>
#include <QStringList>

// Claims on jobs in a pending folder that several processors share (on a file share, from several
// machines). A processor takes a job only by renaming it out of the pending folder into a claim
// folder of its own, `<pending>/.qavo-claims/<claimant>/`: the rename either moves the job whole or
// fails because another processor moved it first, the way mail delivery folders hand out messages.
// Only the claimed copy is read and processed, and it leaves the claim folder when it is filed.
//
// A claimant is one run of one processor: the installation's identifier, the process id, the
// process's start time and a token of the run. The claim folder's modification time is its
// heartbeat, renewed while the processor runs. Claims of a processor that is gone go back to the
// pending folder: at once when it ran on this installation (its process is gone), else once its
// heartbeat has not moved for the time the operator set ("prefProcessorClaimTimeout", seconds).
class QAVO_JobClaims
{
public:
    static const QString kClaimsFolderName;     // ".qavo-claims"
    static const QString kClaimTimeoutKey;      // "prefProcessorClaimTimeout"
    static constexpr double kDefaultClaimTimeoutSeconds = 300;
    // The shortest timeout taken from the setting: a heartbeat must fit into it several times.
    static constexpr double kMinimumClaimTimeoutSeconds = 4;

    // This installation's identifier: made once, kept in its database folder (which never lies on a
    // share), the same for the station and the processor of one installation.
    static QString installationIdentifier();
    // This run of this process, as its claim folder is named.
    static QString claimantName();

    static QString claimsFolder(const QString& pendingFolder);
    static QString ownClaimFolder(const QString& pendingFolder);
    // The pending folder a claimed item was taken from; empty for an item in no claim folder.
    static QString pendingFolderOf(const QString& claimedItem);
    static bool isClaimed(const QString& item);

    // Claims an item (job bundle or job file) of a pending folder: its path in this process's claim
    // folder, which this process then holds. Empty when it could not be claimed; the error is
    // ENOENT when it is gone from the pending folder (another processor took it first).
    static QString claim(const QString& item, Error* error);
    // Puts an item this process holds back into its pending folder (under its name, or a numbered
    // one when that is taken again); the path where it went, empty with the error.
    static QString release(const QString& claimedItem, Error* error);
    // The item left this process's claim folder (it was filed): it is no longer held.
    static void forget(const QString& claimedItem);
    static QSet<QString> held();

    // The timeout of other installations' claims: the setting, at least the minimum.
    static double claimTimeoutSeconds();
    // Renews this process's heartbeat in the pending folder and returns to it what no live claimant
    // holds: the claims of a gone run of this installation, of another installation whose heartbeat
    // stood still for the timeout, and items in this process's own folder that it does not hold (a
    // share that came back after a job's processing failed). Answers the items returned.
    static QStringList maintain(const QString& pendingFolder);

    // A new run in this process (tests): claims made before belong to a run that is gone.
    static void resetForTesting();
};
