/*
 * Gives read access to a libxml2 node of whatever kind, and the few edits that are not special to
 * elements. A null handle answers with empty or zero values and ignores edits. Nodes taken out of
 * the tree are unlinked and handed to the shared document data instead of being freed, so other
 * handles on them keep working. Output goes through XmlPrivate::serialize.
 */
#include "XmlNode.h"
#include "XmlDocument_p.h"
#include "XmlElement.h"

#include <libxml/xmlsave.h>

XmlNode::XmlNode(std::shared_ptr<XmlDocumentData> data, _xmlNode* node) : m_data(std::move(data)), m_node(node)
{
}

XmlNode::Kind XmlNode::kind() const
{
    if (!m_node)
        return InvalidKind;
    switch (m_node->type) {
    case XML_ELEMENT_NODE: return ElementKind;
    case XML_ATTRIBUTE_NODE: return AttributeKind;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE: return TextKind;
    case XML_PI_NODE: return ProcessingInstructionKind;
    case XML_COMMENT_NODE: return CommentKind;
    case XML_DOCUMENT_NODE: return DocumentKind;
    case XML_DTD_NODE: return DTDKind;
    case XML_ENTITY_DECL: return EntityDeclarationKind;
    case XML_ATTRIBUTE_DECL: return AttributeDeclarationKind;
    case XML_ELEMENT_DECL: return ElementDeclarationKind;
    case XML_NOTATION_NODE: return NotationDeclarationKind;
    case XML_NAMESPACE_DECL: return NamespaceKind;
    default: return InvalidKind;
    }
}

XmlElement XmlNode::toElement() const
{
    return isElement() ? XmlElement(m_data, m_node) : XmlElement();
}

QString XmlNode::name() const
{
    if (!m_node)
        return {};
    // Other kinds answer empty because libxml2 gives text and comment nodes fixed internal names
    // that do not come from the document.
    if (m_node->type == XML_ELEMENT_NODE)
        return XmlPrivate::qualifiedName(m_node);
    if (m_node->type == XML_PI_NODE)
        return XmlPrivate::toQString(m_node->name);
    return {};
}

QString XmlNode::stringValue() const
{
    if (!m_node)
        return {};
    std::unique_ptr<xmlChar, decltype(xmlFree)> content{xmlNodeGetContent(m_node), xmlFree};
    return content ? XmlPrivate::toQString(content.get()) : QString(QLatin1String(""));
}

void XmlNode::setStringValue(const QString& value)
{
    if (!m_node)
        return;
    const QByteArray utf8 = value.toUtf8();
    switch (m_node->type) {
    case XML_ELEMENT_NODE: {
        // Each unlinking moves the next child to the front, so the loop ends when none are left.
        // The old children keep their own subtrees and are freed with the document.
        while (xmlNodePtr child = m_node->children) {
            xmlUnlinkNode(child);
            m_data->keepDetached(child);
        }
        // The text is taken as it stands: no entity references are read out of it.
        if (!value.isEmpty())
            toElement().addText(value);
        break;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        xmlNodeSetContent(m_node, XmlPrivate::xmlText(utf8));
        break;
    default:
        break;
    }
}

XmlElement XmlNode::parent() const
{
    // The root element's parent in libxml2 is the document node, which is not an element and so
    // counts as no parent here.
    if (!m_node || !m_node->parent || m_node->parent->type != XML_ELEMENT_NODE)
        return {};
    return XmlElement(m_data, m_node->parent);
}

int XmlNode::index() const
{
    if (!m_node || !m_node->parent)
        return 0;
    int position = 0;
    // Siblings of every kind count: in a text node followed by element b, b has index 1.
    for (xmlNodePtr sibling = m_node->prev; sibling; sibling = sibling->prev)
        ++position;
    return position;
}

int XmlNode::level() const
{
    int depth = 0;
    for (xmlNodePtr ancestor = m_node ? m_node->parent : nullptr; ancestor; ancestor = ancestor->parent)
        ++depth;
    return depth;
}

int XmlNode::childCount() const
{
    int count = 0;
    // Uses the same rule as children(), so the count matches the size of that list.
    if (m_node && m_node->type != XML_ENTITY_REF_NODE) {
        for (xmlNodePtr child = m_node->children; child; child = child->next)
            ++count;
    }
    return count;
}

QList<XmlNode> XmlNode::children() const
{
    QList<XmlNode> list;
    // An entity reference's children belong to the entity declaration, not to the tree.
    if (m_node && m_node->type != XML_ENTITY_REF_NODE) {
        for (xmlNodePtr child = m_node->children; child; child = child->next)
            list.append(XmlNode(m_data, child));
    }
    return list;
}

void XmlNode::detach()
{
    // A node without a parent is already in the detached list; adding it again would make the
    // destructor free it twice.
    if (!m_node || !m_node->parent)
        return;
    xmlUnlinkNode(m_node);
    m_data->keepDetached(m_node);
}

QByteArray XmlNode::xmlData(OutputOptions options) const
{
    if (!m_node)
        return {};
    // OmitDeclaration has no effect here, as PrettyPrint is the one option looked at.
    return XmlPrivate::serialize(m_data->doc, m_node, (options & PrettyPrint) ? XML_SAVE_FORMAT : 0);
}

QString XmlNode::xmlString(OutputOptions options) const
{
    return QString::fromUtf8(xmlData(options));
}
