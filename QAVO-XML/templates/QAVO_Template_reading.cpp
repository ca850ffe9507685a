// Reading template files: layout elements and layer elements, node layers replaced by their node
// files. The property elements inside a layer are in QAVO_Template_properties.cpp, finding and
// opening files in QAVO_Template_files.cpp.
#include "QAVO_Template.h"
#include "QAVO_Template_p.h"

#include "Logger.h"

#include "GeometryText.h"

namespace {

const QString kReadingLayerElement = QStringLiteral("layer");
const QString kWidthElement = QStringLiteral("width");
const QString kHeightElement = QStringLiteral("height");
const QString kStringNumberElement = QStringLiteral("stringnumber");
const QString kReadingEditTextBoxType = QStringLiteral("edittextbox");
const QString kStampType = QStringLiteral("stamp");
const QString kReadingNodeType = QStringLiteral("node");
const QString kReadingContainerType = QStringLiteral("container");
// The same word as kStampType but another role: this is a value key, the one the "type" property
// element also fills, while kStampType is a value for the layer's type.
const QString kReadingStampKey = QStringLiteral("stamp");

bool sameReadingName(const QString& name, const QString& wanted)
{
    return name.compare(wanted, Qt::CaseInsensitive) == 0;
}

// Only reports. The callers then skip the node and go on with the rest of the file.
void logUnexpectedKind(const XmlNode& node)
{
    // White space between the elements of an indented file is no finding.
    if (node.kind() == XmlNode::TextKind && node.stringValue().trimmed().isEmpty())
        return;
    Logger::error(QStringLiteral("Found unexpected XML element kind:\n%1").arg(ulong(node.kind())));
}

// The stored picture path of a layer: its "filepath", else its "filename".
QVariant storedPicturePath(const QAVO_Template& layer)
{
    // The test is for a stored value, not for text in it: an empty "filepath" still wins over
    // "filename".
    const QVariant path = layer.objectForKeyedSubscript(QAVO_Template::kFilepathKey);
    return path.isValid() ? path : layer.objectForKeyedSubscript(QAVO_Template::kFilenameKey);
}

} // namespace

// Takes a snapshot for isPathAsRead to compare with later. It has to run after the properties are
// read, so that it holds the path as redirected into the job bundle. If the stored path is not a
// string, an invalid value is noted.
void QAVO_TemplatePrivate::notePathAsRead(QAVO_Template& layer)
{
    const QVariant path = storedPicturePath(layer);
    layer.setObject(path.typeId() == QMetaType::QString ? path : QVariant(), kFilepathAsReadKey);
}

// True while the path is the one noted at reading: after "a.png" was read, storing "b.png" makes
// this false. A layer without a path gives false too, since both values must be strings.
bool QAVO_TemplatePrivate::isPathAsRead(const QAVO_Template& layer)
{
    const QVariant read = layer.objectForKeyedSubscript(kFilepathAsReadKey);
    const QVariant path = storedPicturePath(layer);
    return read.typeId() == QMetaType::QString && path.typeId() == QMetaType::QString && read.toString() == path.toString();
}

const QStringList& QAVO_Template::allContainerKeys()
{
    // Never destroyed: a catalogue scan on a worker thread may still read it while the process exits.
    static const auto* keys = new QStringList{QStringLiteral("layout"), QStringLiteral("node"), QStringLiteral("portrait"),
                                              QStringLiteral("landscape"), QStringLiteral("square")};
    return *keys;
}

// Returns the spelling of the list, not of the file, so "Portrait" gives "portrait". A null string
// means the node is no container, and initWithNode tests for exactly that.
QString QAVO_Template::containerKeyForNode(const XmlNode& node)
{
    if (!node.isElement())
        return {};
    const QString name = node.name();
    for (const QString& key : allContainerKeys()) {
        if (sameReadingName(name, key))
            return key;
    }
    return {};
}

