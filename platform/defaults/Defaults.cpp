/*
 * Keeps key-value settings in memory and in one property-list file per domain, with registered
 * fallback values behind the stored ones. A setter normalizes its value, records the key as dirty
 * and starts a short timer. When the timer fires, synchronize() merges the dirty keys into the
 * file's current contents under a lock file. File watching leads to reloadFromFile(), which takes
 * over outside changes but lets unsaved local ones win. Change signals go out after the mutexes
 * are released, so a receiver may call straight back into the object.
 */
#include "Defaults.h"

#include "Paths.h"
#include "Plist.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDefaults, "qavo.platform.defaults")

namespace {

// Changes are gathered this long before they are saved.
constexpr int kSaveDelayMs = 100;

// Property-list values in the one form the file gives back, so that a value read from the file
// compares equal to the value that was set.
QVariant normalized(const QVariant& value, bool* ok)
{
    // The caller sets *ok to true beforehand, since this function only ever clears it. The typed
    // getters compare exact type ids, so they rely on the narrowing done here.
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QByteArray:
    case QMetaType::LongLong:
        return value;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Values above the signed limit stay unsigned: 5 becomes a signed 5, while
        // 9223372036854775808 keeps its unsigned type instead of turning negative.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return QVariant(value.toULongLong());
        return QVariant(value.toLongLong());
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            break;
        // Fractions of a second and the original time zone are dropped: 14:00:00.750 at UTC+2
        // becomes 12:00:00 UTC.
        return QVariant(QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), Qt::UTC));
    }
    case QMetaType::QUrl:
        return QVariant(value.toUrl().toString(QUrl::FullyEncoded));
    // A string list comes out as a plain variant list, the type arrayForKey() tests for. One
    // element that cannot be converted rejects the whole list, at any depth.
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant& element : value.toList()) {
            list.append(normalized(element, ok));
            if (!*ok)
                return {};
        }
        return list;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            map.insert(it.key(), normalized(it.value(), ok));
            if (!*ok)
                return {};
        }
        return map;
    }
    // Invalid variants land here too, so an empty entry inside a list or map makes the whole
    // container fail. setObject() handles a top-level invalid value before calling, because there
    // it means removal.
    default:
        break;
    }
    *ok = false;
    return {};
}

