/*
 * Holds the print settings of a DNP printer page as numeric codes for media, print size, cut,
 * overcoat and quality, and derives the raster size, resolution and print head width from them.
 * The print size code drives the rest: it fixes the output size, which the base class renders to,
 * and a code of 0 leaves only previews possible. Rendering composes one or several images into a
 * sheet, and YMCDataPlanes() splits the resulting raster into one 8-bit bitmap per ink, centred on
 * the head. The codes come from setters, from paper names, from a keyed archive or from an older
 * job record translated through fixed tables.
 */
#include "MRVKLN_PrintPage_DNP.h"

#include "MRVKLN_PrintPage_p.h"

#include "CIFilter.h"
#include "GeometryText.h"
#include "KeyedArchiver.h"
#include "LargeBuffer.h"
#include "Logger.h"
#include "Plist.h"
#include "TextValue_p.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// encodeWithCoder() and initWithCoder() share these key texts, so changing one cuts off the value
// stored in archives written before the change.
const QString kMediaSizeKey = QStringLiteral("self.mediaSize");
const QString kMulticutKey = QStringLiteral("self.multicut");
const QString kOvercoatKey = QStringLiteral("self.overcoat");
const QString kCutModeKey = QStringLiteral("self.cutMode");
const QString kQualityKey = QStringLiteral("self.quality");
const QString kSheetFedKey = QStringLiteral("self.sheetFed");
const QString kOvercoatBacksideKey = QStringLiteral("self.overcoatBackside");
const QString kDecurlKey = QStringLiteral("self.decurl");

// Compared with printerModel() to switch off high resolution and switch on decurl.
constexpr quint64 kQW410PrinterCode = 58;
// Turns dots per inch into the pixels per metre a bitmap header stores: 300 dpi gives 11811.02,
// cut to 11811.
constexpr double kInchesPerMetre = 39.3700787402;

// A code of the page read from an archive: it must fit its 32-bit field. A clamped code would
// print on another medium or cut than the one asked for, so a page with one is refused.
bool decodeDNPCode(KeyedUnarchiver& coder, const QString& key, qint32* code)
{
    // Read at 64 bits so that an oversized code is still visible to the range check; narrowing
    // first would hide it.
    const qint64 value = coder.decodeInt(key);
    if (coder.hasFailed())
        return false;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()) {
        // Marks the whole archive as failed, for instance for 2147483648, one above the largest
        // 32-bit value. The field itself is left untouched.
        coder.failWithError(Error(KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError,
                                  QStringLiteral("The print page archive is damaged: %1 is %2, out of the range of its field.")
                                      .arg(key)
                                      .arg(value)));
        return false;
    }
    *code = qint32(value);
    return true;
}

// The model of an old printer code.
QString modelForOldPrinterCode(qint64 code)
{
    // A code outside the table gives a null text, which description() then shows as "Any Printer".
    switch (code) {
    case 0:
        return QStringLiteral("DNP DP-DS80D");
    case 45:
        return QStringLiteral("DNP DS40");
    case 46:
        return QStringLiteral("DNP DS80");
    case 48:
        return QStringLiteral("DNP RX1");
    case 54:
        return QStringLiteral("DNP DS620");
    case 55:
        return QStringLiteral("DNP DS820");
    case 58:
        return QStringLiteral("DNP QW410");
    default:
        return {};
    }
}

// The media of an old printer code and media type (1 to 5).
qint32 mediaForOldPrinter(qint64 printer, qint64 mediaType)
{
    // Keeps the column inside the five-entry tables below. 0 stands for no known media, both here
    // and in the table slots, and the importer turns it into a reason text.
    if (mediaType < 1 || mediaType > 5)
        return 0;
    // Media types count from 1 and columns from 0: printer 48 with type 4 reads column 3, which is
    // media 310.
    const int column = int(mediaType - 1);
    switch (printer) {
    case 45:
    case 48:
    case 54: {
        constexpr qint32 media[] = {200, 301, 210, 310, 400};
        return media[column];
    }
    case 46:
    case 55: {
        constexpr qint32 media[] = {500, 510, 0, 0, 0};
        return media[column];
    }
    case 58: {
        constexpr qint32 media[] = {150, 161, 163, 0, 0};
        return media[column];
    }
    default:
        return 0;
    }
}

