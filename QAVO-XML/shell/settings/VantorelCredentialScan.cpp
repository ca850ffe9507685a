/*
 * Finds credentials files in a few folders and reads account and location pairs out of them.
 * allCredentialFiles drives the work: for each folder candidateCredentialFiles lists files by name
 * in a fixed order, and parseCredentialFile reads, checks and decodes each one. The first valid
 * file of a set name wins, so the order of the folders and the sorting within them decide the
 * result. A file that fails a check is left out and the scan goes on.
 */
#include "VantorelCredentialScan.h"

#include "Logger.h"
#include "Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSharedMakerFolder = QStringLiteral("/Users/Shared/Vantorel");

// Ties the key under which a pair is stored to the two tags that must both be present to form it.
struct Slot
{
    QString key;
    QString accountTag;
    QString locationTag;
};

// Each account and location tag named here must also be in tags(), since parseCredentialFile looks
// them up among the fields collected from that list.
const QList<Slot>& slots()
{
    static const QList<Slot> all{
        {VantorelCredentialScan::kSlotMain, QStringLiteral("bq5_account"), QStringLiteral("bq5_location")},
        {VantorelCredentialScan::kSlotSecond, QStringLiteral("bq5_2_account"), QStringLiteral("bq5_2_location")},
        {VantorelCredentialScan::kSlotThird, QStringLiteral("bq5_3_account"), QStringLiteral("bq5_3_location")},
    };
    return all;
}

// The eight tags, in the order they are read.
const QStringList& tags()
{
    static const QStringList all{QStringLiteral("store_number"), QStringLiteral("date"),
                                 QStringLiteral("bq5_account"), QStringLiteral("bq5_location"),
                                 QStringLiteral("bq5_2_account"), QStringLiteral("bq5_2_location"),
                                 QStringLiteral("bq5_3_account"), QStringLiteral("bq5_3_location")};
    return all;
}

void refuse(const QString& path, const QString& reason)
{
    Logger::error(QStringLiteral("VantorelCredentialScan: ignoring credentials file %1: %2").arg(Logger::escaped(path), Logger::escaped(reason)));
}

// The file's bytes, read through one descriptor whose owner and mode were checked first, so that
// the file checked is the file read. Nothing when it is not a regular file, or is refused.
std::optional<QByteArray> readTrustedFile(const QString& path)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer, and O_NOCTTY
    // keeps a terminal device from becoming the controlling one. Symbolic links are followed, so
    // the checks below describe the link's target.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    // Closes the descriptor on every return below, the refusals included.
    struct Closer { int fd; ~Closer() { ::close(fd); } } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        refuse(path, QStringLiteral("owned by user %1, neither root nor the running user").arg(info.st_uid));
        return std::nullopt;
    }
    // Mode 0644 passes. 0664 is refused as writable by its group and 0666 as writable by others,
    // which is the one named when both bits are set. The mode is logged as four octal digits.
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        refuse(path, QStringLiteral("writable by %1 (mode %2)")
                         .arg(info.st_mode & S_IWOTH ? QStringLiteral("others") : QStringLiteral("its group"))
                         .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is repeated. Any other error discards what was read so
        // far, so a partial file is never parsed.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        bytes.append(buffer, count);
    }
    return bytes;
}

// Orders by Unicode scalar values, as the paths' characters are compared.
bool scalarLess(const QString& a, const QString& b)
{
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend());
}

// Both extensions are four characters long, so one cut serves both. The case is lowered only for
// the test; the returned name keeps its own.
QString withoutCredentialExtension(const QString& fileName)
{
    const QString lower = fileName.toLower();
    if (lower.endsWith(QLatin1String(".xml")) || lower.endsWith(QLatin1String(".txt")))
        return fileName.left(fileName.size() - 4);
    return fileName;
}

} // namespace

// Built from both texts. Equality of pairs must compare these same two, or equal pairs could land
// in different hash buckets.
size_t qHash(const VantorelCredentialPair& pair, size_t seed)
{
    return qHashMulti(seed, pair.account, pair.location);
}

// The URL takes part, so two copies of one file in different folders are not equal. A field added
// to the type has to be added here too.
bool VantorelCredentialFile::operator==(const VantorelCredentialFile& other) const
{
    return fileURL == other.fileURL && setName == other.setName && storeNumber == other.storeNumber && date == other.date
           && pairs == other.pairs && fields == other.fields;
}

QString VantorelCredentialScan::realHomeDirectory()
{
    return Paths::home();
}

