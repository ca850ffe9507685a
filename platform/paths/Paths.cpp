/*
 * Works out where the program's folders are from environment variables, the account entry and
 * user-dirs.dirs, and carries macOS paths over to them. The getters build on one another: XDG
 * folders fall back to places below home(), logs and trash hang below XDG folders, and the system
 * folders hang below systemRoot(). Variables are read again on each call, while the executable's
 * path is found once and kept. mapMacPath() brings a path into a "~" form and looks it up in a
 * table of these getters. The default bundle identifier is the one changeable value kept here, and
 * a mutex guards it.
 */
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPaths, "qavo.platform.paths")

namespace Paths {

namespace {

// A variable's value when it is an absolute path, cleaned; "" otherwise.
QString absoluteVariable(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return {};
    return QDir::cleanPath(value);
}

// The fallback brings its own leading slash: with HOME=/home/u and XDG_STATE_HOME unset or
// relative, userState() is "/home/u/.local/state", and userLogs() adds "/logs" to that.
QString xdgFolder(const char* name, const QString& fallbackUnderHome)
{
    const QString value = absoluteVariable(name);
    return value.isEmpty() ? home() + fallbackUnderHome : value;
}

// XDG_<NAME>_DIR from user-dirs.dirs: a quoted "$HOME/..." or absolute path; anything else is ignored.
QString userDirectory(const QString& variable, const QString& fallbackName)
{
    QFile file(userPreferences() + QStringLiteral("/user-dirs.dirs"));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        static const QRegularExpression line(QStringLiteral("^\\s*([A-Z_]+)\\s*=\\s*\"(.*)\"\\s*$"));
        while (!file.atEnd()) {
            const QRegularExpressionMatch match = line.match(QString::fromUtf8(file.readLine()).trimmed());
            if (!match.hasMatch() || match.captured(1) != variable)
                continue;
            QString value = match.captured(2);
            value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
            // mid(5) drops the five characters of "$HOME", so "$HOME/Bilder" becomes home() plus
            // "/Bilder". A line with an unusable value does not end the search: later lines are
            // still tried before the fallback name.
            if (value == QLatin1String("$HOME") || value.startsWith(QLatin1String("$HOME/")))
                return QDir::cleanPath(home() + value.mid(5));
            if (QDir::isAbsolutePath(value))
                return QDir::cleanPath(value);
        }
    }
    return home() + QLatin1Char('/') + fallbackName;
}

// "prefix" or "prefix/..." of `path`: the rest (with its leading slash), or a null string.
QString restAfter(const QString& path, const QString& prefix)
{
    // The empty but non-null answer means that the path is the prefix itself, and callers tell it
    // from a mismatch with isNull(). Otherwise a slash must follow the prefix: for "/var/log", the
    // path "/var/log/a" gives "/a", but "/var/logs" gives null.
    if (path == prefix)
        return QLatin1String("");
    if (path.startsWith(prefix) && path.at(prefix.size()) == QLatin1Char('/'))
        return path.mid(prefix.size());
    return {};
}

// A function like the getters, so that the table in mapMacPath() can hold its address.
QString trashFiles() { return trash() + QStringLiteral("/files"); }

QMutex s_bundleMutex;
QString s_defaultBundleIdentifier;

} // namespace

QString systemRoot()
{
    const QString value = qEnvironmentVariable("QAVO_SYSTEM_ROOT");
    if (value.isEmpty())
        return {};
    if (!QDir::isAbsolutePath(value)) {
        qCWarning(lcPaths) << "ignoring QAVO_SYSTEM_ROOT that is not an absolute path:" << value;
        return {};
    }
    // A root of "/" is answered as "", because the callers append texts that start with a slash
    // and would otherwise get "//srv/Shared".
    const QString cleaned = QDir::cleanPath(value);
    return cleaned == QLatin1String("/") ? QString() : cleaned;
}

QString sharedFolder() { return systemRoot() + QStringLiteral("/srv/Shared"); }
QString applicationSupport() { return systemRoot() + QStringLiteral("/var/lib"); }
QString systemLogs() { return systemRoot() + QStringLiteral("/var/log"); }

QString home()
{
    const QString value = absoluteVariable("HOME");
    if (!value.isEmpty())
        return value;
    // getpwuid() points into storage that a later call may overwrite, so the folder name is copied
    // out at once. The last resort is "/", which keeps paths built on home() absolute.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return QDir::cleanPath(QFile::decodeName(entry->pw_dir));
    return QStringLiteral("/");
}

QString userLogs() { return userState() + QStringLiteral("/logs"); }
QString userState() { return xdgFolder("XDG_STATE_HOME", QStringLiteral("/.local/state")); }
QString userCaches() { return xdgFolder("XDG_CACHE_HOME", QStringLiteral("/.cache")); }
QString userPreferences() { return xdgFolder("XDG_CONFIG_HOME", QStringLiteral("/.config")); }
QString userApplicationSupport() { return xdgFolder("XDG_DATA_HOME", QStringLiteral("/.local/share")); }
QString desktop() { return userDirectory(QStringLiteral("XDG_DESKTOP_DIR"), QStringLiteral("Desktop")); }
QString documents() { return userDirectory(QStringLiteral("XDG_DOCUMENTS_DIR"), QStringLiteral("Documents")); }
QString trash() { return userApplicationSupport() + QStringLiteral("/Trash"); }

QString temporaryFolder()
{
    const QString value = absoluteVariable("TMPDIR");
    return value.isEmpty() ? QStringLiteral("/tmp") : value;
}