// The print size of a media and the old cut-in-half value.
qint32 printSizeForOldMedia(qint32 media, qint64 cut)
{
    // The tables start at cut value 2, hence the "cut - 2" index; a cut outside a table's range
    // takes the media's full size. Media 510 with cut 5 reads sizes[3], print size 20, while cut 1
    // gives 7.
    switch (media) {
    case 150:
        return cut == 2 ? 48 : 47;
    case 161:
        return cut == 3 ? 52 : cut == 2 ? 51 : 50;
    case 163:
        return 0;
    case 200:
        return 1;
    case 210:
        return cut == 2 ? 1 : 3;
    case 301:
        return 2;
    case 310:
        return cut == 2 ? 12 : 4;
    case 400: {
        constexpr qint32 sizes[] = {12, 4, 2};
        return cut >= 2 && cut <= 4 ? sizes[cut - 2] : 5;
    }
    case 500: {
        constexpr qint32 sizes[] = {14, 13, 17, 16, 11};
        return cut >= 2 && cut <= 6 ? sizes[cut - 2] : 6;
    }
    case 510: {
        constexpr qint32 sizes[] = {6, 15, 14, 20, 13, 18, 17, 16, 19, 11, 21};
        return cut >= 2 && cut <= 12 ? sizes[cut - 2] : 7;
    }
    default:
        return 0;
    }
}

// Bitmap headers are little-endian on any host, and some fields sit at unaligned offsets such as
// 2, so values are stored through these helpers and not through a cast pointer.
void putLE16(uchar* at, quint16 value) { qToLittleEndian(value, at); }
void putLE32(uchar* at, quint32 value) { qToLittleEndian(value, at); }

// An 8-bit palette bitmap of W x H with every pixel 255 (no ink): header, palette and blank fill.
QByteArray blankPlane(quint32 width, quint32 height, const QSizeF& resolution)
{
    // Widened before multiplying so that the product is not computed in 32 bits.
    const qsizetype pixels = qsizetype(width) * qsizetype(height);
    // The buffer starts with undefined bytes, so both the header clearing here and the pixel fill
    // at the end are needed.
    QByteArray plane = LargeBuffer::uninitialized(MRVKLN_PrintPage_DNP::kPlaneHeaderSize + pixels);
    auto* bytes = reinterpret_cast<uchar*>(plane.data());
    std::memset(bytes, 0, MRVKLN_PrintPage_DNP::kPlaneHeaderSize);
    bytes[0] = 'B';
    bytes[1] = 'M';
    putLE32(bytes + 2, quint32(MRVKLN_PrintPage_DNP::kPlaneHeaderSize + pixels));
    putLE32(bytes + 10, quint32(MRVKLN_PrintPage_DNP::kPlaneHeaderSize));
    // 40 is the length of the standard bitmap info header; it starts at byte 14 and ends at 54,
    // where the palette begins.
    putLE32(bytes + 14, 40);
    putLE32(bytes + 18, width);
    // A positive height means the rows are stored bottom to top, which is why YMCDataPlanes()
    // flips the raster. The widths from headWidth() are multiples of 4, so rows need no padding.
    putLE32(bytes + 22, height);
    putLE16(bytes + 26, 1);
    putLE16(bytes + 28, 8);
    putLE32(bytes + 34, quint32(pixels));
    putLE32(bytes + 38, quint32(qint64(resolution.width() * kInchesPerMetre)));
    putLE32(bytes + 42, quint32(qint64(resolution.height() * kInchesPerMetre)));
    putLE32(bytes + 46, 256);
    // The grey palette runs backwards: index 0 shows as 255 and index 255 as 0. The fourth byte of
    // each entry keeps the 0 from the clearing above.
    for (int i = 0; i < 256; ++i) {
        uchar* entry = bytes + 54 + i * 4;
        entry[0] = entry[1] = entry[2] = uchar(255 - i);
    }
    std::memset(bytes + MRVKLN_PrintPage_DNP::kPlaneHeaderSize, 255, size_t(pixels));
    return plane;
}

} // namespace

MRVKLN_PrintPage_DNP::MRVKLN_PrintPage_DNP() = default;
MRVKLN_PrintPage_DNP::MRVKLN_PrintPage_DNP(EmptyTag tag) : MRVKLN_PrintPage(tag) {}

std::shared_ptr<MRVKLN_PrintPage_DNP> MRVKLN_PrintPage_DNP::create()
{
    return std::shared_ptr<MRVKLN_PrintPage_DNP>(new MRVKLN_PrintPage_DNP);
}