// The order is a priority, because allCredentialFiles keeps the first file of each set name: a
// file on the desktop hides one of the same set in the shared folder. Documents is not searched in
// depth, which is why its Credentials folder is listed separately.
QList<VantorelCredentialScanLocation> VantorelCredentialScan::defaultScanLocations()
{
    auto folder = [](const QString& path) {
        return QUrl::fromLocalFile(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'));
    };
    return {
        {folder(Paths::desktop()), false},
        {folder(Paths::documents()), false},
        {folder(QDir(Paths::documents()).filePath(QStringLiteral("Credentials"))), false},
        {folder(Paths::mapMacPath(kSharedMakerFolder)), true},
    };
}

// Ignores case: "Credentials_North.XML" passes, "my_credentials.xml" does not, as the word must
// come first.
bool VantorelCredentialScan::isCredentialFileName(const QString& fileName)
{
    const QString lower = fileName.toLower();
    return lower.startsWith(QLatin1String("credentials"))
           && (lower.endsWith(QLatin1String(".xml")) || lower.endsWith(QLatin1String(".txt")));
}

QList<QUrl> VantorelCredentialScan::candidateCredentialFiles(const VantorelCredentialScanLocation& location)
{
    const QString folder = QDir::cleanPath(location.url.toLocalFile());
    QStringList paths;
    // A URL that is not local gives an empty path, which must not go on to QDir, where it would
    // mean the current directory.
    if (folder.isEmpty())
        return {};
    // Hidden entries are left out by not asking for them; symbolic links to folders are not entered.
    const QDir::Filters filters = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot;
    if (location.recursive) {
        if (!QFileInfo(folder).isDir())
            return {};
        QDirIterator it(folder, filters, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
    } else {
        const QDir dir(folder);
        if (!dir.exists())
            return {};
        for (const QString& name : dir.entryList(filters))
            paths.append(dir.filePath(name));
    }

    QStringList kept;
    for (const QString& path : std::as_const(paths)) {
        const QFileInfo info(path);
        // The filter lets folders through, so they are dropped here. Both tests follow links,
        // which also removes links to folders and links whose target is gone.
        if (info.exists() && !info.isDir() && isCredentialFileName(info.fileName()))
            kept.append(path);
    }
    // Directory listings come in no order to rely on across folders; sorting makes the choice
    // between two files of one set repeatable.
    std::sort(kept.begin(), kept.end(), scalarLess);
    QList<QUrl> urls;
    for (const QString& path : std::as_const(kept))
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

// Accepts exactly eight letters, marks or digits, with hyphens allowed anywhere and not counted.
// "1234-5678" is valid; "1234 5678" fails at the space, and an empty text fails with a count of 0.
bool VantorelCredentialScan::isValidLocation(const QString& location)
{
    qsizetype characters = 0;
    for (const char32_t scalar : location.toUcs4()) {
        if (scalar == U'-')
            continue;
        switch (QChar::category(scalar)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            break;
        default:
            return false;
        }
        // Counted as the platform counts string length: in UTF-16 units.
        characters += QChar::requiresSurrogates(scalar) ? 2 : 1;
    }
    return characters == 8;
}

// Drops the first part before an underscore: "credentials_north_2.xml" gives "north_2". Empty
// parts are skipped, so "credentials__north.xml" and "credentials_north.xml" name the same set.
// With a single part the whole name stands, as in "credentials.xml", which gives "credentials".
QString VantorelCredentialScan::credentialSetName(const QString& fileName)
{
    const QString name = withoutCredentialExtension(fileName);
    const QStringList parts = name.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (parts.size() > 1)
        return parts.mid(1).join(QLatin1Char('_'));
    return name;
}

std::optional<VantorelCredentialFile> VantorelCredentialScan::parseCredentialFile(const QUrl& fileURL)
{
    const QString path = fileURL.toLocalFile();
    if (path.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> bytes = readTrustedFile(path);
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion happens on assignment to a QString, so the declared type matters: with auto
    // the decoder would not have run yet when hasError() is asked.
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError() || !text.contains(kMarker))
        return std::nullopt;

    VantorelCredentialFile file;
    for (const QString& tag : tags()) {
        // The tag names are fixed: nothing from the file goes into the pattern.
        const QRegularExpression pattern(QStringLiteral("<%1>(.*?)</%1>").arg(tag), QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = pattern.match(text);
        if (!match.hasMatch())
            continue;
        const QString value = match.captured(1).trimmed();
        if (!value.isEmpty())
            file.fields.insert(tag, value);
    }
    for (const Slot& slot : slots()) {
        if (!file.fields.contains(slot.accountTag) || !file.fields.contains(slot.locationTag))
            continue;
        const VantorelCredentialPair pair{file.fields.value(slot.accountTag), file.fields.value(slot.locationTag)};
        // A half-filled slot is merely skipped above, but a bad location in a complete one rejects
        // the whole file, even if another slot is in order.
        if (!isValidLocation(pair.location))
            return std::nullopt;
        file.pairs.insert(slot.key, pair);
    }
    if (file.pairs.isEmpty())
        return std::nullopt;

    file.fileURL = QUrl::fromLocalFile(path);
    file.setName = credentialSetName(QFileInfo(path).fileName());
    // Store number and date are optional; without their tags the members keep their initial
    // values.
    if (file.fields.contains(QStringLiteral("store_number")))
        file.storeNumber = file.fields.value(QStringLiteral("store_number"));
    if (file.fields.contains(QStringLiteral("date")))
        file.date = file.fields.value(QStringLiteral("date"));
    return file;
}

QList<VantorelCredentialFile> VantorelCredentialScan::allCredentialFiles(const QList<VantorelCredentialScanLocation>& locations)
{
    QList<VantorelCredentialFile> files;
    QSet<QString> setNames;
    for (const VantorelCredentialScanLocation& location : locations) {
        for (const QUrl& candidate : candidateCredentialFiles(location)) {
            std::optional<VantorelCredentialFile> file = parseCredentialFile(candidate);
            // A file that cannot be parsed does not claim its set name, so a valid one found later
            // can still take it.
            if (!file || setNames.contains(file->setName))
                continue;
            // The name must be recorded before the file is moved into the list, since the move may
            // empty it.
            setNames.insert(file->setName);
            files.append(std::move(*file));
        }
    }
    return files;
}
