/*
 * Finds, starts and counts desktop applications from desktop entries, the session bus and /proc,
 * keeping no state between calls. Look-ups by identifier or scheme walk the XDG folders in order
 * of precedence and answer an entry that readDesktopEntry() finds usable. A launch reads the
 * entry, splits its Exec value with execArguments() and runs the first word's program. The census
 * reads the entry the same way to learn which executable to expect, then compares it with the
 * running processes. Launch and census therefore have to agree on the environment variable and on
 * how Exec is split.
 */
#include "Workspace.h"

#include "Paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcWorkspace, "qavo.platform.workspace")

const QString Workspace::kBundleIdentifierVariable = QStringLiteral("QAVO_BUNDLE_IDENTIFIER");

namespace {

// The user's folder, then the system folders an XDG list variable names (its default when unset).
QStringList xdgFolders(const QString& user, const char* variable, const QString& fallback)
{
    // The user's folder stays in front: callers take the first match, so a user's file overrides a
    // system one.
    QStringList folders{user};
    QString listed = qEnvironmentVariable(variable);
    if (listed.isEmpty())
        listed = fallback;
    for (const QString& folder : listed.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))   // relative entries are ignored, as the XDG rules say
            folders.append(folder);
    }
    return folders;
}

QStringList dataFolders()
{
    return xdgFolders(Paths::userApplicationSupport(), "XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
}

// The string escapes of desktop-entry values.
QString unescapeValue(const QString& value)
{
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (c != u'\\' || i + 1 == value.size()) {
            result.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': result.append(u' '); break;
        case 'n': result.append(u'\n'); break;
        case 't': result.append(u'\t'); break;
        case 'r': result.append(u'\r'); break;
        case '\\': result.append(u'\\'); break;
        // Inside quotes, both \$ and \\$ in the file end up as $: each leaves this function as \$,
        // and execArguments() removes the remaining backslash.
        default: result.append(u'\\').append(next); break;   // left for the Exec quoting rules
        }
    }
    return result;
}

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QString resolveProgram(const QString& program)
{
    if (program.isEmpty())
        return {};
    if (QDir::isAbsolutePath(program))
        return isExecutableFile(program) ? program : QString();
    if (program.contains(u'/'))
        return {};   // relative paths would depend on the current folder
    // A bare name is searched in PATH; the result is empty when nothing executable is found.
    return QStandardPaths::findExecutable(program);
}

// The program that really runs for an argument vector: "env VAR=x program ..." runs `program`.
QString effectiveProgram(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return {};
    const QString first = resolveProgram(arguments.first());
    // An unresolved first word gives an empty name here, so the empty path is returned as "no
    // program".
    if (QFileInfo(first).fileName() != QLatin1String("env"))
        return first;
    // Options and assignments are skipped. For "env LANG=C viewer --new" the loop passes over
    // LANG=C and resolves viewer; --new is never reached.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments.at(i);
        if (word.startsWith(u'-') || word.contains(u'='))
            continue;
        return resolveProgram(word);
    }
    // With nothing but options and assignments behind it, env itself is the program.
    return first;
}

QString canonical(const QString& path)
{
    // canonicalFilePath() is empty for a file that does not exist. Keeping the given path then
    // still allows a plain comparison, for instance when the executable of a running process has
    // been deleted.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

QString executableOfProcess(qint64 pid)
{
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // The kernel adds this suffix, ten characters long, once the running file has been unlinked,
    // as happens when a package is upgraded. Without the cut the path would no longer match the
    // entry's program.
    if (target.endsWith(QLatin1String(" (deleted)")))
        target.chop(10);
    return target;
}

// Whether the process's environment holds the assignment and puts the system folders where this
// process has them: a process on another system root (another trial station, a test) belongs to
// another installation.
bool environmentNames(qint64 pid, const QByteArray& assignment)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Entries in environ are separated by NUL bytes, and the prefix includes the "=" so that a
    // longer variable name does not match.
    static const QByteArray rootPrefix = QByteArrayLiteral("QAVO_SYSTEM_ROOT=");
    const QByteArray ownRoot = qgetenv("QAVO_SYSTEM_ROOT");
    const QByteArray environment = file.readAll();
    bool named = false;
    QByteArray root;
    for (const QByteArray& entry : environment.split('\0')) {
        if (entry == assignment)
            named = true;
        else if (entry.startsWith(rootPrefix))
            root = entry.mid(rootPrefix.size());
    }
    // A root that is unset on both sides compares equal, as two empty arrays.
    return named && root == ownRoot;
}