QString makePrivateTemporaryFolder(const QString& prefix, Error* error)
{
    // mkdtemp() needs the six X at the very end and writes the chosen name over them in this
    // buffer, which is why the answer is decoded from it afterwards. errno is saved first, as the
    // calls that build the error may change it.
    QByteArray pattern = QFile::encodeName(temporaryFolder() + QLatin1Char('/') + prefix + QStringLiteral(".XXXXXX"));
    if (!mkdtemp(pattern.data())) {
        const int code = errno;
        fail(error, Error::fromErrno(code, QFile::decodeName(pattern)));
        return {};
    }
    return QFile::decodeName(pattern);
}

QString mapMacPath(const QString& macPath)
{
    if (macPath.isEmpty())
        return macPath;
    QString path = macPath;
    // cleanPath() drops a closing slash, so it is remembered here and put back at the end. "/"
    // alone is left out, since its slash is the whole path.
    const bool trailingSlash = path.size() > 1 && path.endsWith(QLatin1Char('/'));
    // The macOS home folder in its two spellings: "~" and the expanded one that our own tilde
    // expansion gives.
    const QString homeFolder = home();
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QStringLiteral("~") + QDir::cleanPath(path.mid(1));
    else if (QDir::isAbsolutePath(path)) {
        path = QDir::cleanPath(path);
        // An expanded home path gets its tilde form here, so one table serves both spellings: with
        // home "/home/u", "/home/u/Documents/a" becomes "~/Documents/a" and then documents() plus
        // "/a". A home of "/" is excluded, or the path "/" would count as the home folder.
        if (const QString rest = restAfter(path, homeFolder); !rest.isNull() && homeFolder != QLatin1String("/"))
            path = QStringLiteral("~") + rest;
    } else {
        return macPath;
    }

    struct Mapping { const char* mac; QString (*folder)(); };
    // The first match wins, so "~" must stay last: it matches every tilde path and would hide the
    // entries for Library, Desktop and the others. The table holds functions rather than finished
    // paths, so that changed variables take effect on the next call although the table is static.
    static const Mapping kMappings[] = {
        {"/Users/Shared", &sharedFolder},
        {"/Library/Application Support", &applicationSupport},
        {"/private/var/log", &systemLogs},
        {"/var/log", &systemLogs},
        {"~/Library/Logs", &userLogs},
        {"~/Library/Caches", &userCaches},
        {"~/Library/Preferences", &userPreferences},
        {"~/Library/Application Support", &userApplicationSupport},
        {"~/Desktop", &desktop},
        {"~/Documents", &documents},
        {"~/.Trash", &trashFiles},   // the items themselves; their records go in Trash/info
        {"~", &home},
    };
    QString mapped;
    for (const Mapping& mapping : kMappings) {
        if (const QString rest = restAfter(path, QLatin1String(mapping.mac)); !rest.isNull()) {
            mapped = mapping.folder() + rest;
            break;
        }
    }
    if (mapped.isNull())
        mapped = path;   // not one of the named folders: the path stands as it is
    if (trailingSlash && !mapped.endsWith(QLatin1Char('/')))
        mapped += QLatin1Char('/');
    return mapped;
}

QString executablePath()
{
    static const QString path = [] {
        char buffer[PATH_MAX];
        // readlink() adds no terminating zero, so the name is cut by the returned length. The
        // result, even the empty one after a failure, is kept for the rest of the run.
        const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (length <= 0) {
            qCWarning(lcPaths) << "cannot read /proc/self/exe:" << strerror(errno);
            return QString();
        }
        QString result = QFile::decodeName(QByteArray(buffer, int(length)));
        // An executable replaced while it runs (an update) still names its old path.
        if (result.endsWith(QLatin1String(" (deleted)")))
            result.chop(10);
        return result;
    }();
    return path;
}

QString executableFolder()
{
    const QString path = executablePath();
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

QString resourcesFolder()
{
    const QString value = absoluteVariable("QAVO_RESOURCES_DIR");
    if (!value.isEmpty())
        return value;
    // "bin" and "libexec" are siblings of "share", so the same step up works from either:
    // "/opt/q/bin" and "/opt/q/libexec" both lead to "/opt/q/share/qavo".
    return QDir::cleanPath(executableFolder() + QStringLiteral("/../share/qavo"));
}

QString libexecFolder()
{
    const QString value = absoluteVariable("QAVO_LIBEXEC_DIR");
    if (!value.isEmpty())
        return value;
    return QDir::cleanPath(executableFolder() + QStringLiteral("/../libexec"));
}

QString resourceFile(const QString& name)
{
    return resourcesFolder() + QLatin1Char('/') + name;
}

QString bundleIdentifier()
{
    const QString value = qEnvironmentVariable("QAVO_BUNDLE_IDENTIFIER");
    if (!value.isEmpty())
        return value;
    // The lock covers the reading and copying of the string, which another thread may be replacing
    // in setDefaultBundleIdentifier(). Setting an empty identifier brings the main application's
    // back.
    QMutexLocker lock(&s_bundleMutex);
    return s_defaultBundleIdentifier.isEmpty() ? kMainBundleIdentifier : s_defaultBundleIdentifier;
}

void setDefaultBundleIdentifier(const QString& identifier)
{
    QMutexLocker lock(&s_bundleMutex);
    s_defaultBundleIdentifier = identifier;
}

} // namespace Paths
