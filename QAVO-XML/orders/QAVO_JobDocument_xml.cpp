#include "QAVO_JobDocument.h"

#include "QAVO.h"
#include "QAVO_Output.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_Template.h"

#include "MRVKLN_Image.h"
#include "MRVKLN_OrderNumber.h"

#include "GeometryText.h"
#include "Logger.h"
#include "Paths.h"
#include "PathConfinement.h"
#include "Plist.h"
#include "SharedFolderFile.h"
#include "Uti.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace {

const QString kJobXMLName = QStringLiteral("job.xml");
const QString kJobXmlImagesFolder = QStringLiteral("Images");
const QString kJobXmlTemplatesFolder = QStringLiteral("Templates");
const QString kFilepathKey = QStringLiteral("filepath");
// A ticket holds a crop and a few numbers.
constexpr qint64 kMaxTicketBytes = 1024 * 1024;
// Wider and higher than any photo a camera makes: a ticket's numbers beyond it are no photo's.
constexpr double kMaxTicketPixels = 1'000'000;

// The crop a photo's ticket gives, turned back from the shown photo into the stored one. A crop that
// is no finite rectangle inside the photo, an orientation outside 1 to 8 or an image size that is
// no size is refused with its reason: taken as it stood, it became a crop of 300-digit numbers.
struct TicketCrop
{
    std::optional<QRectF> crop;   // none: the ticket gives none
    QString refusal;              // not empty: the ticket is refused
};

TicketCrop cropOfOrderTicket(const QVariantMap& ticket, const QString& photo)
{
    const QVariantMap crops = ticket.value(QStringLiteral("crops")).toMap();
    if (crops.isEmpty())
        return {};
    const auto refused = [](const QString& why) { return TicketCrop{std::nullopt, why}; };
    qint64 orientation = 1;
    if (const QVariant given = ticket.value(QStringLiteral("Orientation")); given.isValid()) {
        const std::optional<qint64> read = MRVKLN_OrderNumber::wholeOf(given, 1, 8);
        if (!read)
            return refused(QStringLiteral("the orientation \"%1\", which is none of 1 to 8").arg(given.toString().left(64)));
        orientation = *read;
    }
    const QString cropText = crops.first().toString();
    const std::optional<QRectF> crop = GeometryText::checkedRectFromString(cropText, kMaxTicketPixels);
    if (!crop || !(crop->width() > 0) || !(crop->height() > 0) || crop->x() < 0 || crop->y() < 0)
        return refused(QStringLiteral("the crop \"%1\", which is no rectangle of a photo").arg(cropText.left(128)));
    QSizeF size;
    if (const QVariant given = ticket.value(QStringLiteral("imageSize")); given.isValid()) {
        const std::optional<QSizeF> read = GeometryText::checkedSizeFromString(given.toString(), kMaxTicketPixels);
        if (!read || !(read->width() > 0) || !(read->height() > 0))
            return refused(QStringLiteral("the image size \"%1\", which is no size of a photo").arg(given.toString().left(128)));
        size = *read;
    } else if (orientation > 1) {
        return refused(QStringLiteral("the orientation %1 without the image size it is turned in").arg(orientation));
    } else {
        size = MRVKLN_Image::orientedSizeForImage(photo);   // none when the photo cannot be read yet
    }
    if (size.width() > 0 && size.height() > 0 && (crop->right() > size.width() || crop->bottom() > size.height()))
        return refused(QStringLiteral("the crop %1 outside its photo of %2")
                           .arg(GeometryText::stringFromRect(*crop), GeometryText::stringFromSize(size)));
    return {orientation > 1 ? MRVKLN_Image::reverseTransformedRect(*crop, size, int(orientation)) : *crop, {}};
}

bool nameIs(const QString& name, const QString& expected)
{
    return name.compare(expected, Qt::CaseInsensitive) == 0;
}

void logUnexpectedKind(const XmlNode& node)
{
    Logger::verbose(QStringLiteral("Found unexpected XML element kind:\n%1").arg(int(node.kind())));
}

// Each child element in order; comments are skipped, any other kind of node is logged.
template<class Visit>
void forEachJobChildElement(const XmlElement& parent, Visit&& visit)
{
    for (const XmlNode& node : parent.children()) {
        if (node.kind() == XmlNode::CommentKind)
            continue;
        if (!node.isElement()) {
            logUnexpectedKind(node);
            continue;
        }
        visit(node.toElement());
    }
}

// The generic element rule on the job's own value table: the element's replacements and its crop,
// destination, rotation and template tables become the job's.
void takeElementValues(QAVO_JobDocument& job, const XmlElement& element)
{
    QVariantMap values = job.valuesDict();
    job.buildDictionary(values, element);
    job.setObject(values.value(QAVO_JobDocument::kReplacementsKey), QAVO_JobDocument::kReplacementsKey);
    for (const QString& side : {QAVO_JobDocument::kCropRectKey, QAVO_JobDocument::kCroppedDestRectKey, QAVO_JobDocument::kMaxDestRectKey,
                                QAVO_JobDocument::kRotationKey, QAVO_JobDocument::kTemplateKey})
        job.setObject(values.value(side), side);
}

