// The image object: construction, the picture with its sizes and orientation, the drawing context
// and the settings.

#include "MRVKLN_Image.h"
#include "MRVKLN_Image_p.h"

#include "ImageOrientation.h"
#include "LargeBuffer.h"
#include "Logger.h"
#include "MRVKLN_color.h"
#include "Paths.h"

#include <QFileInfo>

#include <cmath>
#include <cstring>

namespace MRVKLN_ImageDrawing {

// Answers a null image when a side is 0 or less or the area exceeds ImageSource::kMaxPixels, so
// callers test isNull() before painting.
QImage newCanvas(int width, int height, bool cleared)
{
    // The product is taken in 64 bits: 70000 × 70000 is 4.9 billion, which would overflow an int
    // and could slip under the limit.
    if (width <= 0 || height <= 0 || qint64(width) * height > ImageSource::kMaxPixels)
        return {};
    QImage canvas = LargeBuffer::reusableImage(width, height, QImage::Format_RGBA8888_Premultiplied);
    // The buffer is not relied on to arrive blank. Zero bytes are fully transparent pixels in
    // premultiplied RGBA; a caller that passes false for `cleared` must paint every pixel itself.
    if (!canvas.isNull() && cleared)
        std::memset(canvas.bits(), 0, size_t(canvas.sizeInBytes()));
    return canvas;
}

// Maps the model's y to canvasHeight − y and leaves x alone: on a canvas 100 high, y = 30 in the
// model becomes row 70. The same matrix also converts back, being its own inverse.
QTransform modelToCanvas(int canvasHeight)
{
    return QTransform(1, 0, 0, -1, 0, canvasHeight);
}

// Expects the painter's world transform to go from the model to the canvas already. The picture is
// flipped into its rectangle first and the world transform follows, so the two flips cancel. On a
// canvas 100 high, a rectangle with y = 20 and height 30 puts the picture's top row at canvas row
// 100 − 50 = 50, and rows then run downwards.
void drawPicture(QPainter& painter, const QRectF& rect, const QImage& picture)
{
    // In the model a picture's top row lies at the top of its rectangle, the higher y.
    const QTransform upright = QTransform(1, 0, 0, -1, rect.x(), rect.y() + rect.height()) * painter.worldTransform();
    // The device type is checked before the cast, as a painter may also be working on something
    // that is not a QImage; such devices take the painter's own path below.
    auto* canvas = painter.device()->devType() == QInternal::Image ? static_cast<QImage*>(painter.device()) : nullptr;
    // Unturned pictures go over a canvas of our own format on all the worker threads.
    if (canvas && canvas->format() == QImage::Format_RGBA8888_Premultiplied
        && picture.format() == QImage::Format_RGBA8888_Premultiplied && upright.type() <= QTransform::TxScale
        && upright.m11() > 0 && upright.m22() > 0 && painter.compositionMode() == QPainter::CompositionMode_SourceOver
        && painter.opacity() == 1.0 && !painter.hasClipping()) {
        // drawScaled gets the canvas and not the painter, so nothing set on the painter reaches
        // it. That is why the condition admits only plain source-over at full opacity without
        // clipping, and no rotation, shear or mirroring. A new painter state that matters to
        // pictures has to be added to the condition too.
        drawScaled(picture, upright.mapRect(QRectF(0, 0, rect.width(), rect.height())), *canvas, true);
        return;
    }
    painter.save();
    // Replaces the transform instead of adding to it, because `upright` already contains the world
    // transform; the save and restore around it give the caller's transform back.
    painter.setTransform(upright);
    painter.drawImage(QRectF(0, 0, rect.width(), rect.height()), picture);
    painter.restore();
}

QColor colorForCode(const QString& code)
{
    return MRVKLN_color::colorForHexcode(code);
}

} // namespace MRVKLN_ImageDrawing

using namespace MRVKLN_ImageDrawing;

// --- construction ------------------------------------------------------------------------------------

MRVKLN_Image::MRVKLN_Image() : p(std::make_unique<Picture>()), s(std::make_unique<Settings>())
{
}