// The leading integer of a text, the way the platform's integerValue reads one: white space, an
// optional sign, digits; nothing readable gives 0, overflow the nearest limit.
qint64 leadingInteger(const QString& text)
{
    // The sign and the digits are captured apart so that an overflow can still be sent to the
    // right limit. "12abc" gives 12 and " -7.9" gives -7.
    static const QRegularExpression pattern(QStringLiteral("^\\s*([+-]?)(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return 0;
    const bool negative = match.captured(1) == QLatin1String("-");
    bool ok = false;
    const qint64 value = match.captured(2).toLongLong(&ok);
    // The digits of the smallest value, 9223372036854775808, do not fit when read without their
    // sign. They take this path and still give the exact result when the sign is negative.
    if (!ok)
        return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return negative ? -value : value;
}

// Reads the longest number at the start of the text and ignores the rest: "3.5e2px" gives 350,
// ".5" gives 0.5 and "1e" gives 1, as an exponent without digits is not matched. The C locale
// keeps the point as decimal separator whatever the user's locale is.
double leadingDouble(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*([+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? QLocale::c().toDouble(match.captured(1)) : 0.0;
}

// Four types are enough because normalized() turns the smaller integer types and float into one of
// them. Bool counts as a number, so numeric getters read it as 0 or 1.
bool isDefaultsNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// A domain name becomes a file name: nothing that could leave the preferences folder.
bool isValidDomainName(const QString& name)
{
    // The leading-dot test also covers "." and "..". A null character would end the path early in
    // the C calls that receive it.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'))
        && !name.contains(QChar(0));
}

QString domainFilePath(const QString& domainName)
{
    return Paths::userPreferences() + QLatin1Char('/') + domainName + QStringLiteral(".plist");
}

// An exclusive flock on "<file>.lock", held for as long as it lives.
class FileLock
{
public:
    explicit FileLock(const QString& path)
    {
        // The lock sits on a file of its own because a save may replace the property list with a
        // new inode, and a lock on the old inode would not stop whoever opens the new one.
        // Close-on-exec keeps a started program from inheriting the descriptor and holding the
        // lock on.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_error = Error::fromErrno(errno, path);
            return;
        }
        // Waits without a time limit until the lock is free; a signal that interrupts the wait
        // just starts it again. After any other failure the object exists without holding the
        // lock, so callers test error() before they write.
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                m_error = Error::fromErrno(errno, path);
                break;
            }
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);   // releases the lock
    }
    // A copy would close the same descriptor a second time and could drop the lock while the other
    // object still counts on it.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    const Error& error() const { return m_error; }

private:
    int m_fd = -1;
    Error m_error;
};

// Missing is treated as an empty domain. Unreadable is kept apart so that a reload leaves the
// values in memory alone and a save first sets a copy of the file aside.
enum class FileState { Missing, Readable, Unreadable };

struct FileContents
{
    FileState state = FileState::Missing;
    QVariantMap values;
    Error error;
};

// Fills `values` for a readable file and leaves it empty otherwise, so callers may use it without
// looking at the state. The error is set when the state is Unreadable.
FileContents readDomainFile(const QString& path)
{
    FileContents contents;
    QFile file(path);
    if (!file.exists())
        return contents;
    if (!file.open(QIODevice::ReadOnly)) {
        contents.state = FileState::Unreadable;
        contents.error = Error(Plist::kErrorDomain, Plist::kFileReadUnknownError,
                               QStringLiteral("%1: %2").arg(path, file.errorString()));
        return contents;
    }
    // Parsed here rather than by Plist::readFile, so that the one log line is ours.
    const QVariant value = Plist::fromData(file.readAll(), &contents.error);
    if (value.typeId() != QMetaType::QVariantMap) {
        contents.state = FileState::Unreadable;
        // Valid data whose root is, say, an array parses without an error, so one is supplied
        // here; an error from the parser is kept as it is.
        if (!contents.error)
            contents.error = Error(Plist::kErrorDomain, Plist::kReadCorruptError,
                                   QStringLiteral("The property list at %1 is not a dictionary.").arg(path));
        return contents;
    }
    contents.state = FileState::Readable;
    contents.values = value.toMap();
    return contents;
}

// What identifies one version of the file: a replacing rename gives a new inode.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    // The default of -1 matches no real file size, which keeps the stamp of a missing file
    // different from that of an empty one.
    qint64 size = -1;
    qint64 modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // Nanoseconds tell apart two writes of equal size within one second: 2 s and 5 ns become
    // 2000000005.
    return {info.st_dev, info.st_ino, qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

} // namespace

// State shared between the public methods, which may run on several threads. Where both mutexes
// are needed, `ioMutex` is taken before `mutex`; the opposite order could deadlock. `mutex` is not
// held during file access, so getters and setters do not wait for the disk.
struct Defaults::Private
{
    QString domain;
    QString path;   // empty for a name that cannot be a file name: the defaults then live in memory only

    mutable QMutex mutex;   // guards the values below
    // Fallback values from registerDefaults(). They are not marked dirty and do not reach the
    // file.
    QVariantMap registered;
    QVariantMap persistent;
    QSet<QString> dirty;    // keys changed here since the last save; absent from `persistent` = removed

    QMutex ioMutex;         // one save or reload at a time
    FileStamp lastStamp;    // the file as last read or written here
    FileStamp unreadableStamp; // the unreadable file already reported

    // Set by the first change that asks for a save and cleared when synchronize() starts; changes
    // in between share that save.
    std::atomic<bool> saveScheduled{false};
    QTimer* saveTimer = nullptr;
    QFileSystemWatcher* watcher = nullptr;

    // A stored value hides the registered one, and removing it lets the registered one show again.
    // A key found in neither gives an invalid variant. Called with `mutex` held.
    QVariant effective(const QString& key) const
    {
        const auto stored = persistent.constFind(key);
        if (stored != persistent.cend())
            return *stored;
        return registered.value(key);
    }

    // Installs the file's values with this object's unsaved changes on top, answering the keys
    // whose effective value changed. Called with `mutex` held.
    QStringList install(const QVariantMap& fileValues)
    {
        // With a file of {a:1, b:2}, local values {a:5} and both keys dirty, the result is {a:5}:
        // the local a wins and the unsaved removal of b is applied again.
        QVariantMap next = fileValues;
        for (const QString& key : std::as_const(dirty)) {
            const auto local = persistent.constFind(key);
            if (local != persistent.cend())
                next.insert(key, *local);
            else
                next.remove(key);
        }
        return replacePersistent(next);
    }

    // Swaps in a whole new set of stored values and answers the keys whose effective value
    // differs. A stored 3 that disappears over a registered 3 is no change. Called with `mutex`
    // held.
    QStringList replacePersistent(const QVariantMap& next)
    {
        QSet<QString> keys(persistent.keyBegin(), persistent.keyEnd());
        keys.unite(QSet<QString>(next.keyBegin(), next.keyEnd()));
        QStringList changed;
        for (const QString& key : std::as_const(keys)) {
            const auto before = persistent.constFind(key);
            const auto after = next.constFind(key);
            const QVariant oldValue = before != persistent.cend() ? *before : registered.value(key);
            const QVariant newValue = after != next.cend() ? *after : registered.value(key);
            // Variants of different numeric types can compare equal, as an integer 1 and a double
            // 1.0 do, yet stringForKey() and other readers depend on the type, so a change of type
            // counts too.
            if (oldValue != newValue || oldValue.typeId() != newValue.typeId())
                changed.append(key);
        }
        persistent = next;
        return changed;
    }

    // Logs once for each version of the file in a row; repeated folder notifications about the
    // same broken file stay silent, and a rewritten one has a new stamp and is reported again.
    void reportUnreadable(const QString& filePath, const Error& error)
    {
        const FileStamp stamp = stampOf(filePath);
        if (stamp == unreadableStamp)
            return;
        unreadableStamp = stamp;
        qCWarning(lcDefaults) << "ignoring unreadable defaults file" << filePath << error.toLogString();
    }
};

Defaults& Defaults::standard()
{
    // The object is allocated once and not deleted here, so its destructor cannot be relied on for
    // the last save; the two hooks below do that instead.
    static Defaults* const instance = [] {
        auto* defaults = new Defaults(Paths::bundleIdentifier());
        if (QCoreApplication* app = QCoreApplication::instance()) {
            // The first caller may be on a worker thread. The timer and the watcher are children
            // and move along, so they are served by the application thread's event loop.
            defaults->moveToThread(app->thread());
            QObject::connect(app, &QCoreApplication::aboutToQuit, defaults, [defaults] { defaults->synchronize(); },
                             Qt::DirectConnection);
        }
        // Also when the program ends without running an event loop.
        qAddPostRoutine([] { Defaults::standard().synchronize(); });
        return defaults;
    }();
    return *instance;
}

Defaults::Defaults(const QString& suiteName, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->domain = suiteName.isEmpty() ? Paths::bundleIdentifier() : suiteName;
    if (isValidDomainName(d->domain))
        d->path = domainFilePath(d->domain);
    else
        qCWarning(lcDefaults) << "defaults domain name cannot name a file, keeping it in memory only:" << d->domain;

    // Created before the early return below, because scheduleSave() uses the timer for a
    // memory-only domain as well.
    d->saveTimer = new QTimer(this);
    d->saveTimer->setSingleShot(true);
    d->saveTimer->setInterval(kSaveDelayMs);
    connect(d->saveTimer, &QTimer::timeout, this, [this] { synchronize(); });

    if (d->path.isEmpty())
        return;
    const FileContents contents = readDomainFile(d->path);
    if (contents.state == FileState::Unreadable)
        d->reportUnreadable(d->path, contents.error);
    d->persistent = contents.values;
    d->lastStamp = stampOf(d->path);

    // The folder tells when the file appears or is replaced; the file itself when it is rewritten.
    d->watcher = new QFileSystemWatcher(this);
    const QString folder = QFileInfo(d->path).absolutePath();
    // The watcher cannot watch a path that does not exist, so the folder is created first.
    QDir().mkpath(folder);
    d->watcher->addPath(folder);
    if (QFile::exists(d->path))
        d->watcher->addPath(d->path);
    // Both signals may fire for one write, and the folder signal also for unrelated files.
    // reloadFromFile() compares stamps, so such extra calls end early.
    connect(d->watcher, &QFileSystemWatcher::fileChanged, this, [this] { reloadFromFile(); });
    connect(d->watcher, &QFileSystemWatcher::directoryChanged, this, [this] { reloadFromFile(); });
}

// Saves changes still waiting for the timer, which goes away with this object. The mutex is
// released first because synchronize() locks it again.
Defaults::~Defaults()
{
    bool pending = false;
    {
        QMutexLocker lock(&d->mutex);
        pending = !d->dirty.isEmpty();
    }
    if (pending)
        synchronize();
}

QString Defaults::domainName() const { return d->domain; }
QString Defaults::filePath() const { return d->path; }

// Adds to the earlier registrations and replaces equal keys; it does not clear the others. A value
// that is not valid for a property list is logged and skipped while the rest are still registered.
void Defaults::registerDefaults(const QVariantMap& registrationDictionary)
{
    QStringList changed;
    {
        QMutexLocker lock(&d->mutex);
        for (auto it = registrationDictionary.cbegin(); it != registrationDictionary.cend(); ++it) {
            bool ok = true;
            const QVariant value = normalized(it.value(), &ok);
            if (!ok) {
                qCWarning(lcDefaults) << "not registering" << it.key() << "- not a property-list value:" << it.value();
                continue;
            }
            const QVariant before = d->effective(it.key());
            d->registered.insert(it.key(), value);
            if (d->effective(it.key()) != before)
                changed.append(it.key());
        }
    }
    emitChanges(changed);
}

QVariantMap Defaults::volatileRegistrationDomain() const
{
    QMutexLocker lock(&d->mutex);
    return d->registered;
}

QVariant Defaults::objectForKey(const QString& key) const
{
    QMutexLocker lock(&d->mutex);
    return d->effective(key);
}

QString Defaults::stringForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    // Handled apart because a bool variant would convert to "true" or "false" rather than to a
    // digit.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // The shortest text that reads back as the same double, so 0.1 gives "0.1" and not a long run
    // of digits.
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (isDefaultsNumber(value))
        return value.toString();
    return {};
}

