/*
 * Prints one image on a named printer, with machine-readable codes over it and no panel.
 * printImage looks up the printer, sets up a QPrinter, then wraps a temporary view in a
 * PrintOperation. Running that operation calls back into the view: knowsPageRange, then
 * rectForPage, then drawRect, which places the image with drawingRect and has the codes drawn on
 * top. The view holds a bare pointer to the QPrinter, so setPrintInfo must come before the run and
 * the QPrinter must outlive it.
 */
#include "MRVKLN_PrintingView.h"

#include "Defaults.h"
#include "GeometryText.h"
#include "Logger.h"
#include "MRVKLN_2dCodeGenerator.h"
#include "MRVKLN_PrintPage.h"
#include "NSLog.h"

#include <QBuffer>
#include <QImageReader>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QUrl>

#include <algorithm>

const QString MRVKLN_PrintingView::kPrinterNameKey = QStringLiteral("com.vantorel.print.pde.printerName");
const QString MRVKLN_PrintingView::kPrinterPaperKey = QStringLiteral("com.vantorel.print.pde.printerPaper");
const QString MRVKLN_PrintingView::kJobTitleKey = QStringLiteral("jobTitle");
// This key and the barcode scaling key also name entries in Defaults, which drawRect reads when
// the properties lack them.
const QString MRVKLN_PrintingView::kImageScalingKey = QStringLiteral("imageScaling");
const QString MRVKLN_PrintingView::kBarcodeScalingKey = QStringLiteral("barcodeScaling");
const QString MRVKLN_PrintingView::kBarcodeMessageKey = QStringLiteral("barcodeMessage");
const QString MRVKLN_PrintingView::kBarcodeObjectKey = QStringLiteral("barcodeObject");
const QString MRVKLN_PrintingView::kDPIWidthKey = QStringLiteral("DPIWidth");
const QString MRVKLN_PrintingView::kDPIHeightKey = QStringLiteral("DPIHeight");
const QString MRVKLN_PrintingView::kJFIFDictionaryKey = QStringLiteral("{JFIF}");

namespace {

const QString kPaperSizeKey = QStringLiteral("NSPaperSize");
// Frames of an image file beyond this many are not looked at.
constexpr int kMaxContentFrames = 64;

// These properties replace the view's own when drawRect prints from the contents. They hold at
// most the pixel size, so the scaling then comes from Defaults and no codes are drawn.
struct ContentImage
{
    QImage image;
    QVariantMap properties;
};

// The images of the contents in order: bitmaps as they are, files and data decoded frame by frame.
QList<ContentImage> imagesOf(const QVariant& contents)
{
    QList<ContentImage> images;
    auto readAll = [&images](QImageReader& reader) {
        // Frames are turned as their metadata asks, so the sizes recorded below are those of the
        // turned image.
        reader.setAutoTransform(true);
        for (int frame = 0; frame < kMaxContentFrames; ++frame) {
            const QImage image = reader.read();
            // A frame that cannot be decoded ends the reading; the frames before it are kept.
            if (image.isNull())
                break;
            images.append({image, {{QStringLiteral("PixelWidth"), image.width()}, {QStringLiteral("PixelHeight"), image.height()}}});
            if (!reader.jumpToNextImage())
                break;
        }
    };
    if (contents.typeId() == QMetaType::QImage) {
        images.append({contents.value<QImage>(), {}});
    } else if (contents.typeId() == QMetaType::QVariantList) {
        // List items of other types are skipped, so a list of paths yields no images.
        for (const QVariant& item : contents.toList()) {
            if (item.typeId() == QMetaType::QImage)
                images.append({item.value<QImage>(), {}});
        }
    } else if (contents.typeId() == QMetaType::QByteArray) {
        // The buffer points at this copy, so the data has to outlive both the buffer and the
        // reader.
        QByteArray data = contents.toByteArray();
        QBuffer buffer(&data);
        QImageReader reader(&buffer);
        readAll(reader);
    } else if (contents.typeId() == QMetaType::QUrl || contents.typeId() == QMetaType::QString) {
        // toLocalFile is empty for a URL that does not name a local file, so such contents yield
        // no images.
        const QString path = contents.typeId() == QMetaType::QUrl ? contents.toUrl().toLocalFile() : contents.toString();
        if (!path.isEmpty()) {
            QImageReader reader(path);
            readAll(reader);
        }
    }
    return images;
}

// QVariant has no text form for a QSizeF; toString alone would log an empty value.
QString describe(const QVariant& value)
{
    if (value.typeId() == QMetaType::QSizeF)
        return GeometryText::stringFromSize(value.toSizeF());
    return value.toString();
}

// All four codes carry the same message and scale and differ in type and position. Only the
// Code128 entry gets an origin as well.
QVariantList defaultCodes(const QString& message, double scale)
{
    using G = MRVKLN_2dCodeGenerator;
    auto code = [&](qint64 type, qint64 position) {
        return QVariantMap{{G::kMessageKey, message}, {G::kScaleKey, scale}, {G::kTypeKey, type}, {G::kPositionKey, position}};
    };
    QVariantMap barcode = code(G::Code128, 0);
    barcode.insert(G::kOriginKey, QStringLiteral("{10,40}"));
    return {code(G::AztecCode, 3), code(G::QRCode, 1), barcode, code(G::PDF417Code, 2)};
}

} // namespace

