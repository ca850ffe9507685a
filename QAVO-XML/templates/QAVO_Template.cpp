// The template layer tree: creation, layer types, the tree, keys, the content file, copying,
// equality, names and the change counter. Geometry, style, text attributes and the layer order are
// in the QAVO_Template_*.cpp files beside this one.
#include "QAVO_Template.h"
#include "QAVO_Template_p.h"

#include "Logger.h"
#include "QAVO.h"
#include "QAVO_Output.h"
#include "QAVO_Package.h"

#include "GeometryText.h"
#include "Plist.h"
#include "Uti.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>

#include <mutex>

// Values are stored and looked up under these exact strings, so changing one would leave values
// already stored under the old name unread. A photo or graphic path can sit under two of them:
// graphicPath() asks for "filepath" first and falls back to "filename".
const QString QAVO_Template::kLayersKey = QStringLiteral("layers");
const QString QAVO_Template::kKeyKey = QStringLiteral("key");
const QString QAVO_Template::kKeyImageKey = QStringLiteral("keyImage");
const QString QAVO_Template::kZIndexKey = QStringLiteral("zindex");
const QString QAVO_Template::kFilepathKey = QStringLiteral("filepath");
const QString QAVO_Template::kFilenameKey = QStringLiteral("filename");
const QString QAVO_Template::kReplacementsKey = QStringLiteral("replacements");
const QString QAVO_Template::kAllImagesKey = QStringLiteral("allimages");
const QString QAVO_Template::kImageFilePlaceholder = QStringLiteral("ImageFile");

namespace {

// "node" has no type bit of its own. layerType() reports it as a container, while isTypeNode() and
// isTypeContainer() compare the stored text and keep the two apart.
const QString kContainerType = QStringLiteral("container");
const QString kNodeType = QStringLiteral("node");
const QString kImageType = QStringLiteral("image");

struct TypeName
{
    quint32 type;
    const char* name;
};
// Read in both directions, so each number and each name may appear only once. "node" is left out
// because number 2 must always be written as "container"; layerTypeForString() handles that name
// separately.
constexpr TypeName kTypeNames[] = {{QAVO_Template::LayerTypeCanvas, "canvas"},   {QAVO_Template::LayerTypeContainer, "container"},
                                   {QAVO_Template::LayerTypeImage, "image"},     {QAVO_Template::LayerTypeGraphic, "graphic"},
                                   {QAVO_Template::LayerTypeTextbox, "textbox"}, {QAVO_Template::LayerTypeStamp, "stamp"}};

// A layer can be stored as a template pointer or as a general document pointer. The exact type id
// is tested beside canConvert(), which also accepts types that merely convert. Anything that is no
// template gives null.
QAVO_TemplatePtr templateInValue(const QVariant& value)
{
    if (value.canConvert<QAVO_TemplatePtr>() && value.typeId() == qMetaTypeId<QAVO_TemplatePtr>())
        return value.value<QAVO_TemplatePtr>();
    return std::dynamic_pointer_cast<QAVO_Template>(QAVO_XML_object::documentInValue(value));
}

// Turns a value into text for the debugging output. The order of the tests matters: a template is
// also a document, so it must be tried first to give its full description instead of just its
// class name.
QString describeValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString || Plist::isNumberType(value.typeId()))
        return value.toString();
    if (const QAVO_TemplatePtr layer = templateInValue(value))
        return layer->description();
    if (const QAVO_XML_objectPtr document = QAVO_XML_object::documentInValue(value))
        return document->documentClassName();
    if (value.typeId() == QMetaType::QRectF)
        return GeometryText::stringFromRect(value.toRectF());
    QString text;
    // The temporary QDebug ends with this statement and has then written everything into the
    // string, so the text is complete when it is returned.
    QDebug(&text).nospace().noquote() << value;
    return text;
}

} // namespace

// ---- Creation

QAVO_Template::QAVO_Template(ForCopy)
{
    // The default constructor delegates here, so both ways of making a template register the class
    // before the object is used.
    registerDocumentClass();
}

QAVO_Template::QAVO_Template() : QAVO_Template(ForCopy())
{
    // Only the default constructor sets a size. An object made for copying must start without a
    // frame, or these values would stand where its source had none.
    setWidth(1200);
    setHeight(900);
}

QAVO_Template::~QAVO_Template() = default;

void QAVO_Template::registerDocumentClass()
{
    static std::once_flag once;
    // Threads that make their first templates at the same time wait here until one of them has
    // finished the registration, so none goes on with a class that is half registered.
    std::call_once(once, [] {
        QAVO_XML_object::registerDocumentClass<QAVO_Template>(QStringLiteral("QAVO_Template"),
                                                              {QStringLiteral("QAVO_XML_object"), QStringLiteral("NSObject")});
    });
}

