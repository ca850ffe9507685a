// What a photo's own settings do to it before an image layer draws it: keying against its backing,
// background removal, filters, crop and rotation from the photo's settings record or from the older
// sidecar beside it; and the two orientation helpers of image layers.
#include "QAVO_Template.h"
#include "QAVO_Template_p.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "MRVKLN_Image.h"
#include "MRVKLN_VNImage.h"
#include "NSURL_QAVOXMP.h"
#include "QAVO_KeyingScope.h"
#include "SpindrelProtocol.h"
#include "StatusImageTransformer.h"

#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "DispatchGroup.h"
#include "MRVKLN_Dispatch.h"
#include "GeometryText.h"

#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <cmath>

namespace {

using ImagePtr = std::shared_ptr<MRVKLN_Image>;

// Applies a photo's stored settings to the image a layer is about to draw, and builds a keyed
// preview the same way. For drawing, a settings record, the photo's own or one made in memory from
// the layer's adjustments, takes precedence; the sidecar route runs only when there is no record.
// Keying goes through background removal, a local chroma-key filter or the keying service, and a
// route that yields nothing leaves the photo unkeyed. The preview repeats the choice, then draws
// into a canvas and stores the orientation adjustment and contents size on the template.
const QString kCKSettingsKey = QStringLiteral("CKSettings");
const QString kCKZorvantaKey = QStringLiteral("CKZorvanta");
const QString kFiltersKey = QStringLiteral("filters");
const QString kCropKey = QStringLiteral("crop");
const QString kRotationRecordKey = QStringLiteral("rotation");
const QString kUseMultiStepKey = QStringLiteral("useMultiStep");
const QString kBgRemovalModeKey = QStringLiteral("bgRemovalMode");
const QString kChromaKeyFilterName = QStringLiteral("Verdalume");

// A record names a handful of filters; more is a damaged or crafted record.
constexpr qsizetype kMaxRecordFilters = 64;
// The wait for the keying service ends this long after the service's own time-out at the latest,
// should its reply never come.
constexpr double kKeyingWaitMargin = 10.0;

bool truth(const QVariant& value)
{
    // A missing value counts as false without reaching the converter.
    return value.isValid() && StatusImageTransformer::boolValue(value);
}

QRectF photoRectOf(const QVariant& value)
{
    // A rectangle value is taken as it is; anything else is read as geometry text, cut first so
    // that parsing stays bounded.
    if (value.typeId() == QMetaType::QRectF || value.typeId() == QMetaType::QRect)
        return value.toRectF();
    return GeometryText::rectFromString(value.toString().left(QAVO_TemplatePrivate::kMaxGeometryTextLength));
}

// The photo keyed by the background-removal backend: "person" cuts out people, "scene" the
// foreground. The callback runs before the call returns ("mainQueue" is off).
ImagePtr backgroundRemoved(const QUrl& photo, const QString& mode)
{
    // Only "person" fills the options; "scene" passes them empty and gets the helper's defaults.
    QVariantMap options;
    if (mode == QLatin1String("person"))
        options = {{MRVKLN_VNImage::kQualityOption, 0},
                   {MRVKLN_VNImage::kMainQueueOption, false},
                   {MRVKLN_VNImage::kClassNameOption, QStringLiteral("VNGeneratePersonSegmentationRequest")}};
    ImagePtr result;
    MRVKLN_Extras_NSURL_Image::imageWithOptions(photo, options, [&](const QImage& image, bool isMask, const Error&) {
        if (image.isNull())
            return;
        // The answer may be a finished cut-out or only a mask, which must first be applied to the
        // photo. A null picture leaves the result null, and the callers then go on with the
        // unkeyed photo.
        const QImage picture = isMask ? MRVKLN_Extras_NSURL_Image::asCGImageWithMaskingImage(photo, image) : image;
        if (!picture.isNull())
            result = MRVKLN_Image::imageWithObject(picture);
    });
    return result;
}

// The photo keyed by the chroma-key filter with the settings' values for the inputs it has.
ImagePtr filterKeyed(const QUrl& photo, const QVariantMap& settings)
{
    Error error;
    const std::unique_ptr<CIFilter> filter = CIFilter::filterWithName(kChromaKeyFilterName, &error);
    if (!filter) {
        Logger::error(QStringLiteral("failed to load %1").arg(kChromaKeyFilterName));
        return nullptr;
    }
    // Inputs that the settings do not mention stay at these defaults.
    filter->setDefaults();
    for (const QString& key : filter->inputKeys()) {
        // The image input is never taken from the settings; it is set from the photo itself
        // further down.
        if (key == kCIInputImageKey)
            continue;
        const QVariant value = settings.value(key);
        if (!value.isValid())
            continue;
        Error refused;
        // One refused input is logged and passed over, so a single bad value does not cost the
        // whole keying.
        if (!filter->setStoredValue(key, value, &refused))
            Logger::error(QStringLiteral("%1: input %2 skipped: %3")
                              .arg(kChromaKeyFilterName, Logger::escaped(key), Logger::escaped(refused.localizedDescription())));
    }
    const QImage upright = MRVKLN_Extras_NSURL_Image::asCGImage(photo);
    if (upright.isNull())
        return nullptr;
    filter->setValue(kCIInputImageKey, QVariant::fromValue(CIImage::imageWithQImage(upright)));
    const CIImage output = filter->outputImage();
    // An infinite extent has no pixel size to render into, and an empty one has nothing to show;
    // both count as no result.
    if (output.isNull() || CIImage::isInfinite(output.extent()) || output.extent().isEmpty())
        return nullptr;
    const QImage keyed = CIContext::render(output, output.extent());
    return keyed.isNull() ? nullptr : MRVKLN_Image::imageWithObject(keyed);
}

// The record's filters, each made by name, set to its defaults and given the stored inputs; a name
// that makes no filter, and a filter switched off by its "enabled" input, are left out. Ordered by
// name without regard to case.
MRVKLN_Image::Filters recordFilters(const QVariantMap& stored)
{
    MRVKLN_Image::Filters filters;
    qsizetype seen = 0;
    for (auto entry = stored.cbegin(); entry != stored.cend(); ++entry) {
        // Counts every entry, including unknown and disabled filters, so the 65th entry ends the
        // loop whatever came before. The map runs in key order, so the entries kept are the first
        // 64 by name.
        if (++seen > kMaxRecordFilters) {
            Logger::error(QStringLiteral("photo settings name more than %1 filters: the rest are skipped").arg(kMaxRecordFilters));
            break;
        }
        std::shared_ptr<CIFilter> filter = CIFilter::filterWithName(entry.key());
        if (!filter) {
            Logger::error(QStringLiteral("photo settings name the unknown filter %1: skipped").arg(Logger::escaped(entry.key().left(128))));
            continue;
        }
        filter->setDefaults();
        // Switched on before the inputs are read, so a filter without an "enabled" entry is kept.
        filter->setEnabled(true);
        const QVariantMap inputs = entry.value().toMap();
        for (auto input = inputs.cbegin(); input != inputs.cend(); ++input) {
            // "enabled" is a switch of the record, not an input of the filter, so it must not
            // reach setStoredValue.
            if (input.key() == QLatin1String("enabled")) {
                filter->setEnabled(truth(input.value()));
                continue;
            }
            Error refused;
            if (!filter->setStoredValue(input.key(), input.value(), &refused))
                Logger::error(QStringLiteral("%1: input %2 skipped: %3")
                                  .arg(Logger::escaped(entry.key()), Logger::escaped(input.key().left(128)), Logger::escaped(refused.localizedDescription())));
        }
        if (filter->isEnabled())
            filters.append(std::move(filter));
    }
    // The map orders names by case, putting "B" before "a"; here "a" comes first. The stable sort
    // lets names that differ only in case keep the map's order.
    std::stable_sort(filters.begin(), filters.end(), [](const auto& a, const auto& b) {
        return a->name().compare(b->name(), Qt::CaseInsensitive) < 0;
    });
    return filters;
}

// The record road's chroma key: background removal, the keying filter or the keying service.
ImagePtr keyedByRecord(const QAVO_Template& layer, const QVariantMap& record, const QUrl& photo)
{
    const QVariantMap settings = layer.imageProperties(record, kCKSettingsKey).toMap();
    const QVariantMap multiStep = layer.imageProperties(record, kCKZorvantaKey).toMap();
    const bool useMultiStep = truth(settings.value(kUseMultiStepKey));
    const QString mode = settings.value(kBgRemovalModeKey).toString();
    // The first matching route wins: a removal mode outranks everything, then settings without the
    // multi-step flag use the local filter, then multi-step values lead to the service. A record
    // holding only a true useMultiStep flag falls through to the sidecar, whose own settings may
    // still ask for the service.
    if (mode == QLatin1String("person") || mode == QLatin1String("scene"))
        return backgroundRemoved(photo, mode);
    if (!useMultiStep && !settings.isEmpty())
        return filterKeyed(photo, settings);
    if (!multiStep.isEmpty())
        return QAVO_TemplatePrivate::keyedByService(photo);
    const std::optional<QVariantMap> sidecar = QAVO_Template::sidecarPropertiesForImage(photo);
    if (sidecar && !sidecar->value(kCKSettingsKey).toMap().isEmpty())
        return QAVO_TemplatePrivate::keyedByService(photo);
    return nullptr;
}

// A photo with a settings record: keying, filters, crop and rotation from it.
ImagePtr applyRecord(const QAVO_Template& owner, const QAVO_Template& layer, const QVariantMap& record,
                     const QUrl& photo, ImagePtr content)
{
    // An unrotated preview gets the content untouched, before any keying, filter or crop.
    if (owner.isRenderingPreview && owner.isRenderingUnrotated)
        return content;
    if (layer.performChromaKey())
        if (ImagePtr keyed = keyedByRecord(layer, record, photo))
            content = std::move(keyed);
    // Content may have come in null and keying may have given nothing, which leaves no image to
    // carry the settings.
    if (!content)
        return content;
    const QVariantMap stored = layer.imageProperties(record, kFiltersKey).toMap();
    if (!stored.isEmpty()) {
        const MRVKLN_Image::Filters filters = recordFilters(stored);
        // The record's filters go after those the image already has. They are applied even when
        // the record's own filters all turned out to be switched off.
        content->setImageFilters(content->imageFilters() + filters);
        content->setApplyImageFilters(true);
    }
    const QVariant crop = layer.imageProperties(record, kCropKey);
    if (crop.isValid()) {
        content->setCropRect(photoRectOf(crop));
        // The record's crop is in fractions of the picture: "{{0.25, 0}, {0.5, 1}}" keeps the
        // middle half of the width. The sidecar route below does not set this flag.
        content->setIsNormalizedCropRect(true);
    }
    const QVariant rotation = layer.imageProperties(record, kRotationRecordKey);
    if (rotation.isValid())
        content->setRotationBeforeCrop(rotation);
    return content;
}

// A photo without a record: the older sidecar beside it.
ImagePtr applySidecar(const QAVO_Template& owner, const QAVO_Template& layer, const QUrl& photo, ImagePtr content)
{
    const std::optional<QVariantMap> sidecar = QAVO_Template::sidecarPropertiesForImage(photo);
    // No value means there is no sidecar; an empty map means one was found with nothing in it,
    // which is still logged.
    if (!sidecar)
        return content;
    Logger::error(QStringLiteral("failed to get image xmp ... found sidecar for ... %1").arg(Logger::escaped(QFileInfo(photo.toLocalFile()).fileName())));
    if (sidecar->isEmpty())
        return content;
    const QVariantMap crops = sidecar->value(QStringLiteral("crops")).toMap();
    if (!crops.isEmpty() && content) {
        // Only the first crop in key order is used.
        QRectF crop = photoRectOf(crops.cbegin().value());
        const int orientation = sidecar->value(QStringLiteral("Orientation")).toInt();
        // Values 2 to 8 are the mirrored or turned EXIF orientations, for which the crop is
        // converted using the stored picture size. Upright pictures (1) and a missing value, read
        // as 0, keep the crop as stored.
        if (orientation >= 2 && orientation <= 8) {
            const QSizeF size = GeometryText::sizeFromString(
                sidecar->value(QStringLiteral("imageSize")).toString().left(QAVO_TemplatePrivate::kMaxGeometryTextLength));
            crop = MRVKLN_Image::reverseTransformedRect(crop, size, orientation);
        }
        content->setCropRect(crop);
    }
    if (layer.performChromaKey() && !sidecar->value(kCKSettingsKey).toMap().isEmpty()) {
        if (ImagePtr keyed = QAVO_TemplatePrivate::keyedByService(photo)) {
            // The keyed image takes the place of the content, so the crop set just above and any
            // forced orientation must be carried over or they would be lost. Without earlier
            // content the crop is empty and no orientation is forced.
            keyed->setCropRect(content ? content->cropRect() : QRectF());
            keyed->setOrientationForced(content ? content->orientationForced() : QVariant());
            content = std::move(keyed);
        }
    }
    const QVariantMap adjustments = sidecar->value(QStringLiteral("coloradjust")).toMap();
    if (!adjustments.isEmpty() && content) {
        // Unlike the record route, this replaces the image's filters instead of adding to them. It
        // comes after keying so that the adjustments reach the keyed image.
        content->setImageFilters(owner.filtersForOLDQAVOColorAdjustments(adjustments));
        content->setApplyImageFilters(true);
    }
    return content;
}

} // namespace

