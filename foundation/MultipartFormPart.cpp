/*
 * Builds the parts a form is made of, storing names, type and object exactly as given. Nothing is
 * checked or converted here; the form judges a part only when it writes its body.
 */
#include "MultipartFormPart.h"

#include "Uti.h"

MultipartFormPart::MultipartFormPart()
    : MultipartFormPart(QStringLiteral("text"), {}, Uti::kText, QStringLiteral("text"))
{
}

MultipartFormPart::MultipartFormPart(const QString& name, const QString& filename, const QString& contentType,
                                     const QVariant& object)
    : m_name(name), m_filename(filename), m_contentType(contentType), m_object(object)
{
}

MultipartFormPart MultipartFormPart::partWithName(const QString& name, const QString& filename,
                                                  const QString& contentType, const QVariant& object)
{
    return MultipartFormPart(name, filename, contentType, object);
}