QAVO_TemplatePtr QAVO_Template::make()
{
    // Made through make_shared because self() and the weak parent links work only for an object
    // that a shared pointer owns.
    return std::make_shared<QAVO_Template>();
}

QAVO_TemplatePtr QAVO_Template::makeForCopy()
{
    return std::make_shared<QAVO_Template>(ForCopy());
}

QAVO_TemplatePtr QAVO_Template::containerWithFrame(const QRectF& rect)
{
    QAVO_TemplatePtr container = make();
    container->setLayerType(LayerTypeContainer);
    container->setFrame(rect);
    return container;
}

QAVO_TemplatePtr QAVO_Template::fromObject(const QAVO_XML_objectPtr& object)
{
    return std::dynamic_pointer_cast<QAVO_Template>(object);
}

QList<QAVO_TemplatePtr> QAVO_Template::templatesIn(const QList<QAVO_XML_objectPtr>& objects)
{
    QList<QAVO_TemplatePtr> templates;
    for (const QAVO_XML_objectPtr& object : objects) {
        // Documents that are not templates, and null entries, are left out, so the result can be
        // shorter than the input and positions in the two lists need not match.
        if (QAVO_TemplatePtr found = fromObject(object))
            templates.append(std::move(found));
    }
    return templates;
}

// Also null while the constructor runs, since the owning pointer does not exist yet. The const is
// cast away so that const methods can hand out an ordinary template pointer.
QAVO_TemplatePtr QAVO_Template::self() const
{
    // Null for an object no shared pointer owns (the tree links need shared ones).
    return std::const_pointer_cast<QAVO_Template>(std::static_pointer_cast<const QAVO_Template>(weak_from_this().lock()));
}

QUrl QAVO_Template::baseDirectoryRoot() const
{
    return QAVO::qavoDirectoryTemplates();
}

QUrl QAVO_Template::urlJobContainer() const
{
    const std::shared_ptr<QAVO_Package> owner = package();
    return owner ? owner->urlJobContainer() : QUrl();
}

// ---- Counting and announcing

void QAVO_Template::countChange() const
{
    // Raises the counter of the direct parent only. setChangeCount() does not count in turn, so a
    // change in a layer reaches its layout but not the layout's own parent. The identity test
    // covers an object that is its own parent.
    const QAVO_TemplatePtr owner = parent();
    if (owner && owner.get() != this)
        owner->setChangeCount(owner->changeCount() + 1);
}

void QAVO_Template::setCounted(const QVariant& value, const QString& key)
{
    // The value is stored before the count goes up, so an observer woken by the counter already
    // reads the new value.
    setObject(value, key);
    countChange();
}

// Emits every "will change" before the change and every "did change" after it, in the same key
// order. Announcements can nest: a counted change made inside also announces the parent's counter.
void QAVO_Template::announce(const QStringList& keys, const std::function<void()>& change)
{
    for (const QString& key : keys)
        Q_EMIT willChangeValueForKey(key);
    change();
    for (const QString& key : keys)
        Q_EMIT didChangeValueForKey(key);
}

void QAVO_Template::announceStampValue(const std::function<void()>& change)
{
    static const QStringList changed{QStringLiteral("stampValue")};
    announce(changed, change);
}

qint64 QAVO_Template::changeCount() const
{
    return m_changeCount.load();
}

void QAVO_Template::setChangeCount(qint64 count)
{
    // What depends on the counter: the unsaved-changes report and the debugging text.
    static const QStringList changed{QStringLiteral("changeCount"), QStringLiteral("hasUnsavedChanges"),
                                     QStringLiteral("unsavedChanges"), QStringLiteral("debugStr")};
    announce(changed, [&] { m_changeCount.store(count); });
}

// ---- Layer types

QString QAVO_Template::stringForLayerType(quint32 type)
{
    // Compares whole numbers, not bits: a mask such as 12 (image and graphic) matches no entry and
    // gives a null string, which setLayerType() takes as a request to remove the type.
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type)
            return QString::fromLatin1(entry.name);
    }
    return {};
}

quint32 QAVO_Template::layerTypeForString(const QString& type)
{
    if (type == kNodeType)
        return LayerTypeContainer;
    for (const TypeName& entry : kTypeNames) {
        if (type == QLatin1String(entry.name))
            return entry.type;
    }
    return LayerTypeNone;
}

