/*
 * Keeps the process's table of image filters and supplies the C-style functions through which
 * filter code calls back into the host. A registration function gets a handle from registryFor();
 * its calls pass through registryAdd() to add(), which checks a description completely before
 * storing a copy that find() then hands out. While a filter runs, the host functions read inputs
 * from and write outputs to the filter behind the context, and pass images across as CIImageRef
 * handles. Those functions are noexcept, so the ones that may throw catch everything and answer 0,
 * null or nothing instead. Descriptions and the person segmentation engine are each guarded by a
 * mutex of their own.
 */
#include "CIFilterRegistry.h"

#include "BandRunner.h"
#include "CIContext.h"
#include "CIFilter_p.h"
#include "CIImage_p.h"
#include "CIVector.h"
#include "FilterRegistration.h"

#include <QColor>
#include <QJsonDocument>
#include <QMutex>
#include <QSet>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

Q_LOGGING_CATEGORY(lcCoreImage, "qavo.platform.coreimage")

struct RegistryOrigin
{
    // Filled in by registryFor() and read back by registryAdd(), which receives nothing but the
    // handle and so needs both the registry and the log name from here.
    CIFilterRegistry* owner;
    QString name;
};

// Descriptions are added but not erased, and each sits in its own allocation, so a pointer from
// find() stays good after the mutex is released. The order list is kept beside the map because the
// map sorts by name and would lose the order of registration.
struct CIFilterRegistry::Private
{
    mutable QMutex mutex; // guards descriptions and order
    std::map<QString, std::unique_ptr<FilterDescription>> descriptions;
    QStringList order;
    std::deque<RegistryOrigin> origins; // named by registry handles; a deque keeps their addresses
};