namespace QAVO_TemplatePrivate {

ImagePtr keyedByService(const QUrl& photo)
{
    const QString name = QFileInfo(photo.toLocalFile()).fileName();
    // The job failed to key a photo before: its run fails anyway, so the service is not asked again.
    if (const Error earlier = QAVO_KeyingScope::earlierFailure()) {
        Logger::error(QStringLiteral("%1 is not keyed: the keying service failed earlier in this job (%2)")
                          .arg(Logger::escaped(name), Logger::escaped(earlier.localizedDescription())));
        return nullptr;
    }
    // Shared by every failure once the service has been asked: it logs, notes the error for the
    // job so that later photos skip the service, and answers null so that the caller draws the
    // photo as it is.
    const auto failed = [&name](const Error& error, const QString& what) -> ImagePtr {
        Logger::error(QStringLiteral("%1: %2 is drawn unkeyed").arg(Logger::escaped(what), Logger::escaped(name)));
        QAVO_KeyingScope::noteFailure(error);
        return nullptr;
    };
    // The request: a group entered once and left by the one reply, and the slot the reply fills.
    struct Request
    {
        QMutex mutex;
        QByteArray data;
        Error error;
    };
    // Held by shared pointer, and captured by value together with the group, because a late reply
    // can arrive after the wait has given up and this function has returned.
    const auto request = std::make_shared<Request>();
    DispatchGroup group;
    group.enter();
    SpindrelProtocol::importCKImageOverClear(photo, [request, group](const QByteArray& data, const Error& error) {
        {
            // The inner block releases the lock before the group is left, so the waiting thread
            // does not wake only to block on the mutex.
            QMutexLocker lock(&request->mutex);
            request->data = data;
            request->error = error;
        }
        group.leave();
    });
    // The service answers within its time-out, or an error does; the margin only guards against a
    // reply that never comes, so that a render can never hang on the service.
    if (!group.wait(SpindrelProtocol::timeout() + kKeyingWaitMargin))
        return failed(Error(SpindrelProtocol::kErrorDomain, SpindrelProtocol::kUnavailableError,
                            QStringLiteral("The keying service did not answer.")),
                      QStringLiteral("Failed to receive data from xpc importer: the keying service is unavailable (no reply)"));
    QMutexLocker lock(&request->mutex);
    // The error is looked at before the data, so bytes that arrive together with an error are
    // ignored.
    if (request->error)
        return failed(request->error, QStringLiteral("Failed to receive data from xpc importer: the keying service is unavailable (%1)")
                                          .arg(request->error.localizedDescription()));
    if (request->data.isEmpty())
        return failed(Error(SpindrelProtocol::kErrorDomain, SpindrelProtocol::kUnavailableError,
                            QStringLiteral("The keying service gave no image for %1.").arg(name)),
                      QStringLiteral("the keying service gave no image"));
    ImagePtr keyed = MRVKLN_Image::imageWithObject(request->data);
    // A reply that decodes to no picture, or to one without size, counts as a failure just like no
    // reply.
    if (!keyed || keyed->size().isEmpty())
        return failed(Error(SpindrelProtocol::kErrorDomain, SpindrelProtocol::kUnavailableError,
                            QStringLiteral("The keying service's image for %1 cannot be read.").arg(name)),
                      QStringLiteral("the keying service's image cannot be read"));
    // Noted only after the picture proved readable, not as soon as bytes arrived.
    QAVO_KeyingScope::noteSuccess();
    return keyed;
}

ImagePtr applyPhotoSettings(const QAVO_Template& owner, const QAVO_Template& layer, const QUrl& photo, ImagePtr content)
{
    // Only local image files are looked up for a record or sidecar; anything else passes through
    // unchanged.
    if (!photo.isLocalFile() || !MRVKLN_Extras_NSURL::conformsToUTType(photo, QStringLiteral("public.image")))
        return content;
    std::optional<QVariantMap> record = NSURL_QAVOXMP::qavoXMP(photo);
    const QString templateKey = owner.keyXMP();
    const std::optional<QVariantMap> adjustments = layer.imageAdjustments();
    // The layer's adjustments step in only when the photo has no entry under this template's key,
    // so an entry stored with the photo wins. Entries under other keys are kept in the copy.
    if ((!record || !record->contains(templateKey)) && adjustments && !adjustments->isEmpty()) {
        // In memory only: the photo file is not written.
        QVariantMap copy = record.value_or(QVariantMap());
        copy.insert(templateKey, *adjustments);
        record = std::move(copy);
    }
    // A record that lacks this template's key still takes this road; the sidecar's crop and color
    // adjustments are then not read.
    if (record)
        return applyRecord(owner, layer, *record, photo, std::move(content));
    return applySidecar(owner, layer, photo, std::move(content));
}

} // namespace QAVO_TemplatePrivate