// Files the scheme look-up reads are small; anything larger is nobody's desktop entry or list.
constexpr qint64 kMaxDesktopFileBytes = 64 * 1024;
// Bounds how many entries per folder the scheme look-up opens when it has to scan whole folders.
constexpr int kMaxEntriesPerFolder = 4096;

QStringList configFolders()
{
    return xdgFolders(Paths::userPreferences(), "XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
}

bool isSmallFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() <= kMaxDesktopFileBytes;
}

// The desktop ids a mimeapps.list associates with the type, default ones first.
QStringList associatedIds(const QString& listPath, const QString& mimeType)
{
    // Kept apart so that defaults come first even when the file lists the added associations above
    // them.
    QStringList defaults, added;
    QFile file(listPath);
    if (!isSmallFile(listPath) || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList* group = nullptr;
    // The read is capped as well, since the file may have grown after its size was checked.
    const QList<QByteArray> lines = file.read(kMaxDesktopFileBytes).split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            // A group of another name, such as the removed associations, sets the pointer to null,
            // and its lines are skipped until the next header.
            group = line == QLatin1String("[Default Applications]") ? &defaults
                  : line == QLatin1String("[Added Associations]")   ? &added
                                                                     : nullptr;
            continue;
        }
        // A line "x-scheme-handler/mailto=a.desktop;b.desktop;" yields two ids in that order; the
        // empty part after the last semicolon is dropped.
        const qsizetype equals = line.indexOf(u'=');
        if (!group || equals <= 0 || line.left(equals).trimmed().compare(mimeType, Qt::CaseInsensitive) != 0)
            continue;
        *group += line.mid(equals + 1).split(u';', Qt::SkipEmptyParts);
    }
    return defaults + added;
}

} // namespace

QUrl Workspace::urlForApplicationHandlingScheme(const QString& scheme)
{
    // associatedIds() ends a key at the first "=", so a scheme holding one could never match
    // there.
    if (scheme.isEmpty() || scheme.contains(u'/') || scheme.contains(u'='))
        return {};
    const QString mimeType = QStringLiteral("x-scheme-handler/") + scheme.toLower();
    const QStringList data = dataFolders();
    // Order is precedence: the lists of the configuration folders come before those of the data
    // folders, and within each kind the user's own comes first.
    QStringList lists;
    for (const QString& folder : configFolders())
        lists.append(QDir(folder).filePath(QStringLiteral("mimeapps.list")));
    for (const QString& folder : data)
        lists.append(QDir(folder).filePath(QStringLiteral("applications/mimeapps.list")));
    for (const QString& list : std::as_const(lists)) {
        for (const QString& id : associatedIds(list, mimeType)) {
            // The id comes from a file and is joined to a folder below, so it has to be a plain
            // file name with the desktop suffix.
            if (id.contains(u'/') || id.startsWith(u'.') || !id.endsWith(QLatin1String(".desktop")))
                continue;
            for (const QString& folder : data) {
                const QString path = QDir(folder).filePath(QStringLiteral("applications/") + id);
                if (!QFileInfo(path).isFile())
                    continue;
                if (isSmallFile(path) && readDesktopEntry(path).isUsable)
                    return QUrl::fromLocalFile(path);
                // This leaves the folder loop only. When the first entry of the id is unusable, a
                // copy in a later folder is not tried, and the search goes on with the next id.
                break;   // the first entry of the id decides
            }
        }
    }
    // Reached when no association led to a usable entry: now the entries themselves are asked
    // which types they declare.
    for (const QString& folder : data) {
        const QDir applications(QDir(folder).filePath(QStringLiteral("applications")));
        // Sorting by name makes the choice between several matching applications repeatable, and
        // also which entries the cap leaves out.
        const QStringList names = applications.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
        for (qsizetype i = 0; i < names.size() && i < kMaxEntriesPerFolder; ++i) {
            const QString path = applications.filePath(names.at(i));
            if (!isSmallFile(path))
                continue;
            const DesktopEntry entry = readDesktopEntry(path);
            if (entry.isUsable && entry.mimeTypes.contains(mimeType, Qt::CaseInsensitive))
                return QUrl::fromLocalFile(path);
        }
    }
    return {};
}

QUrl Workspace::urlForApplicationWithBundleIdentifier(const QString& bundleIdentifier)
{
    if (bundleIdentifier.isEmpty() || bundleIdentifier.contains(u'/') || bundleIdentifier.startsWith(u'.'))
        return {};
    const QString fileName = QStringLiteral("applications/") + bundleIdentifier + QStringLiteral(".desktop");
    for (const QString& folder : dataFolders()) {
        const QString path = QDir(folder).filePath(fileName);
        if (!QFileInfo(path).isFile())
            continue;
        // The first entry of that name decides, even when it hides the application.
        if (readDesktopEntry(path).isUsable)
            return QUrl::fromLocalFile(path);
        qCDebug(lcWorkspace) << "desktop entry" << path << "is no usable application";
        return {};
    }
    return {};
}