// The keys of photo slots ("image1", "image2", ...): their values are paths of photos.
bool isPhotoKey(const QString& key)
{
    return key.startsWith(QStringLiteral("image"), Qt::CaseInsensitive) && key.compare(QStringLiteral("imagepath"), Qt::CaseInsensitive) != 0;
}

// True when the cleaned path is the folder or lies below it.
bool liesInside(const QString& path, const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString base = QDir::cleanPath(folder);
    return path == base || path.startsWith(base == QStringLiteral("/") ? base : base + QLatin1Char('/'));
}

// Reads at most kMaxDocumentBytes of a regular file, never through a link and never waiting on a
// FIFO; false (and a log line) when it is anything else, larger or unreadable.
bool readDocumentFile(const QString& path, QByteArray* bytes)
{
    Error error;
    *bytes = SharedFolderFile::readFile(path, QAVO_JobDocument::kMaxDocumentBytes, &error);
    if (!error.isNull())
        Logger::error(QStringLiteral("not reading job document %1: %2").arg(Logger::escaped(path), Logger::escaped(error.localizedDescription())));
    return error.isNull();
}

// Natural order of the written image lists: case ignored, runs of digits compared by their value.
bool naturalLess(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            QStringView da = QStringView(a).mid(i, ei - i), db = QStringView(b).mid(j, ej - j);
            while (da.size() > 1 && da.front() == QLatin1Char('0'))
                da = da.mid(1);
            while (db.size() > 1 && db.front() == QLatin1Char('0'))
                db = db.mid(1);
            if (da.size() != db.size())
                return da.size() < db.size();
            if (const int c = da.compare(db); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a.at(i).toCaseFolded(), cb = b.at(j).toCaseFolded();
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    return (a.size() - i) < (b.size() - j);
}

} // namespace

// ---- Paths named by a document

PathConfinement::Roots QAVO_JobDocument::photoRoots() const
{
    const QUrl container = urlJobContainer();
    QMutexLocker locker(&m_mutex);
    if (!m_photoRoots || m_photoRoots->first != container) {
        locker.unlock();
        PathConfinement::Roots roots = QAVO::outsideDataRoots(container);
        locker.relock();
        roots.allowed.append(m_extraPhotoRoots);
        m_photoRoots = std::make_pair(container, roots);
    }
    return m_photoRoots->second;
}

void QAVO_JobDocument::refusePath(const QString& key, const QString& path, const Error& error, const QString& source) const
{
    const QUrl document = documentURL();
    const QString file = !source.isEmpty() ? source : document.isLocalFile() ? document.toLocalFile() : description();
    Logger::error(QStringLiteral("job %1 refuses %2: %3").arg(Logger::escaped(file), Logger::escaped(key), Logger::escaped(error.localizedDescription())));
    QMutexLocker locker(&m_mutex);
    if (m_refusedPaths.size() < kMaxListEntries)
        m_refusedPaths.append(QStringLiteral("%1: %2").arg(key, path));
}

QStringList QAVO_JobDocument::refusedPaths() const
{
    QMutexLocker locker(&m_mutex);
    return m_refusedPaths;
}

Error QAVO_JobDocument::refusedPathsError() const
{
    const QStringList refused = refusedPaths();
    return Error(Error::kPOSIXDomain, PathConfinement::kRefusedCode,
                 QStringLiteral("Job %1 names files outside the folders it may name: %2")
                     .arg(name(), refused.mid(0, 8).join(QStringLiteral("; "))));
}

QString QAVO_JobDocument::acceptedPhotoPath(const QString& text, const QString& key) const
{
    const QString accepted = confinedPhotoPath(text, key);
    // A photo that is there must be a plain file: a FIFO or a device in its place is refused, not
    // waited on or taken as an empty picture.
    struct stat info {};
    if (!accepted.isEmpty() && QDir::isAbsolutePath(accepted) && ::lstat(QFile::encodeName(accepted).constData(), &info) == 0
        && !S_ISREG(info.st_mode)) {
        refusePath(key, text, Error(Error::kPOSIXDomain, PathConfinement::kRefusedCode,
                                    QStringLiteral("%1: the path %2 is no regular file").arg(key, text)));
        return {};
    }
    return accepted;
}

QString QAVO_JobDocument::confinedPhotoPath(const QString& text, const QString& key) const
{
    if (text.isEmpty())
        return text;
    const QUrl container = urlJobContainer();
    const QString images = container.isEmpty() ? QString() : QDir(container.toLocalFile()).filePath(kJobXmlImagesFolder);
    Error error;
    if (QDir::isRelativePath(text)) {
        if (container.isEmpty()) {
            // No bundle to look in: a relative path would be taken in the process's current folder.
            error = Error(Error::kPOSIXDomain, PathConfinement::kRefusedCode,
                          QStringLiteral("%1: the relative path %2 names no photo of a job without a bundle").arg(key, text));
        } else {
            const QString accepted = PathConfinement::confineBelow(images, text, key, &error);
            if (!accepted.isEmpty())
                return accepted;
        }
    } else {
        const QString accepted = PathConfinement::confine(text, photoRoots(), key, &error);
        if (!accepted.isEmpty())
            return accepted;
        // The bundle writer keeps a photo from elsewhere under its whole path in "Images": that copy.
        if (!images.isEmpty()) {
            qsizetype start = 0;
            while (start < text.size() && text.at(start) == QLatin1Char('/'))
                ++start;
            const QString copy = PathConfinement::confineBelow(images, text.mid(start), key);
            if (!copy.isEmpty() && QFileInfo(copy).isFile())
                return copy;
        }
    }
    refusePath(key, text, error);
    return {};
}