quint32 QAVO_Template::layerType() const
{
    // Only stored text counts as a type; an absent value or one of another kind reads as 0. The
    // string is read in place through the pointer, which is used only inside the callback.
    return readValue(kTypeKey, [](const QVariant* value) {
        return value && value->typeId() == QMetaType::QString ? layerTypeForString(*static_cast<const QString*>(value->constData()))
                                                              : quint32(LayerTypeNone);
    });
}

void QAVO_Template::setLayerType(quint32 type)
{
    const QString text = stringForLayerType(type);
    // An invalid value removes the entry, so setting 0 or an unknown number leaves the layer
    // without a type. Writing back the number read from a node layer turns its "node" into
    // "container".
    setCounted(text.isNull() ? QVariant() : QVariant(text), kTypeKey);
}

// Compares the stored text exactly, case included. Unlike a test on layerType(), this tells a node
// from a container.
bool QAVO_Template::isEqualToType(const QString& type) const
{
    return readValue(kTypeKey, [&](const QVariant* value) {
        return value && value->typeId() == QMetaType::QString && *static_cast<const QString*>(value->constData()) == type;
    });
}

bool QAVO_Template::isTypeContainer() const { return isEqualToType(kContainerType); }
bool QAVO_Template::isTypeNode() const { return isEqualToType(kNodeType); }
bool QAVO_Template::isImageType() const { return isEqualToType(kImageType); }
bool QAVO_Template::isGraphicType() const { return isEqualToType(QStringLiteral("graphic")); }
bool QAVO_Template::isTextboxType() const { return isEqualToType(QStringLiteral("textbox")); }
bool QAVO_Template::isTypeStamp() const { return isEqualToType(QStringLiteral("stamp")); }

// ---- The tree

QList<QAVO_TemplatePtr> QAVO_Template::layers() const
{
    bool present = false;
    QList<QAVO_TemplatePtr> list = storedLayers(&present);
    // Stored with setObject() and not counted, so merely looking at the layers does not show up as
    // an edit. comparableValues() drops the empty list again for the same reason.
    if (!present)
        const_cast<QAVO_Template*>(this)->setObject(QVariantList(), kLayersKey);
    return list;
}

QList<QAVO_TemplatePtr> QAVO_Template::storedLayers(bool* present) const
{
    return readValue(kLayersKey, [&](const QVariant* value) {
        QList<QAVO_TemplatePtr> found;
        // Reports whether the key exists, not whether it holds layers: an empty list counts as
        // present and is not stored again by layers().
        if (present)
            *present = value != nullptr;
        if (value) {
            const QVariantList items = value->toList();
            found.reserve(items.size());
            for (const QVariant& item : items) {
                // Items that are not templates are skipped, so positions in the result can differ
                // from positions in the stored list.
                if (QAVO_TemplatePtr layer = templateInValue(item))
                    found.append(std::move(layer));
            }
        }
        return found;
    });
}

void QAVO_Template::storeLayers(const QList<QAVO_TemplatePtr>& layers)
{
    QVariantList items;
    items.reserve(layers.size());
    for (const QAVO_TemplatePtr& layer : layers)
        items.append(QVariant::fromValue(layer));
    setObject(items, kLayersKey);
}

// Stores the list as given and counts on this object's parent. The parent links of the layers are
// not touched, so a caller that needs them must set them itself.
void QAVO_Template::setLayers(const QList<QAVO_TemplatePtr>& layers)
{
    storeLayers(layers);
    countChange();
}

QAVO_TemplatePtr QAVO_Template::parent() const
{
    QMutexLocker locker(&m_fieldsMutex);
    // The link is weak because the parent already holds its layers strongly through the value
    // table; a strong link back would keep both alive for good. A parent that is gone gives null.
    return m_parent.lock();
}

void QAVO_Template::setParent(const QAVO_TemplatePtr& parent)
{
    QMutexLocker locker(&m_fieldsMutex);
    m_parent = parent;
}

std::shared_ptr<QAVO_Package> QAVO_Template::package() const
{
    std::shared_ptr<QAVO_Package> found;
    // Starts at this object and goes up until a package that still exists is found, so an expired
    // link on a layer does not hide the one on its layout. Each object's mutex is held only for
    // its own visit.
    walkUp([&](const QAVO_Template& at) {
        QMutexLocker locker(&at.m_fieldsMutex);
        found = at.m_package.lock();
        return found != nullptr;
    });
    return found;
}

void QAVO_Template::setPackage(const std::shared_ptr<QAVO_Package>& package)
{
    QMutexLocker locker(&m_fieldsMutex);
    m_package = package;
}

std::shared_ptr<QAVO_Output> QAVO_Template::output() const
{
    QMutexLocker locker(&m_fieldsMutex);
    return m_output.lock();
}