std::shared_ptr<MRVKLN_PrintPage_DNP> MRVKLN_PrintPage_DNP::emptyPage()
{
    return std::shared_ptr<MRVKLN_PrintPage_DNP>(new MRVKLN_PrintPage_DNP(EmptyTag{}));
}

void MRVKLN_PrintPage_DNP::copyDNPFieldsInto(MRVKLN_PrintPage_DNP& page) const
{
    // A field added to this class has to be listed here as well as in encodeWithCoder() and
    // initWithCoder(), or copies and archives lose it. Plain assignment announces no change.
    page.m_sheetFed = m_sheetFed;
    page.m_decurl = m_decurl;
    page.m_overcoatBackside = m_overcoatBackside;
    page.m_mediaSize = m_mediaSize;
    page.m_multicut = m_multicut;
    page.m_overcoat = m_overcoat;
    page.m_quality = m_quality;
    page.m_cutMode = m_cutMode;
}

std::shared_ptr<MRVKLN_PrintPage> MRVKLN_PrintPage_DNP::copy() const
{
    std::shared_ptr<MRVKLN_PrintPage_DNP> page = create();
    copyInto(*page);
    copyDNPFieldsInto(*page);
    return page;
}

std::shared_ptr<MRVKLN_PrintPage> MRVKLN_PrintPage_DNP::renderingCopy() const
{
    // Duplex is not among the fields copy() carries over, yet YMCDataPlanes() needs it to decide
    // on back planes.
    std::shared_ptr<MRVKLN_PrintPage> page = MRVKLN_PrintPage::renderingCopy();
    page->setIsDuplex(isDuplex());
    return page;
}

// ---------------------------------------------------------------------------------------------
// Fields and derived values

void MRVKLN_PrintPage_DNP::setMulticut(qint32 code)
{
    // Announces the change to observers; archive reading and the old-record import write the field
    // directly and stay silent.
    m_multicut = code;
    changed(QStringLiteral("multicut"));
}

void MRVKLN_PrintPage_DNP::setQuality(qint32 code)
{
    m_quality = code;
    changed(QStringLiteral("quality"));
}

bool MRVKLN_PrintPage_DNP::hiRes() const
{
    // outputSize() and outputResolution() both ask this, so dots and dots per inch change
    // together. Quality 10 gives high resolution on other models, but not on printer model 58.
    return (m_quality == 10 || m_quality == 30) && printerModel() != kQW410PrinterCode;
}

QSizeF MRVKLN_PrintPage_DNP::outputSize() const
{
    if (m_multicut == 0)
        return QSizeF(0, 0);
    return hiRes() ? dnpHiResPixelSizeForPrintSize(quint32(m_multicut)) : dnpPixelSizeForPrintSize(quint32(m_multicut));
}

QSizeF MRVKLN_PrintPage_DNP::outputResolution() const
{
    // High resolution doubles the dots along the height only.
    return hiRes() ? QSizeF(300, 600) : QSizeF(300, 300);
}

quint32 MRVKLN_PrintPage_DNP::headWidth() const
{
    // Picks the plane width that the raster is centred in: a sheet 1408 wide or less gets 1408,
    // one of 1844 gets 1920, and 1920 or more gets 2560. Without a print size the width is 0,
    // which gives 1408.
    const double width = outputSize().width();
    if (width <= 1408)
        return 1408;
    return width < 1920 ? 1920 : 2560;
}

bool MRVKLN_PrintPage_DNP::supportsDecurl() const
{
    // Decided by the printer model alone, so setSupportsDecurl() has no effect on the answer for
    // this class.
    return printerModel() == kQW410PrinterCode;
}

DNPIndexSet MRVKLN_PrintPage_DNP::availableMulticutModes() const
{
    // The paper names and the selected index are both worked out from this set, so an index is
    // valid only while the media stays the same.
    return dnpPrintSizesForMedia(m_mediaSize);
}

QStringList MRVKLN_PrintPage_DNP::paperNames() const
{
    return dnpPrintSizeNamesForCodes(availableMulticutModes());
}

qint64 MRVKLN_PrintPage_DNP::selectedPaperIndex() const
{
    // A negative code would become a huge number in the unsigned cast, so it is reported as not
    // selected beforehand.
    return m_multicut < 0 ? -1 : availableMulticutModes().indexOf(quint32(m_multicut));
}

void MRVKLN_PrintPage_DNP::setSelectedPaperIndex(qint64 index)
{
    const DNPIndexSet modes = availableMulticutModes();
    if (index < 0 || index >= modes.size())
        return;
    const qint32 code = qint32(modes.at(index));
    // Choosing the current size again must not announce a change.
    if (code != m_multicut)
        setMulticut(code);
}

