/*
 * Reads and edits the attributes and children of one element in a libxml2 tree. Each handle pairs
 * a node pointer with shared ownership of the XmlDocumentData behind it. New child nodes are made
 * for that same document and put in place by linkChild, while a node from another document is
 * copied first. A node without a parent is not reached when the tree is freed, so it has to be in
 * the document's detached list and has to leave that list once it is linked again.
 */
#include "XmlElement.h"
#include "XmlDocument_p.h"

namespace {

// Links without libxml2's merging of adjacent text nodes, which would free a node a handle holds.
void linkChild(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before)
{
    // The child must already be unlinked and belong to the parent's document, because its old
    // neighbours and its doc pointer are left as they are.
    child->parent = parent;
    if (!before) {
        child->prev = parent->last;
        child->next = nullptr;
        if (parent->last)
            parent->last->next = child;
        else
            parent->children = child;
        parent->last = child;
    } else {
        // With children a, c and before = c, linking b sets a's next and c's prev to b;
        // parent->last stays c.
        child->next = before;
        child->prev = before->prev;
        if (before->prev)
            before->prev->next = child;
        else
            parent->children = child;
        before->prev = child;
    }
}

xmlAttrPtr findAttribute(xmlNodePtr node, const QString& name)
{
    for (xmlAttrPtr attr = node ? node->properties : nullptr; attr; attr = attr->next) {
        if (XmlPrivate::qualifiedName(reinterpret_cast<xmlNodePtr>(attr)) == name)
            return attr;
    }
    return nullptr;
}

QString attributeValue(xmlAttrPtr attr)
{
    std::unique_ptr<xmlChar, decltype(xmlFree)> value{xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr)), xmlFree};
    // An attribute without content gives an empty, non-null string, so attribute() can keep null
    // for a missing one.
    return value ? XmlPrivate::toQString(value.get()) : QString(QLatin1String(""));
}

} // namespace

XmlElement XmlElement::create(const QString& name, const QString& text)
{
    XmlPrivate::ensureInitialized();
    xmlDocPtr raw = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!raw)
        return {};
    auto data = std::make_shared<XmlDocumentData>(raw);
    const QByteArray utf8 = name.toUtf8();
    xmlNodePtr node = xmlNewDocNode(raw, nullptr, XmlPrivate::xmlText(utf8), nullptr);
    if (!node)
        return {};
    // The node is not linked into the new document, so xmlFreeDoc alone would miss it. This has to
    // come before data is moved into the handle.
    data->keepDetached(node);
    XmlElement element(std::move(data), node);
    if (!text.isEmpty())
        element.addText(text);
    return element;
}

void XmlElement::setName(const QString& name)
{
    if (!m_node)
        return;
    const QByteArray utf8 = name.toUtf8();
    xmlNodeSetName(m_node, XmlPrivate::xmlText(utf8));
}

QList<XmlElement::Attribute> XmlElement::attributes() const
{
    QList<Attribute> list;
    // Namespace declarations are not listed, as libxml2 keeps them apart from the properties.
    for (xmlAttrPtr attr = m_node ? m_node->properties : nullptr; attr; attr = attr->next)
        list.append({XmlPrivate::qualifiedName(reinterpret_cast<xmlNodePtr>(attr)), attributeValue(attr)});
    return list;
}

bool XmlElement::hasAttribute(const QString& name) const
{
    return findAttribute(m_node, name) != nullptr;
}

QString XmlElement::attribute(const QString& name) const
{
    xmlAttrPtr attr = findAttribute(m_node, name);
    return attr ? attributeValue(attr) : QString();
}

void XmlElement::setAttribute(const QString& name, const QString& value)
{
    if (!m_node)
        return;
    const QByteArray utf8Value = value.toUtf8();
    // Both calls store the value as plain text (no entity references are read out of it).
    if (xmlAttrPtr attr = findAttribute(m_node, name)) {
        // Passing the found attribute's own namespace and local name makes libxml2 change that
        // attribute; for p:id these are the namespace bound to p and the name id.
        xmlSetNsProp(m_node, attr->ns, attr->name, XmlPrivate::xmlText(utf8Value));
        return;
    }
    const QByteArray utf8Name = name.toUtf8();
    xmlNewProp(m_node, XmlPrivate::xmlText(utf8Name), XmlPrivate::xmlText(utf8Value));
}

