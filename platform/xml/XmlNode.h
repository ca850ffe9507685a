#pragma once

#include <QFlags>
#include <QList>
#include <QString>

#include <memory>

struct _xmlNode;
struct XmlDocumentData;
class XmlElement;

// A handle on one node of an XML document. Handles share ownership of their document, so a node
// stays valid as long as any handle on it (or on its document) lives; a node removed from the tree
// is kept until the document goes. One document is used by one thread at a time.
class XmlNode
{
public:
    // Node kinds in the numbering the system logs ("Found unexpected XML element kind").
    enum Kind {
        InvalidKind = 0,
        DocumentKind = 1,
        ElementKind = 2,
        AttributeKind = 3,
        NamespaceKind = 4,
        ProcessingInstructionKind = 5,
        CommentKind = 6,
        TextKind = 7,
        DTDKind = 8,
        EntityDeclarationKind = 9,
        AttributeDeclarationKind = 10,
        ElementDeclarationKind = 11,
        NotationDeclarationKind = 12,
    };

    enum OutputOption {
        Plain = 0,
        PrettyPrint = 0x1,       // indented, one element per line
        OmitDeclaration = 0x2,   // documents only: no "<?xml ...?>" line
    };
    Q_DECLARE_FLAGS(OutputOptions, OutputOption)

    XmlNode() = default;

    bool isNull() const { return m_node == nullptr; }
    Kind kind() const;
    bool isElement() const { return kind() == ElementKind; }
    // The same node as an element; a null element when it is not one.
    XmlElement toElement() const;

    // Qualified name of an element ("prefix:name"), target of a processing instruction; empty otherwise.
    QString name() const;

    // Text content: for an element, the text of all its descendants in document order.
    QString stringValue() const;
    // An element loses its children and holds the text alone; other nodes change their text.
    void setStringValue(const QString& value);

    // The parent element; null at the root element and for detached nodes.
    XmlElement parent() const;
    // Position among the parent's child nodes; 0 without a parent.
    int index() const;
    // Depth in the tree: the document is level 0, its root element level 1.
    int level() const;

    int childCount() const;
    QList<XmlNode> children() const;   // every child node, text and comments included

    // Removes the node from its parent; handles on it stay valid.
    void detach();

    // The node as UTF-8 XML text (no declaration).
    QByteArray xmlData(OutputOptions options = Plain) const;
    QString xmlString(OutputOptions options = Plain) const;

    bool operator==(const XmlNode& other) const { return m_node == other.m_node; }
    bool operator!=(const XmlNode& other) const { return m_node != other.m_node; }

protected:
    friend class XmlDocument;
    friend class XmlElement;
    XmlNode(std::shared_ptr<XmlDocumentData> data, _xmlNode* node);

    std::shared_ptr<XmlDocumentData> m_data;
    _xmlNode* m_node = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(XmlNode::OutputOptions)