QStringList MRVKLN_PrintPage_DNP::printQualityNames() const
{
    return dnpQualityNamesForCodes(availablePrintQualities());
}

QStringList MRVKLN_PrintPage_DNP::overcoatNames() const
{
    return dnpOvercoatNamesForCodes(availableOvercoats());
}

QString MRVKLN_PrintPage_DNP::description() const
{
    return QStringLiteral("%1 %2, %3, %4\n( %5 media )")
        .arg(requiredModel().isEmpty() ? QStringLiteral("Any Printer") : requiredModel(),
             dnpNameForPrintSize(quint32(m_multicut)), dnpQualityName(m_quality), dnpOvercoatName(m_overcoat),
             dnpNameForMediaCode(m_mediaSize));
}

QString MRVKLN_PrintPage_DNP::reason() const
{
    // A stored reason wins; otherwise one is built from model and media, so the result is not
    // empty even after setReason() has removed the text. The third placeholder is filled with
    // nothing.
    const QString base = MRVKLN_PrintPage::reason();
    if (!base.isEmpty())
        return base;
    return QStringLiteral("Missing %1 with %2 media%3")
        .arg(requiredModel().isEmpty() ? QStringLiteral("printer") : requiredModel(), dnpNameForMediaCode(m_mediaSize), QString());
}

void MRVKLN_PrintPage_DNP::configureNamedPaper(const QString& paperName, const QString& mediaName)
{
    // The print size is set first because an unknown media name, code 0, falls back to the media
    // belonging to that size.
    setMulticut(qint32(dnpPrintSizeForName(paperName)));
    const qint32 media = dnpMediaCodeForName(mediaName);
    m_mediaSize = media != 0 ? media : dnpMediaCodeForPrintSize(quint32(m_multicut));
    setReason(QString());
}

// ---------------------------------------------------------------------------------------------
// The sheet

CIImage MRVKLN_PrintPage_DNP::imagePreProcessWithOptions(const QVariantMap& options)
{
    // A single image goes through the base class as one sheet. Several images, or none, are laid
    // out part by part.
    if (m_multicut != 0)
        return inputImages().size() == 1 ? MRVKLN_PrintPage::imagePreProcessWithOptions(options)
                                         : imagePreProcessMultiWithOptions(options);
    // Without a print size there is only a preview.
    if (options.value(kIsPreviewImageOption, false).toBool())
        return MRVKLN_PrintPage::imagePreProcessWithOptions(options);
    return {};
}

CIImage MRVKLN_PrintPage_DNP::imagePreProcessMultiWithOptions(const QVariantMap& options)
{
    if (m_multicut == 0)
        return {};
    const QSizeF size = outputSize();
    // A plain colour image has no bounds, so it is cropped to the sheet. This opaque white is what
    // remains wherever no part is drawn.
    CIImage sheet = CIImage::imageWithColor(1, 1, 1, 1).imageByCroppingToRect(QRectF(QPointF(0, 0), size));
    const QStringList parts = dnpPartRectsForPrintSize(quint32(m_multicut), hiRes());
    const QList<QUrl> images = inputImages();
    const QList<Filters> filters = imageFilters();
    // Keeps the caller's other options for each part, while the entries set in the loop replace
    // the caller's values.
    QVariantMap working = options;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QRectF rect = GeometryText::rectFromString(parts.at(i));
        // When there are more parts than images, the last image repeats: four parts and two images
        // use images 0, 1, 1, 1. Images beyond the last part are not used.
        const QUrl image = i < images.size() ? images.at(i) : images.isEmpty() ? QUrl() : images.last();
        working.insert(kURLImageOption, image);
        // Filter lists do not repeat the way images do; a part past the end of the list gets an
        // empty one.
        working.insert(kImageFiltersOption, QVariant::fromValue(i < filters.size() ? filters.at(i) : Filters()));
        working.insert(kOutputSizeOption, GeometryText::stringFromSize(rect.size()));
        working.insert(kDrawsCanvasOption, false);
        // The qualified call is essential: a virtual call would come back to this class's override
        // and, with several images, recurse without end.
        CIImage part = MRVKLN_PrintPage::imagePreProcessWithOptions(working);
        if (part.isNull())
            continue;
        // The base class delivers the part with its corner at the origin, so it still has to be
        // moved to its place on the sheet.
        if (rect.topLeft() != QPointF(0, 0))
            part = part.imageByTranslating(rect.x(), rect.y());
        std::unique_ptr<CIFilter> over = CIFilter::filterWithName(QStringLiteral("CISourceOverCompositing"));
        over->setValue(kCIInputImageKey, QVariant::fromValue(part));
        // The sheet so far is the background and the result becomes the next sheet, so a later
        // part covers an earlier one where they overlap. A failed composition keeps the previous
        // sheet.
        over->setValue(QStringLiteral("inputBackgroundImage"), QVariant::fromValue(sheet));
        const CIImage composed = over->outputImage();
        if (!composed.isNull())
            sheet = composed;
    }
    return sheet;
}

