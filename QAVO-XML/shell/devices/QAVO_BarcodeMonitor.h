#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class AppDelegate;
class QKeyEvent;
class QWidget;

// Hand-held barcode scanners type their code quickly and end it with Return. This application-wide
// key monitor collects the characters typed in the workflow window (while it has no other child
// window than the customer queue), the new-customer window and full-screen windows; a burst that
// ends with Return or Enter and has a plausible length is posted as "QAVO_barcodeDetected". Every
// key press still reaches the focused control. A change of the modifier keys hides the expert
// features again. Main thread only.
class QAVO_BarcodeMonitor : public QObject
{
    Q_OBJECT
public:
    static const QString kBarcodeDetectedNotification;     // "QAVO_barcodeDetected"
    static const QString kShowExpertFeaturesDidChange;     // "ShowExpertFeaturesDidChange"
    static const QString kLengthMinimumKey;                // "prefQAVO_barcodeLengthMinimum"
    static const QString kLengthMaximumKey;                // "prefQAVO_barcodeLengthMaximum"
    static constexpr qint64 kDefaultLengthMinimum = 4;
    static constexpr qint64 kDefaultLengthMaximum = 150;
    // Quiet time that closes a burst.
    static constexpr double kBurstQuietSeconds = 0.33;

    explicit QAVO_BarcodeMonitor(AppDelegate* delegate, QObject* parent = nullptr);
    ~QAVO_BarcodeMonitor() override;

    // The characters of the burst so far.
    QString scanBuffer() const { return m_buffer; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void modifierFlagsChanged();
    void keyDown(QWidget* window, QKeyEvent* event);
    bool collectsIn(QWidget* window) const;
    void closeBurst(int lastKey);

    QPointer<AppDelegate> m_delegate;
    QString m_buffer;
    // One key event travels up the parent chain of its receiver; it is looked at once.
    const QEvent* m_lastEvent = nullptr;
    QPointer<QWidget> m_lastReceiver;
};