void QAVO_Template::setOutput(const std::shared_ptr<QAVO_Output>& output)
{
    QMutexLocker locker(&m_fieldsMutex);
    m_output = output;
}

// Looks at direct children only. A mask of 16 (text boxes) becomes 48 and so finds stamps as well,
// and a mask of 2 finds nodes along with containers.
QList<QAVO_TemplatePtr> QAVO_Template::layersOfType(quint32 mask) const
{
    // Text boxes and stamps are one kind.
    if (mask & (LayerTypeTextbox | LayerTypeStamp))
        mask |= LayerTypeTextbox | LayerTypeStamp;
    QList<QAVO_TemplatePtr> found;
    for (const QAVO_TemplatePtr& layer : storedLayers()) {
        if (layer->layerType() & mask)
            found.append(layer);
    }
    return found;
}

// Counts photo positions, not pictures: a container adds at most one, however many image layers
// lie directly inside it. Two image layers, a container with three images and a container with
// only text give 3. Nodes are not counted.
quint64 QAVO_Template::countOfImageLayers() const
{
    quint64 count = 0;
    for (const QAVO_TemplatePtr& layer : storedLayers()) {
        if (layer->isImageType()) {
            ++count;
        } else if (layer->isTypeContainer()) {
            const QList<QAVO_TemplatePtr> inside = layer->storedLayers();
            if (std::any_of(inside.cbegin(), inside.cend(), [](const QAVO_TemplatePtr& child) { return child->isImageType(); }))
                ++count;
        }
    }
    return count;
}

// Counts distinct keys among image layers and containers, whether or not a container holds an
// image. Layers without a key share the key "", so together they add one: the keys "1", "1", ""
// and "" give 2.
quint64 QAVO_Template::countOfImageLayersUnique() const
{
    QSet<QString> keys;
    for (const QAVO_TemplatePtr& layer : storedLayers()) {
        if (layer->isImageType() || layer->isTypeContainer())
            keys.insert(layer->key());
    }
    return quint64(keys.size());
}

// ---- Keys

QString QAVO_Template::storedString(const QString& key) const
{
    return readValue(key, [](const QVariant* value) {
        if (!value)
            return QString();
        if (value->typeId() == QMetaType::QString)
            return QAVO_TemplatePrivate::unsharedCopy(*static_cast<const QString*>(value->constData()));
        // A built-in value such as the number 12 reads as "12". Application types are shut out
        // even if they can convert to a string, so an object stored under the key is not mistaken
        // for text.
        if (value->canConvert<QString>() && value->typeId() < QMetaType::User)
            return value->toString();
        return QString();
    });
}

QString QAVO_Template::key() const
{
    // Turns null into an empty string, so callers can join it into names. keyPlaceholder() keeps
    // the difference between an absent key and an empty one.
    const QString stored = storedString(kKeyKey);
    return stored.isNull() ? QStringLiteral("") : stored;
}

QString QAVO_Template::keyPlaceholder() const
{
    return storedString(kKeyKey);
}

void QAVO_Template::setKey(const QString& key)
{
    // Built on the first call, not at program start, because the stamp format key is defined in
    // another source file whose constants might not be initialised yet.
    static const QStringList changed{kKeyKey, kStampFormatKey, QStringLiteral("stampValue")};
    announce(changed, [&] {
        setObject(key.isNull() ? QVariant() : QVariant(key), kKeyKey);
        // A container or node passes its key on to the image layers directly inside it; other
        // layers keep theirs. Each such layer counts on its own parent: with two image layers
        // whose parent is this container, the container's counter rises by 2 and that of its
        // parent by 1.
        if (isTypeContainer() || isTypeNode()) {
            for (const QAVO_TemplatePtr& layer : storedLayers()) {
                if (layer->isImageType())
                    layer->setKey(key);
            }
        }
        countChange();
    });
}

QString QAVO_Template::keyImage() const
{
    // An empty stored string counts as the layer's own value and stops the fallback. The parent is
    // asked for its stored value, not through its keyImage(), so a grandparent is never consulted.
    const QString own = storedString(kKeyImageKey);
    if (!own.isNull())
        return own;
    const QAVO_TemplatePtr owner = parent();
    return owner && owner.get() != this ? owner->storedString(kKeyImageKey) : QString();
}

void QAVO_Template::setKeyImage(const QString& keyImage)
{
    setCounted(keyImage.isNull() ? QVariant() : QVariant(keyImage), kKeyImageKey);
}

QString QAVO_Template::zLevelString() const
{
    return storedString(kZIndexKey);
}

