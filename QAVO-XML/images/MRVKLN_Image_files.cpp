// Class operations that open pictures without building an image object: sources, first pictures
// and their properties, every page of a file, orientation, rotation and sizes.

#include "MRVKLN_Image.h"

#include "ImageOrientation.h"

#include <cmath>

// Objects are opened through this one function, afresh on every call, and nothing is kept in
// between: asking for the size and then the rotation of the same object opens it twice. Sizes and
// rotations are worked out from the property map of index 0, without decoding pixels. The variants
// that take a map start from that step, so a caller with several questions can read the properties
// once and pass them on.
ImageSource MRVKLN_Image::CGImageSourceCreateWithObject(const QVariant& object, const QVariantMap& options)
{
    Q_UNUSED(options);   // no source option changes how a picture is read here
    return ImageSource::openObject(object);
}

ImageSource MRVKLN_Image::createCGImageSourceFromObject(const QVariant& object)
{
    return CGImageSourceCreateWithObject(object, {});
}

QImage MRVKLN_Image::createCGImageFromObject(const QVariant& object, QVariantMap* properties)
{
    // Cleared before opening, so that a failed open leaves an empty map and not the values of an
    // earlier picture.
    if (properties)
        properties->clear();
    const ImageSource source = createCGImageSourceFromObject(object);
    if (!source.isValid())
        return {};
    // Filled before decoding, so a null image can still come back with its properties.
    if (properties)
        *properties = source.properties(0);
    return source.decode({});
}

// Calls back synchronously, in index order, before returning; with a count of 0 the reply is never
// called.
void MRVKLN_Image::imageFromObject(const QVariant& object,
                                   const std::function<void(const QImage&, int, const QVariantMap&)>& reply)
{
    if (!reply)
        return;
    const ImageSource source = createCGImageSourceFromObject(object);
    const int count = source.count();
    for (int index = 0; index < count; ++index) {
        ImageSource::DecodeOptions options;
        options.index = index;
        // The decoded image is passed on unchecked, so the reply has to test it for null itself.
        reply(source.decode(options), index, source.properties(index));
    }
}

QVariantMap MRVKLN_Image::metaDataForImageSource(const ImageSource& source)
{
    return source.properties(0);
}

QVariant MRVKLN_Image::tiffOrientationForMetadata(const QVariantMap& metadata)
{
    const QVariant value = metadata.value(QStringLiteral("tiff:Orientation"));
    // Only non-empty text counts: "6" gives 6, a value stored as a number gives an invalid
    // variant, and text that is no number gives a valid 0.
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return {};
    return value.toString().toInt();
}

QVariant MRVKLN_Image::orientationForImage(const QVariant& object)
{
    return createCGImageSourceFromObject(object).properties(0).value(ImageSource::kOrientationKey);
}

QVariant MRVKLN_Image::rotationForImageMetaData(const QVariantMap& properties)
{
    const QVariant orientation = properties.value(ImageSource::kOrientationKey);
    if (!orientation.isValid())
        return {};
    // Radians, positive clockwise as draw() takes them: orientation 6 gives a quarter turn
    // clockwise. An upright picture gives an invalid variant, not 0.
    switch (orientation.toInt()) {
    case 3: return M_PI;
    case 6: return M_PI / 2;
    case 8: return -M_PI / 2;
    default: return {};   // no turn, or a mirror that no rotation describes
    }
}

QVariant MRVKLN_Image::rotationForImage(const QVariant& object)
{
    return rotationForImageMetaData(createCGImageSourceFromObject(object).properties(0));
}

QTransform MRVKLN_Image::drawingTransformForImage(const QVariant& object)
{
    Q_UNUSED(object);
    return QTransform();
}

QSizeF MRVKLN_Image::sizeForImageMetaData(const QVariantMap& properties, bool oriented)
{
    if (properties.isEmpty())
        return QSizeF(0, 0);
    const QVariant width = properties.value(ImageSource::kPixelWidthKey);
    const QVariant height = properties.value(ImageSource::kPixelHeightKey);
    // A missing key converts to 0, so a map with only a width of 800 gives 800 by 0.
    const QSizeF size(width.toDouble(), height.toDouble());
    const QVariant orientation = properties.value(ImageSource::kOrientationKey);
    // With orientation 6, a stored 4000 by 3000 becomes 3000 by 4000.
    if (oriented && width.isValid() && height.isValid() && orientation.isValid())
        return ImageOrientation::orientedSize(size, orientation.toInt());
    return size;
}

QSizeF MRVKLN_Image::sizeForImageMetaData(const QVariantMap& properties)
{
    return sizeForImageMetaData(properties, false);
}

QSizeF MRVKLN_Image::orientedSizeForImageMetaData(const QVariantMap& properties)
{
    return sizeForImageMetaData(properties, true);
}

QSizeF MRVKLN_Image::sizeForImage(const QVariant& object)
{
    return sizeForImageMetaData(createCGImageSourceFromObject(object).properties(0));
}

QSizeF MRVKLN_Image::sizeForImage(MRVKLN_Image& image)
{
    return image.size();
}

QSizeF MRVKLN_Image::orientedSizeForImage(const QVariant& object)
{
    return orientedSizeForImageMetaData(createCGImageSourceFromObject(object).properties(0));
}

QSizeF MRVKLN_Image::orientedSizeForImage(MRVKLN_Image& image)
{
    return image.orientedSize();
}