QString QAVO_JobDocument::acceptedTemplatePath(const QString& text) const
{
    // An absolute template path must lead where the job's data may; a relative one must stay in the
    // job's Templates folder (and so in the template folders it is looked for in).
    if (text.isEmpty())
        return text;
    if (!QDir::isRelativePath(text)) {
        Error error;
        const QString confined = PathConfinement::confine(text, photoRoots(), kTemplateKey, &error);
        if (confined.isEmpty())
            refusePath(kTemplateKey, text, error);
        return confined;
    }
    const QString cleaned = QDir::cleanPath(text);
    if (cleaned == QStringLiteral("..") || cleaned.startsWith(QStringLiteral("../"))) {
        refusePath(kTemplateKey, text, Error(Error::kPOSIXDomain, PathConfinement::kRefusedCode,
                                             QStringLiteral("%1: the path %2 leaves the job's Templates folder").arg(kTemplateKey, text)));
        return {};
    }
    return cleaned;
}

// ---- Reading

QAVO_JobDocumentPtr QAVO_JobDocument::instanceWithXMLObject(const QVariant& object)
{
    if (!object.isValid())
        return nullptr;
    QString text;
    QUrl documentURL;
    QUrl container;
    if (object.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = object.toByteArray();
        if (bytes.size() > kMaxDocumentBytes) {
            Logger::error(QStringLiteral("not reading a job of %1 bytes: more than a job holds").arg(bytes.size()));
            return nullptr;
        }
        text = QString::fromUtf8(bytes);
    } else {
        const QUrl url = object.typeId() == QMetaType::QUrl ? object.toUrl() : QUrl::fromLocalFile(object.toString());
        if (!url.isLocalFile())
            return nullptr;
        const QString path = QDir::cleanPath(url.toLocalFile());
        QString file;
        // A bundle is a folder of its own: a link in its place could make any folder a job's.
        if (QFileInfo(path).isSymLink()) {
            Logger::error(QStringLiteral("not reading job %1: it is a link").arg(Logger::escaped(path)));
            return nullptr;
        }
        if (Uti::fileConformsTo(path, Uti::kQavoJob)) {
            container = QUrl::fromLocalFile(path);
            file = QDir(path).filePath(kJobXMLName);
        } else if (Uti::fileConformsTo(path, Uti::kXML) && !QFileInfo(path).isDir()) {
            const QString parent = QFileInfo(path).path();
            if (Uti::fileConformsTo(parent, Uti::kQavoJob))
                container = QUrl::fromLocalFile(parent);
            // Receipts of the outside order system lie beside its orders and are no orders.
            if (QFileInfo(path).fileName().toLower().startsWith(QStringLiteral("receipt")))
                return nullptr;
            file = path;
        } else {
            return nullptr;
        }
        documentURL = QUrl::fromLocalFile(file);
        QByteArray bytes;
        if (!readDocumentFile(file, &bytes))
            return nullptr;
        bool ok = false;
        text = XmlDocument::textFromData(bytes, &ok);
        if (!ok)
            return nullptr;
    }
    if (text.isEmpty())
        return nullptr;
    auto job = make();
    if (!job->initWithXML(text))
        return nullptr;
    job->setDocumentURL(documentURL);
    job->setUrlJobContainer(container);
    bool failed = false;
    job->parseXML([&](const Error& error) {
        if (error.isNull())
            return;
        const QString source = !container.isEmpty() ? container.toLocalFile()
                               : !documentURL.isEmpty() ? documentURL.toLocalFile()
                                                        : QStringLiteral("(data)");
        Logger::error(QStringLiteral("Error %1 parsing job %2").arg(Logger::escaped(error.toLogString()), Logger::escaped(source)));
        failed = true;
    });
    return failed ? nullptr : job;
}

bool QAVO_JobDocument::initWithXML(const QString& text)
{
    Error error;
    // White space between elements stays in the tree: the generic element rule counts child nodes.
    const XmlDocument document = XmlDocument::fromString(
        text, XmlDocument::PreserveWhitespace | XmlDocument::RefuseDocumentType, &error);
    if (document.isNull()) {
        Logger::error(Logger::escaped(error.toLogString()));
        return false;
    }
    QMutexLocker locker(&m_mutex);
    m_xmlDoc = document;
    m_values.clear();   // type and version come from the document
    m_progressTotal = 100;
    m_progressCompleted = 0;
    return true;
}

XmlDocument QAVO_JobDocument::xmlDoc() const
{
    QMutexLocker locker(&m_mutex);
    return m_xmlDoc;
}

void QAVO_JobDocument::completeReadingProgress()
{
    QMutexLocker locker(&m_mutex);
    m_progressCompleted = std::min(m_progressTotal, m_progressCompleted + 10);
}