// Only keeps the source. Pixels and properties are read later, by cgImage() and metaData(), when
// something asks for them.
MRVKLN_Image::MRVKLN_Image(const ImageSource& source) : MRVKLN_Image()
{
    p->source = source;
}

MRVKLN_Image::MRVKLN_Image(const QImage& image, const QVariantMap& metaData) : MRVKLN_Image()
{
    if (image.isNull())
        return;
    p->bitmap = image;
    // Marks the bitmap as final, so cgImage() returns it without turning to the source, which
    // stays unset here.
    p->bitmapDecoded = true;
    // Empty metadata is left unset; size() then takes the bitmap's own size.
    if (!metaData.isEmpty())
        p->metaData = metaData;
}

MRVKLN_Image::MRVKLN_Image(const MRVKLN_AttributedString& string) : MRVKLN_Image()
{
    // An empty text leaves isText false, so the object counts as one with nothing to draw and not
    // as a text.
    if (string.isEmpty())
        return;
    p->string = string;
    p->isText = true;
    // A text starts with border clipping off; setBorderClipsContent() can still turn it on.
    s->borderClipsContent = false;
}

MRVKLN_Image::~MRVKLN_Image() = default;

std::shared_ptr<MRVKLN_Image> MRVKLN_Image::image()
{
    return std::make_shared<MRVKLN_Image>();
}

std::shared_ptr<MRVKLN_Image> MRVKLN_Image::imageWithObject(const QVariant& object)
{
    if (object.typeId() == QMetaType::QImage) {
        const QImage image = object.value<QImage>();
        return image.isNull() ? nullptr : std::make_shared<MRVKLN_Image>(image, QVariantMap());
    }
    // Strings are tried as an image source first, and only one that yields no valid source is
    // looked up as a resource name below.
    const ImageSource source = createCGImageSourceFromObject(object);
    if (source.isValid())
        return std::make_shared<MRVKLN_Image>(source);
    // A name among the application's resource images.
    if (object.typeId() == QMetaType::QString) {
        const QString name = object.toString();
        // Only bare names are looked up; a string with a slash is taken for a path, which has
        // already failed above.
        if (!name.isEmpty() && !name.contains(QLatin1Char('/'))) {
            // The order decides between files of the same name: with both logo.png and logo.jpg
            // present, "logo" finds the PNG. A file that is missing or does not decode passes the
            // turn to the next extension.
            for (const char* extension : {"", ".png", ".jpg", ".tiff", ".tif", ".gif", ".bmp"}) {
                const QString path = Paths::resourceFile(name + QLatin1String(extension));
                if (path.isEmpty() || !QFileInfo(path).isFile())
                    continue;
                // Resources are decoded at once, unlike the sources above, and their metadata is
                // not passed on, so orientationNatural() answers kUp for them.
                const QImage image = ImageSource::openFile(path).decode({0, true, 1, ImageSource::PixelFormat::RGBA8});
                if (!image.isNull())
                    return std::make_shared<MRVKLN_Image>(image, QVariantMap());
            }
        }
    }
    return nullptr;
}

std::shared_ptr<MRVKLN_Image> MRVKLN_Image::imageWithDrawingString(const QVariant& string, const QVariantMap& attributes)
{
    MRVKLN_AttributedString text;
    if (string.metaType() == QMetaType::fromType<MRVKLN_AttributedString>()) {
        text = string.value<MRVKLN_AttributedString>();
        // The given attributes replace the text's own as a whole; the two maps are not merged.
        if (!attributes.isEmpty())
            text.attributes = attributes;
    } else if (string.typeId() == QMetaType::QString) {
        text = {string.toString(), attributes};
    } else {
        return nullptr;
    }
    // An empty string still gives an object, one with nothing to draw; null is kept for values of
    // the wrong type.
    return std::make_shared<MRVKLN_Image>(text);
}

// --- picture, sizes and orientation ------------------------------------------------------------------