void QAVO_Template::getPreviewImageZoomShift(const ZoomShiftCompletion& completion)
{
    // The shared pointer captured below keeps the template alive until the background work is
    // done.
    const QAVO_TemplatePtr me = self();
    if (!me)
        return;
    MRVKLN_Dispatch::performAsyncGlobal([me, completion] {
        // Built even without a completion, since the call also stores the adjustment and contents
        // size on the template.
        const QImage picture = me->keyedPreviewImage();
        if (!completion)
            return;
        // The completion runs on the main queue in either case: a picture comes with the full unit
        // rectangle, a failure with a null image and a null rectangle.
        const QRectF whole = picture.isNull() ? QRectF() : QRectF(0, 0, 1, 1);
        MRVKLN_Dispatch::performAsyncOnMainQueue([completion, picture, whole] { completion(picture, whole); });
    });
}

QImage QAVO_Template::keyedPreviewImage()
{
    const QVariant path = graphicPath();
    ImagePtr photo = MRVKLN_Image::imageWithObject(path);
    if (performChromaKey()) {
        // A path may be a URL or plain text. Any other value, such as a picture held in memory,
        // gives an empty URL, so it is previewed without keying.
        const QUrl url = path.typeId() == QMetaType::QUrl ? path.toUrl()
                         : path.typeId() == QMetaType::QString && !path.toString().isEmpty()
                             ? QUrl::fromLocalFile(path.toString())
                             : QUrl();
        const QVariantMap record = url.isLocalFile() ? NSURL_QAVOXMP::qavoXMP(url).value_or(QVariantMap()) : QVariantMap();
        const QVariantMap settings = imageProperties(record, kCKSettingsKey).toMap();
        const QVariantMap multiStep = imageProperties(record, kCKZorvantaKey).toMap();
        const QString mode = settings.value(kBgRemovalModeKey).toString();
        ImagePtr keyed;
        // Tells whether the keyed image takes over the photo's crop and forced orientation;
        // cut-outs from background removal do not.
        bool inherits = true;
        if (!url.isLocalFile()) {
            // No photo file: nothing to key.
        } else if (mode == QLatin1String("scene") || mode == QLatin1String("person")) {
            keyed = backgroundRemoved(url, mode);
            inherits = false;
        } else if (!settings.isEmpty() && !truth(settings.value(kUseMultiStepKey))) {
            keyed = filterKeyed(url, settings);
        } else {
            // Multi-step values make the record the source; without them it is the sidecar. The
            // service is asked only if there is a source and keying settings are found, in the
            // record first and then in the source. A photo with no settings of its own but a
            // sidecar holding some is therefore still keyed.
            const std::optional<QVariantMap> source = !multiStep.isEmpty() ? std::optional<QVariantMap>(record)
                                                                            : sidecarPropertiesForImage(url);
            const QVariantMap keyerSettings = !settings.isEmpty() ? settings
                                              : source ? source->value(kCKSettingsKey).toMap()
                                                       : QVariantMap();
            if (source && !keyerSettings.isEmpty())
                keyed = QAVO_TemplatePrivate::keyedByService(url);
        }
        if (keyed) {
            if (inherits) {
                keyed->setCropRect(photo ? photo->cropRect() : QRectF());
                keyed->setOrientationForced(photo ? photo->orientationForced() : QVariant());
            }
            photo = std::move(keyed);
        }
    }
    if (!photo)
        return {};
    // Must come first: it may force an orientation, which the adjustment on the next line compares
    // with the natural one.
    autorotateThisImage(photo);
    setAdjust(orientationAdjustment(photo));
    const QSizeF size = photo->orientedSize();
    const QSize pixels(int(std::floor(size.width())), int(std::floor(size.height())));
    // Checked before a canvas is asked for, so that a picture without pixels or with a side above
    // 65535 allocates nothing. A side of 0.8 is floored to 0 and refused.
    if (pixels.width() < 1 || pixels.height() < 1 || pixels.width() > 65535 || pixels.height() > 65535) {
        Logger::error(QStringLiteral("no preview of %1 x %2 pixels").arg(size.width()).arg(size.height()));
        return {};
    }
    const MRVKLN_Image::Canvas canvas = photo->drawingContextWithCanvasSize(QSizeF(pixels));
    if (!canvas || canvas->isNull())
        return {};
    photo->setDestinationRect(QRectF(QPointF(0, 0), QSizeF(pixels)));
    photo->draw();
    // Stores the size before flooring, and only once drawing was reached; a refused preview leaves
    // the earlier size in place.
    setSizeOfImageLayerContents(size);
    return *canvas;
}

