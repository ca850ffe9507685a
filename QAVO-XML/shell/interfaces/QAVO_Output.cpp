/*
 * Holds the parts of an output definition that need no rendering: key names, the copy limit, fixed
 * choices and the entry points for photo effects. The effect operations share one mutex-guarded
 * slot, and the list of effects has a second one. Each call copies the registered functions out of
 * the slot and runs the one it needs after the lock is released. With nothing registered, images
 * come back unchanged and effect names and filters come back empty.
 */
#include "QAVO_Output.h"

#include "QAVO.h"

#include "Error.h"

const QString QAVO_Output::kWhatToPrintKey = QStringLiteral("whattoprint");
const QString QAVO_Output::kAllImagesKey = QStringLiteral("allimages");
const QString QAVO_Output::kPhotoEffectKey = QStringLiteral("photoEffect");
const QString QAVO_Output::kMirrorHKey = QStringLiteral("mirrorH");
const QString QAVO_Output::kMirrorVKey = QStringLiteral("mirrorV");
const QString QAVO_Output::kIncludeSidecarFilesKey = QStringLiteral("includeSidecarFiles");
const QString QAVO_Output::kExcludeMovieFilesKey = QStringLiteral("excludeMovieFiles");

bool QAVO_Output::checkCopyCount(qint64 copies, const QString& what, Error* error)
{
    // Both ends are allowed: 1 and 999 pass, while 0, negative counts and 1000 are refused. A
    // count in range leaves the error untouched.
    if (copies >= 1 && copies <= kMaxCopiesPerPrint)
        return true;
    return fail(error, QStringLiteral("QAVO_ERROR_Domain"), kTooManyCopiesError,
                QStringLiteral("%1 asks for %2 copies; a print is 1 to %3 copies").arg(what).arg(copies).arg(kMaxCopiesPerPrint));
}

namespace {

QAVO_MakerSlot<QAVO_Output::PhotoEffects>& photoEffectsSlot()
{
    static QAVO_MakerSlot<QAVO_Output::PhotoEffects> slot;
    return slot;
}

QAVO_MakerSlot<std::function<QStringList()>>& supportedPhotoEffectsSlot()
{
    static QAVO_MakerSlot<std::function<QStringList()>> hook;
    return hook;
}

} // namespace

QUrl QAVO_Output::baseDirectoryRoot() const
{
    return QAVO::qavoDirectoryOutputs();
}

std::shared_ptr<QAVO_Output> QAVO_Output::copy() const
{
    // The real output makes copies of its own class; anything else is no output.
    return std::dynamic_pointer_cast<QAVO_Output>(QAVO_XML_object::copy());
}

QStringList QAVO_Output::valuesWhatToPrint()
{
    // The position in this list is 0 to 2, but the WhatToPrint values are 1, 2 and 4, so an index
    // must be translated before it is used as one: position 2, "All Images", stands for 4.
    return {QStringLiteral("Current Image"), QStringLiteral("Marked Images"), QStringLiteral("All Images")};
}

qint64 QAVO_Output::imageScalingForGravity(const QString& gravity)
{
    // The whole text is compared and case matters, so "Resize" or "resizeAspectFill" gives 0.
    if (gravity == QLatin1String("resize"))
        return 2;
    if (gravity == QLatin1String("resizeAspect"))
        return 1;
    return 0;
}

// ---- Photo effects, through what the outputs library registered

void QAVO_Output::setPhotoEffects(PhotoEffects effects)
{
    photoEffectsSlot().set(std::move(effects));
}

bool QAVO_Output::hasPhotoEffects()
{
    // One missing function makes this false, although the operations below each test just their
    // own function and would still run the others. The hook for the list of effects is held
    // elsewhere and does not count here.
    const PhotoEffects effects = photoEffectsSlot().get();
    return effects.photoEffectFollowing && effects.photoEffectPreceding && effects.filtersForPhotoEffect
           && effects.imageApplyingFilters && effects.imageApplyingWatermark && effects.imageFilteredByPhotoEffect;
}

QStringList QAVO_Output::supportedPhotoEffects()
{
    // Setting an empty function brings the "none" list back. A list from a hook is passed on as it
    // is, even when it is empty.
    if (const auto hook = supportedPhotoEffectsSlot().get())
        return hook();
    return {QStringLiteral("none")};
}

void QAVO_Output::setSupportedPhotoEffectsHook(std::function<QStringList()> hook)
{
    supportedPhotoEffectsSlot().set(std::move(hook));
}

QString QAVO_Output::photoEffectFollowing(const QString& effect)
{
    const PhotoEffects effects = photoEffectsSlot().get();
    return effects.photoEffectFollowing ? effects.photoEffectFollowing(effect) : QString();
}

QString QAVO_Output::photoEffectPreceding(const QString& effect)
{
    const PhotoEffects effects = photoEffectsSlot().get();
    return effects.photoEffectPreceding ? effects.photoEffectPreceding(effect) : QString();
}

QAVO_Output::Filters QAVO_Output::filtersForPhotoEffect(const QString& effect)
{
    const PhotoEffects effects = photoEffectsSlot().get();
    return effects.filtersForPhotoEffect ? effects.filtersForPhotoEffect(effect) : Filters();
}

QImage QAVO_Output::imageApplyingFilters(const QImage& bitmap, const Filters& filters)
{
    const PhotoEffects effects = photoEffectsSlot().get();
    // Without the function the caller gets its own bitmap back, so the result can be used without
    // a check for registration.
    return effects.imageApplyingFilters ? effects.imageApplyingFilters(bitmap, filters) : bitmap;
}

QImage QAVO_Output::imageApplyingWatermark(const QImage& bitmap, const QUrl& watermark)
{
    const PhotoEffects effects = photoEffectsSlot().get();
    return effects.imageApplyingWatermark ? effects.imageApplyingWatermark(bitmap, watermark) : bitmap;
}

QImage QAVO_Output::imageFilteredByPhotoEffect(const QImage& bitmap, const QString& effect, const QUrl& watermark)
{
    const PhotoEffects effects = photoEffectsSlot().get();
    return effects.imageFilteredByPhotoEffect ? effects.imageFilteredByPhotoEffect(bitmap, effect, watermark) : bitmap;
}