QVariantList Defaults::arrayForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    return value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList();
}

// All or nothing: an array of "a" and 2 gives an empty list, not a list with just "a".
QStringList Defaults::stringArrayForKey(const QString& key) const
{
    QStringList strings;
    for (const QVariant& element : arrayForKey(key)) {
        if (element.typeId() != QMetaType::QString)
            return {};
        strings.append(element.toString());
    }
    return strings;
}

QVariantMap Defaults::dictionaryForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

QByteArray Defaults::dataForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

qint64 Defaults::integerForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    switch (value.typeId()) {
    case QMetaType::QString:
        return leadingInteger(value.toString());
    case QMetaType::Double: {
        // Rounds toward zero, so 3.9 gives 3 and -3.9 gives -3.
        const double number = std::trunc(value.toDouble());
        if (std::isnan(number))
            return 0;
        // The bound is 2^63 as a double, since the largest qint64 has no exact double. Casting a
        // number outside the range is undefined, so both ends, infinities included, are clamped
        // before the cast.
        if (number >= 9.2233720368547758e18)
            return std::numeric_limits<qint64>::max();
        if (number <= -9.2233720368547758e18)
            return std::numeric_limits<qint64>::min();
        return qint64(number);
    }
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    default:
        return 0;
    }
}