void QAVO_Template::setZLevelString(const QString& zLevel)
{
    setCounted(zLevel.isNull() ? QVariant() : QVariant(zLevel), kZIndexKey);
}

QString QAVO_Template::keyXMP() const
{
    QString file = QStringLiteral("");
    // The nearest object with a file name, starting with this one, supplies the name; without any
    // the result is an empty string, not null.
    walkUp([&](const QAVO_Template& at) {
        const QString own = at.lastPathComponent();
        if (!own.isEmpty())
            file = own;
        return !own.isEmpty();
    });
    return file;
}

QString QAVO_Template::keyXMPCustom() const
{
    const QString image = keyImage();
    // A missing key image is written as the platform wrote a missing object; photo records carry it.
    return keyXMP() + QStringLiteral(".%1.%2").arg(key(), image.isNull() ? QStringLiteral("(null)") : image);
}

QStringList QAVO_Template::keysXMP() const
{
    const QString base = keyXMP();
    const QString layerKey = key();
    const QString zLevel = zLevelString();
    QStringList keys;
    // With the file name "A.xml", the key "1" and the z level "3" the list is "A.xml.1.3",
    // "A.xml.1", "A.xml". Without a z level the first entry is missing. The order matters to a
    // reader that takes the first match.
    if (!zLevel.isEmpty())
        keys << base + u'.' + layerKey + u'.' + zLevel;
    keys << base + u'.' + layerKey << base;
    return keys;
}

QVariantMap QAVO_Template::replacements() const
{
    QVariantMap found;
    walkUp([&](const QAVO_Template& at) {
        const QVariant own = at.objectForKeyedSubscript(kReplacementsKey);
        if (own.typeId() == QMetaType::QVariantMap)
            found = own.toMap();
        // Any stored value ends the walk, even one that is not a map. Such a value gives an empty
        // map and hides the parent's replacements.
        return own.isValid();
    });
    return found;
}

void QAVO_Template::setReplacements(const QVariantMap& replacements)
{
    setObject(replacements, kReplacementsKey);
}

QVariant QAVO_Template::filepathCustomImage() const
{
    return replacements().value(key());
}

void QAVO_Template::setFilepathCustomImage(const QVariant& value)
{
    setObject(value.typeId() == QMetaType::QString ? value : QVariant(), kAllImagesKey);
}

// ---- Content file

QVariant QAVO_Template::swapPSDforPNG(const QVariant& pathOrURL)
{
    QString path;
    if (pathOrURL.typeId() == QMetaType::QString)
        path = pathOrURL.toString();
    else if (pathOrURL.typeId() == QMetaType::QUrl && pathOrURL.toUrl().isLocalFile())
        path = pathOrURL.toUrl().toLocalFile();
    else
        return pathOrURL;
    // Everything that is not a Photoshop file, including an empty path or a URL that is not local,
    // is handed back unchanged, so callers can pass any stored value through here.
    if (path.isEmpty() || !Uti::conformsTo(Uti::typeOfFile(path), Uti::kPhotoshopImage))
        return pathOrURL;
    const QFileInfo info(path);
    // Only the last suffix is exchanged: with "png" as the extension, "logo.v2.psd" leads to
    // "logo.v2.png" in the same folder. The file must exist, or the original is kept.
    const QString png = info.dir().filePath(info.completeBaseName() + u'.' + Uti::preferredExtension(Uti::kPNG));
    if (!QFileInfo(png).isFile())
        return pathOrURL;
    return pathOrURL.typeId() == QMetaType::QString ? QVariant(png) : QVariant(QUrl::fromLocalFile(png));
}

QVariant QAVO_Template::graphicPath() const
{
    QVariant stored = objectForKeyedSubscript(kFilepathKey);
    // The fallback applies only when "filepath" is absent; an empty string stored there is still
    // used.
    if (!stored.isValid())
        stored = objectForKeyedSubscript(kFilenameKey);
    const QVariant swapped = swapPSDforPNG(stored);
    // URLs are turned into path strings, so callers need to test for one type only. Values of
    // other types pass through, and name() relies on that to recognise content that is not a path.
    if (swapped.typeId() == QMetaType::QUrl)
        return swapped.toUrl().toLocalFile();
    return swapped;
}

void QAVO_Template::setGraphicPath(const QVariant& path)
{
    // A value that is not a string is logged but still stored, and an invalid one removes the
    // path.
    if (path.typeId() != QMetaType::QString)
        Logger::error(QStringLiteral("not a string but %1").arg(QLatin1String(path.isValid() ? path.typeName() : "nil")));
    // Compared with the raw stored value and not with graphicPath(), which may answer the PNG or
    // the "filename" entry instead. Setting the same path again neither announces nor counts.
    if (valuesEqual(path, objectForKeyedSubscript(kFilepathKey)))
        return;
    announceStampValue([&] { setCounted(path, kFilepathKey); });
}

