#pragma once

#include "QAVO_Output.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>

// The photo effects of outputs, templates and previews: the fixed list and how to step through it,
// how an effect name (or a filter text that freezes one filter with its settings) becomes a chain
// of configured filters, and how a chain and a watermark are applied to a bitmap. These are the
// class operations of QAVO_Output; install() hands them to the shell's QAVO_Output, through which
// every library calls them. Nothing here keeps state: any thread may call.
class QAVO_OutputPhotoEffects
{
public:
    using Filters = QAVO_Output::Filters;

    // The sepia filter plug-in's filter, and the effects that use it.
    static const QString kOldTimeSepiaFilter;   // "OldTimeSepia"
    static const QString kSepiaEffect;          // "sepia"
    static const QString kOldTimePhotoEffect;   // "oldtimephoto"
    // A watermark picture of more pixels than this is not drawn.
    static constexpr qint64 kMaxWatermarkPixels = 120'000'000;

    // Registers these operations as QAVO_Output's photo effects.
    static void install();

    // "none", "–", "tonal", "noir", "mono", "–", "transfer", "process", "chrome", "fade", "instant",
    // "–", "sepia", "–", "oldtimephoto" ("–" is an en dash: a separator in menus).
    static QStringList supportedPhotoEffects();
    static QString photoEffectFollowing(const QString& effect);
    static QString photoEffectPreceding(const QString& effect);

    // A filter text naming an available filter gives that filter; an effect name gives its filter
    // ("blackandwhite" the mono effect, "sepia" and "oldtimephoto" the sepia plug-in with the
    // user defaults' settings, any other "CIPhotoEffect" and the name capitalised); "oldtimephoto"
    // without the plug-in gives four filters in its place. Empty when the effect gives none.
    static Filters filtersForPhotoEffect(const QString& effect);

    static QImage imageApplyingFilters(const QImage& bitmap, const Filters& filters);
    // The picture is drawn stretched over the whole bitmap, in sRGB at 8 bits per component, the
    // bitmap's alpha kept.
    static QImage imageApplyingWatermark(const QImage& bitmap, const QUrl& watermark);
    static QImage imageFilteredByPhotoEffect(const QImage& bitmap, const QString& effect, const QUrl& watermark = {});
};
