#pragma once

#include "Error.h"
#include "MultipartFormPart.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The body of a multipart/form-data request (RFC 7578) made of an ordered list of parts. The
// boundary is fixed; the caller puts "multipart/form-data; boundary=<boundary>" on the request.
// A form is a value used from one thread at a time.
class MultipartForm
{
public:
    static const QString kDefaultBoundary;   // "0xKhTmLbOuNdArY"

    explicit MultipartForm(const QList<MultipartFormPart>& parts = {});

    QString boundary() const { return m_boundary; }
    void setBoundary(const QString& boundary) { m_boundary = boundary; }
    QList<MultipartFormPart> parts() const { return m_parts; }
    void setParts(const QList<MultipartFormPart>& parts) { m_parts = parts; }
    // The last JSON serialisation error met while writing a body; never cleared.
    Error error() const { return m_error; }

    // The whole body. Parts without an object, without a known MIME type, or whose name or file
    // name would break out of their header line are left out (and logged). A text part without a
    // content type is given public.text, which the part keeps.
    QByteArray body();
    // The body as UTF-8 text.
    QString description();

private:
    void appendPart(QByteArray& body, MultipartFormPart& part);

    QString m_boundary = kDefaultBoundary;
    QList<MultipartFormPart> m_parts;
    Error m_error;
};
