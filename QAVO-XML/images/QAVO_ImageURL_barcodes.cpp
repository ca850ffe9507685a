// The image item's barcodes.
#include "QAVO_ImageURL.h"

#include "Logger.h"
#include "MRVKLN_2dCodeGenerator.h"
#include "MRVKLN_Image.h"

#include <QElapsedTimer>

void QAVO_ImageURL::setDetectBarcodes(bool value)
{
    if (!value || m_detectBarcodes)
        return;   // detection is never switched off or repeated
    m_detectBarcodes = true;
    changed(QStringLiteral("detectBarcodes"));
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    // Only a weak reference goes into the reply, so a pending detection does not keep the item
    // alive. An empty result leaves the payload fields untouched and announces nothing.
    detectBarcodes([self = m_self, started](const VNBarcodeObservations& observations, const Error&) {
        if (observations.isEmpty())
            return;
        QAVO_ImageURLPtr item = self.lock();
        if (!item)
            return;
        {
            // Stored here, before the main-queue step is posted, so that detectedPayloads() is
            // already filled when barcodeStringValue is announced.
            QMutexLocker lock(&item->m_mutex);
            item->m_detectedPayloads = observations;
        }
        // This worker must never hold the item's last reference: dropped here, the item (a QObject of
        // the main thread, whose teardown writes its record) would end on the worker. Its thread
        // takes the reference back and lets it go there.
        QAVO_ImageURL* const raw = item.get();
        QMetaObject::invokeMethod(raw, [held = std::move(item)]() mutable { held.reset(); }, Qt::QueuedConnection);
        const QString payload = chosenPayload(observations);
        // The weak reference is locked again because the item may have gone before the main queue
        // gets here.
        DispatchQueue::main().async([self, payload, started] {
            QAVO_ImageURLPtr shown = self.lock();
            if (!shown)
                return;
            {
                QMutexLocker lock(&shown->m_mutex);
                shown->m_barcodeStringValue = payload;
            }
            // Emitted after the lock's scope has closed: a directly connected slot that calls
            // barcodeStringValue() would otherwise deadlock on the non-recursive mutex.
            shown->changed(QStringLiteral("barcodeStringValue"));
            Logger::debug(QStringLiteral("decoded barcode %1 in %2 sec").arg(Logger::escaped(payload)).arg(started->elapsed() / 1000.0, 0, 'f', 3));
        });
    });
}

void QAVO_ImageURL::detectBarcodes(const BarcodeReply& reply)
{
    // The URL is copied out first, so the queued work does not touch the item.
    const QUrl url = URL();
    DispatchQueue::global().async([url, reply] { MRVKLN_Image::detectBarcodesInImage(QVariant(url), reply); });
}

QString QAVO_ImageURL::chosenPayload(const VNBarcodeObservations& observations)
{
    if (observations.size() == 1)
        return observations.first().payloadStringValue;
    QString chosen;
    double largest = 0;
    for (const VNBarcodeObservation& observation : observations) {
        // Boxes of 0.2 × 0.1 and 0.3 × 0.2 give 0.02 and 0.06, so the second payload wins. The
        // strict comparison keeps the earlier of two equal boxes.
        const double area = observation.boundingBox.width() * observation.boundingBox.height();
        if (area > largest) {
            largest = area;
            chosen = observation.payloadStringValue;
        }
    }
    return chosen;
}

QString QAVO_ImageURL::barcodeStringValue() const
{
    QMutexLocker lock(&m_mutex);
    return m_barcodeStringValue;
}

VNBarcodeObservations QAVO_ImageURL::detectedPayloads() const
{
    // The lock is held until the returned list has been copied.
    QMutexLocker lock(&m_mutex);
    return m_detectedPayloads;
}

QImage QAVO_ImageURL::iconBarcode()
{
    // A local static is initialised once even when several threads arrive together.
    static const QImage icon = [] {
        MRVKLN_QRCodeGenerator generator;
        generator.setCorrectionLevel(0);   // "L"
        generator.setMessage(QStringLiteral("barcode"));
        return generator.createOutputImageCore();
    }();
    return icon;
}