QList<QByteArray> MRVKLN_PrintPage_DNP::YMCDataPlanes()
{
    const quint32 W = headWidth();
    const QSizeF size = outputSize();
    const quint32 H = quint32(std::max(0.0, size.height()));

    // The raster first: without one there are no planes to make.
    const QImage raster = imageRaster();
    if (raster.isNull() || raster.sizeInBytes() == 0) {
        Logger::error(QStringLiteral("FAILED to raster data"));
        return {};
    }

    // One template (header, palette, blank pixels), copied for the other planes.
    QByteArray cyan = blankPlane(W, H, outputResolution());
    QByteArray magenta = cyan;
    QByteArray yellow = cyan;
    QList<QByteArray> back;
    // Must come before any pixel is written: the back planes share the cyan plane's bytes, and
    // appended later they would hold the front image.
    if (isDuplex() || m_overcoatBackside) {
        for (int i = 0; i < 3; ++i)
            back.append(cyan);   // blank: they share the template's bytes until written
    }

    const qint64 width = raster.width();
    const quint32 alphaInfo = kAlphaPremultipliedLast;   // the layout of imageRaster()
    // Centres the raster on the head: width 1844 in 1920 leaves 76 spare columns, so it starts at
    // column 38. One pixel too wide divides to 0, and the count below drops the last column.
    qint64 offset = (qint64(W) - width) / 2;
    qint64 skipped = 0;
    if (qint64(W) - width < -1) {
        Logger::error(QStringLiteral("ERROR: Bad input image width; too wide by %1 pixels (this should be a crasher).")
                          .arg(width - qint64(size.width())));
        // A raster wider by two or more is cropped evenly: 1924 in 1920 skips 2 pixels on the
        // left, and the count of 1920 leaves 2 off on the right.
        skipped = (width - qint64(W)) / 2;
        offset = 0;
    }
    if (alphaInfo == 1 || alphaInfo == 2)
        Logger::debug(QStringLiteral("Premultiplied Alpha may produce unexpected output"));
    // Layouts 2, 4 and 6 put the alpha byte first, which would shift the colours by one byte. With
    // the layout fixed above this is 0.
    const int firstColourByte = (alphaInfo == 2 || alphaInfo == 4 || alphaInfo == 6) ? 1 : 0;
    const int bytesPerPixel = 4;

    // Both limits keep the writes inside the plane and the reads inside the raster, even if their
    // sizes differ.
    const qint64 rows = std::min<qint64>(raster.height(), H);
    const qint64 count = std::max<qint64>(0, std::min(qint64(W) - offset, width - skipped));
    // Asking for writable data gives each plane its own bytes, ending the sharing with the
    // template, so the pointers are taken once before the loop.
    auto* c = reinterpret_cast<uchar*>(cyan.data()) + kPlaneHeaderSize;
    auto* m = reinterpret_cast<uchar*>(magenta.data()) + kPlaneHeaderSize;
    auto* y = reinterpret_cast<uchar*>(yellow.data()) + kPlaneHeaderSize;
    for (qint64 r = 0; r < rows; ++r) {
        const uchar* in = raster.constScanLine(int(r)) + (skipped * bytesPerPixel) + firstColourByte;
        // Flips top to bottom for the bitmap: with 3 rows, raster row 0 goes to plane row 2. Rows
        // beyond the raster's height stay blank.
        const qint64 at = (rows - 1 - r) * qint64(W) + offset;
        for (qint64 k = 0; k < count; ++k, in += bytesPerPixel) {
            // Red, green and blue serve as cyan, magenta and yellow without inversion, since 255
            // means no ink in the planes. Pure red (255, 0, 0) thus leaves cyan blank and puts
            // full ink in magenta and yellow.
            c[at + k] = in[0];
            m[at + k] = in[1];
            y[at + k] = in[2];
        }
    }
    // Callers get yellow, magenta, cyan in that order, followed by three blank back planes if
    // there is a back side: 3 or 6 entries, or none on failure.
    QList<QByteArray> planes{yellow, magenta, cyan};
    planes.append(back);
    return planes;
}