QUrl QAVO_Template::placeholderImageLayerURL() const
{
    QMutexLocker locker(&m_fieldsMutex);
    return m_placeholderImageLayerURL;
}

void QAVO_Template::setPlaceholderImageLayerURL(const QUrl& url)
{
    {
        // Locked only for the assignment, so no mutex is held while the walk goes down the tree.
        // Every layer below gets the URL, replacing one it had of its own.
        QMutexLocker locker(&m_fieldsMutex);
        m_placeholderImageLayerURL = url;
    }
    for (const QAVO_TemplatePtr& layer : storedLayers()) {
        if (layer.get() != this)
            layer->setPlaceholderImageLayerURL(url);
    }
}

QUrl QAVO_Template::placeholderImageLayerURLInherited() const
{
    QUrl found;
    walkUp([&](const QAVO_Template& at) {
        found = at.placeholderImageLayerURL();
        return !found.isEmpty();
    });
    return found;
}

bool QAVO_Template::rendersDifferentlyForPrintToFile() const
{
    // Worked out from the tree on every call: an excluded layer at any depth of containers makes
    // all containers above it answer true. A node answers for itself only.
    if (excludeFromPrintToFile())
        return true;
    if (!isTypeContainer())
        return false;
    const QList<QAVO_TemplatePtr> children = storedLayers();
    return std::any_of(children.cbegin(), children.cend(), [this](const QAVO_TemplatePtr& layer) {
        return layer.get() != this && layer->rendersDifferentlyForPrintToFile();
    });
}

void QAVO_Template::setRendersDifferentlyForPrintToFile(bool flag)
{
    {
        // The lock must end before parent() is called, because parent() takes the same mutex and
        // would wait for itself forever.
        QMutexLocker locker(&m_fieldsMutex);
        m_rendersDifferentlyForPrintToFile = flag;
    }
    const QAVO_TemplatePtr owner = parent();
    // Only true travels upwards. Clearing the flag on one layer leaves the ancestors alone, since
    // another layer may still need it there.
    if (flag && owner && owner.get() != this)
        owner->setRendersDifferentlyForPrintToFile(true);
}

// ---- Copying and comparing

QAVO_TemplatePtr QAVO_Template::copy() const
{
    const QAVO_TemplatePtr made = std::dynamic_pointer_cast<QAVO_Template>(archiveClone());
    if (!made)
        return nullptr;
    bool printToFile = false;
    {
        QMutexLocker locker(&m_fieldsMutex);
        // Both mutexes can be held together because the copy is not known to any other thread yet,
        // so nobody can lock the pair in the opposite order.
        QMutexLocker madeLocker(&made->m_fieldsMutex);
        made->m_package = m_package;
        // The copy points to the source's parent although that parent's list does not hold it.
        // Counted changes made to the copy therefore raise the counter of the source's parent.
        made->m_parent = m_parent;
        made->m_thumbnail = m_thumbnail;
        made->m_sizeOfImageLayerContents = m_sizeOfImageLayerContents;
        made->m_scale.store(m_scale.load());
        made->m_xmlNode = m_xmlNode;
        // One family, shared by both, and held the same way: a copy of a layout the family keeps
        // must not keep the family (and with it that layout) alive.
        made->m_family = m_family;
        made->m_familyMember = m_familyMember;
        printToFile = m_rendersDifferentlyForPrintToFile;
    }
    {
        // Recorded on the copy only: the source's parent already heard of it.
        QMutexLocker madeLocker(&made->m_fieldsMutex);
        made->m_rendersDifferentlyForPrintToFile = printToFile;
    }
    // Done after the locks are released, since both calls take the mutexes themselves. The
    // inherited URL is written into the copy's whole subtree, so it no longer depends on the
    // source's ancestors.
    made->setPlaceholderImageLayerURL(placeholderImageLayerURLInherited());
    return made;
}

QAVO_TemplatePtr QAVO_Template::copyWithLayerRange(qsizetype location, qsizetype length) const
{
    const QAVO_TemplatePtr made = copy();
    const QList<QAVO_TemplatePtr> own = layers();
    // The length is cut to what is left: with 5 layers, location 3 and length 10 give the last 2,
    // and a negative length gives none. A location outside the list leaves the copied layers as
    // they are.
    if (made && location >= 0 && location < own.size())
        made->setLayers(own.mid(location, std::max<qsizetype>(0, std::min(length, own.size() - location))));
    return made;
}

