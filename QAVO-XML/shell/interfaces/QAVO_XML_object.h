#pragma once

#include "QAVO_MakerSlot_p.h"

#include <QString>
#include <QUrl>

#include <functional>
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

// A kind of document T whose real class lives in a library above: that library registers T's maker
// at start-up (setMaker); until then no file becomes a T.
template <class T>
class QAVO_XML_objectKind : public QAVO_XML_object
{
public:
    using Maker = std::function<std::shared_ptr<T>(const QUrl& url)>;
    static void setMaker(Maker maker) { slot().set(std::move(maker)); }

    // The document the maker reads from the file, or null (no maker, or no file given).
    static std::shared_ptr<T> instanceWithXMLObject(const QUrl& url)
    {
        const Maker make = slot().get();
        return make && url.isValid() && !url.isEmpty() ? make(url) : nullptr;
    }
    static std::shared_ptr<T> instanceWithXMLObject(const QString& path) { return instanceWithXMLObject(fileURL(path)); }

private:
    static QAVO_MakerSlot<Maker>& slot()
    {
        static QAVO_MakerSlot<Maker> maker;
        return maker;
    }
};
