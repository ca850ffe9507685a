/*
 * Moves a finished job bundle into a pending folder by rename, and turns to copy, note, rename and
 * delete when the two lie on different file systems. deliver() runs this loop; after a collision
 * it renames the source itself, so source, staged copy and target share one name in every round.
 * The note it leaves in the source is the evidence settleInterrupted() judges by at a later start.
 * That judgement needs the staged copy untouched, so settleInterrupted() has to run before
 * removeStaleStaging(): once the staging folder is emptied, an order that did not arrive looks as
 * if it had.
 */
#include "QAVO_JobDropBox.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "QAVO_JobClaims.h"
#include "SharedFolderFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

const QString QAVO_JobDropBox::kIncomingFolderName = QStringLiteral(".qavo-incoming");
const QString QAVO_JobDropBox::kSendingNoteName = QStringLiteral(".qavo-sending");

namespace {

// Fresh names tried when one is taken in the pending folder.
constexpr int kMaxDropNames = 20;
// Staged items looked at when stale ones are removed.
constexpr qsizetype kMaxStagedItems = 10000;
// The note is a path; anything longer is not ours.
constexpr qint64 kMaxNoteBytes = 16 * 1024;

QByteArray dropNative(const QString& path)
{
    return QFile::encodeName(path);
}

// remove_all takes a symbolic link away itself, not what it points to, and a path that is already
// gone counts as success.
bool removeDropTree(const QString& path, Error* error)
{
    std::error_code code;
    std::filesystem::remove_all(std::filesystem::path(dropNative(path).toStdString()), code);
    if (code)
        return fail(error, Error::fromErrno(code.value(), path));
    return true;
}

bool isDropFolder(const QString& path)
{
    struct stat info {};
    return ::stat(dropNative(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

Error unreachablePending(const QString& pendingFolder)
{
    return Error(Error::kPOSIXDomain, QAVO_JobDropBox::kUnreachableCode,
                 QStringLiteral("The processor's folder %1 cannot be reached.").arg(pendingFolder));
}

// Renames the source bundle in its own folder to a fresh name after a collision.
bool renameDropSource(QString* bundle, const QAVO_JobDropBox::FreshName& freshName, Error* error)
{
    // With no callback, or one that answers an empty name, the collision itself is the error. A
    // name with a slash is refused too, because the renamed bundle has to stay in its own folder.
    const QString fresh = freshName ? freshName(QFileInfo(*bundle).fileName()) : QString();
    if (fresh.isEmpty() || fresh.contains(u'/'))
        return fail(error, Error::fromErrno(EEXIST, *bundle));
    const QString renamed = QDir(QFileInfo(*bundle).path()).filePath(fresh);
    // The caller's path changes after this move has succeeded, so on failure it still names the
    // bundle where it lies.
    if (const Error moved = MRVKLN_Extras_NSURL::moveItemWithoutReplacing(QUrl::fromLocalFile(*bundle), QUrl::fromLocalFile(renamed)))
        return fail(error, moved);
    Logger::error(QStringLiteral("The name %1 is taken in the processor's folder: the order goes as %2")
                      .arg(Logger::escaped(QFileInfo(*bundle).fileName()), Logger::escaped(fresh)));
    *bundle = renamed;
    return true;
}

} // namespace

QString QAVO_JobDropBox::stagingFolder(const QString& pendingFolder)
{
    // The path is cleaned first, because settleInterrupted() compares the result as text with the
    // note: /srv/Pending/ and /srv/Pending both give /srv/Pending/.qavo-incoming/ plus the
    // identifier.
    return QDir(QDir(QDir::cleanPath(pendingFolder)).filePath(kIncomingFolderName)).filePath(QAVO_JobClaims::installationIdentifier());
}

QString QAVO_JobDropBox::deliver(const QString& source, const QString& pendingFolder, const FreshName& freshName, Error* error,
                                 QString* keptAs)
{
    QString bundle = QDir::cleanPath(source);
    if (keptAs)
        *keptAs = bundle;
    const QString pending = QDir::cleanPath(pendingFolder);
    if (pending.isEmpty() || !isDropFolder(pending))
        return fail(error, unreachablePending(pending)), QString();
    // One name is tried per round; after 20 taken names the delivery ends with EEXIST.
    for (int attempt = 0; attempt < kMaxDropNames; ++attempt) {
        const QString name = QFileInfo(bundle).fileName();
        const QString target = QDir(pending).filePath(name);
        const Error moved = MRVKLN_Extras_NSURL::moveItemWithoutReplacing(QUrl::fromLocalFile(bundle), QUrl::fromLocalFile(target));
        if (moved.isNull())
            return target;
        if (moved.is(Error::kPOSIXDomain, EEXIST)) {
            if (!renameDropSource(&bundle, freshName, error))
                return {};
            if (keptAs)
                *keptAs = bundle;
            continue;
        }
        // EXDEV is the one failure that leads on to the copy. For the rest the pending folder is
        // looked at again, so that a share lost since the first check is reported as unreachable
        // and not as a plain move error.
        if (!moved.is(Error::kPOSIXDomain, EXDEV))
            return fail(error, isDropFolder(pending) ? moved : unreachablePending(pending)), QString();

        // Another file system: staged whole where no processor looks, then renamed in.
        const QString staging = stagingFolder(pending);
        if (!QDir().mkpath(staging) || !isDropFolder(pending))
            return fail(error, isDropFolder(pending) ? Error::fromErrno(EACCES, staging) : unreachablePending(pending)), QString();
        const QString staged = QDir(staging).filePath(name);
        // A leftover under this name would be in the way of the copy. exists() follows links and
        // is false for a broken one, hence the second test.
        if (QFileInfo::exists(staged) || QFileInfo(staged).isSymLink())
            removeDropTree(staged, nullptr);
        if (const Error copied = MRVKLN_Extras_NSURL::copyItemToFolder(QUrl::fromLocalFile(bundle), QUrl::fromLocalFile(staging))) {
            removeDropTree(staged, nullptr);
            return fail(error, isDropFolder(pending) ? copied : unreachablePending(pending)), QString();
        }
        // From here the rename may happen: the note says where the staged copy lay.
        Error noted;
        // Written after the copy is whole and before the rename. Written earlier, a station ending
        // before the copy began would leave a note whose staged path is missing, which
        // settleInterrupted() reads as arrived.
        if (!SharedFolderFile::writeFile(QDir(bundle).filePath(kSendingNoteName), staged.toUtf8(), &noted)) {
            removeDropTree(staged, nullptr);
            return fail(error, noted), QString();
        }
        const Error renamed = MRVKLN_Extras_NSURL::moveItemWithoutReplacing(QUrl::fromLocalFile(staged), QUrl::fromLocalFile(target));
        if (renamed.isNull()) {
            // The order is in the pending folder now, so a source that cannot be deleted is logged
            // and the delivery still counts as done.
            Error removed;
            if (!removeDropTree(bundle, &removed))
                Logger::error(QStringLiteral("The order %1 arrived, but its copy %2 could not be removed: %3")
                                  .arg(Logger::escaped(name), Logger::escaped(bundle), removed.localizedDescription()));
            return target;
        }
        removeDropTree(staged, nullptr);
        QFile::remove(QDir(bundle).filePath(kSendingNoteName));
        if (!renamed.is(Error::kPOSIXDomain, EEXIST))
            return fail(error, isDropFolder(pending) ? renamed : unreachablePending(pending)), QString();
        if (!renameDropSource(&bundle, freshName, error))
            return {};
        if (keptAs)
            *keptAs = bundle;
    }
    return fail(error, Error::fromErrno(EEXIST, bundle)), QString();
}

bool QAVO_JobDropBox::settleInterrupted(const QString& source, const QString& pendingFolder, Error* error)
{
    const QString bundle = QDir::cleanPath(source);
    const QString note = QDir(bundle).filePath(kSendingNoteName);
    struct stat info {};
    if (::lstat(dropNative(note).constData(), &info) != 0)
        return false;   // no delivery was under way
    const QString pending = QDir::cleanPath(pendingFolder);
    // Checked before the staged copy is looked for: with the share away that copy would be missing
    // too, and an order that never arrived would be deleted as delivered.
    if (pending.isEmpty() || !isDropFolder(pending))
        return fail(error, unreachablePending(pending));
    const QString staged = QString::fromUtf8(SharedFolderFile::readFile(note, kMaxNoteBytes, nullptr));
    // Only a staged copy of this installation's own folder counts: the note is ours, but a bundle
    // is outside data once written.
    const bool ours = !staged.isEmpty() && QFileInfo(staged).path() == stagingFolder(pending)
                      && QFileInfo(staged).fileName() == QFileInfo(bundle).fileName();
    struct stat stagedInfo {};
    const bool stillStaged = ours && ::lstat(dropNative(staged).constData(), &stagedInfo) == 0;
    // errno still stems from the lstat above, which ran because ours is true. ENOENT alone proves
    // the rename; after another failure, such as EACCES, the bundle is kept and false is returned.
    if (ours && !stillStaged && errno == ENOENT) {
        // The staged copy became the pending job: the order arrived before the station ended.
        Logger::error(QStringLiteral("The order %1 had reached the processor's folder before the station ended")
                          .arg(Logger::escaped(QFileInfo(bundle).fileName())));
        removeDropTree(bundle, nullptr);
        return true;
    }
    if (stillStaged)
        removeDropTree(staged, nullptr);
    QFile::remove(note);
    return false;
}

int QAVO_JobDropBox::removeStaleStaging(const QString& pendingFolder)
{
    const QString staging = stagingFolder(pendingFolder);
    if (!isDropFolder(staging))
        return 0;
    int removed = 0;
    QDir dir(staging);
    // Hidden and System bring in dot files and broken links, which a plain listing leaves out.
    QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    if (names.size() > kMaxStagedItems)
        names = names.mid(0, kMaxStagedItems);
    for (const QString& name : std::as_const(names)) {
        const QString item = dir.filePath(name);
        struct stat info {};
        // Only what this user made: the folder is the installation's own, but the share is not.
        if (::lstat(dropNative(item).constData(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        Error error;
        if (removeDropTree(item, &error)) {
            ++removed;
            Logger::error(QStringLiteral("Removed %1, the part of an order that was being copied when the station ended")
                              .arg(Logger::escaped(item)));
        } else {
            Logger::error(QStringLiteral("The staged part %1 could not be removed: %2").arg(Logger::escaped(item), error.localizedDescription()));
        }
    }
    return removed;
}
