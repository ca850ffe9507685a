#pragma once

#include "PopoverHostedViewController.h"

#include <QByteArray>
#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <array>

class ChromaKeyEditor;
class QLabel;
class QSlider;
class QSpinBox;

// Step 4 of the multi-step key: the operator clicks a pixel of the photo and adjusts how the keyer
// treats its colour (spill, matte and detail, each also by plus/minus steps). Every adjustment is
// sent with the coefficient records as they were when the popover opened, so adjustments never pile
// up; Cancel sends those records back. The photo's 16-bit pixels are read once, off the main thread.
class ZCKStep4Editor : public PopoverHostedViewController
{
    Q_OBJECT
public:
    enum Adjustment { Spill = 0, Matte = 1, Detail = 2, PlusMinusSpill = 3, PlusMinusMatte = 4, PlusMinusDetail = 5 };
    static constexpr double kUpdateWait = 0.25;

    Q_INVOKABLE explicit ZCKStep4Editor(QWidget* parent = nullptr);
    ~ZCKStep4Editor() override;

    ChromaKeyEditor* chromaKeyEditor() const;
    void setChromaKeyEditor(ChromaKeyEditor* editor);
    QUrl urlImage() const { return m_urlImage; }
    // Reads the photo's pixels and its coefficient records on a worker.
    void setUrlImage(const QUrl& url);
    bool hasPixels() const { return !m_bitmapData.isEmpty(); }

    QPointF colorPoint() const { return m_colorPoint; }
    // The pixel to tune (fractions from the top-left corner): sampled, adjustments back to 0.
    void setColorPoint(const QPointF& point);
    QColor sampledColor() const { return m_sampledColor; }
    QColor samplePoint(const QPointF& point) const;

    int adjustment(Adjustment which) const { return m_adjustments[which]; }
    void setAdjustment(Adjustment which, int value);
    bool canUpdate() const { return m_canUpdate; }
    bool hasDirtySettings() const { return m_hasDirtySettings; }
    QVariantMap dictForZorvanta() const;

    void resetToDefaultValue(int tag);
    void saveSettings();
    void cancelSettings();

Q_SIGNALS:
    void pixelsLoaded();

private:
    void needsUpdate();
    void sendAdjustments();
    void showValues();

    QPointer<QWidget> m_chromaKeyEditor;   // the editor, held weakly
    QUrl m_urlImage;
    quint64 m_loadGeneration = 0;
    QPointF m_colorPoint;
    QColor m_sampledColor;
    QByteArray m_bitmapData;
    QVariantMap m_imageProperties;
    QVariantMap m_zckFix, m_zckBody, m_zckEdge;
    std::array<int, 6> m_adjustments{};
    bool m_canUpdate = false;
    bool m_hasDirtySettings = false;
    bool m_showing = false;
    QLabel* m_colorWell = nullptr;
    std::array<QSlider*, 3> m_sliders{};
    std::array<QSpinBox*, 3> m_steppers{};
};