// Decides by the kind and name of the node: containers go to readLayout, layers to readLayer, and
// anything else yields the bare template. Callers must use the returned pointer, because readLayer
// may return the template of a node file in place of the one made here.
QAVO_TemplatePtr QAVO_Template::initWithNode(const XmlNode& node, const QUrl& jobContainer, const QUrl& documentURL,
                                             const QAVO_TemplatePtr& parent)
{
    // A bare document: no default size, so a layout without one has none.
    QAVO_TemplatePtr made = makeForCopy();
    if (node.kind() == XmlNode::CommentKind)
        return made;
    if (!node.isElement()) {
        logUnexpectedKind(node);
        return made;
    }
    const XmlElement element = node.toElement();
    made->setXmlNode(element);
    made->setDocumentURL(documentURL);
    const QString containerKey = containerKeyForNode(element);
    if (!containerKey.isNull()) {
        made->readLayout(element, containerKey, jobContainer, documentURL, parent);
        return made;
    }
    if (sameReadingName(element.name(), kReadingLayerElement))
        return made->readLayer(element, jobContainer);
    return made;
}

// Attributes are read first and child elements second, so a child has the last word: a size
// attribute of 600 by 400 followed by a width element of 500 leaves 500 by 400. Layers inside come
// back through initWithNode, which makes reading recursive.
void QAVO_Template::readLayout(const XmlElement& element, const QString& containerKey, const QUrl& jobContainer,
                               const QUrl& documentURL, const QAVO_TemplatePtr& parent)
{
    QString pendingName;
    for (const XmlElement::Attribute& attribute : element.attributes()) {
        const QString& name = attribute.first;
        // All three attributes name the layout. If an element has several of them, the last one in
        // attribute order is taken.
        if (sameReadingName(name, kNameKey) || sameReadingName(name, QStringLiteral("id")) || sameReadingName(name, kKeyKey)) {
            pendingName = attribute.second;
        } else if (sameReadingName(name, kSizeKey)) {
            const QSizeF size = GeometryText::sizeFromString(attribute.second);
            setWidth(size.width());
            setHeight(size.height());
        }
    }
    // A portrait element without any naming attribute is called "portrait". Its type is container
    // all the same, whatever the element was called.
    setObject(pendingName.isNull() ? containerKey : pendingName, kNameKey);
    setObject(kReadingContainerType, kTypeKey);

    const QAVO_TemplatePtr layout = self();
    QList<QAVO_TemplatePtr> read;
    for (const XmlNode& child : element.children()) {
        if (child.kind() == XmlNode::CommentKind)
            continue;
        if (!child.isElement()) {
            logUnexpectedKind(child);
            continue;
        }
        const QString name = child.name();
        if (sameReadingName(name, kReadingLayerElement)) {
            const QAVO_TemplatePtr layer = initWithNode(child, jobContainer, documentURL, parent);
            if (!layer) {
                Logger::error(QStringLiteral("failed to init a layer for %1").arg(Logger::escaped(QString::fromUtf8(child.xmlData()))));
                continue;
            }
            // Set on the object that came back, which for a node layer may be the template of the
            // node file.
            layer->setParent(layout);
            // One excluded layer is enough to mark the whole layout. An inner layout's mark is not
            // asked for here, only the layer's own exclusion.
            if (layer->excludeFromPrintToFile())
                setRendersDifferentlyForPrintToFile(true);
            read.append(layer);
        } else if (sameReadingName(name, kWidthElement)) {
            setWidth(QAVO_TemplatePrivate::numberFromText(child.stringValue()));
        } else if (sameReadingName(name, kHeightElement)) {
            setHeight(QAVO_TemplatePrivate::numberFromText(child.stringValue()));
        } else {
            // A layout's photo effect, and whatever else a file names, is kept under the element's name.
            setObject(child.stringValue(), name);
        }
    }
    // The list is stored in one go before the sort, as sortLayers takes no list and works on what
    // the layout holds.
    storeLayers(read);
    sortLayers();
    QAVO_TemplatePrivate::notePathAsRead(*this);
}

