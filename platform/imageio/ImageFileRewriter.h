#pragma once

#include "Error.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <functional>

// Replaces a photo file with new bytes made from its current ones. The new file is written beside
// the old one under a hidden temporary name (".<name>.XXXXXX"), flushed to the disk and renamed over
// it, so a reader sees either the old or the new file, never a part; it keeps the old file's
// permissions. The writer holds a lock on its copy until the rename; a copy that nobody holds was
// left by a write that was killed, and is removed when the file is next written or its folder's
// photos are next listed.
//
// Read-modify-write cycles on one file are serialised across threads and processes by flock() on the
// file itself, taken before the file is read and held until the new file is in place. Because the
// rename puts a new inode under the name, a writer that waited for the lock checks afterwards that
// the name still leads to the inode it locked, and starts over on the new file when it does not.
// So no lock file is left beside customers' photos. Plain readers take no lock: they see the old
// file or the new one.
class ImageFileRewriter
{
public:
    // Answers true with the new file in *replacement (pieces written one after another; they may
    // point into `current`), or true with *replacement left empty when nothing needs writing; false
    // (with *error set) stops the rewrite and leaves the file as it was.
    using Transform = std::function<bool(const QByteArray& current, QByteArrayList* replacement, Error* error)>;

    // Rewrites `path` (symbolic links are followed; the link stays), or writes the result to
    // `destination` when that is not empty. With preservingModificationDate the target's
    // modification date is set back to that of `path` before the rewrite.
    static bool rewrite(const QString& path, const QString& destination, bool preservingModificationDate,
                        const Transform& transform, Error* error = nullptr);

    // Writes the pieces to `path` through a temporary file and a rename, with the given permissions
    // (those of the file being replaced when -1).
    static bool writeAtomically(const QString& path, const QByteArrayList& pieces, int mode = -1, Error* error = nullptr);

    // Writes the pieces under `path`, or, when something has that name already, under the next
    // name `nextPath` gives for the one taken. The finished file takes its name with a rename that
    // never replaces, so two writers never take one name and nothing there is overwritten. Answers
    // the path written, or an empty one (with the error) when nothing was written.
    static QString writeWithoutReplacing(const QString& path, const QByteArrayList& pieces,
                                         const std::function<QString(const QString&)>& nextPath, int mode = 0644,
                                         Error* error = nullptr);
    // Remove the temporary copies that no writer holds: those of `path`, or those of every photo in
    // the folder. The number removed.
    static int removeLeftoverCopies(const QString& path);
    static int removeLeftoverCopiesInFolder(const QString& folder);
};
