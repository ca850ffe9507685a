#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

struct stat;

// Files that the programs make in folders other users write too (the shared folder tree: hot,
// sitting and backup folders, print-to-file folders, the job folders) and files they read there.
// A link planted at any name must never redirect a write or a read: a new file is made fresh under
// a random hidden name with O_CREAT|O_EXCL|O_NOFOLLOW, written, synced and renamed over its final
// name (a rename replaces a link, it never follows one); a file is read only through a descriptor
// opened with O_NOFOLLOW|O_NONBLOCK whose fstat says it is a regular file.
class SharedFolderFile
{
public:
    enum class Commit { Replacing, WithoutReplacing };

    SharedFolderFile() = default;
    ~SharedFolderFile();   // a file never committed is removed
    SharedFolderFile(const SharedFolderFile&) = delete;
    SharedFolderFile& operator=(const SharedFolderFile&) = delete;

    // Makes the fresh file in the folder of `finalPath`, named `prefix` + 12 random letters and
    // digits + `suffix` (by default "." + the final name + "." ... "." + writerTag() + ".tmp":
    // hidden, of no photo type, and telling which process on which boot of which machine wrote it).
    bool create(const QString& finalPath, Error* error, mode_t mode = 0666, const QString& prefix = {},
                const QString& suffix = {});
    int fd() const { return m_fd; }
    QString temporaryPath() const { return m_temporary; }
    QString finalPath() const { return m_final; }

    bool write(const QByteArray& bytes, Error* error);
    // Copies what is left to read from the descriptor, in pieces; `sourceName` names it in errors.
    bool copyFrom(int sourceFd, const QString& sourceName, Error* error);

    // Syncs the file and gives it its final name: replacing what is there (a planted link
    // included), or, without replacing, failing with EEXIST when the name is taken (the file is
    // kept for another name then).
    bool commit(Commit how, Error* error) { return commitAs(m_final, how, error); }
    // The same under another name in the same folder (the next free index of a photo).
    bool commitAs(const QString& finalPath, Commit how, Error* error);
    // Removes the file if it was not committed.
    void discard();

    // The whole write in one call: a fresh file with the bytes, synced and renamed over `path`.
    static bool writeFile(const QString& path, const QByteArray& bytes, Error* error, mode_t mode = 0666);

    // Opens a file named by outside data for reading: never through a link at its name, never
    // waiting on a FIFO or a device, and only a regular file. -1 with the error otherwise (ELOOP for
    // a link, EINVAL-like "no regular file" for the rest); `info` receives the descriptor's fstat.
    static int openForReading(const QString& path, Error* error, struct stat* info = nullptr);
    // Opens a log file there for appending, made with `mode` when missing: never through a link at
    // its name, and only a regular file with no other name (a hard link planted there is refused).
    static int openForAppending(const QString& path, mode_t mode, Error* error);
    // A whole regular file of at most `maxBytes`, read the same way; empty with the error otherwise.
    static QByteArray readFile(const QString& path, qint64 maxBytes, Error* error);

    // "<boot>-<pid>": the first 8 hex digits of this boot's identifier and this process's id.
    static QString writerTag();
    // A temporary left at the default name is older than any write in progress when its writer is
    // gone (this boot, its process ended) or, written on another boot or machine, when nothing has
    // touched it for this long (a write in progress keeps its file fresh).
    static constexpr qint64 kStaleTemporarySeconds = 3600;
    // Removes from the folder (not below it) the temporaries at the default name that this user
    // made and whose write is over: what a process killed before its rename left. Never a file of
    // another user, a link, or anything not named like one. The number removed.
    static int removeStaleTemporaries(const QString& folder);

private:
    int m_fd = -1;
    bool m_committed = false;
    QString m_temporary;
    QString m_final;
};