void QAVO_Template::autorotateThisImage(const std::shared_ptr<MRVKLN_Image>& image) const
{
    if (!image || layerType() != LayerTypeImage || !truth(autorotate()))
        return;
    const QSizeF picture = image->naturalOrientedSize();
    const QSizeF well = frame().size();
    // The comparison is strict, so a square picture or well counts as portrait.
    const bool pictureLandscape = picture.width() > picture.height();
    const bool wellLandscape = well.width() > well.height();
    if (pictureLandscape == wellLandscape)
        return;
    // A landscape photo with orientation 1 in a portrait well is forced to 6, a quarter turn; one
    // at 6 or 8 goes back to 1. Mirrored orientations (2, 4, 5, 7) are left alone.
    switch (image->orientation()) {
    case 1:
    case 3: image->setOrientationForced(6); break;
    case 6:
    case 8: image->setOrientationForced(1); break;
    default: break;
    }
}

int QAVO_Template::orientationAdjustment(const std::shared_ptr<MRVKLN_Image>& image)
{
    if (!image)
        return 1;
    const int natural = image->orientationNatural();
    const QVariant forcedValue = image->orientationForced();
    // With nothing forced, the natural orientation stands on both sides and an unmirrored photo
    // gives 1, no turn.
    const int forced = forcedValue.isValid() ? forcedValue.toInt() : natural;
    return orientationAdjustment(natural, forced);
}

int QAVO_Template::orientationAdjustment(int natural, int forced)
{
    // The quarter turn from one upright-or-turned orientation to another: 1, 6, 3, 8 go round
    // clockwise a quarter at a time.
    static constexpr int kRound[] = {1, 6, 3, 8};
    const auto place = [](int orientation) {
        const auto* found = std::find(std::begin(kRound), std::end(kRound), orientation);
        return found == std::end(kRound) ? -1 : int(found - std::begin(kRound));
    };
    const int from = place(natural);
    const int to = place(forced);
    // Mirrored or unknown orientations have no place in the round and give 1, no turn.
    if (from < 0 || to < 0)
        return 1;
    // Adding 4 keeps the remainder from going negative. From 6 (place 1) to 1 (place 0) the step
    // is (0 - 1 + 4) % 4 = 3, which is 8, three quarters clockwise; from 1 to 6 it is 1, which is
    // 6.
    return kRound[(to - from + 4) % 4];
}