// Attributes come before child elements, so the type and key are known when readPropertyElement
// needs them, and a property element can replace what an attribute set. The result is this layer
// or, for a node layer whose file has a layout, the template read from that file.
QAVO_TemplatePtr QAVO_Template::readLayer(const XmlElement& element, const QUrl& jobContainer)
{
    for (const XmlElement::Attribute& attribute : element.attributes()) {
        const QString& name = attribute.first;
        const QString& text = attribute.second;
        if (sameReadingName(name, kTypeKey)) {
            if (sameReadingName(text, kReadingEditTextBoxType)) {
                // An edit-text box is a stamp keyed as written; its string number names the text.
                setObject(kStampType, kTypeKey);
                // The key is the type text with its original case. A key attribute further on in
                // the same element replaces it.
                setObject(text, kKeyKey);
                for (const XmlElement& child : element.childElements()) {
                    // This has to be picked up here: readPropertyElement does not know the name
                    // and passes the element over when the children are read below.
                    if (sameReadingName(child.name(), kStringNumberElement))
                        setObject(child.stringValue(), kReadingStampKey);
                }
            } else {
                setObject(text, kTypeKey);
            }
        } else if (sameReadingName(name, kKeyKey)) {
            setObject(text, kKeyKey);
        } else if (sameReadingName(name, kZIndexKey)) {
            setObject(text, kZIndexKey);
        } else if (sameReadingName(name, kFrameKey)) {
            const QRectF rect = GeometryText::rectFromString(text);
            // A rectangle with no width or no height is ignored and the frame stays as it was;
            // startx, width and the like can still set it.
            if (rect.width() != 0 && rect.height() != 0)
                setFrame(rect);
        } else if (sameReadingName(name, kBackgroundColorKey)) {
            setObject(text, kBackgroundColorKey);
        } else if (sameReadingName(name, kGravityKey)) {
            setObject(text, kGravityKey);
        } else {
            Logger::error(QStringLiteral("encountered unknown %1 attribute: %2").arg(Logger::escaped(element.name()), Logger::escaped(name)));
            Logger::error(QStringLiteral("encountered unknown layer attribute: %1").arg(Logger::escaped(name)));
        }
    }
    for (const XmlNode& child : element.children()) {
        if (child.kind() == XmlNode::CommentKind)
            continue;
        if (!child.isElement()) {
            logUnexpectedKind(child);
            continue;
        }
        readPropertyElement(child.toElement(), jobContainer);
    }
    QAVO_TemplatePrivate::notePathAsRead(*this);

    const QAVO_TemplatePtr layer = self();
    // Only the exact type "node" places a node file.
    if (!isEqualToType(kReadingNodeType))
        return layer;
    const QVariant path = graphicPath();
    // A node layer without a usable path has nothing to load and stays an ordinary layer.
    if (path.typeId() != QMetaType::QString || path.toString().isEmpty())
        return layer;
    const QAVO_TemplatePtr node = nodeWithPath(path, jobContainer, layer);
    // A file without a layout places nothing: the layer stays as read, so saving keeps its reference.
    if (!node || !node->isTypeContainer())
        return layer;
    // The node's template takes the place of this layer, so it gets the layer's path, frame, level
    // and rotation over whatever its own file says. The other properties of the layer, such as its
    // gravity, are not carried over.
    node->setObject(path, kFilepathKey);
    node->setFrame(frame());
    node->setZLevelString(zLevelString());
    node->setRotation(rotation());
    const QString layerKey = key();
    // A key on the placing layer goes to the node and to the image layers directly inside it, so
    // they answer to the key written in the outer file. Deeper layers are not reached, and with an
    // empty key the node keeps its own keys.
    if (!layerKey.isEmpty()) {
        node->setObject(layerKey, kKeyKey);
        for (const QAVO_TemplatePtr& inside : node->storedLayers()) {
            if (inside->isImageType())
                inside->setObject(layerKey, kKeyKey);
        }
    }
    return node;
}