double Defaults::doubleForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString)
        return leadingDouble(value.toString());
    return isDefaultsNumber(value) ? value.toDouble() : 0.0;
}

bool Defaults::boolForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("NO"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        // Other text counts as true when it starts with a nonzero integer: "12 items" is true,
        // while "on" and "0.9" are false.
        return leadingInteger(text) != 0;
    }
    // Compared as a double, because 0.25 turned into an integer would be 0 and read as false.
    if (value.typeId() == QMetaType::Double)
        return value.toDouble() != 0.0;
    return isDefaultsNumber(value) && value.toLongLong() != 0;
}

QUrl Defaults::urlForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() != QMetaType::QString)
        return {};
    const QString text = value.toString();
    if (text.startsWith(QLatin1Char('/')))
        return QUrl::fromLocalFile(text);
    // Only the caller's own home is expanded: "~/x" becomes the home folder plus "/x". A text such
    // as "~name" falls through and gives an empty URL for lack of a scheme.
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
        return QUrl::fromLocalFile(Paths::home() + text.mid(1));
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() ? url : QUrl();
}

// An invalid variant removes the key. A value that cannot be stored is logged and leaves the
// earlier value in place.
void Defaults::setObject(const QString& key, const QVariant& value)
{
    QVariant stored;
    if (value.isValid()) {
        bool ok = true;
        stored = normalized(value, &ok);
        if (!ok) {
            qCWarning(lcDefaults) << "not storing" << key << "in" << d->domain << "- not a property-list value:" << value;
            return;
        }
    }
    bool changed = false;
    {
        QMutexLocker lock(&d->mutex);
        const QVariant before = d->effective(key);
        if (stored.isValid())
            d->persistent.insert(key, stored);
        else
            d->persistent.remove(key);
        // Marked even when the value is the same as before, so that it overrides whatever another
        // process has put in the file. For a removal this mark is the sole record that the key
        // must leave the file.
        d->dirty.insert(key);
        const QVariant after = d->effective(key);
        changed = before != after || before.typeId() != after.typeId();
    }
    // Runs even if the effective value did not change: setting a key to its registered default
    // still has to be written.
    scheduleSave();
    if (changed)
        Q_EMIT valueChanged(key);
}

