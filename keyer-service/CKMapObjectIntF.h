#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

// One override area of a masking-map string as the keying service reads it: two letters (shape R or F
// rectangle, E ellipse, B free path; type R, G, B or A) and a value (four numbers of a frame, or path
// commands), in fractions of the image size. Paths are built in the drawing surface's y-up
// coordinates, as the editor wrote them.
class CKMapObjectIntF
{
public:
    enum Type { TypeR = 0, TypeG = 1, TypeB = 2, TypeA = 3 };
    enum Shape { ShapeRectangle = 0, ShapeEllipse = 1, ShapePath = 2 };

    CKMapObjectIntF() = default;
    // Nothing when the type text is not two characters after upper-casing.
    static std::optional<CKMapObjectIntF> initWithType(const QString& type, const QString& value);

    bool isValid() const { return false; }   // nothing sets it
    QColor color() const { return m_color; }
    void setColor(const QColor& color) { m_color = color; }
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }
    int shape() const { return m_shape; }
    void setShape(int shape) { m_shape = shape; }
    QString stringValue() const { return m_stringValue; }
    void setStringValue(const QString& value) { m_stringValue = value; }
    QVariant customValue() const { return m_customValue; }
    void setCustomValue(const QVariant& value) { m_customValue = value; }
    QString stringColor() const { return m_stringColor; }
    void setStringColor(const QString& value) { m_stringColor = value; }
    QString stringRect() const { return m_stringRect; }
    void setStringRect(const QString& value) { m_stringRect = value; }

    // The frame read from stringRect as fractions; kept once it reads as a non-empty rectangle.
    QRectF rectNormal() const;
    void setRectNormal(const QRectF& rect) { m_rectNormal = rect; }

    static QRectF normalizedRect(const QRectF& rect, const QSizeF& size);
    static QRectF denormalizedRect(const QRectF& rect, const QSizeF& size);

    // The object's outline at a size in pixels (non-zero winding rule).
    QPainterPath pathForSize(const QSizeF& size) const;
    // Appends the path commands of stringRect.
    void makeBezierPath(QPainterPath* path, const QSizeF& size) const;

    // The numbers of a frame or of a path command's text (from `start`), each skipped character logged.
    static std::vector<double> frameNumbers(const QString& text);
    static std::vector<double> pathNumbers(const QString& text, qsizetype start);

private:
    QColor m_color;
    int m_type = 0;
    int m_shape = 0;
    QString m_stringValue;
    QVariant m_customValue;
    QString m_stringColor;
    QString m_stringRect;
    mutable QRectF m_rectNormal;
};