// ---------------------------------------------------------------------------------------------
// Archive and older job records

void MRVKLN_PrintPage_DNP::encodeWithCoder(KeyedArchiver& coder) const
{
    MRVKLN_PrintPage::encodeWithCoder(coder);
    coder.encodeInt(m_mediaSize, kMediaSizeKey);
    coder.encodeInt(m_multicut, kMulticutKey);
    coder.encodeInt(m_overcoat, kOvercoatKey);
    coder.encodeInt(m_cutMode, kCutModeKey);
    coder.encodeInt(m_quality, kQualityKey);
    coder.encodeBool(m_sheetFed, kSheetFedKey);
    coder.encodeBool(m_overcoatBackside, kOvercoatBacksideKey);
    coder.encodeBool(m_decurl, kDecurlKey);
}

void MRVKLN_PrintPage_DNP::initWithCoder(KeyedUnarchiver& coder)
{
    MRVKLN_PrintPage::initWithCoder(coder);
    if (coder.hasFailed())
        return;
    // Stops at the first bad code with the earlier fields already filled in, so the caller has to
    // check the coder for failure before using the page.
    for (const auto& [key, field] : {std::pair{&kMediaSizeKey, &m_mediaSize}, std::pair{&kMulticutKey, &m_multicut},
                                     std::pair{&kOvercoatKey, &m_overcoat}, std::pair{&kCutModeKey, &m_cutMode},
                                     std::pair{&kQualityKey, &m_quality}}) {
        if (!decodeDNPCode(coder, *key, field))
            return;
    }
    m_sheetFed = coder.decodeBool(kSheetFedKey);
    m_overcoatBackside = coder.decodeBool(kOvercoatBacksideKey);
    m_decurl = coder.decodeBool(kDecurlKey);
}

bool MRVKLN_PrintPage_DNP::initWithOLDQAVO(const QVariant& record)
{
    if (!MRVKLN_PrintPage::initWithOLDQAVO(record))
        return false;
    QVariantMap job;
    if (record.typeId() == QMetaType::QVariantMap) {
        job = record.toMap();
    } else {
        // The base import has read this file already and found it a dictionary of a sane size.
        const QVariant contents = Plist::readFile(record.toUrl().toLocalFile());
        if (contents.typeId() != QMetaType::QVariantMap)
            return false;
        job = contents.toMap();
    }
    // A value inside the named group wins over one of the same name at the top of the record;
    // without "mediaType" in "mediaSettings", the top-level "mediaType" is read.
    auto nested = [&job](const QString& group, const QString& key) {
        const QVariantMap settings = job.value(group).toMap();
        return TextValue::integerOf(settings.contains(key) ? settings.value(key) : job.value(key));
    };
    const qint64 printer = TextValue::integerOf(job.value(QStringLiteral("printer")));
    const qint64 printingMode = nested(QStringLiteral("mitsubishiSettings"), QStringLiteral("printingMode"));
    const qint64 lamination = nested(QStringLiteral("mitsubishiSettings"), QStringLiteral("lamination"));
    const qint64 cut = nested(QStringLiteral("mediaSettings"), QStringLiteral("cutInHalf"));
    const qint64 mediaType = nested(QStringLiteral("mediaSettings"), QStringLiteral("mediaType"));

    setRequiredModel(modelForOldPrinterCode(printer));
    m_mediaSize = mediaForOldPrinter(printer, mediaType);
    // An unknown combination still yields a page, carrying the reason for the user; print size,
    // cut, overcoat and quality are left as they were.
    if (m_mediaSize == 0) {
        setReason(QStringLiteral("Unsupported Printer/Media"));
        return true;
    }
    m_multicut = printSizeForOldMedia(m_mediaSize, cut);
    // Print size and cut mode work together: printer 45 with media type 4 and cut 3 gives media
    // 310, print size 4 and cut mode 120.
    m_cutMode = (m_mediaSize == 310 && cut == 3) || (m_mediaSize == 301 && cut == 2) ? 120 : 0;
    m_overcoat = lamination == 2 ? 1 : 0;
    // Old printing mode 2 becomes quality 10, one of the two codes hiRes() accepts.
    m_quality = printingMode == 2 ? 10 : 0;
    return true;
}