void XmlElement::removeAttribute(const QString& name)
{
    if (xmlAttrPtr attr = findAttribute(m_node, name))
        xmlRemoveProp(attr);
}

QList<XmlElement> XmlElement::childElements() const
{
    QList<XmlElement> list;
    for (xmlNodePtr child = m_node ? m_node->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            list.append(XmlElement(m_data, child));
    }
    return list;
}

QList<XmlElement> XmlElement::elementsForName(const QString& name) const
{
    QList<XmlElement> list;
    for (xmlNodePtr child = m_node ? m_node->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && XmlPrivate::qualifiedName(child) == name)
            list.append(XmlElement(m_data, child));
    }
    return list;
}

XmlNode XmlElement::addChild(const XmlNode& child)
{
    // If the child is already in this element, unlinking it leaves fewer nodes than this index;
    // the walk then ends at null, which still means append.
    return insertChild(child, childCount());
}

XmlNode XmlElement::insertChild(const XmlNode& child, int index)
{
    if (!m_node || child.isNull())
        return {};
    xmlNodePtr node = child.m_node;
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE:
        break;
    default:
        qCWarning(lcXml) << "cannot add a node of kind" << child.kind() << "as a child element";
        return {};
    }
    if (child.m_data == m_data) {
        // The walk starts at this element itself, since linking a node below itself would make a
        // cycle. It runs before any unlinking, so a refused child stays where it was.
        for (xmlNodePtr ancestor = m_node; ancestor; ancestor = ancestor->parent) {
            if (ancestor == node) {
                qCWarning(lcXml) << "cannot add an element to itself or to one of its descendants";
                return {};
            }
        }
        // A parentless node of this document sits in the detached list; left there after linking,
        // it would be freed twice, once from the list and once with the tree.
        if (node->parent)
            xmlUnlinkNode(node);
        else
            m_data->forgetDetached(node);
    } else {
        // The 1 asks for a deep copy. The caller's handle goes on naming the original, which stays
        // in its own document.
        node = xmlDocCopyNode(node, m_data->doc, 1);
        if (!node)
            return {};
    }
    // The index counts the children left after the unlinking above: with a, b, c, moving a to
    // index 1 leaves b, c and gives b, a, c. An index past the end, or a negative one, appends.
    xmlNodePtr before = m_node->children;
    for (int i = 0; before && i < index; ++i)
        before = before->next;
    linkChild(m_node, node, index < 0 ? nullptr : before);
    return XmlNode(m_data, node);
}

XmlElement XmlElement::addChildElement(const QString& name, const QString& text)
{
    if (!m_node)
        return {};
    const QByteArray utf8 = name.toUtf8();
    xmlNodePtr node = xmlNewDocNode(m_data->doc, nullptr, XmlPrivate::xmlText(utf8), nullptr);
    if (!node)
        return {};
    linkChild(m_node, node, nullptr);
    XmlElement element(m_data, node);
    if (!text.isEmpty())
        element.addText(text);
    return element;
}

XmlNode XmlElement::addText(const QString& text)
{
    if (!m_node)
        return {};
    const QByteArray utf8 = text.toUtf8();
    xmlNodePtr node = xmlNewDocTextLen(m_data->doc, XmlPrivate::xmlText(utf8), int(utf8.size()));
    if (!node)
        return {};
    linkChild(m_node, node, nullptr);
    return XmlNode(m_data, node);
}

void XmlElement::removeChild(int index)
{
    const QList<XmlNode> nodes = children();
    if (index < 0 || index >= nodes.size())
        return;
    XmlNode node = nodes.at(index);
    node.detach();
}
