// The keyer request: three keyer records from their stored forms, the editor's one-shot actions,
// the write-back of the edited records, and the keyer run that gives the matte.
#include "Spindrel.h"

#include "Logger.h"
#include "NSURL_QAVOXMP.h"
#include "SpindrelBitmaps.h"
#include "SpindrelMaskAreas.h"

#include "fixcoef.h"
#include "fixcoef_dictionary.h"
#include "zorv_coef.h"
#include "zorv_composite.h"
#include "zorv_defocus.h"
#include "zorv_driver.h"
#include "zorv_edit.h"
#include "zorv_geometry.h"
#include "zorv_select.h"

#include "GeometryText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace {

// The keyer's tables and tool-class singletons are process-wide; one keyer run at a time uses them.
std::mutex gKeyerMutex;

// Length of the two shape pointer tables in RequestState.
constexpr int kShapeSlots = 100;
// A stored repetition count is a handful of editor clicks; anything beyond this is a damaged record.
constexpr int kMaxRepetitions = 10000;

const QString kFixcoefKey = QStringLiteral("fixcoef");
const QString kBodyCoefKey = QStringLiteral("bodyCoef");
const QString kEdgeCoefKey = QStringLiteral("edgeCoef");
const QString kColorMatchPointKey = QStringLiteral("colorMatchPoint");
const QString kRectCleanBackgroundKey = QStringLiteral("rectCleanBackground");
const QString kRectCleanForegroundKey = QStringLiteral("rectCleanForeground");
const QString kColorPointFineTuneKey = QStringLiteral("colorPointFineTune");
const QString kSpillValueKey = QStringLiteral("spillValue");
const QString kMatteValueKey = QStringLiteral("matteValue");
const QString kDetailValueKey = QStringLiteral("detailValue");
const QString kPlusMinusSpillValueKey = QStringLiteral("plusMinusSpillValue");
const QString kPlusMinusMatteValueKey = QStringLiteral("plusMinusMatteValue");
const QString kPlusMinusDetailValueKey = QStringLiteral("plusMinusDetailValue");
const QString kDefocusValueKey = QStringLiteral("defocusValue");
const QString kShrinkValueKey = QStringLiteral("shrinkValue");
const QString kInwardFlagKey = QStringLiteral("inwardFlag");

// The actions that the write-back consumes, so that each acts once.
const QStringList kOneShotKeys = {kColorMatchPointKey,     kRectCleanBackgroundKey, kRectCleanForegroundKey,
                                  kColorPointFineTuneKey,  kSpillValueKey,          kMatteValueKey,
                                  kDetailValueKey,         kPlusMinusSpillValueKey, kPlusMinusMatteValueKey,
                                  kPlusMinusDetailValueKey};