void Defaults::setURL(const QString& key, const QUrl& url)
{
    setObject(key, url.isEmpty() ? QVariant() : QVariant(url));
}

void Defaults::removeObjectForKey(const QString& key)
{
    setObject(key, QVariant());
}

QVariantMap Defaults::dictionaryRepresentation() const
{
    QMutexLocker lock(&d->mutex);
    QVariantMap merged = d->registered;
    for (auto it = d->persistent.cbegin(); it != d->persistent.cend(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

// For this object's own domain the answer comes from memory and includes unsaved changes but no
// registered values. Another domain is read from its file on every call, and a missing file gives
// an empty map.
QVariantMap Defaults::persistentDomainForName(const QString& domainName) const
{
    if (domainName == d->domain) {
        QMutexLocker lock(&d->mutex);
        return d->persistent;
    }
    if (!isValidDomainName(domainName))
        return {};
    const FileContents contents = readDomainFile(domainFilePath(domainName));
    if (contents.state == FileState::Unreadable)
        qCWarning(lcDefaults) << "ignoring unreadable defaults file of" << domainName << contents.error.toLogString();
    return contents.values;
}

bool Defaults::setPersistentDomain(const QVariantMap& domain, const QString& domainName, Error* error)
{
    // The whole dictionary is checked before anything is touched, so one bad value leaves the
    // domain as it was.
    bool ok = true;
    const QVariantMap values = normalized(domain, &ok).toMap();
    if (!ok)
        return fail(error, Plist::kErrorDomain, Plist::kWriteInvalidError,
                    QStringLiteral("The domain %1 holds a value that is not a property-list value.").arg(domainName));
    if (domainName == d->domain) {
        QStringList changed;
        {
            QMutexLocker lock(&d->mutex);
            // Old and new keys are both marked: replacing {a, b} by {b, c} marks a, b and c, and
            // the save then removes a from the file.
            for (auto it = d->persistent.keyBegin(); it != d->persistent.keyEnd(); ++it)
                d->dirty.insert(*it);
            for (auto it = values.keyBegin(); it != values.keyEnd(); ++it)
                d->dirty.insert(*it);
            // Every key is now this object's change, so the file's values do not come back.
            changed = d->replacePersistent(values);
        }
        emitChanges(changed);
        return synchronize(error);
    }
    if (!isValidDomainName(domainName))
        return fail(error, Error::kCocoaDomain, Plist::kWriteStreamError,
                    QStringLiteral("%1 cannot name a defaults domain.").arg(domainName));
    const QString path = domainFilePath(domainName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Another domain's file is replaced as a whole, without the merge synchronize() does, but
    // under the same lock file, so it cannot fall between another saver's read and write.
    FileLock lock(path + QStringLiteral(".lock"));
    if (lock.error())
        return fail(error, lock.error());
    return Plist::writeFile(path, values, Plist::Format::Xml, error);
}

// Works on a snapshot: copies the dirty keys, merges them into the file without holding `mutex`,
// then settles the result with what changed meanwhile. With nothing to save it acts as a reload.
bool Defaults::synchronize(Error* error)
{
    QMutexLocker io(&d->ioMutex);
    // Cleared before the snapshot is taken. A change that comes after the snapshot then finds the
    // flag down and starts a new timer; clearing it later could swallow that request.
    d->saveScheduled = false;
    QSet<QString> saving;
    QVariantMap localValues;
    {
        QMutexLocker lock(&d->mutex);
        saving = d->dirty;
        for (const QString& key : std::as_const(saving)) {
            // A key in `saving` that has no entry in `localValues` stands for a removal.
            const auto local = d->persistent.constFind(key);
            if (local != d->persistent.cend())
                localValues.insert(key, *local);
        }
    }
    if (d->path.isEmpty()) {
        if (saving.isEmpty())
            return true;
        return fail(error, Error::kCocoaDomain, Plist::kWriteStreamError,
                    QStringLiteral("The defaults domain %1 cannot be stored.").arg(d->domain));
    }
    if (saving.isEmpty()) {
        // reloadFromFile() locks `ioMutex` itself, and the mutex is not recursive, so keeping it
        // here would deadlock.
        io.unlock();
        reloadFromFile();
        return true;
    }

    QVariantMap merged;
    Error failure;
    FileStamp writtenStamp;
    {
        QDir().mkpath(QFileInfo(d->path).absolutePath());
        FileLock fileLock(d->path + QStringLiteral(".lock"));
        if (fileLock.error()) {
            failure = fileLock.error();
        } else {
            // Read again under the lock: other processes' keys are kept, only ours are replaced.
            const FileContents contents = readDomainFile(d->path);
            if (contents.state == FileState::Unreadable) {
                d->reportUnreadable(d->path, contents.error);
                const QString copy = d->path + QStringLiteral(".corrupt");
                // QFile::copy() does not overwrite, so an older copy has to go first.
                QFile::remove(copy);
                if (QFile::copy(d->path, copy))
                    qCWarning(lcDefaults) << "replacing unreadable defaults file" << d->path << "- kept a copy as" << copy;
            }
            merged = contents.values;
            // With a file of {a:1, c:3}, saved keys a and b and local values {b:2}, the result is
            // {b:2, c:3}: a was removed here, and c belongs to someone else and stays.
            for (const QString& key : std::as_const(saving)) {
                const auto local = localValues.constFind(key);
                if (local != localValues.cend())
                    merged.insert(key, *local);
                else
                    merged.remove(key);
            }
            if (Plist::writeFile(d->path, merged, Plist::Format::Xml, &failure))
                writtenStamp = stampOf(d->path);   // still under the lock: this very version
        }
    }
    if (failure) {
        // The keys stay dirty: the next change or synchronize tries again.
        qCWarning(lcDefaults) << "cannot save defaults" << d->domain << failure.toLogString();
        return fail(error, failure);
    }

    QStringList changed;
    {
        QMutexLocker lock(&d->mutex);
        // Keys set again while the file was written stay dirty; the rest are saved.
        for (const QString& key : std::as_const(saving)) {
            const auto now = d->persistent.constFind(key);
            const auto saved = localValues.constFind(key);
            // Presence is compared first, so the values are dereferenced only when both exist. A
            // key set to 1 and then to 2 during the write differs from the saved 1 and stays
            // dirty.
            const bool same = (now == d->persistent.cend()) == (saved == localValues.cend())
                && (now == d->persistent.cend() || *now == *saved);
            if (same)
                d->dirty.remove(key);
        }
        // Done after the saved keys have left `dirty`: those take the merged value, keys changed
        // during the write keep their newer one, and other processes' keys arrive in memory.
        changed = d->install(merged);
        // Lets the watcher notification caused by this very write end at the stamp comparison in
        // reloadFromFile().
        d->lastStamp = writtenStamp;
    }
    // The first save creates the file, and a replaced file is a new inode: watch it (on the
    // watcher's own thread, whichever thread saved).
    if (d->watcher) {
        QMetaObject::invokeMethod(d->watcher, [watcher = d->watcher, path = d->path] {
            if (!watcher->files().contains(path) && QFile::exists(path))
                watcher->addPath(path);
        });
    }
    // Released before signalling, since a receiver that calls synchronize() would otherwise wait
    // for a mutex its own thread holds.
    io.unlock();
    emitChanges(changed);
    return true;
}

void Defaults::reloadFromFile()
{
    if (d->path.isEmpty())
        return;
    QStringList changed;
    {
        QMutexLocker io(&d->ioMutex);
        // A replaced file is a new inode: watch the new one.
        if (d->watcher && QThread::currentThread() == d->watcher->thread() && QFile::exists(d->path)
            && !d->watcher->files().contains(d->path))
            d->watcher->addPath(d->path);
        // Taken before the file is read. If the file is replaced in between, the recorded stamp is
        // the older one, so the next notification reads the file again instead of skipping it.
        const FileStamp stamp = stampOf(d->path);
        if (stamp == d->lastStamp)
            return;
        const FileContents contents = readDomainFile(d->path);
        if (contents.state == FileState::Unreadable) {
            d->reportUnreadable(d->path, contents.error);   // keep what we have
            return;
        }
        QMutexLocker lock(&d->mutex);
        // A file that has vanished arrives here as an empty map: stored keys without unsaved
        // changes are dropped and fall back to their registered values.
        changed = d->install(contents.values);
        d->lastStamp = stamp;
    }
    emitChanges(changed);
}

void Defaults::scheduleSave()
{
    // A later request does not restart a timer already asked for, so a steady stream of changes
    // cannot keep pushing the save back.
    if (d->saveScheduled.exchange(true))
        return;
    // A QTimer must be started on its own thread. The call runs at once when already there and is
    // queued to that thread's event loop otherwise.
    QMetaObject::invokeMethod(d->saveTimer, [timer = d->saveTimer] { timer->start(); });
}

// Called with neither mutex held, on the thread that made or noticed the change.
void Defaults::emitChanges(const QStringList& keys)
{
    for (const QString& key : keys)
        Q_EMIT valueChanged(key);
}

// Calls back on later changes of one key, not with the value at the time of the call. The
// connection ends with the context object or when the caller disconnects the returned handle.
QMetaObject::Connection Defaults::observe(const QString& key, const QObject* context,
                                          std::function<void(const QVariant& newValue)> callback)
{
    return connect(this, &Defaults::valueChanged, context,
                   [this, key, callback = std::move(callback)](const QString& changed) {
                       // The signal carries just the key, so the value is read when the callback
                       // runs. If the context lives on another thread, that may already be a newer
                       // value than the one that caused the signal.
                       if (changed == key)
                           callback(objectForKey(key));
                   });
}
