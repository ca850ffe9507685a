// Layer geometry and display units: frames stored unscaled, scaled on read and write.
#include "QAVO_Template.h"
#include "QAVO_Template_p.h"

#include "Logger.h"

#include "GeometryText.h"

#include <cmath>
#include <limits>

// Keeps a layer's place and size and turns them into the units the caller works in. The frame is
// stored unscaled: frame() multiplies it by the scale and setFrame divides by it, so the edge
// setters, which read one and write through the other, work in scaled units. Crop, destination and
// size are read back as stored, without the scale. The scale sits in an atomic, while display
// unit, resolution and contents size are behind the fields' mutex; displayLength uses unit and
// resolution to write a length as text.
const QString QAVO_Template::kFrameKey = QStringLiteral("frame");
const QString QAVO_Template::kRotationKey = QStringLiteral("rotation");
const QString QAVO_Template::kAutorotateKey = QStringLiteral("autorotate");
const QString QAVO_Template::kCropRectKey = QStringLiteral("croprect");
const QString QAVO_Template::kNormalKey = QStringLiteral("normal");
const QString QAVO_Template::kCroppedDestRectKey = QStringLiteral("croppeddestrect");
// Holds a size, not a rect, in spite of its text: destinationSize reads it through sizeOf.
const QString QAVO_Template::kMaxDestRectKey = QStringLiteral("maxdestrect");
const QString QAVO_Template::kGravityKey = QStringLiteral("gravity");

namespace {

const QString kGravityResize = QStringLiteral("resize");
const QString kGravityResizeAspect = QStringLiteral("resizeAspect");
const QString kGravityResizeAspectFill = QStringLiteral("resizeAspectFill");
// Centimetres and millimetres go through inches at this many per metre.
constexpr double kInchesPerMetre = 39.3700787402;

QRectF rectOf(const QVariant* value)
{
    if (!value)
        return {};
    switch (value->typeId()) {
    case QMetaType::QRectF:
        return *static_cast<const QRectF*>(value->constData());
    case QMetaType::QRect:
        return QRectF(*static_cast<const QRect*>(value->constData()));
    case QMetaType::QString:
        return GeometryText::rectFromString(*static_cast<const QString*>(value->constData()));
    default:
        return {};
    }
}

// A null pointer or another type gives QSizeF's default, -1 by -1, so a missing size can be told
// from 0 by 0 with isValid.
QSizeF sizeOf(const QVariant* value)
{
    if (!value)
        return {};
    switch (value->typeId()) {
    case QMetaType::QSizeF:
        return *static_cast<const QSizeF*>(value->constData());
    case QMetaType::QString:
        return GeometryText::sizeFromString(*static_cast<const QString*>(value->constData()));
    default:
        return {};
    }
}

QRectF scaled(const QRectF& rect, double factor)
{
    return {rect.x() * factor, rect.y() * factor, rect.width() * factor, rect.height() * factor};
}

} // namespace

QRectF QAVO_Template::frameUnscaled() const
{
    return readValue(kFrameKey, [](const QVariant* value) { return rectOf(value); });
}

QRectF QAVO_Template::frame() const
{
    const QRectF stored = frameUnscaled();
    const std::optional<double> factor = scale();
    return factor ? scaled(stored, *factor) : stored;
}

// Takes a rect in scaled units: at scale 0.5 a width of 50 is stored as 100. With no scale, or one
// of zero or less, the rect is stored as given, which avoids a division by zero. A negative side
// is logged and leaves the old frame; zero is accepted.
void QAVO_Template::setFrame(const QRectF& rect)
{
    QRectF unscaled = rect;
    const std::optional<double> factor = scale();
    if (factor && *factor > 0)
        unscaled = scaled(rect, 1.0 / *factor);
    if (unscaled.width() < 0) {
        Logger::error(QStringLiteral("ERROR: attempt to set negative width %1").arg(unscaled.width(), 0, 'f', 6));
        return;
    }
    if (unscaled.height() < 0) {
        Logger::error(QStringLiteral("ERROR: attempt to set negative height %1").arg(unscaled.height(), 0, 'f', 6));
        return;
    }
    static const QStringList changed{kFrameKey, QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("width"),
                                     QStringLiteral("height"), QStringLiteral("hasUnsavedChanges"),
                                     QStringLiteral("unsavedChanges"), QStringLiteral("debugStr")};
    announce(changed, [&] { setCounted(unscaled, kFrameKey); });
}

// moveLeft shifts the whole rect and keeps its width, where setLeft would move one edge and resize
// it.
void QAVO_Template::setX(double x)
{
    QRectF rect = frame();
    rect.moveLeft(x);
    setFrame(rect);
    countChange();
}

void QAVO_Template::setY(double y)
{
    QRectF rect = frame();
    rect.moveTop(y);
    setFrame(rect);
    countChange();
}

void QAVO_Template::setWidth(double width)
{
    // Written as a negation so that NaN is refused as well; zero, which setFrame accepts, is
    // refused here.
    if (!(width > 0)) {
        Logger::error(QStringLiteral("ERROR: attempt to set non-positive width %1").arg(width, 0, 'f', 6));
        return;
    }
    QRectF rect = frame();
    rect.setWidth(width);
    setFrame(rect);
    countChange();
}

void QAVO_Template::setHeight(double height)
{
    if (!(height > 0)) {
        Logger::error(QStringLiteral("ERROR: attempt to set non-positive height %1").arg(height, 0, 'f', 6));
        return;
    }
    QRectF rect = frame();
    rect.setHeight(height);
    setFrame(rect);
    countChange();
}

