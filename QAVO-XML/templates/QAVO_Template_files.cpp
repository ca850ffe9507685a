// Template files: finding and loading a template or node file, the alternate layouts of one file,
// the layout and the companion file that match a photo's orientation.
#include "QAVO_Template.h"
#include "QAVO_Template_p.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "MRVKLN_NSString.h"
#include "QAVO.h"
#include "StatusImageTransformer.h"

#include "Plist.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kLandscape = QStringLiteral("landscape");
const QString kPortrait = QStringLiteral("portrait");
const QStringList kPortraitSuffixes{QStringLiteral("portrait"), QStringLiteral("prt"), QStringLiteral("p")};
const QStringList kLandscapeSuffixes{QStringLiteral("landscape"), QStringLiteral("ls"), QStringLiteral("l")};

// What one template may pull in through its nodes, however they nest: files nested this deep, this
// many files and bytes in all. A cycle is refused on its own; these stop a bundle whose nodes place
// each other many times over.
constexpr int kMaxNestedFiles = 32;
constexpr int kMaxFilesPerTemplate = 512;
constexpr qint64 kMaxBytesPerTemplate = 256LL * 1024 * 1024;

// The files being loaded on this thread, outermost first, and what the outermost load has read so
// far. Loading a node runs inside the load of the file that places it, on the same thread.
struct LoadChain
{
    QStringList files;
    int filesRead = 0;
    qint64 bytesRead = 0;
};
thread_local LoadChain* t_chain = nullptr;

class ChainScope
{
public:
    ChainScope()
    {
        if (!t_chain) {
            t_chain = &m_own;
            m_owner = true;
        }
    }
    ~ChainScope()
    {
        if (m_owner)
            t_chain = nullptr;
    }
    ChainScope(const ChainScope&) = delete;
    ChainScope& operator=(const ChainScope&) = delete;
    LoadChain& chain() { return *t_chain; }

private:
    LoadChain m_own;
    bool m_owner = false;
};