QImage MRVKLN_Image::cgImage()
{
    // Held through the whole decode, so a second thread asking meanwhile waits and gets the same
    // bitmap instead of decoding again.
    QMutexLocker lock(&p->mutex);
    if (!p->bitmapDecoded && p->source.isValid()) {
        Error error;
        p->bitmap = p->source.decode({}, &error);
        if (p->bitmap.isNull())
            Logger::setDebug(QStringLiteral("-[MRVKLN_Image cgImage] %1").arg(Logger::escaped(error.localizedDescription())));
        // Set after a failure as well: a source that cannot be decoded is tried and logged once,
        // and later calls return the null image straight away.
        p->bitmapDecoded = true;
        p->reduced = QImage();   // the full picture serves every later draw
    }
    return p->bitmap;
}

QVariantMap MRVKLN_Image::metaData()
{
    QMutexLocker lock(&p->mutex);
    // An empty result is stored too, so a picture without properties is not read again on each
    // call.
    if (!p->metaData && p->source.isValid())
        p->metaData = p->source.properties(0);
    return p->metaData.value_or(QVariantMap());
}

// Trusts the metadata over the pixels, including metadata handed to the constructor, and decodes
// only when there is none. actualSize() goes by the bitmap or the file header instead.
QSizeF MRVKLN_Image::size()
{
    const QVariantMap properties = metaData();
    if (!properties.isEmpty())
        return sizeForImageMetaData(properties);
    return cgImage().size();
}

QSizeF MRVKLN_Image::actualSize()
{
    // The header's size is what the decoder makes, so a size asked before a draw decodes
    // nothing: the draw then decodes only as much as its placement covers.
    const QSizeF stored = storedPixelSize();
    // Without a usable header size the picture is decoded in full; if that fails as well the
    // answer is 0 × 0.
    return stored.isEmpty() ? QSizeF(cgImage().size()) : stored;
}

QSizeF MRVKLN_Image::storedPixelSize()
{
    {
        // The lock covers only the look at the bitmap and is released before the header is read.
        // Once decoded, the bitmap's size takes precedence over the header's.
        QMutexLocker lock(&p->mutex);
        if (p->bitmapDecoded)
            return p->bitmap.size();
    }
    // The header's size is the size the decoder makes; nothing is decoded for it.
    const QSize header = p->source.pixelSize(0);
    // An invalid QSize is −1 × −1; it is turned into 0 × 0 so that no negative size gets into the
    // callers' arithmetic.
    return header.isValid() ? QSizeF(header) : QSizeF(0, 0);
}

int MRVKLN_Image::orientationNatural()
{
    const QVariant value = metaData().value(ImageSource::kOrientationKey);
    return value.isValid() ? value.toInt() : ImageOrientation::kUp;
}

int MRVKLN_Image::orientation()
{
    // An invalid QVariant means "not forced". Any valid one wins, 1 included: forcing 1 on a photo
    // tagged 6 shows it as stored.
    const QVariant forced = orientationForced();
    return forced.isValid() ? forced.toInt() : orientationNatural();
}

// For orientations 5 to 8 the sides are exchanged: 4000 × 3000 with orientation 6 gives 3000 ×
// 4000.
QSizeF MRVKLN_Image::orientedSizeForOrientation(const QVariant& orientation, QSizeF size)
{
    return ImageOrientation::orientedSize(size, orientation.toInt());
}

QSizeF MRVKLN_Image::orientedSizeForSize(QSizeF size)
{
    return orientedSizeForOrientation(orientation(), size);
}

QSizeF MRVKLN_Image::orientedSize()
{
    return orientedSizeForSize(actualSize());
}

// Goes by the metadata's orientation even when another is forced, unlike orientedSize().
QSizeF MRVKLN_Image::naturalOrientedSize()
{
    return orientedSizeForOrientation(orientationNatural(), actualSize());
}

QColorSpace MRVKLN_Image::colorSpace()
{
    return QColorSpace(QColorSpace::SRgb);
}