Workspace::DesktopEntry Workspace::readDesktopEntry(const QString& path)
{
    DesktopEntry entry;
    entry.path = path;
    QFile file(path);
    // The entry returned for an unreadable file still has its path, which callers put into their
    // error, and isUsable stays false.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    bool inMainGroup = false;
    QString type;
    bool hidden = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Groups for additional actions can have Name and Exec keys of their own, which would
            // overwrite the main ones if they were read.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        // Keys are compared whole, so a translated "Name[de]" is ignored and the plain Name is
        // kept. When a key is repeated, the last value wins.
        const QString key = line.left(equals).trimmed();
        const QString value = unescapeValue(line.mid(equals + 1).trimmed());
        if (key == QLatin1String("Type"))
            type = value;
        else if (key == QLatin1String("Name"))
            entry.name = value;
        else if (key == QLatin1String("Icon"))
            entry.icon = value;
        else if (key == QLatin1String("Exec"))
            entry.exec = value;
        else if (key == QLatin1String("TryExec"))
            entry.tryExec = value;
        else if (key == QLatin1String("Path"))
            entry.workingDirectory = value;
        else if (key == QLatin1String("MimeType"))
            entry.mimeTypes = value.split(u';', Qt::SkipEmptyParts);
        else if (key == QLatin1String("Hidden"))
            hidden = value == QLatin1String("true");
    }
    // TryExec names a program that must be present for the entry to count. An empty value asks for
    // nothing, and one that cannot be resolved makes the entry unusable.
    entry.isUsable = type == QLatin1String("Application") && !hidden && !entry.exec.isEmpty()
                     && (entry.tryExec.isEmpty() || !resolveProgram(entry.tryExec).isEmpty());
    return entry;
}

// Works in two passes, because field codes depend on whether a word was quoted. With the name Foo,
// the value "my app" --title=%c %U, its first word in double quotes, gives two arguments: my app
// and --title=Foo.
QStringList Workspace::execArguments(const DesktopEntry& entry)
{
    // Split into words: unquoted white space separates; inside double quotes \" \` \$ \\ escape.
    struct Word { QString text; bool quoted = false; };
    QList<Word> words;
    Word current;
    bool inWord = false;
    bool inQuotes = false;
    const QString& exec = entry.exec;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (inQuotes) {
            if (c == u'"') {
                inQuotes = false;
            } else if (c == u'\\' && i + 1 < exec.size()
                       && QStringLiteral("\"`$\\").contains(exec.at(i + 1))) {
                current.text.append(exec.at(++i));
            } else {
                current.text.append(c);
            }
        } else if (c == u'"') {
            // Opening a quote starts a word even when nothing follows, so an empty pair of quotes
            // gives an empty argument. The quoted mark then holds for the whole word, including
            // parts outside the quotes.
            inQuotes = inWord = current.quoted = true;
        } else if (c == u' ' || c == u'\t') {
            if (inWord)
                words.append(std::exchange(current, Word{}));
            inWord = false;
        } else {
            current.text.append(c);
            inWord = true;
        }
    }
    if (inQuotes) {
        qCWarning(lcWorkspace) << "unbalanced quotes in the Exec line of" << entry.path;
        // An empty vector makes openApplicationAtURL() fail with the entry's path in the error.
        return {};
    }
    if (inWord)
        words.append(current);

    // Field codes, in unquoted words only.
    QStringList arguments;
    for (const Word& word : std::as_const(words)) {
        if (word.quoted) {
            arguments.append(word.text);
            continue;
        }
        if (word.text == QLatin1String("%i")) {
            // This code stands for two arguments, or for none when the entry has no icon.
            if (!entry.icon.isEmpty())
                arguments << QStringLiteral("--icon") << entry.icon;
            continue;
        }
        // A word that is just a file or URL code disappears, so the program does not receive an
        // empty argument in its place. Inside a longer word the code alone vanishes: --file=%f
        // becomes --file=.
        if (QStringList{QStringLiteral("%f"), QStringLiteral("%F"), QStringLiteral("%u"), QStringLiteral("%U")}.contains(word.text))
            continue;
        QString text;
        for (qsizetype i = 0; i < word.text.size(); ++i) {
            const QChar c = word.text.at(i);
            // A percent sign at the end of the word has no code after it and is kept.
            if (c != u'%' || i + 1 == word.text.size()) {
                text.append(c);
                continue;
            }
            const QChar code = word.text.at(++i);
            if (code == u'%')
                text.append(u'%');
            else if (code == u'c')
                text.append(entry.name);
            else if (code == u'k')
                text.append(entry.path);
            // every other code (files, URLs, deprecated ones) expands to nothing
        }
        arguments.append(text);
    }
    return arguments;
}