MRVKLN_PrintingView::MRVKLN_PrintingView(const QRectF& frame, QWidget* parent) : QWidget(parent)
{
    // toAlignedRect rounds outwards: 595.3 by 841.9 becomes 596 by 842. The printed area does not
    // depend on this, as it comes from rectForPage.
    setGeometry(frame.toAlignedRect());
}

std::optional<QPrinterInfo> MRVKLN_PrintingView::printerForProperties(const QVariantMap& properties)
{
    const QVariant name = properties.value(kPrinterNameKey);
    // A value that is not a string is refused even if it could be converted to one. An unknown
    // name gives a null QPrinterInfo below and ends as nullopt too.
    if (name.typeId() != QMetaType::QString || name.toString().isEmpty())
        return std::nullopt;
    const QPrinterInfo printer = QPrinterInfo::printerInfo(name.toString());
    if (printer.isNull())
        return std::nullopt;
    return printer;
}

DispatchQueue MRVKLN_PrintingView::sharedPrinterQueue()
{
    // Made on first use and never deleted, so the queue stays valid while other static objects are
    // destroyed at exit.
    static const DispatchQueue* queue = new DispatchQueue(
        DispatchQueue::serial("com.morvikalune.queue.+[MRVKLN_PrintingView sharedPrinterQueue]_block_invoke"));
    return *queue;
}