int MRVKLN_Image::colorSpaceModel()
{
    // Read before the mutex is taken below, since metaData() locks the same mutex itself.
    const QString model = metaData().value(ImageSource::kColorModelKey).toString();
    if (model == ImageSource::kColorModelCMYK)
        return 2;
    if (model == ImageSource::kColorModelGray)
        return 0;
    // Only without a model in the metadata does the bitmap's format decide, and only if it is
    // decoded already: this question never starts a decode. Any other model name counts as RGB.
    if (model.isEmpty()) {
        QMutexLocker lock(&p->mutex);
        if (p->bitmapDecoded && (p->bitmap.format() == QImage::Format_Grayscale8 || p->bitmap.format() == QImage::Format_Grayscale16))
            return 0;
    }
    return 1;
}

// Answers from what is already in memory and decodes nothing; an object without a picture also
// reports premultiplied alpha.
int MRVKLN_Image::alphaInfo()
{
    QMutexLocker lock(&p->mutex);
    // Decoded pictures are premultiplied RGBA; a bitmap handed in says itself.
    if (p->bitmapDecoded && !p->bitmap.isNull() && !p->source.isValid())
        return p->bitmap.hasAlphaChannel() ? kAlphaPremultipliedLast : kAlphaNoneSkipLast;
    return kAlphaPremultipliedLast;
}

bool MRVKLN_Image::isText() const
{
    return p->isText;
}

// --- drawing context ---------------------------------------------------------------------------------

MRVKLN_Image::Canvas MRVKLN_Image::drawingContextWithCanvasSize(QSizeF size)
{
    // The old context goes first, so after any failure below the object has none and cannot draw
    // into a canvas of the wrong size.
    setDrawingContext(nullptr);
    // Truncation comes before the check: 640.7 becomes 640, while 0.9 becomes 0 and is refused.
    const int width = int(std::trunc(size.width())), height = int(std::trunc(size.height()));
    if (width <= 0 || height <= 0) {
        Logger::setError(QStringLiteral("ERROR: Both width and height must be > 0 (%1, %2)").arg(size.width()).arg(size.height()));
        return nullptr;
    }
    QImage made = newCanvas(width, height);
    if (made.isNull())
        return nullptr;
    // The caller and this object share the one canvas, so what either draws the other sees.
    Canvas canvas = std::make_shared<QImage>(std::move(made));
    setDrawingContext(canvas);
    return canvas;
}

void MRVKLN_Image::setDrawingContext(const Canvas& canvas)
{
    QMutexLocker lock(&m_settingsMutex);
    s->context = canvas;
}

MRVKLN_Image::Canvas MRVKLN_Image::drawingContext()
{
    Canvas canvas;
    {
        // Copying the pointer under the lock keeps the canvas alive for the caller even if another
        // context is set meanwhile. Logging waits until the lock is released.
        QMutexLocker lock(&m_settingsMutex);
        canvas = s->context;
    }
    if (!canvas)
        Logger::setError(QStringLiteral("ERROR: call %1 to create a context before accessing this property!")
                             .arg(QStringLiteral("drawingContextWithCanvasSize:")));
    return canvas;
}

QSizeF MRVKLN_Image::drawingContextSize()
{
    const Canvas canvas = drawingContext();
    return canvas ? QSizeF(canvas->size()) : QSizeF(0, 0);
}

// --- settings ----------------------------------------------------------------------------------------

MRVKLN_Image::Settings MRVKLN_Image::settings() const
{
    // Copies all settings under one lock, so a draw works on one consistent state whatever the
    // setters do meanwhile. The copy is shallow for the filters and the canvas, which stay shared
    // through their pointers.
    QMutexLocker lock(&m_settingsMutex);
    return *s;
}

// Defines a getter and setter pair for one field of Settings. The getter returns a copy, as a
// reference would be read outside the lock.
#define MRVKLN_IMAGE_SETTING(Type, getter, setter, field)                                                         \
    Type MRVKLN_Image::getter() const                                                                             \
    {                                                                                                             \
        QMutexLocker lock(&m_settingsMutex);                                                                      \
        return s->field;                                                                                          \
    }                                                                                                             \
    void MRVKLN_Image::setter(const Type& value)                                                                  \
    {                                                                                                             \
        QMutexLocker lock(&m_settingsMutex);                                                                      \
        s->field = value;                                                                                         \
    }

