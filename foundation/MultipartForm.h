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
    // A part whose object cannot be written as its content type, or whose name cannot be written
    // into its header (Cocoa domain; a JSON writer failure keeps its own code 3840).
    static constexpr qint64 kUnwritablePartCode = 2048;

    explicit MultipartForm(const QList<MultipartFormPart>& parts = {});

    QString boundary() const { return m_boundary; }
    void setBoundary(const QString& boundary) { m_boundary = boundary; }
    QList<MultipartFormPart> parts() const { return m_parts; }
    void setParts(const QList<MultipartFormPart>& parts) { m_parts = parts; }
    // The last error met while writing a body: a part that could not be serialised or written;
    // never cleared. A body made while it is set is not fit to be sent.
    Error error() const { return m_error; }

    // The whole body. Parts without an object or without a known MIME type are left out (and
    // logged); a part whose name or file name would break out of its header line is left out and
    // sets error(); a part whose object cannot be serialised goes out empty and sets error(). A
    // text part without a content type is given public.text, which the part keeps.
    QByteArray body();
    // The body as UTF-8 text.
    QString description();

private:
    void appendPart(QByteArray& body, MultipartFormPart& part);

    QString m_boundary = kDefaultBoundary;
    QList<MultipartFormPart> m_parts;
    Error m_error;
};
