#pragma once

#include <QString>
#include <QVariant>

// One part of a multipart/form-data body: a field name, an optional file name, a uniform type
// identifier (public.json, public.xml, public.text, public.data ...) that selects the MIME type and
// how the object is written, and the object itself (a string, bytes, a map or a list).
class MultipartFormPart
{
public:
    // A part named "text", without file name, of type public.text, holding the text "text".
    MultipartFormPart();
    MultipartFormPart(const QString& name, const QString& filename, const QString& contentType,
                      const QVariant& object);
    static MultipartFormPart partWithName(const QString& name, const QString& filename,
                                          const QString& contentType, const QVariant& object);

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    QString filename() const { return m_filename; }
    void setFilename(const QString& filename) { m_filename = filename; }
    QString contentType() const { return m_contentType; }
    void setContentType(const QString& contentType) { m_contentType = contentType; }
    // Kept for callers; the body writer does not read it.
    QString charset() const { return m_charset; }
    void setCharset(const QString& charset) { m_charset = charset; }
    QVariant object() const { return m_object; }
    void setObject(const QVariant& object) { m_object = object; }

private:
    QString m_name;
    QString m_filename;
    QString m_contentType;
    QString m_charset;
    QVariant m_object;
};