namespace {

// The function behind every handle from registryFor(). It recovers the registry from hostData and
// turns the result of add() into 1 or 0; a handle without host data is answered with 0.
int registryAdd(FilterRegistry* registry, const FilterDescription* description) noexcept
{
    try {
        const auto* origin = static_cast<const RegistryOrigin*>(registry->hostData);
        return origin && origin->owner->add(description, origin->name) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// The class comes from a plug-in's table and may hold any number, so it is checked by range. This
// relies on Image being the first enumerator and Transform the last; a class added outside these
// two would be refused.
bool isKnownClass(InputClass c)
{
    return c >= InputClass::Image && c <= InputClass::Transform;
}

// Says whether an attribute type may describe an input of the given class. None fits every known
// class, and a String input accepts nothing else. The range tests depend on the declaration order
// of AttributeType, so a new enumerator between Scalar and Time, or between Position and
// Rectangle, is accepted there without a change here.
bool typeFitsClass(InputClass c, AttributeType t)
{
    if (t > AttributeType::Transform)
        return false;
    switch (c) {
    case InputClass::Image:
        return t == AttributeType::Image || t == AttributeType::None;
    case InputClass::Number:
        return t == AttributeType::None || (t >= AttributeType::Scalar && t <= AttributeType::Time);
    case InputClass::Vector:
        return t == AttributeType::None || (t >= AttributeType::Position && t <= AttributeType::Rectangle);
    case InputClass::Color:
        return t == AttributeType::None || t == AttributeType::Color || t == AttributeType::OpaqueColor;
    case InputClass::String:
        return t == AttributeType::None;
    case InputClass::Transform:
        return t == AttributeType::None || t == AttributeType::Transform;
    }
    return false;
}

// Answers an empty string when the input is sound, else the reason.
QString checkInput(const FilterInput& input, QSet<QString>& keys)
{
    if (!input.key || !*input.key)
        return QStringLiteral("an input without a key");
    const QString key = QString::fromUtf8(input.key);
    if (keys.contains(key))
        return QStringLiteral("input %1 appears twice").arg(key);
    // The set is shared by all inputs of one description, which is how a second input with the
    // same key is noticed.
    keys.insert(key);
    if (!isKnownClass(input.inputClass))
        return QStringLiteral("input %1 has an unknown class %2").arg(key).arg(uint(input.inputClass));
    if (!typeFitsClass(input.inputClass, input.type))
        return QStringLiteral("input %1 has a type %2 that does not fit its class").arg(key).arg(uint(input.type));
    // Written as a negated <= so that a NaN bound is refused too, since every comparison with NaN
    // is false. Equal bounds pass: 0 to 0 is a valid range. The slider test below works the same
    // way.
    if ((input.flags & kInputHasRange) && !(input.minimum <= input.maximum))
        return QStringLiteral("input %1 has a minimum above its maximum").arg(key);
    if ((input.flags & kInputHasSlider) && !(input.sliderMinimum <= input.sliderMaximum))
        return QStringLiteral("input %1 has a slider minimum above its slider maximum").arg(key);
    // What remains after these exclusions is Vector, Color and String: their defaults are given as
    // text, so the flag without a text would leave nothing to read.
    if ((input.flags & kInputHasDefault) && input.inputClass != InputClass::Number
        && input.inputClass != InputClass::Transform && input.inputClass != InputClass::Image && !input.defaultText)
        return QStringLiteral("input %1 declares a default without its text").arg(key);
    return {};
}

// --- the host's services for plug-ins -----------------------------------------------------------

void hostLog(const char* message) noexcept
{
    try {
        qCWarning(lcCoreImage).noquote() << QString::fromUtf8(message ? message : "");
    } catch (...) {
    }
}

// Reads a numeric input as a double. A bool arrives as 1 or 0, while a text is not converted even
// if it spells a number. When the answer is 0, for an unset input or another type, *value is left
// untouched, so a caller can preset its fallback.
int hostNumber(FilterContext* context, const char* key, double* value) noexcept
{
    try {
        const QVariant v = context->filter->values.value(QString::fromUtf8(key));
        switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            *value = v.toDouble();
            return 1;
        default:
            return 0;
        }
    } catch (...) {
        return 0;
    }
}

// Copies the components of a vector, or of a colour as red, green, blue and alpha, and answers how
// many were written. That is the smaller of length and capacity: a colour read with capacity 3
// gives 3 and drops alpha, and a vector of 2 read with capacity 4 gives 2 and leaves the last two
// slots as they were.
uint32_t hostVector(FilterContext* context, const char* key, double* values, uint32_t capacity) noexcept
{
    try {
        const QVariant v = context->filter->values.value(QString::fromUtf8(key));
        QList<double> list;
        if (v.typeId() == qMetaTypeId<CIVector>())
            list = v.value<CIVector>().values();
        else if (v.typeId() == QMetaType::QColor) {
            const QColor c = v.value<QColor>();
            list = {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
        } else
            return 0;
        const uint32_t count = uint32_t(std::min<qsizetype>(list.size(), capacity));
        for (uint32_t i = 0; i < count; ++i)
            values[i] = list[i];
        return count;
    } catch (...) {
        return 0;
    }
}

const char* hostText(FilterContext* context, const char* key) noexcept
{
    try {
        const QVariant v = context->filter->values.value(QString::fromUtf8(key));
        if (v.typeId() != QMetaType::QString)
            return nullptr;
        // The text is stored with the filter because the returned pointer must outlive this call.
        // The next read of the same key overwrites it, so a caller that needs the old text has to
        // copy it first.
        std::string& slot = context->filter->texts[key];
        slot = v.toString().toStdString();
        return slot.c_str();
    } catch (...) {
        return nullptr;
    }
}

// Lends the image of an input. The handle belongs to the filter and must not go to
// hostReleaseImage(), which would delete what the filter still owns; hostRetainImage() makes a
// handle the caller may keep. An unset input and a null image both answer null.
const CIImageRef* hostImage(FilterContext* context, const char* key) noexcept
{
    try {
        const QVariant v = context->filter->values.value(QString::fromUtf8(key));
        if (v.typeId() != qMetaTypeId<CIImage>() || v.value<CIImage>().isNull())
            return nullptr;
        auto& slot = context->filter->images[key];
        if (!slot)
            slot = std::make_unique<CIImageRef>();
        // The slot is reused for each read of a key, so a handle lent earlier shows the new image
        // after the input has changed.
        slot->image = v.value<CIImage>();
        return slot.get();
    } catch (...) {
        return nullptr;
    }
}

void hostSetImage(FilterContext* context, const char* key, CIImageRef* image) noexcept
{
    try {
        // Ownership is taken before anything can return, so the handle is freed even when the key
        // is not an input of this filter. The caller must not use or release it afterwards.
        std::unique_ptr<CIImageRef> owned(image);
        const QString name = QString::fromUtf8(key);
        if (!context->filter->input(name))
            return;
        // A null handle or a handle to a null image unsets the input instead of storing an empty
        // value.
        if (owned && !owned->image.isNull())
            context->filter->values.insert(name, QVariant::fromValue(owned->image));
        else
            context->filter->values.remove(name);
    } catch (...) {
    }
}

// JSON objects of the form {"$data": "<base64>"} become byte arrays.
QVariant decodeData(const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        // Only an object with this single key counts as data: {"$data": "AQI="} becomes the two
        // bytes 1 and 2, whereas an object with a second key stays a map and has its values
        // decoded one by one. The recursion also reaches data nested in lists and maps.
        if (map.size() == 1 && map.contains(QStringLiteral("$data")))
            return QByteArray::fromBase64(map.value(QStringLiteral("$data")).toString().toLatin1());
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = decodeData(it.value());
        return map;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant& item : list)
            item = decodeData(item);
        return list;
    }
    return value;
}

// Publishes a derived output as JSON text. Null removes the output, and so does text that cannot
// be parsed, so that a value from an earlier run is not mistaken for the current one.
void hostSetOutputJson(FilterContext* context, const char* key, const char* json) noexcept
{
    try {
        const QString name = QString::fromUtf8(key);
        if (!json) {
            context->filter->outputs.remove(name);
            return;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            qCWarning(lcCoreImage) << "filter output" << name << "is not readable:" << parseError.errorString();
            context->filter->outputs.remove(name);
            return;
        }
        context->filter->outputs.insert(name, decodeData(document.toVariant()));
    } catch (...) {
    }
}

// Makes a new handle to the same image, which the caller owns and gives back through
// hostReleaseImage(). There is no shared count: each retained handle needs a release of its own.
CIImageRef* hostRetainImage(const CIImageRef* image) noexcept
{
    try {
        return image ? new CIImageRef{image->image} : nullptr;
    } catch (...) {
        return nullptr;
    }
}

void hostReleaseImage(CIImageRef* image) noexcept
{
    delete image;
}

int hostImageExtent(const CIImageRef* image, double extent[4]) noexcept
{
    if (!image || image->image.isNull())
        return 0;
    const QRectF rect = image->image.extent();
    // An infinite or empty extent is answered with 0 and leaves the array untouched, so a caller
    // must test the result before using the numbers.
    if (CIImage::isInfinite(rect) || rect.isEmpty())
        return 0;
    extent[0] = rect.x();
    extent[1] = rect.y();
    extent[2] = rect.width();
    extent[3] = rect.height();
    return 1;
}

// Builds an image from a plug-in's pixels by copying them, so the buffer can go as soon as the
// call returns. The new handle belongs to the caller.
CIImageRef* hostCreateImage(const ImageBits* bits) noexcept
{
    try {
        if (!bits || !bits->pixels || bits->width <= 0 || bits->height <= 0)
            return nullptr;
        const bool isFloat = bits->format == BitsFormat::RGBAFloatPremultiplied;
        if (!isFloat && bits->format != BitsFormat::RGBA8Premultiplied)
            return nullptr;
        // Bytes of actual pixels in a row: 16 per float pixel, 4 per byte pixel, so a width of 100
        // needs 1600 or 400. Width is widened before multiplying to keep the product out of int
        // range trouble. A larger bytesPerRow is accepted as padding, and only the pixels are
        // copied.
        const ptrdiff_t minimumRow = ptrdiff_t(bits->width) * (isFloat ? 16 : 4);
        if (bits->bytesPerRow < minimumRow)
            return nullptr;
        QImage image(bits->width, bits->height,
                     isFloat ? QImage::Format_RGBA32FPx4_Premultiplied : QImage::Format_RGBA8888_Premultiplied);
        if (image.isNull())
            return nullptr;
        const auto* source = static_cast<const uchar*>(bits->pixels);
        for (int r = 0; r < bits->height; ++r) // bits are bottom row first, bitmaps top row first
            std::memcpy(image.scanLine(bits->height - 1 - r), source + ptrdiff_t(r) * bits->bytesPerRow, size_t(minimumRow));
        CIImage result = CIImage::imageWithQImage(image);
        if (bits->originX != 0 || bits->originY != 0)
            result = result.imageByTranslating(bits->originX, bits->originY);
        return new CIImageRef{result};
    } catch (...) {
        return nullptr;
    }
}

CIImageRef* hostConstantImage(const float rgba[4], const double extent[4]) noexcept
{
    try {
        CIImage image = CIImage::imageWithColor(rgba[0], rgba[1], rgba[2], rgba[3]);
        // The extent is optional; without it the colour image is left uncropped.
        if (extent)
            image = image.imageByCroppingToRect(QRectF(extent[0], extent[1], extent[2], extent[3]));
        return new CIImageRef{image};
    } catch (...) {
        return nullptr;
    }
}

// Renders an image into memory owned by the caller and answers 1 once every band is done. The
// stride must cover at least four channels for each pixel of the width.
int hostRenderImage(const CIImageRef* image, const PixelTile* destination) noexcept
{
    try {
        if (!image || !destination || !destination->pixels || destination->width <= 0 || destination->height <= 0
            || destination->stride < ptrdiff_t(destination->width) * 4)
            return 0;
        // Whole-image renders go through the band runner, like a context render.
        const PixelTile whole = *destination;
        // Aims at about 32768 pixels a band, within 1 to 64 rows. A width of 1023 gives 32768 /
        // 1024 = 32 rows, a width of 100 gives 324 and is held to 64, and a width of 40000 gives 0
        // and is raised to 1.
        const int rowsPerBand = std::clamp(int(32768 / (size_t(whole.width) + 1)), 1, 64);
        BandRunner::run(whole.height, rowsPerBand, [&](int first, int end) {
            // Each band covers rows first up to but not including end. The tile's own origin is
            // added because the rows are counted from 0 while the tile may start elsewhere in the
            // image.
            image->image.render(subTile(whole, QRect(whole.x, whole.y + first, whole.width, end - first)));
        });
        return 1;
    } catch (...) {
        return 0;
    }
}

// Owns a kernel's user data and releases it on destruction. Copying is disabled because two copies
// would release the same data twice; sharing goes through a shared_ptr.
struct KernelState
{
    using Render = void (*)(const void*, const PixelTile*, uint32_t, const PixelTile*) noexcept;
    using Release = void (*)(void*) noexcept;
    KernelState(Render r, void* data, Release rel) : render(r), userData(data), release(rel) {}
    KernelState(const KernelState&) = delete;
    KernelState& operator=(const KernelState&) = delete;

