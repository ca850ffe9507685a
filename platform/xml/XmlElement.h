#pragma once

#include "XmlNode.h"

#include <QPair>

// An element node. Children added from another document are copied into this element's document;
// use the handle answered by the add operations to reach the inserted node.
class XmlElement : public XmlNode
{
public:
    using Attribute = QPair<QString, QString>;   // qualified name, value

    XmlElement() = default;

    // A new element that belongs to no tree yet, with an optional text child.
    static XmlElement create(const QString& name, const QString& text = {});

    void setName(const QString& name);

    // Attributes in document order.
    QList<Attribute> attributes() const;
    bool hasAttribute(const QString& name) const;
    // The value of the attribute, a null string when there is none.
    QString attribute(const QString& name) const;
    // Replaces the value in place, or appends a new attribute.
    void setAttribute(const QString& name, const QString& value);
    void removeAttribute(const QString& name);

    QList<XmlElement> childElements() const;
    QList<XmlElement> elementsForName(const QString& name) const;   // child elements, exact name

    // Appends a node (an element, or a node of another kind) and answers the node now in the tree;
    // a null node when the child is this element or one of its ancestors.
    XmlNode addChild(const XmlNode& child);
    XmlNode insertChild(const XmlNode& child, int index);
    XmlElement addChildElement(const QString& name, const QString& text = {});
    XmlNode addText(const QString& text);
    void removeChild(int index);

private:
    friend class XmlNode;
    friend class XmlDocument;
    XmlElement(std::shared_ptr<XmlDocumentData> data, _xmlNode* node) : XmlNode(std::move(data), node) {}
};