Workspace::RunningApplication Workspace::openApplicationAtURL(const QUrl& desktopEntry, const QString& bundleIdentifier,
                                                              const QStringList& arguments, bool activates, Error* error)
{
    Q_UNUSED(activates)
    const DesktopEntry entry = readDesktopEntry(desktopEntry.toLocalFile());
    if (!entry.isUsable) {
        fail(error, Error::fromErrno(ENOENT, entry.path));
        return {};
    }
    QStringList command = execArguments(entry);
    // The first word itself is started, so for an env line that is env. The census looks past it
    // with effectiveProgram(), since env is replaced by the program it runs.
    const QString program = command.isEmpty() ? QString() : resolveProgram(command.first());
    if (program.isEmpty()) {
        fail(error, Error::fromErrno(ENOENT, command.isEmpty() ? entry.path : command.first()));
        return {};
    }
    command.removeFirst();

    QProcess process;
    process.setProgram(program);
    process.setArguments(command + arguments);
    // Starting from a copy of this process's environment also hands down QAVO_SYSTEM_ROOT, which
    // environmentNames() compares later. With the identifier alone, a child would not be
    // recognised under a changed root.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kBundleIdentifierVariable, bundleIdentifier);
    process.setProcessEnvironment(environment);
    // A Path that is missing or not a folder falls back to the home folder instead of failing the
    // launch.
    process.setWorkingDirectory(!entry.workingDirectory.isEmpty() && QFileInfo(entry.workingDirectory).isDir()
                                    ? entry.workingDirectory : Paths::home());
    qint64 pid = 0;
    if (!process.startDetached(&pid) || pid <= 0) {
        // startDetached() gives no errno, so a failed start is reported as EACCES on the program.
        fail(error, Error::fromErrno(EACCES, program));
        return {};
    }
    qCDebug(lcWorkspace) << "started" << bundleIdentifier << "as" << pid;
    return {pid, bundleIdentifier, program};
}

QList<Workspace::RunningApplication> Workspace::runningApplicationsWithBundleIdentifier(const QString& bundleIdentifier)
{
    QList<RunningApplication> found;
    if (bundleIdentifier.isEmpty())
        return found;
    // Holds the bus owner's id so that the walk through /proc does not list it a second time.
    QList<qint64> seen;

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()) {
        const QString name = busNameForBundleIdentifier(bundleIdentifier);
        if (bus.interface()->isServiceRegistered(name)) {
            const QDBusReply<uint> pid = bus.interface()->servicePid(name);
            if (pid.isValid() && pid.value() > 0) {
                // The owner of the bus name is accepted without looking at its environment or
                // executable, so an instance that was not started through openApplicationAtURL()
                // is found too.
                found.append({qint64(pid.value()), bundleIdentifier, executableOfProcess(pid.value())});
                seen.append(pid.value());
            }
        }
    }

    const QUrl entryURL = urlForApplicationWithBundleIdentifier(bundleIdentifier);
    // Empty when no usable entry is installed or its program cannot be resolved; the environment
    // then decides alone. Links are resolved here and for each process below, because Exec may
    // name a link while /proc shows the file behind it.
    const QString program = entryURL.isEmpty() ? QString() : canonical(effectiveProgram(execArguments(readDesktopEntry(entryURL.toLocalFile()))));
    const QByteArray assignment = (kBundleIdentifierVariable + u'=' + bundleIdentifier).toLocal8Bit();
    const uid_t uid = ::getuid();
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : processes) {
        bool isNumber = false;
        const qint64 pid = name.toLongLong(&isNumber);
        // /proc also holds folders that are no processes; their names do not convert to a number.
        if (!isNumber || seen.contains(pid))
            continue;
        struct stat info {};
        // A process may end between the listing and this call, and stat() then fails and it is
        // skipped. The owner of the folder tells whose process it is.
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + name).constData(), &info) != 0 || info.st_uid != uid)
            continue;
        if (!environmentNames(pid, assignment))
            continue;
        const QString executable = executableOfProcess(pid);
        if (!program.isEmpty() && canonical(executable) != program)
            continue;
        found.append({pid, bundleIdentifier, executable});
    }
    return found;
}

QString Workspace::busNameForBundleIdentifier(const QString& bundleIdentifier)
{
    // Works on a copy of the identifier: org.example.my-app becomes org.example.my_app.
    return QString(bundleIdentifier).replace(u'-', u'_');
}