QAVO_TemplatePtr QAVO_Template::copyWithLayersFromIndexSet(const IndexSet& indexes) const
{
    const QAVO_TemplatePtr made = copy();
    if (!made)
        return nullptr;
    const QList<QAVO_TemplatePtr> own = layers();
    QList<QAVO_TemplatePtr> chosen;
    // The set is sorted and free of duplicates, so the chosen layers keep their bottom-first
    // order. Indexes outside the list are skipped; if none is left, the copy ends up with no
    // layers.
    for (qsizetype index : indexes) {
        if (index >= 0 && index < own.size())
            chosen.append(own.at(index));
    }
    made->setLayers(chosen);
    return made;
}

// The values as they compare: the defaults that reading fills in (an empty layer list, the user's
// font) stand for nothing stored, so a template that was only looked at still equals its saved self.
QVariantMap QAVO_Template::comparableValues() const
{
    // Works on its own table, so removing entries here does not change the template.
    QVariantMap values = valuesDict();
    const auto layers = values.constFind(kLayersKey);
    if (layers != values.cend() && layers->typeId() == QMetaType::QVariantList && layers->toList().isEmpty())
        values.remove(kLayersKey);
    // A font chosen on purpose that happens to be the system's general font also compares as not
    // stored, so the outcome depends on the font settings of the machine.
    const auto font = values.constFind(kFontKey);
    if (font != values.cend() && font->typeId() == QMetaType::QString
        && font->toString() == QFontDatabase::systemFont(QFontDatabase::GeneralFont).family())
        values.remove(kFontKey);
    return values;
}

bool QAVO_Template::isEqualToTemplate(const QAVO_Template& other) const
{
    if (&other == this)
        return true;
    return valuesEqual(comparableValues(), other.comparableValues());
}

bool QAVO_Template::isEqual(const QAVO_XML_objectPtr& other) const
{
    if (other.get() == this)
        return true;
    // A null pointer or a document of another class gives null here and so compares as unequal.
    const auto* candidate = dynamic_cast<const QAVO_Template*>(other.get());
    return candidate && isEqualToTemplate(*candidate);
}

size_t QAVO_Template::hash() const
{
    // Hashes the same reduced table that equality compares, so filled-in defaults do not give
    // equal templates different hashes. The two must be changed together.
    return valueHash(comparableValues());
}

// ---- Names and debugging

QString QAVO_Template::name() const
{
    switch (layerType()) {
    case LayerTypeImage:
    case LayerTypeGraphic: {
        const QVariant path = graphicPath();
        // The fixed text also stands for a layer with no path at all, since an absent value is not
        // a string either.
        return path.typeId() == QMetaType::QString ? path.toString() : QStringLiteral("Internal Preprocessed Template Image");
    }
    case LayerTypeStamp:
        return stampValue();
    case LayerTypeTextbox: {
        const QString text = stringValue();
        // The key steps in only for an absent text; a text that is stored but empty stays empty.
        return text.isNull() ? key() : text;
    }
    default:
        return QAVO_XML_object::name();
    }
}

QString QAVO_Template::typeString() const
{
    const QString type = storedString(kTypeKey);
    switch (layerType()) {
    case LayerTypeImage:
    case LayerTypeGraphic: {
        const QVariant path = graphicPath();
        return type + QStringLiteral("->(%1;gravity->(%2))")
                          .arg(path.isValid() ? describeValue(path) : QStringLiteral("no filename set!"), storedString(kGravityKey));
    }
    case LayerTypeTextbox:
    case LayerTypeStamp:
        return type + QStringLiteral("->('%1';font->(%2:%3);textcolor->(%4);shadow->(%5; x:%6; y:%7; blur:%8))")
                          .arg(stringValue(), fontName(), fontSize(), textColorCode(), shadowColorCode())
                          .arg(shadowOffset().width(), 0, 'f', 6)
                          .arg(shadowOffset().height(), 0, 'f', 6)
                          .arg(describeValue(objectForKeyedSubscript(kBlurKey)));
    default:
        return type;
    }
}

void QAVO_Template::setTypeString(const QString& text)
{
    QMutexLocker locker(&m_fieldsMutex);
    m_typeString = text;
}

QString QAVO_Template::descriptionForObject(const QVariant& value)
{
    QString text;
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            text += QStringLiteral("\n    %1 = %2").arg(it.key(), describeValue(it.value()));
    } else if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        for (const QVariant& item : value.toList())
            text += QStringLiteral("\n    %1").arg(describeValue(item));
    } else {
        return describeValue(value);
    }
    // Every entry starts with a line break, and the first one is dropped here. An empty map or
    // list gives an empty string.
    return text.mid(1);
}