void MRVKLN_PrintingView::printImage(const QImage& image, const QVariantMap& imageProperties,
                                     const std::function<void(bool, const Error&)>& reply)
{
    NSLog(QStringLiteral("Printing ..."));
    const std::optional<QPrinterInfo> printer = printerForProperties(imageProperties);
    if (!printer) {
        NSLog(QStringLiteral("printerNames:%1").arg(Logger::escaped(QPrinterInfo::availablePrinterNames().join(QStringLiteral(", ")))));
        QStringList types;
        for (const QPrinterInfo& info : QPrinterInfo::availablePrinters())
            types.append(info.makeAndModel());
        NSLog(QStringLiteral("printerTypes:%1").arg(Logger::escaped(types.join(QStringLiteral(", ")))));
        if (reply)
            reply(false, Error(Error::kCocoaDomain, -1, QStringLiteral("specified printer not available")));
        return;
    }

    QPrinter printInfo(*printer, QPrinter::HighResolution);
    printInfo.setOutputFormat(QPrinter::NativeFormat);   // spooled to the printer, never a file
    const QString paper = imageProperties.value(kPrinterPaperKey).toString();
    // The first size whose name or key equals the paper is taken. With no match, or no paper
    // named, the QPrinter keeps the size it started with.
    for (const QPageSize& size : printer->supportedPageSizes()) {
        if (!paper.isEmpty() && (size.name() == paper || size.key() == paper)) {
            printInfo.setPageSize(size);
            break;
        }
    }
    // The paper follows the image: 3000 by 2000 pixels prints landscape, a square image portrait.
    printInfo.setPageOrientation(image.width() > image.height() ? QPageLayout::Landscape : QPageLayout::Portrait);
    // Full-page mode is set before the margins, since zero margins can otherwise be refused as
    // below the printer's minimum. It also makes paintRectPoints, used by rectForPage, cover the
    // whole sheet.
    printInfo.setFullPage(true);
    printInfo.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);

    // The page size of the print information, as its dictionary names it.
    const QVariantMap dictionary{{kPaperSizeKey, QVariant::fromValue(QSizeF(printInfo.pageLayout().fullRectPoints().size()))},
                                 {QStringLiteral("NSPrinter"), printer->printerName()},
                                 {QStringLiteral("NSPaperName"), printInfo.pageLayout().pageSize().name()}};
    // The size already follows the orientation: A4 in landscape gives 842 by 595 points.
    QSizeF pageSize;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        if (it.key().compare(kPaperSizeKey, Qt::CaseInsensitive) != 0)
            continue;
        NSLog(QStringLiteral("found value %1 for key %2").arg(Logger::escaped(describe(it.value())), Logger::escaped(it.key())));
        if (it.value().typeId() == QMetaType::QSizeF)
            pageSize = it.value().toSizeF();
        else
            NSLog(QStringLiteral("found bad value %1 for key %2").arg(Logger::escaped(describe(it.value())), Logger::escaped(it.key())));
    }

    // The view is a QWidget, so this has to run on the GUI thread. It is declared after printInfo
    // and so is destroyed before the QPrinter it points to.
    MRVKLN_PrintingView view(QRectF(QPointF(0, 0), pageSize));
    view.setImage(image);
    view.setImageProperties(imageProperties);
    view.setContentsGravity(MRVKLN_PrintPage::kGravityResizeAspectFill);
    view.setPrintInfo(&printInfo);

    PrintOperation operation(&view, &printInfo);
    // runOperation itself opens no panel; this flag matters to
    // MRVKLN_printOperationExtra::runOperationInWindow, which reads it to decide on the sheet.
    operation.setShowsPrintPanel(false);
    operation.setShowsProgressPanel(false);
    const QVariant title = imageProperties.value(kJobTitleKey);
    // Without a title the job is called "QAVO - print". The name is set before the run because
    // painting starts the job.
    operation.setJobTitle(QStringLiteral("QAVO - %1").arg(title.isValid() ? title.toString() : QStringLiteral("print")));
    const bool success = operation.runOperation();
    // A failed job is told by false alone, with an empty error.
    if (reply)
        reply(success, Error());

    view.setPrintedImage(QImage());
    view.setContents(QVariant());
    view.setImage(QImage());
}

bool MRVKLN_PrintingView::knowsPageRange(int* firstPage, int* pageCount)
{
    *firstPage = 1;
    *pageCount = 1;
    return true;
}

QRectF MRVKLN_PrintingView::rectForPage(int page)
{
    m_currentPrintingPage = page;
    // Without a printer the page is empty, and runOperation clips all drawing to it.
    if (!m_printInfo)
        return QRectF(0, 0, 0, 0);
    return QRectF(QPointF(0, 0), m_printInfo->pageLayout().paintRectPoints().size());
}