    Render render;
    void* userData;
    Release release;
    ~KernelState()
    {
        if (release)
            release(userData);
    }
};

// Wraps a plug-in's render function and its inputs into an image. The call takes over the user
// data, so the plug-in must not release it itself, not even when null is returned for a refused
// call.
CIImageRef* hostApplyKernel(const KernelCall* call) noexcept
{
    std::shared_ptr<KernelState> state;
    try {
        if (!call)
            return nullptr;
        // From here the kernel's data is released with the state, whatever happens.
        state = std::make_shared<KernelState>(call->render, call->userData, call->releaseUserData);
        if (call->size < sizeof(KernelCall) || !call->render || call->imageCount > 64)
            return nullptr;
        std::vector<CIImage> inputs;
        std::vector<CIImage::RegionOfInterest> rois;
        for (uint32_t i = 0; i < call->imageCount; ++i) {
            const CIImageRef* ref = call->images ? call->images[i] : nullptr;
            // A missing input becomes an empty image rather than being skipped, so the tiles reach
            // the kernel at the positions the plug-in numbered them by.
            const CIImage input = ref ? ref->image : CIImage::emptyImage();
            inputs.push_back(input);
            if (call->roiWhole && call->roiWhole[i]) {
                // The lambda ignores the requested region and asks for the whole input, for
                // kernels whose output pixels may depend on any input pixel. The other branch
                // pushes an empty function so that regions and inputs keep matching indices.
                const QRect whole = CIImage::integralRect(input.extent());
                rois.push_back([whole](const QRect&) { return whole; });
            } else {
                rois.push_back({});
            }
        }
        const QRectF extent(call->extent[0], call->extent[1], call->extent[2], call->extent[3]);
        // The render lambda captures the shared state, so the user data lives as long as any copy
        // of this function, which may be long after hostApplyKernel() has returned.
        CIImage result = CIImage::applyKernel(
            extent, inputs, rois, [state](const PixelTile* tiles, int count, const PixelTile& output) {
                state->render(state->userData, tiles, uint32_t(count), &output);
            },
            (call->flags & kKernelPointwise) != 0);
        return new CIImageRef{result};
    } catch (...) {
        return nullptr;
    }
}

// Guards the slot returned by personSegmentationSlot(); take it before calling that function.
QMutex s_personSegmentationMutex;

CIFilterRegistry::PersonSegmentation& personSegmentationSlot()
{
    static auto* slot = new CIFilterRegistry::PersonSegmentation; // reached by filters until the process ends
    return *slot;
}

// Returns a copy so that the engine runs without the mutex held. A long segmentation then does not
// block setPersonSegmentation(), and replacing the engine meanwhile does not disturb a run in
// progress.
CIFilterRegistry::PersonSegmentation currentPersonSegmentation()
{
    QMutexLocker lock(&s_personSegmentationMutex);
    return personSegmentationSlot();
}

int hostHasPersonSegmentation() noexcept
{
    return CIFilterRegistry::hasPersonSegmentation() ? 1 : 0;
}

// Writes a terminated message of at most capacity - 1 bytes: with a capacity of 8, seven bytes of
// text and the zero. An absent or zero-sized buffer is simply skipped.
void copyPersonMaskError(const QString& message, char* error, uint32_t capacity)
{
    if (!error || capacity == 0)
        return;
    const QByteArray bytes = message.toUtf8().left(int(capacity) - 1);
    std::memcpy(error, bytes.constData(), size_t(bytes.size()));
    error[bytes.size()] = '\0';
}

CIImageRef* hostPersonMask(const CIImageRef* image, uint32_t quality, char* error, uint32_t errorCapacity) noexcept
{
    try {
        // Clears the buffer first, so it never shows an older message. A null, infinite or empty
        // image returns null with the text still empty.
        copyPersonMaskError(QString(), error, errorCapacity);
        const CIFilterRegistry::PersonSegmentation segmentation = currentPersonSegmentation();
        if (!segmentation) {
            copyPersonMaskError(QStringLiteral("no person segmentation on this system"), error, errorCapacity);
            return nullptr;
        }
        // The picture is rendered in full for the engine, so the image needs a finite extent with
        // some area.
        if (!image || CIImage::isInfinite(image->image.extent()) || image->image.extent().isEmpty())
            return nullptr;
        const QRectF extent = image->image.extent();
        const QImage picture = CIContext::render(image->image, extent);
        QString message;
        const QImage mask = picture.isNull() ? QImage() : segmentation(picture, quality, &message);
        if (mask.isNull()) {
            copyPersonMaskError(message.isEmpty() ? QStringLiteral("the segmentation gave no mask") : message, error,
                                errorCapacity);
            return nullptr;
        }
        // Grey and opaque: the filter reads the mask's colour, whatever its alpha.
        CIImage fitted = CIImage::imageWithQImage(mask.convertToFormat(QImage::Format_Grayscale8)
                                                      .convertToFormat(QImage::Format_RGBA8888_Premultiplied));
        if (mask.size() != picture.size()) {
            // Scales the mask to the image's extent: a 256 by 256 mask for an extent of 1024 by
            // 512 is stretched by 4 and 2. Clamping comes first so that samples taken past the
            // mask's border repeat its edge colour instead of fading into transparency.
            const QTransform stretch(extent.width() / mask.width(), 0, 0, extent.height() / mask.height(), 0, 0);
            fitted = fitted.imageByClampingToExtent().imageByApplyingTransform(stretch);
        }
        // The mask is built at the origin, so it is moved to where the image lies. Cropping then
        // cuts off the endless border that clamping added.
        return new CIImageRef{fitted.imageByTranslating(extent.x(), extent.y()).imageByCroppingToRect(extent)};
    } catch (...) {
        copyPersonMaskError(QStringLiteral("the segmentation failed"), error, errorCapacity);
        return nullptr;
    }
}

// Filled by position, so the functions must stand in the order of FilterHost's fields. The size
// and ABI version come first for filter code to compare with its own.
const FilterHost kHost = {
    sizeof(FilterHost), kFilterAbiVersion, hostLog, hostNumber, hostVector, hostText,
    hostImage, hostSetImage, hostSetOutputJson, hostRetainImage, hostReleaseImage, hostImageExtent,
    hostCreateImage, hostConstantImage, hostRenderImage, hostApplyKernel, hostHasPersonSegmentation, hostPersonMask,
};

} // namespace