// A string value, or nothing when the key is missing or not a non-empty string.
std::optional<QString> stringValue(const QVariantMap& properties, const QString& key)
{
    // An empty string counts as a missing key, so a blank stored action does nothing.
    const QVariant value = properties.value(key);
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

int intValue(const QVariantMap& properties, const QString& key)
{
    // Goes through double so that numbers and numeric strings are both accepted. The clamp comes
    // before the cast because converting an out-of-range double to int is undefined: 3000000000
    // becomes 2147483647, and -2.7 is cut to -2. Infinities and NaN give 0.
    const double v = properties.value(key).toDouble();
    return std::isfinite(v) ? int(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
}

// The stored defocus of a photo, held to the largest radius that still blurs it (a larger one blurs
// no further, and beyond the buffer budget it would make every request of the photo fail); said
// once for each radius and size. None for a radius that is negative or no number.
std::optional<int> defocusRadius(const QVariantMap& properties, int width, int height)
{
    // A missing key means no defocus and is no error. Only a value that is present and unusable
    // gives nothing, which makes the callers refuse the request.
    const QVariant stored = properties.value(kDefocusValueKey);
    if (!stored.isValid())
        return 0;
    bool ok = false;
    const double radius = stored.toDouble(&ok);
    if (!ok || !std::isfinite(radius) || radius < 0)
        return std::nullopt;
    const int largest = doDefocusMaskLargestRadius(width, height);
    // With a largest radius of 40, a stored 12.9 gives 12 and a stored 55 gives 40.
    if (radius <= largest)
        return int(radius);
    static std::mutex mutex;
    static std::set<QString> said;
    const QString key = QStringLiteral("%1 %2x%3").arg(radius).arg(width).arg(height);
    bool first = false;
    {
        std::lock_guard lock(mutex);
        // The size test comes first, so the set stops growing at 1024 entries; from then on a held
        // radius is no longer logged, though it is still held. The set is shared by the whole
        // process and has its own mutex, which is released before the logging.
        first = said.size() < 1024 && said.insert(key).second;
    }
    if (first)
        Logger::setError(QStringLiteral("-[Spindrel] the defocus %1 is held to %2, the largest that blurs a %3 x %4 photo")
                             .arg(radius).arg(largest).arg(width).arg(height));
    return largest;
}

// A view of the foreground's pixels that does not own them, so the byte array must outlive it. The
// count is what the buffer holds and may exceed width × height.
struct Raster
{
    const pixeli* pixels = nullptr;
    qsizetype count = 0;
    int width = 0;
    int height = 0;

    pixeli pixelAtPoint(double x, double y) const
    {
        // The inner clamp keeps the cast to int defined for far-off positions, and the outer one
        // brings the result into the bitmap. With a width of 200, x 0.5 gives column 100, while x
        // 1.0 gives 200 and is brought back to 199.
        const int column = std::clamp(int(std::clamp(width * x, -1e9, 1e9)), 0, width - 1);
        const int row = std::clamp(int(std::clamp(height * y, -1e9, 1e9)), 0, height - 1);
        const qsizetype index = qsizetype(row) * width + column;
        // Beyond the end of the buffer the first pixel stands in, and with no pixels at all a
        // black one whose fourth channel is full.
        return index < count ? pixels[index] : (count > 0 ? pixels[0] : pixeli{0, 0, 0, 65535});
    }
};

// Puts a colour into one integer so that a set can hold it, ordered by red, then green, then blue.
// The fourth channel is left out, so pixels that differ only there count as one colour. Red 1,
// green 2 and blue 3 give 0x100020003.
quint64 packed(const pixeli& p) { return (quint64(p.r) << 32) | (quint64(p.g) << 16) | quint64(p.b); }

pixeli unpacked(quint64 c)
{
    // The fourth channel was not packed, so it comes back as full.
    return {uint16_t((c >> 32) & 0xFFFF), uint16_t((c >> 16) & 0xFFFF), uint16_t(c & 0xFFFF), 65535};
}

// The pixel column (or row) of a normalised position within the bitmap.
int pixelIndex(double fraction, int size)
{
    // With a size of 200, 0.25 gives 50 and 1.0 gives 200, which the outer clamp turns into 199,
    // the last valid index.
    return std::clamp(int(size * std::clamp(fraction, 0.0, 1.0)), 0, size - 1);
}

// The distinct colours of a normalised rectangle, or nothing when the key is absent. The rectangle is
// walked over whole pixel rows and columns, both ends included, and only over the bitmap: a stored
// rectangle that reaches beyond it, however far, costs no more than the bitmap's own pixels.
std::optional<std::set<quint64>> uniqueSamplesInRect(const Raster& raster, const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QRectF r = GeometryText::rectFromString(*text);
    const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    std::set<quint64> samples;
    // The sums are tested as well because two finite numbers can add up to infinity. A rectangle
    // with a negative origin or no area is dropped whole, not cut to the bitmap; the empty set
    // then makes the callers' loops do nothing, just as an absent key does.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)
        || !std::isfinite(x + w) || !std::isfinite(y + h) || !(x >= 0 && y >= 0 && w > 0 && h > 0))
        return samples;
    // With a width of 200, x 0.25 and w 0.5 give columns 50 to 150, both included, so 101 columns
    // are read.
    const int firstColumn = pixelIndex(x, raster.width), lastColumn = pixelIndex(x + w, raster.width);
    const int firstRow = pixelIndex(y, raster.height), lastRow = pixelIndex(y + h, raster.height);
    quint64 visits = 0;
    for (int row = firstRow; row <= lastRow; ++row) {
        // Reads without looking at the raster's count. It relies on the caller having checked that
        // the buffer holds width × height pixels.
        const pixeli* line = raster.pixels + qsizetype(row) * raster.width;
        for (int column = firstColumn; column <= lastColumn; ++column) {
            samples.insert(packed(line[column]));
            ++visits;
        }
    }
    Logger::setError(QStringLiteral("found %1 unique samples in %2 pixels").arg(samples.size()).arg(visits));
    return samples;
}

// What one request works on: three keyer records and the settings of the later defocus step. After
// resetRequestRecords the main record points into the shape tables of this same object, so the
// object must outlive the keyer run and must not be copied or moved in between.
struct RequestState
{
    fixcoef main{};
    fixcoef edge{};
    fixcoef body{};
    int defocus = 0;
    int inward = 0;
    float shrink = 0;
    int margins[4] = {0, 0, 0, 0};
    ZorvantaShapeImpl* extShapes[kShapeSlots] = {};
    ZorvantaShapeImpl* obeyShapes[kShapeSlots] = {};

    void resetRequestRecords()
    {
        // All three records start from the same values. A record that the request does not supply
        // keeps them, so this has to run before any stored record is read in.
        for (fixcoef* rec : {&main, &edge, &body}) {
            initialize_data(rec);
            rec->trans.r = rec->trans.g = rec->trans.b = 0x7FFF;
            rec->maskfilename[0] = '\0';
            rec->transfilename[0] = '\0';
            rec->flag = 0x10010;
        }
        defocus = inward = 0;
        shrink = 0;
        std::fill(std::begin(margins), std::end(margins), 0);
        std::fill(std::begin(extShapes), std::end(extShapes), nullptr);
        std::fill(std::begin(obeyShapes), std::end(obeyShapes), nullptr);
        main.ext_shapes = extShapes;
        main.obey_shapes = obeyShapes;
    }

    // Fields the dictionary form does not hold stay 0, shape-table pointers included.
    static void readRecord(fixcoef* into, const QVariant& stored)
    {
        auto scratch = std::make_unique<fixcoef>();
        std::memset(static_cast<void*>(scratch.get()), 0, sizeof(fixcoef));
        readCKSettings(scratch.get(), stored.toMap());
        // The whole record is replaced, so nothing that resetRequestRecords set in it survives,
        // the flag and the shape-table pointers included.
        std::memcpy(static_cast<void*>(into), scratch.get(), sizeof(fixcoef));
    }

    void setProcessingFlags()
    {
        // The external mask bit is cleared and the no-plate bit set, while the other bits of the
        // main record's flag stay. Edge and body take the main record's flag, whatever their own
        // was.
        const int flag = (main.flag & ~(kZorvFlagExtMask | kZorvFlagNoPlate)) | kZorvFlagNoPlate;
        main.flag = edge.flag = body.flag = flag;
    }
};

// Applies the fine-tune actions for one picked colour in two stages. First the three slider values
// shift the main record's limits by the colour's share in each group. Then the plus/minus counts
// repeat small steps on the main record and on the edge or body records that belong to the action.
// The second stage builds on the result of the first.
void fineTune(RequestState& state, const pixeli& colour, const QVariantMap& properties)
{
    fixcoef& main = state.main;
    auto work = std::make_unique<fixcoef>(main);
    int group[3] = {0, 0, 0};
    float weights[3] = {0, 0, 0};
    // A negative result means there are no usable groups for this colour, and the slider values
    // are then passed over. The plus/minus steps below still run.
    if (getcontrib(&colour, group, weights, work.get()) >= 0) {
        // The starting values are noted before the first change, so each slider shifts from the
        // same base even when an earlier correction has touched the records.
        float lIn[3], lMid[3], lOut[3];
        for (int k = 0; k < 3; ++k) {
            lIn[k] = work->l_in[group[k]];
            lMid[k] = work->l_mid[group[k]];
            lOut[k] = work->l_out[group[k]];
        }
        // A value acts only when its integer part is not 0.
        auto acting = [&](const QString& key) -> std::optional<float> {
            const double v = properties.value(key).toDouble();
            // 0.7 does nothing, while 1.5 acts with its full 1.5.
            if (!std::isfinite(v) || std::trunc(v) == 0)
                return std::nullopt;
            return float(v);
        };
        if (const auto s = acting(kSpillValueKey)) {
            // The floor of 1 holds for all three limits. A limit of 40 with a slider of -5 and a
            // weight of 0.5 becomes 37.5; a limit of 2 with -10 and 0.5 would be -3 and becomes 1.
            for (int k = 0; k < 3; ++k)
                work->l_out[group[k]] = std::max(lOut[k] + *s * weights[k], 1.0f);
            // The number passed goes with the limits just changed: 2 after l_out, 1 after l_mid
            // and 0 after l_in, wherever this code makes the call.
            remove_inconsistence(2, work.get());
        }
        if (const auto m = acting(kMatteValueKey)) {
            for (int k = 0; k < 3; ++k)
                work->l_mid[group[k]] = std::max(lMid[k] + *m * weights[k], 1.0f);
            remove_inconsistence(1, work.get());
        }
        if (const auto d = acting(kDetailValueKey)) {
            for (int k = 0; k < 3; ++k)
                work->l_in[group[k]] = std::max(lIn[k] + *d * weights[k], 1.0f);
            remove_inconsistence(0, work.get());
        }
    }
    main = *work;

    // The sign picks the step and the size says how often: 3 runs the first function three times,
    // -3 the second three times, and 0 neither. The clamp also keeps std::abs away from the
    // smallest int, whose positive value does not fit.
    auto repeat = [&](const QString& key, const std::function<void()>& dent, const std::function<void()>& grow) {
        const int n = std::clamp(intValue(properties, key), -kMaxRepetitions, kMaxRepetitions);
        for (int i = 0; i < std::abs(n); ++i)
            (n > 0 ? dent : grow)();
    };
    fixcoef* edge = &state.edge;
    fixcoef* body = &state.body;
    // Spill steps change the main and body records and leave the edge alone.
    repeat(
        kPlusMinusSpillValueKey,
        [&] {
            ldnt_out(colour, &main, 1.0f);
            remove_inconsistence(2, &main);
            ldnt_out(colour, body, 1.0f);
            remove_inconsistence(2, body);
        },
        [&] {
            ljut_out(colour, &main, 1.0f);
            ljut_out(colour, body, 1.0f);
        });
    // Matte steps change all three records, and each is made consistent again before the next
    // step.
    repeat(
        kPlusMinusMatteValueKey,
        [&] {
            for (fixcoef* rec : {&main, edge, body}) {
                ldnt_mid(colour, rec, 1.0f);
                remove_inconsistence(1, rec);
            }
        },
        [&] {
            for (fixcoef* rec : {&main, edge, body}) {
                ljut_mid(colour, rec, 1.0f);
                remove_inconsistence(1, rec);
            }
        });
    // Detail steps change the main and edge records and leave the body alone.
    repeat(
        kPlusMinusDetailValueKey,
        [&] {
            ldnt_in(colour, &main, 1.0f);
            ldnt_in(colour, edge, 1.0f);
        },
        [&] {
            for (fixcoef* rec : {&main, edge}) {
                ljut_in(colour, rec, 1.0f);
                remove_inconsistence(0, rec);
            }
        });
}

void selectBackground(RequestState& state, const Raster& raster, const QString& point)
{
    const QPointF p = GeometryText::pointFromString(point);
    for (fixcoef* rec : {&state.main, &state.edge, &state.body}) {
        // Read anew for each record, so whatever the call does to its sample cannot reach the next
        // record.
        pixeli sample = raster.pixelAtPoint(p.x(), p.y());
        zorvanta_select_bg(&sample, rec);
    }
}

// Stores the three edited records in the photo's metadata. The update works on the settings found
// there, so other settings stay as they are. A failure is only logged, and the request goes on to
// give its matte.
void writeBack(const QUrl& url, const RequestState& state)
{
    const QVariantMap main = convertFIXCOEF(&state.main);
    const QVariantMap body = convertFIXCOEF(&state.body);
    const QVariantMap edge = convertFIXCOEF(&state.edge);
    Error error;
    const bool written = NSURL_QAVOXMP::updateQavoXMP(
        url,
        [&](QVariantMap& record) {
            // This is a copy of the nested map, so it has to be inserted into the record again
            // after the changes.
            QVariantMap settings = record.value(Spindrel::kRecordSettingsKey).toMap();
            settings.insert(kFixcoefKey, main);
            settings.insert(kBodyCoefKey, body);
            settings.insert(kEdgeCoefKey, edge);
            // A key left in place would apply its action again, on top of the records that already
            // contain it, at the next request.
            for (const QString& key : kOneShotKeys)
                settings.remove(key);
            record.insert(Spindrel::kRecordSettingsKey, settings);
        },
        true, &error);
    if (!written)
        Logger::setError(QStringLiteral("-[Spindrel maskImageFromForeground:properties:] records not written back: %1")
                             .arg(Logger::escaped(error.localizedDescription())));
}

} // namespace

