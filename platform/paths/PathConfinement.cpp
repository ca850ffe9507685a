/*
 * Turns a path into its real, link-free form and accepts it only inside permitted folders.
 * confine() resolves the path and both folder lists with resolved(), then compares them as text
 * through liesUnder(). confineBelow() first checks a relative path as written, then hands the
 * joined path to confine(). Callers should go on with the returned path, since the check was made
 * on that one.
 */
#include "PathConfinement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace PathConfinement {

namespace {

// realpath(3) of an existing path; empty when it does not exist or cannot be resolved.
QString realPath(const QString& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        return {};
    return QFile::decodeName(buffer);
}

QStringList resolvedAll(const QStringList& folders)
{
    QStringList out;
    for (const QString& folder : folders) {
        // A folder that does not exist yet still resolves and stays in the list; a relative one
        // drops out.
        const QString real = folder.isEmpty() ? QString() : resolved(folder);
        if (!real.isEmpty())
            out.append(real);
    }
    return out;
}

Error refusal(const QString& key, const QString& path)
{
    return Error(Error::kPOSIXDomain, kRefusedCode,
                 QStringLiteral("%1: the path %2 lies outside the folders it may name").arg(key, path));
}

} // namespace

QString resolved(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.contains(QChar(u'\0')))
        return {};
    const QString cleaned = QDir::cleanPath(path);
    // The existing part is resolved by the kernel; what does not exist yet is appended as written.
    QString existing = cleaned;
    QString rest;
    // If /data links to /mnt/d, where new is missing, /data/new/a.txt loses a.txt and then new
    // until /data resolves. rest is then /new/a.txt and the result /mnt/d/new/a.txt.
    for (int depth = 0; depth < 4096; ++depth) {
        const QString real = realPath(existing);
        if (!real.isEmpty()) {
            if (rest.isEmpty())
                return real;
            return real == QLatin1String("/") ? rest : real + rest;
        }
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash < 0 || existing == QLatin1String("/"))
            return {};
        // Appended as written, a dangling link would pass for a new name, while creating the file
        // would follow it to its target.
        const QString name = existing.mid(slash + 1);
        // A name that exists but cannot be resolved (a dangling or looping link) is no place.
        if (name == QLatin1String("..") || QFileInfo(existing).isSymLink())
            return {};
        rest.prepend(u'/' + name);
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    return {};
}

bool liesUnder(const QString& resolvedPath, const QString& resolvedFolder)
{
    if (resolvedPath.isEmpty() || resolvedFolder.isEmpty())
        return false;
    if (resolvedFolder == QLatin1String("/"))
        return resolvedPath.startsWith(u'/');
    // The slash test keeps /srv/app-old out of /srv/app: the prefix fits, but index 8 holds a
    // hyphen. Equality is tested first, so that index exists.
    return resolvedPath == resolvedFolder
           || (resolvedPath.startsWith(resolvedFolder) && resolvedPath.at(resolvedFolder.size()) == u'/');
}

QString confine(const QString& path, const Roots& roots, const QString& key, Error* error)
{
    const QString real = resolved(path);
    if (!real.isEmpty()) {
        const QStringList allowed = resolvedAll(roots.allowed);
        const QStringList excluded = resolvedAll(roots.excluded);
        for (const QString& root : allowed) {
            if (!liesUnder(real, root))
                continue;
            // An exclusion counts only against roots outside it. With /u and /u/c/app allowed and
            // /u/c excluded, /u/c/app/x fails for the first root and passes for the second.
            const bool holed = std::any_of(excluded.cbegin(), excluded.cend(), [&](const QString& hole) {
                return liesUnder(real, hole) && !liesUnder(root, hole);
            });
            if (!holed)
                return real;
        }
    }
    fail(error, refusal(key, path));
    return {};
}

QString confineBelow(const QString& folder, const QString& relative, const QString& key, Error* error)
{
    if (folder.isEmpty() || relative.isEmpty() || QDir::isAbsolutePath(relative)) {
        fail(error, refusal(key, relative));
        return {};
    }
    const QString joined = QDir::cleanPath(folder + u'/' + relative);
    // A climb that cleaning already resolved is refused as written, whatever lies there.
    const QString base = QDir::cleanPath(folder);
    if (!liesUnder(joined, base)) {
        fail(error, refusal(key, relative));
        return {};
    }
    // Links below the folder can still lead out of it, which confine() detects. It gets no error
    // to fill, so the refusal names the relative path as given.
    const QString real = confine(joined, Roots{{folder}, {}}, key, nullptr);
    if (real.isEmpty())
        fail(error, refusal(key, relative));
    return real;
}

} // namespace PathConfinement
