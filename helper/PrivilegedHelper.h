#pragma once

#include "Error.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <sys/types.h>

// What the helper does for a client: it makes the shared data tree under the application-support
// folder, "Vantorel/QAVO", and opens its folders to the station group.
//
// Folders are walked one name at a time with openat/mkdirat and O_NOFOLLOW|O_DIRECTORY, so a
// symlink planted anywhere in the tree is refused rather than followed (the helper runs as root),
// and attributes are set on the opened descriptor. Folders that must be shared get the station
// group and mode 2775 (set-group-id, so what the users make inside stays in the group).
class PrivilegedHelper
{
public:
    // The wire form of the calls: {"operation": <selector>} and the reply {"result": <value>}.
    static const QString kOperationKey;            // "operation"
    static const QString kResultKey;               // "result"
    static const QString kWhoAmIOperation;         // "whoAmI:"
    static const QString kVersionInterfaceOperation; // "versionInterface:"
    static const QString kMakeQAVOFolderOperation; // "makeQAVOFolderWithReply:"
    // Keys of the make reply: the root's URL (missing for none) and the error (missing for none),
    // an error being {"domain", "code", "description"}.
    static const QString kURLKey;                  // "url"
    static const QString kErrorKey;                // "error"

    static constexpr double kVersion = 0.291;
    static constexpr mode_t kSharedMode = 02775;

    static const QString kMakeNotification;        // "com.vantorel.QAVO.qavoFolder.make"
    static const QString kMadeNotification;        // "com.vantorel.QAVO.qavoFolder.made"

    // `base` is the application-support folder; `group` the station group's id; `sharedFolder` the
    // shared folder (/srv/Shared), whose data root is made too when it is given.
    PrivilegedHelper(const QString& base, gid_t group, const QString& sharedFolder = {});

    // "UID = <real uid>".
    static QString whoAmI();

    // Makes the tree: ".Database" and "Jobs/Completed" first (a failure of either answers no URL
    // and its error), then the other folders, then "Vantorel" itself, then the shared data root and
    // the default main images folder.
    // Answers the root's URL and sets *error to the last error met (null when none).
    QUrl makeQAVOFolder(Error* error) const;

    // The station's data root in the shared folder, "Shared/Vantorel/QAVO": nothing but root may
    // make folders in the shared folder's parent on a real system, so the helper makes it, each
    // of the three folders with the shared group and mode. Its URL, or none with *error set.
    QUrl makeSharedDataRoot(Error* error) const;

    // The station's default main images folder beside the data root, "Shared/Vantorel/Main Images"
    // (what the station's settings name until the operator picks another), with the shared group
    // and mode, so that a fresh station finds it. False with *error set when it cannot be made.
    bool makeDefaultMainImagesFolder(Error* error) const;

    // One folder under the base, by its path components; the last one gets the shared group and
    // mode. Missing folders are made; a symlink or an item that is not a folder is an error.
    bool verifyDirectory(const QStringList& components, Error* error) const;

    QString rootPath() const;

    static QVariantMap errorToMap(const Error& error);
    static Error errorFromMap(const QVariantMap& map);

private:
    bool verifyDirectoryIn(const QString& base, const QStringList& components, Error* error) const;

    QString m_base;
    gid_t m_group;
    QString m_sharedFolder;
};