// The same pair for small types, with the setter taking its value by copy. The choice of macro
// must match the setter's declaration in the class, or the definition does not compile.
#define MRVKLN_IMAGE_VALUE_SETTING(Type, getter, setter, field)                                                   \
    Type MRVKLN_Image::getter() const                                                                             \
    {                                                                                                             \
        QMutexLocker lock(&m_settingsMutex);                                                                      \
        return s->field;                                                                                          \
    }                                                                                                             \
    void MRVKLN_Image::setter(Type value)                                                                         \
    {                                                                                                             \
        QMutexLocker lock(&m_settingsMutex);                                                                      \
        s->field = value;                                                                                         \
    }

// Each call locks on its own, so a group of setters is not one step: settings() called between two
// of them sees the first change without the second.
MRVKLN_IMAGE_SETTING(QRectF, destinationRect, setDestinationRect, destinationRect)
MRVKLN_IMAGE_VALUE_SETTING(bool, hasShadow, setHasShadow, hasShadow)
MRVKLN_IMAGE_VALUE_SETTING(QSizeF, shadowOffset, setShadowOffset, shadowOffset)
MRVKLN_IMAGE_VALUE_SETTING(double, shadowBlur, setShadowBlur, shadowBlur)
MRVKLN_IMAGE_SETTING(QString, shadowColorCode, setShadowColorCode, shadowColorCode)
MRVKLN_IMAGE_VALUE_SETTING(bool, hasBorder, setHasBorder, hasBorder)
MRVKLN_IMAGE_VALUE_SETTING(bool, borderClipsContent, setBorderClipsContent, borderClipsContent)
MRVKLN_IMAGE_VALUE_SETTING(double, borderWidth, setBorderWidth, borderWidth)
MRVKLN_IMAGE_SETTING(QString, borderColorCode, setBorderColorCode, borderColorCode)
MRVKLN_IMAGE_SETTING(QString, backgroundColorCode, setBackgroundColorCode, backgroundColorCode)
MRVKLN_IMAGE_VALUE_SETTING(bool, applyImageFilters, setApplyImageFilters, applyImageFilters)
MRVKLN_IMAGE_VALUE_SETTING(bool, isNormalizedCropRect, setIsNormalizedCropRect, isNormalizedCropRect)
MRVKLN_IMAGE_SETTING(QVariant, orientationForced, setOrientationForced, orientationForced)
MRVKLN_IMAGE_SETTING(QString, contentsGravity, setContentsGravity, contentsGravity)
MRVKLN_IMAGE_SETTING(QVariant, rotationBeforeCrop, setRotationBeforeCrop, rotationBeforeCrop)
MRVKLN_IMAGE_SETTING(QVariant, rotation, setRotation, rotation)
MRVKLN_IMAGE_SETTING(MRVKLN_Image::Filters, imageFilters, setImageFilters, imageFilters)
MRVKLN_IMAGE_SETTING(QRectF, cropRect, setCropRect, cropRect)

#undef MRVKLN_IMAGE_SETTING
#undef MRVKLN_IMAGE_VALUE_SETTING

QPointF MRVKLN_Image::normalizedPoint(QPointF point, QSizeF size)
{
    // A size with a zero side gives the origin instead of a division by zero. Otherwise (50, 25)
    // in 200 × 100 becomes (0.25, 0.25).
    if (size.width() == 0 || size.height() == 0)
        return QPointF(0, 0);
    return QPointF(point.x() / size.width(), point.y() / size.height());
}

QPointF MRVKLN_Image::denormalizedPoint(QPointF point, QSizeF size)
{
    // Undoes normalizedPoint() for sizes without a zero side: (0.25, 0.25) in 200 × 100 is (50,
    // 25) again.
    return QPointF(point.x() * size.width(), point.y() * size.height());
}
