#pragma once

#include "PrintOperation.h"

#include "DispatchQueue.h"
#include "Error.h"

#include <QImage>
#include <QPrinterInfo>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

// Prints one image, with two-dimensional codes drawn over it, on the CUPS printer and paper named
// in a property dictionary, without any panel, and reports the result to a block.
class MRVKLN_PrintingView : public QWidget, public PrintableView
{
    Q_OBJECT
public:
    // Keys of the print properties.
    static const QString kPrinterNameKey;     // "com.vantorel.print.pde.printerName"
    static const QString kPrinterPaperKey;    // "com.vantorel.print.pde.printerPaper"
    static const QString kJobTitleKey;        // "jobTitle"
    static const QString kImageScalingKey;    // "imageScaling": 1 fit, 2 stretch, 3 by resolution, else fill
    static const QString kBarcodeScalingKey;  // "barcodeScaling"
    static const QString kBarcodeMessageKey;  // "barcodeMessage"
    static const QString kBarcodeObjectKey;   // "barcodeObject": code descriptions replacing the default four
    // Image metadata, as image files name it.
    static const QString kDPIWidthKey;        // "DPIWidth"
    static const QString kDPIHeightKey;       // "DPIHeight"
    static const QString kJFIFDictionaryKey;  // "{JFIF}" with "DensityUnit", "XDensity", "YDensity"

    explicit MRVKLN_PrintingView(const QRectF& frame = {}, QWidget* parent = nullptr);

    // Prints synchronously on the calling thread, then calls the reply once: (false, "specified
    // printer not available") without the printer, else the print job's result and no error.
    static void printImage(const QImage& image, const QVariantMap& imageProperties,
                           const std::function<void(bool success, const Error& error)>& reply);
    // The printer named under "com.vantorel.print.pde.printerName", if there is one.
    static std::optional<QPrinterInfo> printerForProperties(const QVariantMap& properties);
    // One serial queue for callers that print one image at a time.
    static DispatchQueue sharedPrinterQueue();

    qint64 currentPrintingPage() const { return m_currentPrintingPage; }
    QImage image() const { return m_image; }
    void setImage(const QImage& image) { m_image = image; }
    QImage printedImage() const { return m_printedImage; }
    void setPrintedImage(const QImage& image) { m_printedImage = image; }
    QVariantMap imageProperties() const { return m_imageProperties; }
    void setImageProperties(const QVariantMap& properties) { m_imageProperties = properties; }
    // What to print when there is no image: a QImage, a list of them, or an image file (path, URL)
    // or its data; the first image is printed.
    QVariant contents() const { return m_contents; }
    void setContents(const QVariant& contents) { m_contents = contents; }
    QString contentsGravity() const { return m_contentsGravity; }
    void setContentsGravity(const QString& gravity) { m_contentsGravity = gravity; }
    // The page's printable size in points, from the printer the view prints on.
    void setPrintInfo(QPrinter* printInfo) { m_printInfo = printInfo; }

    // Where the image goes inside `rect` for a scaling mode (rect and result in points).
    static QRectF drawingRect(const QRectF& rect, const QSizeF& imageSize, qint64 scaling, const QVariantMap& imageProperties);

    // PrintableView
    bool knowsPageRange(int* firstPage, int* pageCount) override;
    QRectF rectForPage(int page) override;
    void beginDocument() override {}
    void endDocument() override {}
    void drawRect(QPainter* painter, const QRectF& rect) override;

private:
    qint64 m_currentPrintingPage = 0;
    QImage m_image;
    QImage m_printedImage;
    QVariantMap m_imageProperties;
    QVariant m_contents;
    QString m_contentsGravity;
    QPrinter* m_printInfo = nullptr;
};