// Gives the matte in a fixed order: read the records, apply the edits, check the defocus, write
// the records back, set the processing flags, then key and defocus. A null image stands for every
// failure, with a log line except when the size or the buffer is wrong.
QImage Spindrel::maskImageFromForeground(const QByteArray& foreground, const QVariantMap& properties)
{
    const int width = intValue(properties, QStringLiteral("width"));
    const int height = intValue(properties, QStringLiteral("height"));
    const qsizetype total = qsizetype(width) * height;
    // The buffer is measured in whole pixels by division, so no byte count has to be multiplied
    // out before the size is known to be plausible. A buffer longer than needed is accepted.
    if (width <= 0 || height <= 0 || foreground.size() / qsizetype(sizeof(pixeli)) < total)
        return {};

    // The keyer's output, in a raster kept between requests. With the processing flags of the request
    // (no plate, no external mask) the driver reads neither the plate nor the external mask, so none
    // is made: the kernel sees no mask, as it would see an all-zero one.
    QByteArray output = SpindrelBitmaps::workingBitmap(total * qsizetype(sizeof(pixeli)));

    const Raster raster{reinterpret_cast<const pixeli*>(foreground.constData()), foreground.size() / qsizetype(sizeof(pixeli)),
                        width, height};
    auto state = std::make_unique<RequestState>();

    // Held until the function returns, so the metadata write below also happens under it, and
    // other keyer requests wait for that too.
    std::lock_guard keyer(gKeyerMutex);
    gen_axtable();
    state->resetRequestRecords();

    const auto matchPoint = stringValue(properties, kColorMatchPointKey);
    // The edits build on one another in this order: fine tune, match point, clean foreground,
    // clean background. Without a stored main record only the match point acts, on freshly
    // initialised records.
    if (properties.contains(kFixcoefKey)) {
        RequestState::readRecord(&state->main, properties.value(kFixcoefKey));
        if (properties.contains(kBodyCoefKey))
            RequestState::readRecord(&state->body, properties.value(kBodyCoefKey));
        if (properties.contains(kEdgeCoefKey))
            RequestState::readRecord(&state->edge, properties.value(kEdgeCoefKey));

        if (const auto point = stringValue(properties, kColorPointFineTuneKey)) {
            const QPointF p = GeometryText::pointFromString(*point);
            fineTune(*state, raster.pixelAtPoint(p.x(), p.y()), properties);
        }
        if (matchPoint)
            selectBackground(*state, raster, *matchPoint);
        if (const auto samples = uniqueSamplesInRect(raster, stringValue(properties, kRectCleanForegroundKey))) {
            // Each distinct colour acts once, however many pixels have it, and in ascending order.
            // The result therefore depends on which colours the rectangle holds and not on where
            // they lie.
            for (quint64 c : *samples) {
                for (fixcoef* rec : {&state->main, &state->body}) {
                    pixeli sample = unpacked(c);
                    dnt_out(&sample, 1, 1, rec);
                    remove_inconsistence(2, rec);
                }
            }
        }
        if (const auto samples = uniqueSamplesInRect(raster, stringValue(properties, kRectCleanBackgroundKey))) {
            for (quint64 c : *samples) {
                // The background works on the inner limits of main and edge, where the foreground
                // above works on the outer limits of main and body.
                for (fixcoef* rec : {&state->main, &state->edge}) {
                    pixeli sample = unpacked(c);
                    jut_in(&sample, 1, 1, rec);
                    remove_inconsistence(0, rec);
                }
            }
        }
    } else if (matchPoint) {
        selectBackground(*state, raster, *matchPoint);
    }

    // Checked before the write-back, so a refused radius leaves the stored records and their
    // pending one-shot actions untouched.
    const std::optional<int> defocus = defocusRadius(properties, width, height);
    if (!defocus) {
        Logger::setError(QStringLiteral("-[Spindrel maskImageFromForeground:properties:] the defocus %1 is refused")
                             .arg(Logger::escaped(properties.value(kDefocusValueKey).toString())));
        SpindrelBitmaps::recycleBitmap(std::move(output));
        return {};
    }
    state->defocus = *defocus;
    state->inward = intValue(properties, kInwardFlagKey);
    const double shrink = properties.value(kShrinkValueKey).toDouble();
    state->shrink = std::isfinite(shrink) ? float(shrink) : 0.0f;

    const QVariant target = properties.value(kURLKey);
    // Without a target, or with one that is not a local file, the edits shape this matte but are
    // not stored.
    if (target.isValid()) {
        const QUrl url = target.typeId() == QMetaType::QUrl ? target.toUrl() : QUrl(target.toString());
        if (url.isLocalFile())
            writeBack(url, *state);
    }

    // Comes after the write-back, so the records are converted for storage before their flags are
    // changed for this run.
    state->setProcessingFlags();
    // The driver writes every pixel of the output; a stored flag for keyer shapes that names none
    // keys as without it, so nothing of a kept buffer's earlier contents shows.
    zorvcoef_begin(&state->main);
    // The cast avoids the copy that a non-const access to the byte array could make. The driver
    // must therefore treat its input as read-only, since these are the caller's own bytes.
    const int keyed = doZorvProc(const_cast<pixeli*>(raster.pixels), reinterpret_cast<pixeli*>(output.data()), nullptr,
                                 nullptr, width, height, &state->main, state->margins);
    // A failed keyer run passes its negative result on, and the defocus is not tried on unfinished
    // output.
    const int defocused = keyed < 0 ? keyed
                                    : doDefocusMask(reinterpret_cast<pixeli*>(output.data()), width, height,
                                                    state->defocus, state->inward, state->shrink);
    QImage matte;
    if (keyed < 0)
        Logger::setError(QStringLiteral("-[Spindrel maskImageFromForeground:properties:] the keyer did not complete"));
    else if (defocused < 0)
        Logger::setError(QStringLiteral("-[Spindrel maskImageFromForeground:properties:] defocus %1 refused for %2 x %3")
                             .arg(state->defocus)
                             .arg(width)
                             .arg(height));
    else
        matte = SpindrelBitmaps::imageFromChannel(3, output, width, height, 16);
    // Pairs with zorvcoef_begin and is reached on the failure paths too. A return added between
    // the two would skip it.
    zorvcoef_finish(&state->main);
    SpindrelBitmaps::recycleBitmap(std::move(output));
    return matte;
}

