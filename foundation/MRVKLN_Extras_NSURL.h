#pragma once

#include "Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class PathObserver;

// File operations on URLs, used wherever the system handles files: the type test, folders made on
// demand, moves and copies (a copy may take the next free numbered name), folder walks, dates and
// sizes, volumes, and opening, revealing and launching with the desktop's programs. All run
// synchronously on the calling thread; failures answer null, false or an Error and are logged.
//
// Every decision whether an item is an image, a folder, or exists at all goes through
// conformsToUTType(): an item that does not exist has no type and conforms to nothing.
class MRVKLN_Extras_NSURL
{
public:
    // Launch flags as the callers pass them; programs here always start detached and activation is
    // the desktop's decision, so the flags are accepted for their callers' sake only.
    static constexpr quint32 kLaunchDefaultFlags = 65792;       // asynchronous, not in recent items
    static constexpr quint32 kLaunchWithoutActivating = 66304;  // as above, not brought forward

    enum EnumerationOption : quint32 {
        SkipsSubdirectoryDescendants = 1 << 0,
        SkipsPackageDescendants = 1 << 1,
        SkipsHiddenFiles = 1 << 2,
        // Removes the temporary copies that interrupted photo writes left in each folder walked.
        RemovesLeftoverPhotoCopies = 1 << 3,
    };

    // Type and identity.
    static bool conformsToUTType(const QUrl& url, const QString& type);
    static QString UTI(const QUrl& url);   // null when nothing exists there
    static QUrl URL(const QUrl& url) { return url; }
    static QString UTTypeForPathExtension(const QString& extension);
    static QString pathExtensionForUTType(const QString& type);
    static QUrl URLByAppendingPathExtensionForUTType(const QUrl& url, const QString& type);

    // Paths and folders. The parent test is a plain text comparison of paths.
    static bool hasParentDirectory(const QUrl& url, const QUrl& folder, QString* relativePath = nullptr);
    static QString relativePathFromBase(const QUrl& url, const QUrl& base);
    // True when the folder exists or was made with its missing parents; a failure is logged and
    // shown to the user through the error presenter.
    static bool makeAsFolder(const QUrl& url);
    // The same, handing the reason back in *error as well.
    static bool makeAsFolder(const QUrl& url, Error* error);
    // Moves into the folder (made first) under the item's own name, never replacing an item there
    // (EEXIST). Across file systems the item leaves its folder under a hidden name first and is
    // copied whole, so it is never listed in both folders; a failed copy puts it back. Null Error
    // on success.
    static Error moveItemToDirectory(const QUrl& url, const QUrl& folder);
    // The same move to `destination` (its folder must exist), under that name.
    static Error moveItem(const QUrl& url, const QUrl& destination);
    // Copies into the folder under the item's own name, replacing a file there. Null Error on
    // success; a folder that cannot be made is the error (it was also logged and shown).
    static Error copyItemToFolder(const QUrl& url, const QUrl& folder);
    // Copies to `destination`, or into it when it is an existing folder and the source a file. An
    // existing file there is replaced (`overwriting`, only once the new copy is complete) or the copy
    // takes the first free numbered name (`incrementing`: "photo.jpg" -> "photo 1.jpg",
    // "IMG 1234.jpg" -> "IMG 1235.jpg"). The copy's URL, or an empty URL with *error set (EEXIST in
    // the POSIX domain when the name is taken and neither option is given).
    static QUrl copyTo(const QUrl& url, const QUrl& destination, bool overwriting, bool incrementing, Error* error = nullptr);
    // The first free numbered name for `target` in its folder.
    static QUrl nextFreeNumberedURL(const QUrl& target);

    // Walks the folder tree depth first; `block` gets each item that conforms to `type` (every item
    // for an empty type). Unreadable items are logged and skipped.
    static void enumerateContentItemsOfType(const QUrl& folder, const QString& type, quint32 options,
                                            const std::function<void(const QUrl& item)>& block);
    // Images, without hidden files and without the contents of packages; copies of photos that an
    // interrupted write left behind are removed on the way.
    static void enumerateContentImageItems(const QUrl& folder, const std::function<void(const QUrl& item)>& block);
    static QByteArray contentsAsData(const QUrl& url);   // null when unreadable
    static QUrl currentWorkingDirectory();

    // Queries of URLs: for repeated names the last item decides; an item without a value removes
    // the name. Setting replaces the query with one item per entry, in the map's order.
    static QVariantMap queryItemsAsDictionary(const QUrl& url);
    static void setQueryItemsFromDictionary(QUrl& url, const QVariantMap& items);
    // Each part decoded, then encoded for its position, so nothing is encoded twice.
    static QUrl percentEscapedURL(const QUrl& url);
    // "smb://<server>/<share>" for a file on an SMB/CIFS mount; empty otherwise.
    static QUrl mountInfoSMB(const QUrl& url);