// The scale would cancel out, so the stored frame will do: 300 by 200 gives 1.5. A side of zero
// gives 1.0 in place of a division by it.
double QAVO_Template::aspectRatio() const
{
    const QRectF stored = frameUnscaled();
    return stored.width() > 0 && stored.height() > 0 ? stored.width() / stored.height() : 1.0;
}

// Adds the origins of the enclosing templates: a layer at (10, 5) in a container at (100, 50)
// gives (110, 55). The size is the layer's own.
QRectF QAVO_Template::frameTopLevel() const
{
    QRectF rect = frame();
    bool first = true;
    // The first template visited is taken as this layer itself, whose origin is in rect already;
    // adding it would count it twice.
    walkUp([&](const QAVO_Template& at) {
        if (!first)
            rect.translate(at.frame().topLeft());
        first = false;
        return false;
    });
    return rect;
}

std::optional<double> QAVO_Template::scale() const
{
    // Read for every frame, border and font of every render: an atomic, not the fields' mutex.
    const double factor = m_scale.load(std::memory_order_relaxed);
    return std::isnan(factor) ? std::nullopt : std::optional<double>(factor);
}

// NaN stands for no scale, since the atomic holds a plain double; passing NaN therefore clears the
// scale as an empty optional does.
void QAVO_Template::setScale(std::optional<double> scale)
{
    m_scale.store(scale && !std::isnan(*scale) ? *scale : std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
}

QVariant QAVO_Template::rotation() const
{
    return objectForKeyedSubscript(kRotationKey);
}

void QAVO_Template::setRotation(const QVariant& rotation)
{
    setCounted(rotation, kRotationKey);
}

// Unset means on, so code that needs it off has to store false, as composeThroughInputTemplate
// does before it renders.
QVariant QAVO_Template::autorotate() const
{
    const QVariant stored = objectForKeyedSubscript(kAutorotateKey);
    return stored.isValid() ? stored : QVariant(true);
}

void QAVO_Template::setAutorotate(const QVariant& autorotate)
{
    setObject(autorotate, kAutorotateKey);
}

bool QAVO_Template::hasCropRect() const { return hasValue(kCropRectKey); }
bool QAVO_Template::isNormalizedCropRect() const { return hasValue(kNormalKey); }
bool QAVO_Template::hasDestinationRect() const { return hasValue(kCroppedDestRectKey); }
bool QAVO_Template::hasDestinationSize() const { return hasValue(kMaxDestRectKey); }

QRectF QAVO_Template::unflippedCropRect() const
{
    return readValue(kCropRectKey, [](const QVariant* value) { return rectOf(value); });
}

QRectF QAVO_Template::unflippedDestinationRect() const
{
    return readValue(kCroppedDestRectKey, [](const QVariant* value) { return rectOf(value); });
}

QSizeF QAVO_Template::destinationSize() const
{
    return readValue(kMaxDestRectKey, [](const QVariant* value) { return sizeOf(value); });
}

// The compare is exact, so empty, unknown or differently cased text gives resizeAspectFill, and
// gravity() returns one of three texts.
QString QAVO_Template::normalizedGravity(const QString& gravity)
{
    if (gravity == kGravityResize)
        return kGravityResize;
    if (gravity == kGravityResizeAspect)
        return kGravityResizeAspect;
    return kGravityResizeAspectFill;
}

QString QAVO_Template::gravity() const
{
    // Compared where it is stored: a copy would share the text's count with every other reader.
    static const QString none;
    return readValue(kGravityKey, [](const QVariant* value) -> QString {
        const QString& stored = value && value->typeId() == QMetaType::QString ? *static_cast<const QString*>(value->constData()) : none;
        return normalizedGravity(stored);
    });
}

void QAVO_Template::setGravity(const QString& gravity)
{
    setCounted(gravity.isNull() ? QVariant() : QVariant(gravity), kGravityKey);
}

uint QAVO_Template::displayUnit() const
{
    QMutexLocker locker(&m_fieldsMutex);
    return m_displayUnit;
}

void QAVO_Template::setDisplayUnit(uint unit)
{
    QMutexLocker locker(&m_fieldsMutex);
    m_displayUnit = unit;
}

void QAVO_Template::setDisplayResolution(double resolution)
{
    QMutexLocker locker(&m_fieldsMutex);
    m_displayResolution = resolution;
}

// For a length of 600 at resolution 300, unit 0 gives 600, unit 1 gives 2.00 inches, unit 2 gives
// 5.08 centimetres and unit 3 gives 50.80 millimetres. Another unit gives an empty text.
QString QAVO_Template::displayLength(double length) const
{
    const double resolution = displayResolution();
    switch (displayUnit()) {
    case 0:
        // Cuts toward zero, so 12.9 gives 12 and -12.9 gives -12; NaN and infinity become 0
        // because they have no integer value to cast to.
        return QString::number(std::isfinite(length) ? qint64(std::trunc(length)) : 0);
    case 1:
        return QString::number(length / resolution, 'f', 2);
    case 2:
        return QString::number(length / resolution / kInchesPerMetre * 100, 'f', 2);
    case 3:
        return QString::number(length / resolution / kInchesPerMetre * 1000, 'f', 2);
    default:
        return {};
    }
}

QSizeF QAVO_Template::sizeOfImageLayerContents() const
{
    QMutexLocker locker(&m_fieldsMutex);
    return m_sizeOfImageLayerContents;
}

void QAVO_Template::setSizeOfImageLayerContents(const QSizeF& size)
{
    QMutexLocker locker(&m_fieldsMutex);
    m_sizeOfImageLayerContents = size;
}