// Keys the foreground and lays it over the background in one call. Unlike the matte request it
// reads only the main record, applies no edits and writes nothing back.
QByteArray Spindrel::bitmapDataCompositingForeground(const QByteArray& foreground, const QByteArray& background,
                                                     const QVariantMap& properties)
{
    const int width = intValue(properties, QStringLiteral("width"));
    const int height = intValue(properties, QStringLiteral("height"));
    const qsizetype total = qsizetype(width) * height;
    const qsizetype bytes = total * qsizetype(sizeof(pixeli));
    if (width <= 0 || height <= 0 || foreground.size() < bytes)
        return {};

    QByteArray output = SpindrelBitmaps::workingBitmap(bytes);
    // A kept buffer still holds pixels of an earlier request, so it is cleared before use.
    SpindrelBitmaps::fillZero(&output);
    QByteArray composite(bytes, '\0');
    QByteArray greyMatte = SpindrelBitmaps::workingBitmap(bytes);
    SpindrelBitmaps::fillZero(&greyMatte);
    // A background with too few bytes for the picture is treated like none, and a black plate with
    // a full fourth channel takes its place.
    QByteArray plate = background.size() >= bytes ? background : QByteArray();
    if (plate.isEmpty()) {
        plate = QByteArray(bytes, '\0');
        std::fill_n(reinterpret_cast<pixeli*>(plate.data()), total, pixeli{0, 0, 0, 65535});
    }
    auto scratch = std::make_unique<fixcoef>();
    std::memset(static_cast<void*>(scratch.get()), 0, sizeof(fixcoef));
    readCKSettings(scratch.get(), properties.value(kFixcoefKey).toMap());

    auto state = std::make_unique<RequestState>();
    std::lock_guard keyer(gKeyerMutex);
    gen_axtable();
    state->resetRequestRecords();
    // Replaces the main record as a whole after the reset; edge and body keep their initial
    // values.
    std::memcpy(static_cast<void*>(&state->main), scratch.get(), sizeof(fixcoef));
    state->setProcessingFlags();
    // Settled before zorvcoef_begin, so the early return has only the two kept buffers to give
    // back.
    const std::optional<int> defocus = defocusRadius(properties, width, height);
    if (!defocus) {
        Logger::setError(QStringLiteral("-[Spindrel bitmapDataCompositingForeground:background:properties:] the defocus %1 is refused")
                             .arg(Logger::escaped(properties.value(kDefocusValueKey).toString())));
        SpindrelBitmaps::recycleBitmap(std::move(output));
        SpindrelBitmaps::recycleBitmap(std::move(greyMatte));
        return {};
    }
    state->defocus = *defocus;
    state->inward = intValue(properties, kInwardFlagKey);
    const double shrink = properties.value(kShrinkValueKey).toDouble();
    state->shrink = std::isfinite(shrink) ? float(shrink) : 0.0f;

    // A non-const data() call detaches a shared array, so a plate that still shares the caller's
    // background becomes a private copy here.
    auto px = [](QByteArray& a) { return reinterpret_cast<pixeli*>(a.data()); };
    zorvcoef_begin(&state->main);
    // The plate is the composite's background; the driver reads neither it nor an external mask here.
    const int keyed = doZorvProc(const_cast<pixeli*>(reinterpret_cast<const pixeli*>(foreground.constData())),
                                 px(output), px(plate), nullptr, width, height, &state->main, state->margins);
    const int defocused = keyed < 0 ? keyed
                                    : doDefocusMask(px(output), width, height, state->defocus, state->inward,
                                                    state->shrink);
    // The first negative result runs through to the end: if keying gives -1, both later steps are
    // skipped and composited is -1 as well.
    const int composited = defocused < 0 ? defocused
                                         : doComposite(px(output), px(plate), px(composite), px(greyMatte), width, height);
    // A keyer failure and a refused defocus share one message because both arrive here as a
    // negative defocused.
    if (defocused < 0)
        Logger::setError(QStringLiteral("-[Spindrel bitmapDataCompositingForeground:background:properties:] "
                                        "the keyer did not complete or its defocus %1 was refused")
                             .arg(state->defocus));
    else if (composited < 0)
        Logger::setError(QStringLiteral("-[Spindrel bitmapDataCompositingForeground:background:properties:] "
                                        "the composite did not complete"));
    zorvcoef_finish(&state->main);
    SpindrelBitmaps::recycleBitmap(std::move(output));
    SpindrelBitmaps::recycleBitmap(std::move(greyMatte));
    // The composite has its own allocation and is not given back for reuse, since it goes to the
    // caller. Any failure gives an empty array.
    return composited >= 0 ? composite : QByteArray();
}