    // Dates, sizes and volumes.
    // The birth time where the file system keeps one, but never later than the modification date:
    // a file rewritten in place (a new file renamed over it, its modification date kept) is as old
    // as that date says, as on the file systems that keep creation dates.
    static QDateTime dateCreated(const QUrl& url);
    static bool setDateCreated(const QUrl& url, const QDateTime& date);   // Linux cannot: logged, false
    static QDateTime dateModified(const QUrl& url);
    static bool setDateModified(const QUrl& url, const QDateTime& date);
    static bool touch(const QUrl& url);
    static qint64 fileSize(const QUrl& url);   // -1 when the item cannot be examined
    // Changes whenever the contents are replaced or written (inode and change time).
    static QByteArray generationID(const QUrl& url);
    static QByteArray volumeIdentifier(const QUrl& url);
    static QUrl volumeURL(const QUrl& url);
    // For a network volume the URL it is mounted from (smb://, nfs://); empty for local volumes.
    static QUrl volumeURLForRemounting(const QUrl& url);
    // Whether the path (or, when it does not exist yet, its nearest existing folder) lies on a
    // volume that other machines change too: a network file system by its type (statfs magic:
    // NFS, SMB/CIFS, 9P, Ceph, AFS, ...) or a FUSE volume that reaches another machine (sshfs,
    // smbnetfs, gvfs, ...; FUSE volumes of local data such as ntfs-3g count as local).
    static bool isOnNetworkVolume(const QUrl& url);
    // The two decisions behind them, on a mount as the mount table names it (exposed for tests).
    static bool isNetworkFileSystem(unsigned long statfsMagic, const QString& mountType, const QString& source);
    static QUrl remountURLForMount(const QString& type, const QString& source, const QString& mountPoint, const QString& path);
    static QUrl localVolumeURL();
    // Raises the soft limit of open files as far as the system allows; the limit then in force, or
    // -1 when it could not be read.
    static qint64 getFileDescriptorTableSize();

    // File observers on the item, on the default global queue; the caller keeps the observer alive.
    // afterContentsModified reports writes, extensions and attribute changes to the block;
    // waitForMove watches every event with an empty handler (set one) and calls that handler once
    // without events after `seconds`.
    static std::unique_ptr<PathObserver> afterContentsModified(const QUrl& url,
                                                               const std::function<void(quint64 events)>& block);
    static std::unique_ptr<PathObserver> waitForMove(const QUrl& url, double seconds);
    // The desktop entries "<id>.desktop" of the XDG data folders (user's first).
    static QList<QUrl> allURLsForBundleIdentifier(const QString& bundleIdentifier);

    // Opening and launching, always with argument vectors. The default program is the desktop's
    // ("gio open", else "xdg-open"); an application is a desktop entry or an executable.
    static void revealInFinder(const QUrl& url);
    static bool openInAppAtURL(const QUrl& url, const QUrl& application, quint32 launchFlags = kLaunchDefaultFlags);
    static bool openInAppWithBundleIdentifier(const QUrl& url, const QString& bundleIdentifier);
    static bool openInDefaultApp(const QUrl& url);
    static bool openInDefaultAppWithoutActivating(const QUrl& url);
    // An address passed on exactly as written, for addresses that URL parsing would normalise (a
    // scheme in front of a whole web address, "scheme://http://host/...").
    static bool openAddressInDefaultApp(const QString& address);
    // An address that carries a secret (an order's nonce), opened in the default program of its
    // scheme from this process: no opener program is started, so the address is on no command line
    // of ours; a program whose desktop entry is D-Bus activatable gets it over the session bus, any
    // other as its entry's Exec line asks. Errors and log lines never hold the address.
    static bool openPrivateAddressInDefaultApp(const QString& address, Error* error = nullptr);
    // The address as a log line may show it: the value of every "nonce" query item replaced by
    // "sha256:" and the first 12 hexadecimal digits of its SHA-256, enough to tell two orders apart.
    static QString loggableAddress(const QUrl& url);
    static bool openInDefaultAppWithLaunchFlags(const QUrl& url, quint32 launchFlags);
    static bool launchAppWithLaunchFlags(const QUrl& url, quint32 launchFlags);

    // A name typed by someone (a file name, a prefixed name, a customer name, a code) taken as one
    // path component: a null error when it is one, else a "User Error" of code 2 that says why. Refused:
    // empty, longer than 255 bytes (UTF-8), holding "/", NUL, a control character or an invisible
    // format character (direction marks and overrides, zero-width characters, line separators), "."
    // or "..", or starting with "." (a hidden file, which the browsers would no longer list).
    static Error checkPathComponent(const QString& name);
    // Moves the item to `target` (same file system) without ever replacing: a taken name is an EEXIST
    // error and both files stay as they were. A null error on success. Where the file system refuses
    // the no-replace rename (NFS), a hard link (a folder: an empty folder made for it) keeps the
    // promise.
    static Error moveItemWithoutReplacing(const QUrl& url, const QUrl& target);
    // Tests: every no-replace rename of this process takes the way of a file system that refuses it.
    static void setNoReplaceRenameRefusedForTesting(bool refused);

    // Moves the item into the freedesktop trash (the home trash, or the trash at the top of the
    // item's own volume), with its ".trashinfo" record. The trashed item's URL, empty on failure.
    static QUrl moveItemToTrash(const QUrl& url, Error* error = nullptr);
    // Moves a trashed item back to where it was, never over an item that took its name meanwhile,
    // and drops the trash's record of it. False, with the reason, when it could not move.
    static bool restoreItemFromTrash(const QUrl& trashed, const QUrl& former, Error* error = nullptr);
    // The undo of a move to the trash: logs "Restoring <name> from the trash", then restores as above.
    static bool moveBack(const QUrl& trashed, const QUrl& former, Error* error = nullptr);

    // Shows an error to the user (set by the interface layer; without one errors are only logged).
    using ErrorPresenter = std::function<void(const Error& error)>;
    static void setErrorPresenter(ErrorPresenter presenter);
};