QString QAVO_Template::description() const
{
    const QString frameText = GeometryText::stringFromRect(frame());
    // Tests the stored text, so a node gets the one-line form below although layerType() calls it
    // a container.
    if (isTypeContainer()) {
        const QString base = QStringLiteral("<QAVO_Template: %1>").arg(quintptr(this), 0, 16);
        return QStringLiteral("%1 %2\nPhotoEffect=%3\n    frame = %4;\n%5")
            .arg(base, filename(), photoEffect(), frameText, descriptionForObject(valuesDict()));
    }
    const QString layerName = name();
    const QString size = storedString(kSizeKey);
    return QStringLiteral("%1 z=%2 key=%3 %4:%5%6%7")
        .arg(storedString(kTypeKey), zLevelString(), key(), frameText,
             layerName.isEmpty() ? QString() : layerName + u':', size.isEmpty() ? QString() : size + u':', typeString());
}

QString QAVO_Template::debugStr() const
{
    // The description is filled in last, so percent signs inside it are not searched for further
    // placeholders.
    return QStringLiteral("0x%1 %2").arg(quintptr(this), 0, 16).arg(description());
}

QVariantMap QAVO_Template::cacheDict() const
{
    QMutexLocker locker(&m_fieldsMutex);
    return m_cacheDict;
}

QVariant QAVO_Template::cacheValue(const QString& key) const
{
    QMutexLocker locker(&m_fieldsMutex);
    return m_cacheDict.value(key);
}

void QAVO_Template::setCacheValue(const QVariant& value, const QString& key)
{
    // Declared before the locker so that it is destroyed after it: the old value is released once
    // the mutex is free, and a destructor that comes back to this template cannot block on it.
    QVariant replaced;
    QMutexLocker locker(&m_fieldsMutex);
    if (value.isValid())
        replaced = std::exchange(m_cacheDict[key], value);
    else
        replaced = m_cacheDict.take(key);
}

// ---- Plain fields

QImage QAVO_Template::thumbnail() const
{
    QMutexLocker locker(&m_fieldsMutex);
    return m_thumbnail;
}

void QAVO_Template::setThumbnail(const QImage& image)
{
    QMutexLocker locker(&m_fieldsMutex);
    m_thumbnail = image;
}

XmlElement QAVO_Template::xmlNode() const
{
    QMutexLocker locker(&m_fieldsMutex);
    return m_xmlNode;
}

void QAVO_Template::setXmlNode(const XmlElement& element)
{
    QMutexLocker locker(&m_fieldsMutex);
    m_xmlNode = element;
}

std::shared_ptr<QAVO_Template::LayoutFamily> QAVO_Template::alternateLayoutsInternal() const
{
    QMutexLocker locker(&m_fieldsMutex);
    // At most one of the two links is set. The result is null when there is no family, or when the
    // weak link outlived it.
    return m_family ? m_family : m_familyMember.lock();
}

void QAVO_Template::setAlternateLayoutsInternal(const std::shared_ptr<LayoutFamily>& family)
{
    // Held strongly only by an object the family does not keep: otherwise the two keep each other.
    const bool kept = family && std::any_of(family->kept.cbegin(), family->kept.cend(),
                                            [this](const QAVO_TemplatePtr& layout) { return layout.get() == this; });
    QMutexLocker locker(&m_fieldsMutex);
    // Both links are written each time, so switching from one kind to the other, or passing null,
    // leaves no old link behind. Membership goes by object identity: a copy of a kept layout
    // passed through here would hold the family strongly.
    m_family = kept ? nullptr : family;
    m_familyMember = kept ? std::weak_ptr<LayoutFamily>(family) : std::weak_ptr<LayoutFamily>();
}

QRectF QAVO_Template::compositeLayersTargetFrame() const
{
    // A rectangle is four separate numbers, so without the lock a reader could see a mix of the
    // old and the new frame.
    QMutexLocker locker(&m_fieldsMutex);
    return m_compositeLayersTargetFrame;
}

void QAVO_Template::setCompositeLayersTargetFrame(const QRectF& frame)
{
    QMutexLocker locker(&m_fieldsMutex);
    m_compositeLayersTargetFrame = frame;
}

int QAVO_Template::adjust() const
{
    QMutexLocker locker(&m_fieldsMutex);
    return m_adjust;
}

void QAVO_Template::setAdjust(int adjust)
{
    QMutexLocker locker(&m_fieldsMutex);
    m_adjust = adjust;
}
