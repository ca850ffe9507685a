#pragma once

#include "CKBezierPath.h"
#include "CKShapeLayer.h"

#include <QColor>
#include <QLatin1String>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringView>

#include <memory>

// Told when the code of an area it watches changes.
class CKMapObjectObserver
{
public:
    virtual ~CKMapObjectObserver() = default;
    virtual void invalidateLayout() = 0;
};

// One override area of a photo's masking map: a rectangle, ellipse or free-form outline of a type
// (0 exclude, 1 include, 2 and 4 clear, 3 custom), read from its code in the masking-map text and
// written back from the outline it has on screen. Coordinates are fractions of the image with the
// origin at the lower left.
//
// The text comes from photo files: the reader keeps to the caps of the filter's own reader (map
// length, token count, path points) and logs one line per bad value. Areas the editor cannot edit
// (sample areas of types "L" and "K", thresholds after ":") are kept and written back as read.
// Main thread only.
class CKMapObject : public std::enable_shared_from_this<CKMapObject>
{
public:
    using Ptr = std::shared_ptr<CKMapObject>;

    enum Shape : qint64 { Rectangle = 1, Ellipse = 2, Path = 3 };
    enum Type : qint64 { Exclude = 0, Include = 1, Clear = 2, Custom = 3, ClearAboveExclusion = 4 };

    // The nearly full-image exclusion that areas of type 4 clear (placed first in the text).
    static inline constexpr QLatin1String kFullImageRectangle{"FR.001.001.998.998"};

    static QString hexcodeForType(qint64 type);
    static QColor colorForType(qint64 type);
    static QString stringForMapShape(qint64 shape);   // "F", "E", "B"; empty otherwise
    static QString stringForMapType(qint64 type);     // "R", "G", "A", "B", "A"; empty otherwise

    // Nothing for a code shorter than 3 characters or with letters outside the tables.
    static Ptr mapObjectWithString(const QString& code);
    // The areas of a masking map, the last of the text first.
    static QList<Ptr> mapObjectsForString(const QString& map);
    // Nothing unless `type` is two letters of the tables (a shape, then a type).
    static Ptr makeWithTypeValue(const QString& type, const QString& value);

    ~CKMapObject();
    CKMapObject(const CKMapObject&) = delete;
    CKMapObject& operator=(const CKMapObject&) = delete;

    qint64 shape() const { return m_shape; }
    void setShape(qint64 shape);
    qint64 type() const { return m_type; }
    // Setting the type, even to its own value, announces the code anew.
    void setType(qint64 type);
    // The code as made: the two letters upper-cased and the value as given; the object's identity.
    const QString& string() const { return m_string; }
    const QString& stringRect() const { return m_stringRect; }
    // False for areas kept as read (sample types, thresholds): they have no outline to edit.
    bool isEditable() const { return m_editable; }

    QRectF rectNormal();
    void setRectNormal(const QRectF& rect) { m_rectNormal = rect; }

    const CKShapeLayer::Ptr& shapeLayer() const { return m_shapeLayer; }
    void setShapeLayer(const CKShapeLayer::Ptr& layer);
    CKMapObjectObserver* mapMaker() const { return m_mapMaker; }
    void setMapMaker(CKMapObjectObserver* observer) { m_mapMaker = observer; }

    // The last code announced; restyles the outline and tells the map maker.
    const QString& needsUpdate() const { return m_needsUpdate; }
    void setNeedsUpdate(const QString& code);

    // The code as the outline now stands.
    QString mapcode() const;
    static QString mapcodeForFrame(const QRectF& frame, const QSizeF& size);
    static QString mapcodeForPath(const CKBezierPath& path, const QSizeF& size, const QRectF& frame);
    // The code of a free form drawn in a view of that size: "B", the type's letter and the path's
    // commands, lines written as "h", "v", "L" or "l" steps; the two letters alone for an empty size.
    static QString mapcodeForFreeForm(const CKBezierPath& path, const QSizeF& size, qint64 type);

    static QRectF normalizedRect(const QRectF& rect, const QSizeF& size);
    static QRectF denormalizedRect(const QRectF& rect, const QSizeF& size);

    void makeBezierPath(CKBezierPath& path, const QSizeF& size) const;
    CKBezierPath pathForSize(const QSizeF& size);
    void resetForSize(const QSizeF& size);

    bool operator==(const CKMapObject& other) const { return m_string == other.m_string; }

    // ---- The number forms of the text
    // Rectangle values: ".250", "-.000", ",1.000".
    static QString rectValueNumber(double value);
    // Path values: ".250", "-.250", ".000", ",1.000".
    static QString pathValueNumber(double value);
    // The live code of a drag: two decimals (".05", ",1.000").
    static QString dragValueNumber(double value);
    // The numbers of a value, left to right; a character where none starts is skipped, with one log
    // line for the whole value (`described`). Non-finite numbers are refused.
    static QList<double> decodeNumbers(QStringView text, QStringView described);

private:
    CKMapObject() = default;
    void announce();

    qint64 m_shape = Rectangle;
    qint64 m_type = Exclude;
    QString m_string;
    QString m_stringRect;
    bool m_editable = true;
    QRectF m_rectNormal;
    CKShapeLayer::Ptr m_shapeLayer;
    CKMapObjectObserver* m_mapMaker = nullptr;
    QString m_needsUpdate;
};