void QAVO_JobDocument::parseXML(const ParseCallback& callback)
{
    const XmlElement root = xmlDoc().rootElement();
    if (root.isNull()) {
        if (callback)
            callback(Error(Error::kPOSIXDomain, -3, QStringLiteral("no job document")));
        return;
    }
    for (const XmlElement::Attribute& attribute : root.attributes()) {
        if (nameIs(attribute.first, kTypeKey))
            setObject(attribute.second, kTypeKey);
        else if (nameIs(attribute.first, kVersionKey))
            setObject(attribute.second, kVersionKey);
        else
            Logger::verbose(QStringLiteral("Found unexpected XML attribute:%1=%2").arg(Logger::escaped(attribute.first), Logger::escaped(attribute.second)));
    }
    const QVariant type = value(kTypeKey);
    bool failed = false;
    const ParseCallback reply = [&](const Error& error) {
        failed = !error.isNull();
        if (callback)
            callback(error);
        else if (failed)
            Logger::error(Logger::escaped(error.toLogString()));
    };
    if (type.typeId() == QMetaType::QString && nameIs(type.toString(), kClassName)) {
        const double number = version();
        const QString versionText = GeometryText::number(number);
        if (number > kVersionMaximum || number < kVersionMinimum) {
            const QString format = number > kVersionMaximum ? QStringLiteral("file version too new %1 when parsing %2")
                                                            : QStringLiteral("file version too old %1 when parsing %2");
            reply(Error(Error::kPOSIXDomain, -3, format.arg(versionText, type.toString())));
            return;
        }
        parseXML_qavoVersion1(reply);
    } else {
        parseXML_osierbankVersion1(reply);
    }
    if (failed)
        return;
    makePreviewItems();
    completeReadingProgress();
}

void QAVO_JobDocument::parseXML_qavoVersion1(const ParseCallback& callback)
{
    const XmlElement root = xmlDoc().rootElement();
    const QUrl container = urlJobContainer();
    const auto self = weak_from_this().lock();
    QVariantList entries;
    forEachJobChildElement(root, [&](const XmlElement& element) {
        const QString name = element.name();
        if (nameIs(name, kPackageKey)) {
            QVariantMap entry;
            QString packageName;
            bool isInline = false;
            for (const XmlElement::Attribute& attribute : element.attributes()) {
                if (nameIs(attribute.first, QStringLiteral("name")) || nameIs(attribute.first, QStringLiteral("id"))
                    || nameIs(attribute.first, QStringLiteral("key"))) {
                    entry.insert(kEntryNameKey, attribute.second);
                    packageName = attribute.second;
                } else if (nameIs(attribute.first, kPluCodeKey)) {
                    entry.insert(kPluCodeKey, attribute.second);
                } else if (nameIs(attribute.first, kTypeKey)) {
                    isInline = nameIs(attribute.second, QStringLiteral("inline"));
                } else {
                    Logger::verbose(QStringLiteral("Found unexpected XML attribute \"%1=%2\" while parsing package").arg(Logger::escaped(attribute.first), Logger::escaped(attribute.second)));
                }
            }
            if (isInline) {
                if (const auto package = QAVO_PackageDocument::withNode(element, self)) {
                    package->setObject(packageName.isEmpty() ? QStringLiteral("inline") : packageName, QStringLiteral("name"));
                    entry.insert(kEntryPackageKey, QVariant::fromValue(std::static_pointer_cast<QAVO_Package>(package)));
                }
            }
            forEachJobChildElement(element, [&](const XmlElement& child) { buildDictionary(entry, child); });
            if (!entry.isEmpty() && entries.size() < kMaxListEntries) {
                if (!container.isEmpty())
                    entry.insert(kEntryJobKey, container);
                entries.append(entry);
                setObject(entries, kPackageKey);
            }
        } else if (nameIs(name, kAllImagesKey) || nameIs(name, kMarkedImagesKey)) {
            const QUrl base = container.isEmpty() ? QUrl() : QUrl::fromLocalFile(QDir(container.toLocalFile()).filePath(kJobXmlImagesFolder) + QLatin1Char('/'));
            setUrlImagesBase(base);
            QStringList paths;
            forEachJobChildElement(element, [&](const XmlElement& child) {
                const QString accepted = acceptedPhotoPath(child.stringValue(), name);
                if (!accepted.isEmpty() && paths.size() < kMaxListEntries)
                    paths.append(accepted);
            });
            setObject(paths, nameIs(name, kAllImagesKey) ? kAllImagesKey : kMarkedImagesKey);
        } else if (nameIs(name, kTemplateInputKey)) {
            const QString path = acceptedTemplatePath(element.stringValue());
            const QAVO_TemplatePtr input = path.isEmpty() ? nullptr : QAVO_Template::templateWithPath(path, container, nullptr);
            setObject(input ? QVariant::fromValue(input) : QVariant(), kTemplateInputKey);
            takeElementValues(*this, element);
        } else if (nameIs(name, kCodeKey)) {
            setCustomerCode(element.stringValue());
        } else if (nameIs(name, kGroupCodeKey)) {
            setGroupCode(element.stringValue());
        } else if (nameIs(name, kGroupCodeMembersKey)) {
            setGroupCodeMembers(element.stringValue().split(QLatin1Char(',')));
        } else {
            takeElementValues(*this, element);
        }
    });
    if (callback)
        callback({});
}

