#pragma once

#include <QString>
#include <QUrl>

#include <memory>

// The XML-backed document that templates, nodes, outputs and packages share. The templates library
// provides the real classes; the shell only reads a document's file and name (catalogues, package
// buttons), so that is all this interface holds.
class QAVO_XML_object
{
public:
    virtual ~QAVO_XML_object() = default;

    // The file the document was read from.
    virtual QUrl documentURL() const = 0;
    // The value under "name", or a null string when there is none.
    virtual QString name() const = 0;

    // What the document makers take: a file URL, or a path string made a file URL. Empty stays empty.
    static QUrl fileURL(const QUrl& url) { return url; }
    static QUrl fileURL(const QString& path) { return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path); }
};