CIFilterRegistry::CIFilterRegistry() : d(std::make_unique<Private>()) {}

CIFilterRegistry::~CIFilterRegistry() = default;

CIFilterRegistry& CIFilterRegistry::shared()
{
    // The static initialiser runs once, even with several threads arriving together, and the
    // system filters are in place before anyone gets the registry. registerSystemFilters() has to
    // work through its handle: calling shared() from there would re-enter this initialiser.
    static CIFilterRegistry* registry = [] {
        auto* created = new CIFilterRegistry; // lives as long as the plug-ins that point into it
        auto handle = created->registryFor(QStringLiteral("system"));
        registerSystemFilters(handle.get());
        return created;
    }();
    return *registry;
}

const FilterHost* CIFilterRegistry::host()
{
    return &kHost;
}

void CIFilterRegistry::setPersonSegmentation(const PersonSegmentation& segmentation)
{
    QMutexLocker lock(&s_personSegmentationMutex);
    personSegmentationSlot() = segmentation;
}

bool CIFilterRegistry::hasPersonSegmentation()
{
    QMutexLocker lock(&s_personSegmentationMutex);
    return bool(personSegmentationSlot());
}

// The caller owns the returned struct and may drop it after registration, but the origin it points
// to stays in the registry. Each call adds one origin, even for a name used before.
std::unique_ptr<FilterRegistry> CIFilterRegistry::registryFor(const QString& origin)
{
    RegistryOrigin* handle = nullptr;
    {
        QMutexLocker lock(&d->mutex);
        d->origins.push_back(RegistryOrigin{this, origin});
        handle = &d->origins.back();
    }
    return std::make_unique<FilterRegistry>(
        FilterRegistry{sizeof(FilterRegistry), kFilterAbiVersion, &kHost, registryAdd, handle});
}