void QAVO_JobDocument::buildDictionary(QVariantMap& dictionary, const XmlElement& element)
{
    QVariantMap replacements = dictionary.value(kReplacementsKey).toMap();
    const QString name = element.name();
    const int childCount = element.childCount();
    if (childCount < 2) {
        const QString text = element.stringValue();
        if (name.isEmpty() || text.isEmpty()) {
            Logger::verbose(QStringLiteral("unrecognized element %1 : %2").arg(Logger::escaped(name), Logger::escaped(text)));
        } else {
            for (const XmlElement::Attribute& attribute : element.attributes()) {
                if (!nameIs(attribute.first, kCropRectKey))
                    continue;
                QVariantMap side = dictionary.value(kCropRectKey).toMap();
                side.insert(name, attribute.second);
                dictionary.insert(kCropRectKey, side);
            }
            // A photo slot's value is a path, checked as the structured form's "filepath" is; a
            // relative one stays as written (its readers take it in the bundle's "Images").
            if (!isPhotoKey(name))
                replacements.insert(name, text);
            else if (const QString path = acceptedPhotoPath(text, name); !path.isEmpty())
                replacements.insert(name, QDir::isRelativePath(text) ? text : path);
        }
    } else {
        forEachJobChildElement(element, [&](const XmlElement& child) {
            const QString childName = child.name();
            if (childName.isEmpty())
                return;
            const QString text = child.stringValue();
            QString side;
            for (const QString& key : {kCropRectKey, kCroppedDestRectKey, kRotationKey, kTemplateKey}) {
                if (nameIs(childName, key))
                    side = key;
            }
            if (!side.isEmpty()) {
                QVariantMap table = dictionary.value(side).toMap();
                table.insert(name, side == kTemplateKey ? acceptedTemplatePath(text) : text);
                dictionary.insert(side, table);
            } else if (nameIs(childName, kMaxDestRectKey)) {
                const QRectF rect = GeometryText::rectFromString(text);
                if (!rect.isEmpty()) {
                    QVariantMap table = dictionary.value(kMaxDestRectKey).toMap();
                    table.insert(name, GeometryText::stringFromSize(rect.size()));
                    dictionary.insert(kMaxDestRectKey, table);
                }
            } else if (nameIs(childName, kFilepathKey)) {
                const QString path = acceptedPhotoPath(text, name);
                if (!path.isEmpty())
                    replacements.insert(name, path);
            }
        });
    }
    dictionary.insert(kReplacementsKey, replacements);
}