// Compares the image's aspect ratio a with the rectangle's ratio r to find the side that limits
// the size. Empty images and rectangles without height return early, which keeps both divisions
// valid.
QRectF MRVKLN_PrintingView::drawingRect(const QRectF& rect, const QSizeF& imageSize, qint64 scaling, const QVariantMap& properties)
{
    if (imageSize.width() <= 0 || imageSize.height() <= 0 || rect.height() <= 0)
        return rect;
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    const double a = imageSize.width() / imageSize.height();
    const double r = w / h;
    switch (scaling) {
    case 1:   // fit
        // A 400 by 300 image in 600 by 800 has a = 1.33 and r = 0.75, so it takes the full width,
        // becomes 450 high and starts 175 down.
        if (a > r)
            return QRectF(x, y + (h - w / a) / 2, w, w / a);
        return QRectF(x + (w - a * h) / 2, y, a * h, h);
    case 2:   // stretch
        return rect;
    case 3: {   // by resolution: the photo's own size, its lower-left corner kept
        // Either DPI key ends this mode early: the image takes the whole rectangle and the JFIF
        // densities are not read.
        if (properties.contains(kDPIWidthKey) || properties.contains(kDPIHeightKey))
            return rect;
        // Stays at one point per pixel unless a usable density is found. At 300 dots per inch,
        // 3000 by 2000 pixels become 720 by 480 points.
        QSizeF size = imageSize;
        const QVariantMap jfif = properties.value(kJFIFDictionaryKey).toMap();
        const int unit = jfif.value(QStringLiteral("DensityUnit")).toInt();
        double xDensity = jfif.value(QStringLiteral("XDensity")).toDouble();
        double yDensity = jfif.value(QStringLiteral("YDensity")).toDouble();
        // A missing density borrows the other one; if both are missing they stay 0 and fail the
        // test for at least 36.
        if (xDensity <= 0)
            xDensity = yDensity;
        if (yDensity <= 0)
            yDensity = xDensity;
        // Unit 2 counts dots per centimetre, so 118 becomes about 300 per inch.
        if (unit == 2) {
            xDensity *= 2.54;
            yDensity *= 2.54;
        }
        // A density gives inches, drawn at 72 points each; without one a pixel is one point.
        if ((unit == 1 || unit == 2) && xDensity >= 36 && yDensity >= 36)
            size = QSizeF(imageSize.width() / xDensity * 72, imageSize.height() / yDensity * 72);
        // Drawn from the top here, so the lower-left corner stays where it was.
        return QRectF(x, y + h - size.height(), size.width(), size.height());
    }
    default:   // fill
        // The image covers the rectangle and the excess is centred: 400 by 300 in 600 by 800
        // becomes 1067 wide and starts at -233. runOperation's clip cuts off the overhang.
        if (r > a)
            return QRectF(x, y + (h - w / a) / 2, w, w / a);
        return QRectF(x + (w - a * h) / 2, y, a * h, h);
    }
}

void MRVKLN_PrintingView::drawRect(QPainter* painter, const QRectF& rect)
{
    QImage image = m_image;
    QVariantMap properties = m_imageProperties;
    if (image.isNull()) {
        const QList<ContentImage> images = imagesOf(m_contents);
        for (qsizetype index = 0; index < images.size(); ++index) {
            // Only the first image is printed; further ones are just logged.
            if (index == 0) {
                image = images.at(0).image;
                properties = images.at(0).properties;
            } else {
                NSLog(QStringLiteral("Found extra image (%1) in object %2").arg(index).arg(Logger::escaped(m_contents.toString())));
            }
        }
    }
    // Without an image the codes are not drawn either.
    if (image.isNull())
        return;

    Defaults& defaults = Defaults::standard();
    // A key that is present wins over Defaults, even with value 0, which means fill.
    const qint64 scaling = properties.contains(kImageScalingKey) ? properties.value(kImageScalingKey).toLongLong()
                                                                 : defaults.integerForKey(kImageScalingKey);
    const double barcodeScale = properties.contains(kBarcodeScalingKey) ? properties.value(kBarcodeScalingKey).toDouble()
                                                                        : defaults.doubleForKey(kBarcodeScalingKey);
    const QString message = properties.value(kBarcodeMessageKey).toString();

    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(drawingRect(rect, image.size(), scaling, properties), image);
    painter->restore();

    // A code description, even an empty list, replaces the default codes, and the message is then
    // ignored. Codes are laid out in the page rectangle, not the image's, and come last so that
    // they lie on top.
    const QVariant barcodes = properties.value(kBarcodeObjectKey);
    if (barcodes.isValid())
        MRVKLN_2dCodeGenerator::draw(barcodes, painter, rect);
    else if (!message.isEmpty())
        MRVKLN_2dCodeGenerator::draw(defaultCodes(message, barcodeScale), painter, rect);
}