// Validates a description and stores it under its name; the first failed check logs its reason and
// leaves the registry unchanged.
bool CIFilterRegistry::add(const FilterDescription* description, const QString& origin)
{
    auto refuse = [&](const QString& reason) {
        qCWarning(lcCoreImage).noquote() << QStringLiteral("%1: filter refused: %2").arg(origin, reason);
        return false;
    };
    if (!description)
        return refuse(QStringLiteral("no description"));
    // The size must match exactly, because the whole struct is copied below and a plug-in built
    // with another layout would have its fields misread.
    if (description->size != sizeof(FilterDescription))
        return refuse(QStringLiteral("description size %1, expected %2").arg(description->size).arg(sizeof(FilterDescription)));
    if (description->abiVersion != kFilterAbiVersion)
        return refuse(QStringLiteral("ABI version %1, expected %2").arg(description->abiVersion).arg(kFilterAbiVersion));
    if (!description->name || !*description->name)
        return refuse(QStringLiteral("a filter without a name"));
    const QString name = QString::fromUtf8(description->name);
    if (!description->outputImage)
        return refuse(QStringLiteral("%1 has no output image function").arg(name));
    if (description->create && !description->destroy)
        return refuse(QStringLiteral("%1 creates instances without destroying them").arg(name));
    if (description->inputCount > 0 && !description->inputs)
        return refuse(QStringLiteral("%1 counts inputs without a table").arg(name));
    // Bounds the counts before the loops below use them to walk the plug-in's tables: 256 inputs
    // pass, 257 are refused.
    if (description->inputCount > 256 || description->categoryCount > 64 || description->outputKeyCount > 64)
        return refuse(QStringLiteral("%1 declares implausible counts").arg(name));
    QSet<QString> keys;
    for (uint32_t i = 0; i < description->inputCount; ++i) {
        const QString reason = checkInput(description->inputs[i], keys);
        if (!reason.isEmpty())
            return refuse(QStringLiteral("%1: %2").arg(name, reason));
    }
    for (uint32_t i = 0; i < description->categoryCount; ++i)
        if (!description->categories || !description->categories[i])
            return refuse(QStringLiteral("%1 has an empty category").arg(name));
    for (uint32_t i = 0; i < description->outputKeyCount; ++i)
        if (!description->outputKeys || !description->outputKeys[i])
            return refuse(QStringLiteral("%1 has an empty output key").arg(name));

    // Locked only now, since the checks above touch nothing shared. The name test and the
    // insertion must stay under one lock, or two threads could both find the same name free.
    QMutexLocker lock(&d->mutex);
    // The first registration of a name wins. As shared() registers the system filters before it
    // returns, a plug-in cannot replace one of them.
    if (d->descriptions.count(name))
        return refuse(QStringLiteral("the name %1 is taken").arg(name));
    // The copy is shallow: the name, the input table, the key lists and the functions still belong
    // to the plug-in. They must stay in place, and the plug-in loaded, for as long as the registry
    // lives.
    d->descriptions.emplace(name, std::make_unique<FilterDescription>(*description));
    d->order.append(name);
    qCDebug(lcCoreImage) << origin << "registered" << name;
    return true;
}

// Answers null for an unknown name. The lookup is exact, so case matters.
const FilterDescription* CIFilterRegistry::find(const QString& name) const
{
    QMutexLocker lock(&d->mutex);
    const auto it = d->descriptions.find(name);
    return it == d->descriptions.end() ? nullptr : it->second.get();
}

QStringList CIFilterRegistry::names() const
{
    QMutexLocker lock(&d->mutex);
    return d->order;
}