QString canonicalPath(const QString& path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

QString canonicalPath(const QUrl& url)
{
    return url.isLocalFile() ? canonicalPath(url.toLocalFile()) : QString();
}

bool isInside(const QString& canonical, const QString& root)
{
    return !root.isEmpty() && canonical.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

QString folderPath(const QUrl& folder)
{
    return QDir::cleanPath(folder.toLocalFile());
}

// "~" and "~/..." become the home folder; "." and ".." are resolved.
QString standardizedPath(const QString& path)
{
    QString expanded = path;
    if (expanded == u'~' || expanded.startsWith(QLatin1String("~/")))
        expanded = QDir::homePath() + expanded.mid(1);
    return QDir::cleanPath(expanded);
}

QString appendedPath(const QString& folder, const QString& path)
{
    return QDir::cleanPath(folder + u'/' + path);
}

// Where a template or node named by `path` may be, in the order they are tried. The process's
// current folder is no place for station files: a relative path is looked for in the job bundle,
// then in the data folder.
QStringList candidatePaths(const QString& path, bool isNode, const QUrl& jobContainer)
{
    QStringList candidates;
    const QString standardized = standardizedPath(path);
    if (QDir::isAbsolutePath(standardized))
        candidates << standardized;
    if (jobContainer.isLocalFile()) {
        const QString bundle = folderPath(jobContainer);
        candidates << appendedPath(bundle + (isNode ? QStringLiteral("/Nodes") : QStringLiteral("/Templates")), standardized)
                   << appendedPath(bundle, standardized);
    }
    QUrl dataFolder;
    if (isNode)
        dataFolder = QAVO::qavoDirectoryNodes();
    else if (path.contains(u'/'))
        dataFolder = QAVO::qavoDirectoryTemplates();
    else
        dataFolder = QAVO::qavoDirectoryTemplatesPrintTemplates();
    candidates << appendedPath(folderPath(dataFolder), standardized);
    candidates.removeDuplicates();
    return candidates;
}

// The layout handed out with its file's family as owner, so that the other layouts of the file
// live as long as it is held.
QAVO_TemplatePtr ownedByFamily(const std::shared_ptr<QAVO_Template::LayoutFamily>& family, const QAVO_TemplatePtr& layout)
{
    if (!family || !layout)
        return layout;
    return QAVO_TemplatePtr(family, layout.get());
}

// The family's layouts made its members, so that none of them keeps the family alive.
void adoptLayouts(const std::shared_ptr<QAVO_Template::LayoutFamily>& family)
{
    family->kept.clear();
    for (const QAVO_TemplatePtr& layout : std::as_const(family->layouts))
        family->kept.append(layout);
    for (const QAVO_TemplatePtr& layout : std::as_const(family->layouts))
        layout->setAlternateLayoutsInternal(family);
}

QString baseName(const QString& fileName)
{
    return QFileInfo(fileName).completeBaseName();
}

} // namespace

QAVO_TemplatePtr QAVO_Template::instanceWithXMLObject(const QVariant& source)
{
    QString path;
    if (source.typeId() == QMetaType::QString)
        path = source.toString();
    else if (source.typeId() == QMetaType::QUrl && source.toUrl().isLocalFile())
        path = source.toUrl().toLocalFile();
    if (path.isEmpty())
        return nullptr;
    return templateWithPath(path, false, QUrl(), nullptr);
}

QAVO_TemplatePtr QAVO_Template::templateWithPath(const QVariant& pathOrURL, bool isNode, const QUrl& jobContainer,
                                                 const QAVO_TemplatePtr& parent)
{
    const char* kind = isNode ? "node" : "template";
    QString path;
    if (pathOrURL.typeId() == QMetaType::QUrl)
        path = pathOrURL.toUrl().isLocalFile() ? pathOrURL.toUrl().toLocalFile() : QString();
    else if (pathOrURL.typeId() == QMetaType::QString)
        path = pathOrURL.toString();
    if (path.isEmpty()) {
        Logger::error(QStringLiteral("failed to read %1 at path %2").arg(QLatin1String(kind), Logger::escaped(path)));
        return nullptr;
    }

    // A path read from a template or a job, and any relative path, must stay inside the job bundle
    // or the data folder; a file the operator chose is taken as it is.
    const bool operatorChosen = !parent && jobContainer.isEmpty() && (QDir::isAbsolutePath(path) || path.startsWith(u'~'));
    QStringList roots;
    if (!operatorChosen) {
        roots << canonicalPath(jobContainer) << canonicalPath(QAVO::qavoDirectory());
        roots.removeAll(QString());
    }
    const QString parentFile = parent ? canonicalPath(parent->documentURL()) : QString();

    ChainScope scope;
    LoadChain& chain = scope.chain();
    QAVO_TemplatePtr document;
    QString found, foundCanonical;
    for (const QString& candidate : candidatePaths(path, isNode, jobContainer)) {
        const QString canonical = canonicalPath(candidate);
        // Only regular files: a folder, a pipe or a device is no template.
        if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
            continue;
        if (!operatorChosen && std::none_of(roots.cbegin(), roots.cend(), [&](const QString& root) { return isInside(canonical, root); })) {
            Logger::error(QStringLiteral("refusing %1 path %2: %3 lies outside the job bundle and the data folder")
                              .arg(QLatin1String(kind), Logger::escaped(path), Logger::escaped(canonical)));
            continue;
        }
        if (canonical == parentFile || chain.files.contains(canonical)) {
            Logger::error(QStringLiteral("ERROR: malformed template recurses into itself!"));
            return nullptr;
        }
        const qint64 size = QFileInfo(canonical).size();
        if (chain.files.size() >= kMaxNestedFiles || chain.filesRead >= kMaxFilesPerTemplate
            || chain.bytesRead + size > kMaxBytesPerTemplate) {
            Logger::error(QStringLiteral("ERROR: refusing %1 %2: its template places more nodes than a template may (%3 levels, %4 files, %5 bytes)")
                              .arg(QLatin1String(kind), Logger::escaped(candidate))
                              .arg(kMaxNestedFiles)
                              .arg(kMaxFilesPerTemplate)
                              .arg(kMaxBytesPerTemplate));
            return nullptr;
        }
        ++chain.filesRead;
        chain.bytesRead += size;
        const QAVO_TemplatePtr made = makeForCopy();
        if (made->initWithObject(QUrl::fromLocalFile(candidate))) {
            document = made;
            found = candidate;
            foundCanonical = canonical;
            break;
        }
    }
    if (!document) {
        Logger::error(QStringLiteral("failed to read %1 at path %2").arg(QLatin1String(kind), Logger::escaped(path)));
        return nullptr;
    }

    const QUrl fileURL = QUrl::fromLocalFile(found);
    const XmlElement root = document->xmlDoc().rootElement();
    QString version;
    for (const XmlElement::Attribute& attribute : root.attributes()) {
        if (attribute.first.compare(kTypeKey, Qt::CaseInsensitive) == 0) {
            document->setObject(document->documentClassName(), kTypeKey);
        } else if (attribute.first.compare(kVersionKey, Qt::CaseInsensitive) == 0) {
            version = attribute.second;
            document->setObject(version, kVersionKey);
        }
    }

    chain.files.append(foundCanonical);
    AlternateLayouts layouts;
    QAVO_TemplatePtr last;
    for (const XmlNode& child : root.children()) {
        if (child.kind() == XmlNode::CommentKind)
            continue;
        if (!child.isElement()) {
            if (child.kind() != XmlNode::TextKind || !child.stringValue().trimmed().isEmpty())
                Logger::error(QStringLiteral("Found unexpected XML element kind:\n%1").arg(ulong(child.kind())));
            continue;
        }
        const QString key = containerKeyForNode(child);
        if (key.isNull())
            continue;
        const QAVO_TemplatePtr layout = initWithNode(child, jobContainer, fileURL, parent);
        if (!version.isNull())
            layout->setObject(version, kVersionKey);
        layout->setDocumentURL(fileURL);
        // Freshly read: no unsaved changes.
        layout->setLastSaved(layout->copy());
        layouts.insert(key, layout);
        last = layout;
    }
    chain.files.removeLast();

    if (!last)
        return document;
    if (layouts.size() < 2)
        return last;
    auto family = std::make_shared<LayoutFamily>();
    family->layouts = layouts;
    adoptLayouts(family);
    return ownedByFamily(family, last);
}

// ---- Alternate layouts

QAVO_Template::AlternateLayouts QAVO_Template::alternateLayouts() const
{
    const std::shared_ptr<LayoutFamily> family = alternateLayoutsInternal();
    return family ? family->layouts : AlternateLayouts();
}

QAVO_TemplatePtr QAVO_Template::layoutLandscape() const
{
    const std::shared_ptr<LayoutFamily> family = alternateLayoutsInternal();
    return family ? ownedByFamily(family, family->layouts.value(kLandscape)) : nullptr;
}

QAVO_TemplatePtr QAVO_Template::layoutPortrait() const
{
    const std::shared_ptr<LayoutFamily> family = alternateLayoutsInternal();
    return family ? ownedByFamily(family, family->layouts.value(kPortrait)) : nullptr;
}

void QAVO_Template::removeAlternateLayouts()
{
    // The family keeps its layouts: one still held elsewhere stays valid.
    if (const std::shared_ptr<LayoutFamily> family = alternateLayoutsInternal())
        family->layouts.clear();
}

void QAVO_Template::addLayoutAtURL(const QUrl& url, bool isLandscape)
{
    const std::shared_ptr<LayoutFamily> current = alternateLayoutsInternal();
    AlternateLayouts layouts = current ? current->layouts : AlternateLayouts();
    const QAVO_TemplatePtr loaded = instanceWithXMLObject(url);
    if (!loaded)
        return;
    const QString ownFile = canonicalPath(documentURL());
    if (!ownFile.isEmpty() && canonicalPath(loaded->documentURL()) == ownFile)
        return;
    // Both orientations are saved into this template's file.
    loaded->setDocumentURL(documentURL());
    loaded->setObject(objectForKeyedSubscript(kPhotoEffectKey), kPhotoEffectKey);

    const QString key = isLandscape ? kLandscape : kPortrait;
    const QString otherKey = isLandscape ? kPortrait : kLandscape;
    layouts.insert(key, loaded);
    // This template stands for the other orientation through a copy: it holds the new family and so
    // cannot be one of its layouts. Saving writes this template in the copy's place.
    QString standIn;
    if (!layouts.contains(otherKey))
        standIn = otherKey;
    for (auto it = layouts.cbegin(); it != layouts.cend(); ++it) {
        if (it.value().get() == this)
            standIn = it.key();
    }
    QAVO_TemplatePtr copied;
    if (!standIn.isNull()) {
        copied = copy();
        layouts.insert(standIn, copied);
    }
    auto family = std::make_shared<LayoutFamily>();
    family->layouts = layouts;
    adoptLayouts(family);
    setAlternateLayoutsInternal(family);
    QMutexLocker locker(&m_fieldsMutex);
    m_alternateCopy = copied;
    m_alternateCopyKey = standIn;
}

bool QAVO_Template::hasMatchingLayoutForImage(const QUrl& photo) const
{
    const bool landscape = MRVKLN_Extras_NSURL_Image::imageIsLandscapeOrSquare(photo);
    if (name() == (landscape ? kLandscape : kPortrait))
        return true;
    return (landscape ? layoutLandscape() : layoutPortrait()) != nullptr;
}

QAVO_TemplatePtr QAVO_Template::matchingLayoutForImage(const QUrl& photo)
{
    return matchingLayoutForOrientation(MRVKLN_Extras_NSURL_Image::imageIsLandscapeOrSquare(photo));
}

QAVO_TemplatePtr QAVO_Template::matchingLayoutForOrientation(bool landscape)
{
    const std::shared_ptr<LayoutFamily> family = alternateLayoutsInternal();
    const qsizetype count = family ? family->layouts.size() : 0;
    const QRectF bounds = frame();
    const bool isLandscape = count < 2 ? bounds.width() >= bounds.height() : name() == kLandscape;
    if (count > 0 && isLandscape != landscape) {
        const QAVO_TemplatePtr other = family->layouts.value(landscape ? kLandscape : kPortrait);
        if (other) {
            other->setAlternateLayoutsInternal(family);
            other->setLastSaved(other->copy());
            return ownedByFamily(family, other);
        }
    }
    // Handed out with the family that keeps it, so the caller may let go of what it held before.
    QAVO_TemplatePtr answer = self();
    QMutexLocker locker(&m_fieldsMutex);
    return ownedByFamily(m_familyMember.lock(), answer);
}

QString QAVO_Template::defaultMatchingLayoutName() const
{
    const QString part = baseName(lastPathComponent()).section(u'_', -1).toLower();
    QString answer;
    if (part.isEmpty())
        return {};
    if (kPortraitSuffixes.contains(part))
        answer = kPortrait;
    else if (kLandscapeSuffixes.contains(part))
        answer = kLandscape;
    if (!answer.isNull())
        Logger::error(QStringLiteral("current template orientation-pair name is '%1'").arg(Logger::escaped(part)));
    return answer;
}

QUrl QAVO_Template::filePathForTemplateNamedForMatchingOrientationOfImage(const QVariant& photo, bool* isLandscapeImage) const
{
    const QFileInfo file(documentURL().toLocalFile());
    const QStringList parts = file.completeBaseName().split(u'_');
    if (parts.isEmpty() || parts.last().isEmpty())
        return {};
    QString currentSuffix;
    if (parts.size() >= 2) {
        for (const QString& suffix : kPortraitSuffixes + kLandscapeSuffixes) {
            if (MRVKLN_NSString::compareCaseInsensitiveNumerical(suffix, parts.last()) == 0) {
                currentSuffix = suffix;
                break;
            }
        }
        Logger::error(QStringLiteral("current template suffix is '%1'").arg(Logger::escaped(parts.last())));
    }

    bool landscape = false;
    if (photo.typeId() == QMetaType::QUrl)
        landscape = MRVKLN_Extras_NSURL_Image::imageIsLandscapeOrSquare(photo.toUrl());
    else if (photo.isValid() && Plist::isNumberType(photo.typeId()))
        landscape = StatusImageTransformer::boolValue(photo);
    if (isLandscapeImage)
        *isLandscapeImage = landscape;
    if ((landscape && currentSuffix.startsWith(u'l')) || (!landscape && currentSuffix.startsWith(u'p')))
        return {};

    const QString stem = parts.size() == 1 ? parts.first() : QStringList(parts.mid(0, parts.size() - 1)).join(u'_');
    if (stem.isEmpty())
        return {};
    const QString extension = file.suffix().isEmpty() ? QString() : u'.' + file.suffix();
    const QDir folder = file.dir();
    for (const QString& suffix : landscape ? kLandscapeSuffixes : kPortraitSuffixes) {
        const QString candidate = folder.filePath(stem + u'_' + suffix + extension);
        if (QFileInfo(candidate).isFile())
            return QUrl::fromLocalFile(candidate);
    }
    const QString plain = folder.filePath(stem + extension);
    return QFileInfo(plain).isFile() ? QUrl::fromLocalFile(plain) : QUrl();
}