QString QAVO_JobDocument::osierbankSearchFolder()
{
    const QString path = QDir(Paths::home()).filePath(QStringLiteral(".java/.userPrefs/Osierbank/prefs.xml"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return {};
    // Java's preference files name their document type; the parser never fetches it.
    const XmlDocument document = XmlDocument::fromData(file.readAll(), XmlDocument::NoOptions);
    const XmlElement root = document.rootElement();
    if (root.isNull())
        return {};
    for (const XmlElement& entry : root.childElements()) {
        if (entry.name() == QStringLiteral("entry") && entry.attribute(QStringLiteral("key")) == QStringLiteral("searchfolder"))
            return entry.attribute(QStringLiteral("value"));
    }
    return {};
}

void QAVO_JobDocument::parseXML_osierbankVersion1(const ParseCallback& callback)
{
    const QString searchFolder = QDir::cleanPath(osierbankSearchFolder());
    if (osierbankSearchFolder().isEmpty()) {
        if (callback)
            callback(Error(Error::kPOSIXDomain, -55, QStringLiteral("Error: could not find OSIERBANK Images Folder")));
        return;
    }
    {
        QMutexLocker locker(&m_mutex);
        m_extraPhotoRoots = {searchFolder};
        m_photoRoots.reset();
    }
    setUrlImagesBase(QUrl::fromLocalFile(searchFolder + QLatin1Char('/')));
    // Paths of an order are relative to the search folder and must stay in it, links resolved.
    const auto inSearchFolder = [&](const QString& text, const QString& key) {
        qsizetype start = 0;
        while (start < text.size() && text.at(start) == QLatin1Char('/'))
            ++start;
        if (start == text.size())
            return QString();
        Error error;
        const QString path = PathConfinement::confineBelow(searchFolder, text.mid(start), key, &error);
        if (path.isEmpty())
            refusePath(key, text, error);
        return path;
    };
    const XmlElement root = xmlDoc().rootElement();
    forEachJobChildElement(root, [&](const XmlElement& element) {
        const QString name = element.name().toLower();
        const QString text = element.stringValue();
        if (name == kPrintIDKey || name == kPluCodeKey || name == kQuantityKey || name == kIPAddressKey || name == kGroupCodeKey) {
            setObject(text, name);
        } else if (name == QStringLiteral("imgcode")) {
            setObject(text, kGroupCodeKey);
        } else if (name == kImagePathKey) {
            const QString path = inSearchFolder(text, name);
            setObject(path.isEmpty() ? QVariant() : QVariant(path), kImagePathKey);
        } else if (name == kAllImagesKey || name == kMarkedImagesKey) {
            QStringList paths;
            for (const XmlElement& child : element.childElements()) {
                const QString path = inSearchFolder(child.stringValue(), name);
                if (!path.isEmpty() && paths.size() < kMaxListEntries)
                    paths.append(path);
            }
            setObject(paths, name);
        } else {
            takeElementValues(*this, element);
        }
    });
    for (const QString& required : {kPluCodeKey, kImagePathKey}) {
        // A refused photo is no missing one: the order is read and fails when processed.
        if (value(required).toString().isEmpty() && (required != kImagePathKey || refusedPaths().isEmpty())) {
            if (callback)
                callback(Error(Error::kPOSIXDomain, -3, QStringLiteral("Error parsing job; no %1").arg(required)));
            return;
        }
    }
    setObject(kOsierbankType, kTypeKey);
    const QVariantMap entry{{kEntryNameKey, value(kPluCodeKey)},
                            {kReplacementsKey, QVariantMap{{QStringLiteral("image1"), value(kImagePathKey)}}}};
    setObject(QVariantList{entry}, kPackageKey);
    if (callback)
        callback({});
}

void QAVO_JobDocument::makePreviewItems()
{
    QVariantList items;
    const QUrl document = documentURL();
    if (!document.isEmpty())
        items.append(document);
    const QUrl container = urlJobContainer();
    if (!container.isEmpty()) {
        QDirIterator walk(container.toLocalFile(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                          QDirIterator::Subdirectories);
        while (walk.hasNext() && items.size() < kMaxPreviewItems) {
            const QString path = walk.next();
            const QUrl url = QUrl::fromLocalFile(path);
            if (Uti::fileConformsTo(path, Uti::kData) && !items.contains(url))
                items.append(url);
        }
    } else {
        const QStringList all = value(kAllImagesKey).toStringList();
        const QString graphic = graphicPath();
        if (!graphic.isEmpty() && !all.contains(graphic))
            items.append(QUrl::fromLocalFile(graphic));
        for (const QString& path : all) {
            if (items.size() >= kMaxPreviewItems)
                break;
            items.append(path.isEmpty() ? QVariant() : QVariant(QUrl::fromLocalFile(path)));
        }
    }
    QMutexLocker locker(&m_mutex);
    m_previewItems = items;
}

// ---- Property-list orders

QAVO_JobDocumentPtr QAVO_JobDocument::instanceWithPlistObject(const QUrl& url)
{
    return instanceWithPlistObject(url, [](const QVariantMap& entry) { return QAVO_PackageDocument::packageWithDictionary(entry); });
}

QAVO_JobDocumentPtr QAVO_JobDocument::instanceWithPlistObject(const QUrl& url, const std::function<QAVO_PackagePtr(const QVariantMap& entry)>& packageForEntry)
{
    const QString path = url.toLocalFile();
    if (!url.isLocalFile() || !Uti::fileConformsTo(path, Uti::kPropertyList))
        return nullptr;
    Error error;
    // The order lies in a folder other programs write into: no link, no FIFO, bounded.
    const QByteArray bytes = SharedFolderFile::readFile(path, Plist::kMaxFileBytes, &error);
    // A dictionary that names a key twice is malformed: which of its values counts would be a guess.
    const QVariant read = bytes.isNull() ? QVariant() : Plist::fromData(bytes, &error, nullptr, Plist::DuplicateKeys::Refused);
    if (read.typeId() != QMetaType::QVariantMap) {
        if (!bytes.isEmpty() && Plist::fromData(bytes).typeId() == QMetaType::QVariantMap)
            Logger::error(QStringLiteral("property-list order %1 is malformed (%2) - the order is not read").arg(Logger::escaped(path), Logger::escaped(error.localizedDescription())));
        else
            Logger::debug(QStringLiteral("not a property-list order %1: %2").arg(Logger::escaped(path), Logger::escaped(error.toLogString())));
        return nullptr;
    }
    const QVariantMap order = read.toMap();
    // The order names customers: its keys and counts are logged, not its contents.
    Logger::verbose(QStringLiteral("property-list order %1: keys %2, %3 images, %4 packages")
                        .arg(Logger::escaped(path), Logger::escaped(order.keys().join(QLatin1Char(','))))
                        .arg(order.value(QStringLiteral("listOfImages")).toList().size())
                        .arg(order.value(QStringLiteral("listOfPackages")).toList().size()));
    auto job = make();
    const QString basePath = order.value(QStringLiteral("imagesBasePath")).toString();
    if (!basePath.isEmpty())
        job->setUrlImagesBase(QUrl::fromLocalFile(basePath.endsWith(QLatin1Char('/')) ? basePath : basePath + QLatin1Char('/')));
    // The photos it names lie where outside data may lead, or beside the order.
    {
        QMutexLocker locker(&job->m_mutex);
        job->m_extraPhotoRoots = {QFileInfo(path).absolutePath()};
        job->m_photoRoots.reset();
    }
    const PathConfinement::Roots roots = job->photoRoots();
    const auto accepted = [&](const QVariant& named, const QString& key) -> QString {
        const QString text = named.typeId() == QMetaType::QUrl ? named.toUrl().toLocalFile() : named.toString();
        if (text.isEmpty())
            return {};
        Error refusal;
        const QString real = PathConfinement::confine(text, roots, key, &refusal);
        if (real.isEmpty())
            job->refusePath(key, text, refusal, path);
        return real;
    };
    QVariantList photos;
    for (const QVariant& image : order.value(QStringLiteral("listOfImages")).toList().mid(0, kMaxListEntries)) {
        if (const QString real = accepted(image, QStringLiteral("listOfImages")); !real.isEmpty())
            photos.append(real);
    }
    job->addImages(photos);
    QList<QAVO_PackagePtr> collected;
    const QVariantList listed = order.value(QStringLiteral("listOfPackages")).toList().mid(0, kMaxListEntries);
    for (qsizetype index = 0; index < listed.size(); ++index) {
        const QVariantMap described = listed.at(index).toMap();
        const QString photo = accepted(described.value(QStringLiteral("name")), QStringLiteral("name"));
        QVariantMap key;
        if (!photo.isEmpty()) {
            QVariant image1 = photo;
            const QFileInfo photoInfo(photo);
            const QString ticketPath = QDir(photoInfo.path()).filePath(photoInfo.completeBaseName() + QStringLiteral(".ticket"));
            const QByteArray ticketBytes = Uti::fileConformsTo(ticketPath, Uti::kData)
                                               ? SharedFolderFile::readFile(ticketPath, kMaxTicketBytes, nullptr)
                                               : QByteArray();
            Error ticketError;
            const QVariant ticketRead = ticketBytes.isEmpty() ? QVariant()
                                                              : Plist::fromData(ticketBytes, &ticketError, nullptr, Plist::DuplicateKeys::Refused);
            if (!ticketBytes.isEmpty() && ticketRead.typeId() != QMetaType::QVariantMap) {
                Logger::error(QStringLiteral("property-list order %1: the ticket of %2 cannot be read (%3) - the order is not read")
                                  .arg(Logger::escaped(path), Logger::escaped(photoInfo.fileName()), Logger::escaped(ticketError.localizedDescription())));
                return nullptr;
            }
            const QVariantMap ticket = ticketRead.toMap();
            if (!ticket.isEmpty()) {
                Logger::verbose(QStringLiteral("found ticket for %1").arg(Logger::escaped(photoInfo.fileName())));
                const TicketCrop ticketCrop = cropOfOrderTicket(ticket, photo);
                if (!ticketCrop.refusal.isEmpty()) {
                    // A crop that cannot be trusted is not printed some other way: the order waits.
                    Logger::error(QStringLiteral("property-list order %1: the ticket of %2 has %3 - the order is not read")
                                      .arg(Logger::escaped(path), Logger::escaped(photoInfo.fileName()), ticketCrop.refusal));
                    return nullptr;
                }
                if (ticketCrop.crop)
                    image1 = QVariantMap{{kFilepathKey, photo}, {kCropRectKey, GeometryText::stringFromRect(*ticketCrop.crop)}};
            }
            key.insert(QStringLiteral("image1"), image1);
        }
        QVariantMap entry;
        if (!key.isEmpty())
            entry.insert(kReplacementsKey, key);
        if (described.contains(QStringLiteral("pkgPLU")))
            entry.insert(kPluCodeKey, described.value(QStringLiteral("pkgPLU")));
        if (described.contains(QStringLiteral("pkgDisplayName")))
            entry.insert(kEntryNameKey, described.value(QStringLiteral("pkgDisplayName")));
        const QAVO_PackagePtr package = packageForEntry ? packageForEntry(entry) : nullptr;
        if (!package) {
            Logger::error(QStringLiteral("FAILED to find package (%1)!").arg(Logger::escaped(described.value(QStringLiteral("pkgPLU")).toString())));
            return nullptr;
        }
        package->setObject(entry.value(kReplacementsKey), kReplacementsKey);
        package->setPluCode(package->pluCode() + QStringLiteral("-%1").arg(index));
        const QVariant quantity = described.value(QStringLiteral("pkgQty"));
        if (quantity.isValid()) {
            // An order whose quantity is no whole number from 1 to 999 is not taken in part.
            QString refusal;
            if (!quantityOf(quantity, &refusal)) {
                Logger::error(QStringLiteral("property-list order %1: package %2 has the quantity %3 - the order is not read")
                                  .arg(Logger::escaped(path)).arg(index).arg(Logger::escaped(refusal)));
                return nullptr;
            }
            package->setQuantityMultiplier(quantity);
        }
        collected.append(package);
    }
    if (!collected.isEmpty())
        job->addPackages(collected);
    return job;
}

// ---- Writing the job document

QString QAVO_JobDocument::imageNameForWriting(const QUrl& image) const
{
    const QString path = QDir::cleanPath(image.toLocalFile());
    const QUrl container = urlJobContainer();
    QString relative;
    // A photo already in this job's bundle keeps its name there (a job that was read back).
    if (!container.isEmpty()) {
        const QString images = QDir(container.toLocalFile()).filePath(kJobXmlImagesFolder);
        if (liesInside(path, images) && path != QDir::cleanPath(images))
            return path.mid(QDir::cleanPath(images).size() + 1);
    }
    const QUrl base = urlImagesBaseForWriting();
    if (!base.isEmpty()) {
        const QString folder = QDir::cleanPath(base.toLocalFile());
        if (liesInside(path, folder) && path != folder)
            return path.mid(folder == QStringLiteral("/") ? 1 : folder.size() + 1);
    }
    qsizetype start = 0;
    while (start < path.size() && path.at(start) == QLatin1Char('/'))
        ++start;
    return path.mid(start);
}

QList<XmlElement::Attribute> QAVO_JobDocument::xmlElementAttributes() const
{
    return {
        {kTypeKey, kClassName.toLower()},
        {kVersionKey, xmlVersionString()},
        {QStringLiteral("qavoVersion"), QAVO::applicationVersion()},
        {QStringLiteral("qavoBuild"), QAVO::applicationBuildNumber()},
    };
}

QList<XmlElement> QAVO_JobDocument::xmlElementChildren()
{
    QList<XmlElement> children;
    const auto textOf = [](const QVariant& value) -> std::optional<QString> {
        if (value.typeId() == QMetaType::QString)
            return value.toString();
        if (const auto found = std::dynamic_pointer_cast<QAVO_Template>(QAVO_XML_object::documentInValue(value)))
            return found->relativePath();
        return std::nullopt;
    };
    const QVariantMap replacementValues = replacements();
    for (auto it = replacementValues.constBegin(); it != replacementValues.constEnd(); ++it) {
        if (const auto text = textOf(it.value())) {
            children.append(XmlElement::create(it.key(), *text));
        } else if (it.value().typeId() == QMetaType::QVariantMap) {
            XmlElement element = XmlElement::create(it.key());
            const QVariantMap entries = it.value().toMap();
            for (auto entry = entries.constBegin(); entry != entries.constEnd(); ++entry) {
                if (const auto text = textOf(entry.value()))
                    element.addChildElement(entry.key(), *text);
            }
            children.append(element);
        } else {
            Logger::debug(QStringLiteral("need to handle key of type %1").arg(QString::fromLatin1(it.value().typeName())));
        }
    }
    for (const QString& field : {kGroupCodeKey, kGroupCodeMembersKey, kCodeKey, kPluCodeKey, kIPAddressKey, kQuantityKey, kPrintIDKey}) {
        const QVariant stored = value(field);
        if (stored.typeId() == QMetaType::QString)
            children.append(XmlElement::create(field, stored.toString()));
        else if (stored.typeId() == QMetaType::QStringList || stored.typeId() == QMetaType::QVariantList)
            children.append(XmlElement::create(field, stored.toStringList().join(QLatin1Char(','))));
    }
    const auto self = weak_from_this().lock();
    for (const QAVO_PackagePtr& package : packages()) {
        if (!package)
            continue;
        package->setJob(self);
        children.append(package->asXMLElement());
    }
    // A job read back holds its photos as path lists in its values; those are written when the
    // members are empty, so rewriting it loses none.
    const auto listOf = [&](const QList<QUrl>& members, const QString& key) {
        QList<QUrl> urls = members;
        if (urls.isEmpty()) {
            for (const QString& path : value(key).toStringList())
                urls.append(QUrl::fromLocalFile(path));
        }
        QStringList names;
        for (const QUrl& url : urls) {
            const QString name = imageNameForWriting(url);
            if (!name.isEmpty() && !names.contains(name))
                names.append(name);
        }
        std::sort(names.begin(), names.end(), naturalLess);
        return names;
    };
    const QList<std::pair<QString, QStringList>> lists{{kMarkedImagesKey, listOf(imagesMarked(), kMarkedImagesKey)},
                                                       {kAllImagesKey, listOf(images(), kAllImagesKey)}};
    for (const auto& [elementName, names] : lists) {
        if (names.isEmpty())
            continue;
        XmlElement list = XmlElement::create(elementName);
        for (const QString& name : names)
            list.addChildElement(kFilepathKey, name);
        children.append(list);
    }
    return children;
}

XmlElement QAVO_JobDocument::asXMLElement()
{
    XmlElement element = XmlElement::create(xmlElementName());
    for (const XmlElement::Attribute& attribute : xmlElementAttributes())
        element.setAttribute(attribute.first, attribute.second);
    for (const XmlElement& child : xmlElementChildren())
        element.addChild(child);
    return element;
}

XmlDocument QAVO_JobDocument::asXMLDocument()
{
    XmlElement root = asXMLElement();
    root.setName(QStringLiteral("data"));
    XmlDocument document = XmlDocument::withRootElement(root);
    document.setStandalone(true);
    return document;
}

bool QAVO_JobDocument::updateForOutputs(const QList<QAVO_OutputPtr>& outputs, Error* error)
{
    setObject(QVariant::fromValue(outputs), kOutputKey);
    for (const QVariant& entry : jobPackages()) {
        const auto package = std::dynamic_pointer_cast<QAVO_PackageDocument>(QAVO_PackageDocument::packageWithDictionary(entry.toMap()));
        if (!package)
            continue;
        package->removeAllOutputs();
        package->addOutputs(outputs);
        addPackages({package});
    }
    const QString path = documentURL().toLocalFile();
    const QByteArray bytes = asXMLDocument().toData(XmlNode::PrettyPrint);
    // The job folders are shared: a fresh file renamed over the document, never through a link.
    Error failure = path.isEmpty() ? Error::fromErrno(ENOENT, path) : Error();
    if (path.isEmpty() || !SharedFolderFile::writeFile(path, bytes, &failure)) {
        Logger::error(QStringLiteral("updating outputs of job %1: %2").arg(Logger::escaped(name()), Logger::escaped(failure.toLogString())));
        return fail(error, failure);
    }
    QStringList names;
    for (const QAVO_OutputPtr& output : outputs)
        names.append(output ? output->description() : QString());
    Logger::debug(QStringLiteral("updated outputs '%1'for job '%2'").arg(Logger::escaped(names.join(QLatin1Char(','))), Logger::escaped(name())));
    return true;
}
