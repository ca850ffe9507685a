#pragma once

// Private to platform/xml: the libxml2 side of the document and node handles.

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <libxml/tree.h>

#include <algorithm>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcXml)

// Owns one xmlDoc and the nodes unlinked from it. Unlinked nodes are freed with the document rather
// than at once, because handles may still point at them.
struct XmlDocumentData
{
    explicit XmlDocumentData(xmlDocPtr document) : doc(document) {}
    ~XmlDocumentData()
    {
        // Nodes first: freeing a node consults its document's dictionary.
        for (xmlNodePtr node : detached)
            xmlFreeNode(node);
        xmlFreeDoc(doc);
    }
    XmlDocumentData(const XmlDocumentData&) = delete;
    XmlDocumentData& operator=(const XmlDocumentData&) = delete;

    void keepDetached(xmlNodePtr node) { detached.push_back(node); }
    void forgetDetached(xmlNodePtr node)
    {
        detached.erase(std::remove(detached.begin(), detached.end(), node), detached.end());
    }

    xmlDocPtr doc;
    std::vector<xmlNodePtr> detached;
};

namespace XmlPrivate {

// libxml2 is initialised once per process, before the first parse or tree operation.
void ensureInitialized();

inline QString toQString(const xmlChar* text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

inline const xmlChar* xmlText(const QByteArray& utf8)
{
    return reinterpret_cast<const xmlChar*>(utf8.constData());
}

QString qualifiedName(const xmlNode* node);

// Serialises a document or a single node as UTF-8.
QByteArray serialize(xmlDocPtr doc, xmlNodePtr node, int saveOptions);

} // namespace XmlPrivate
