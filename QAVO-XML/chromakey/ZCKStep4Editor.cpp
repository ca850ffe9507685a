/*
 * Sends colour adjustments for one picked pixel to the chroma-key editor. setUrlImage loads the
 * pixels and the coefficient records on a worker; setColorPoint samples a pixel, zeroes the
 * adjustments and lets updates through. From then on a slider or stepper goes through
 * setAdjustment and needsUpdate to sendAdjustments, which runs on the main queue after a short
 * wait and hands the editor the loaded records together with the current adjustments. An
 * adjustment never alters those records here, so each request starts from the same state.
 */
#include "ZCKStep4Editor.h"

#include "ChromaKeyEditor.h"
#include "MRVKLN_Image.h"

#include "DispatchQueue.h"
#include "GeometryText.h"
#include "MRVKLN_Coalesce.h"
#include "NSURL_QAVOXMP.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstring>

namespace {

// Indexed by Adjustment: 0 to 2 belong to the sliders and 3 to 5 to the plus/minus steppers, so
// row i of the panel owns entries i and i + 3. Reordering the enum or this list alone would send
// values under the wrong key.
const char* const kAdjustmentKeys[] = {"spillValue", "matteValue", "detailValue",
                                       "plusMinusSpillValue", "plusMinusMatteValue", "plusMinusDetailValue"};
const char* const kCoefficientKeys[] = {"fixcoef", "bodyCoef", "edgeCoef"};

} // namespace

// Gives null once the editor is destroyed, so callers test the result before using it.
ChromaKeyEditor* ZCKStep4Editor::chromaKeyEditor() const
{
    return qobject_cast<ChromaKeyEditor*>(m_chromaKeyEditor.data());
}

void ZCKStep4Editor::setChromaKeyEditor(ChromaKeyEditor* editor)
{
    m_chromaKeyEditor = editor;
}

ZCKStep4Editor::ZCKStep4Editor(QWidget* parent) : PopoverHostedViewController(parent)
{
    setWindowTitle(tr("Fine Tune Color"));
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(tr("Click the colour to tune on the photo."), this);
    layout->addWidget(hint);
    m_colorWell = new QLabel(this);
    m_colorWell->setFixedSize(44, 22);
    m_colorWell->setFrameShape(QFrame::Box);
    m_colorWell->setAutoFillBackground(true);
    layout->addWidget(m_colorWell);
    auto* grid = new QGridLayout;
    const QString names[] = {tr("Spill"), tr("Matte"), tr("Detail")};
    for (int i = 0; i < 3; ++i) {
        grid->addWidget(new QLabel(names[i], this), i, 0);
        m_sliders[size_t(i)] = new QSlider(Qt::Horizontal, this);
        m_sliders[size_t(i)]->setRange(-100, 100);
        grid->addWidget(m_sliders[size_t(i)], i, 1);
        m_steppers[size_t(i)] = new QSpinBox(this);
        m_steppers[size_t(i)]->setRange(-10, 10);
        m_steppers[size_t(i)]->setPrefix(QStringLiteral("±"));
        grid->addWidget(m_steppers[size_t(i)], i, 2);
        auto* reset = new QPushButton(tr("Reset"), this);
        grid->addWidget(reset, i, 3);
        connect(reset, &QPushButton::clicked, this, [this, i] {
            resetToDefaultValue(i);
            resetToDefaultValue(i + 3);
        });
        connect(m_sliders[size_t(i)], &QSlider::valueChanged, this, [this, i](int value) {
            if (!m_showing)
                setAdjustment(Adjustment(i), value);
        });
        connect(m_steppers[size_t(i)], &QSpinBox::valueChanged, this, [this, i](int value) {
            if (!m_showing)
                setAdjustment(Adjustment(i + 3), value);
        });
    }
    layout->addLayout(grid);
    const ButtonRow row = addCancelConfirmRow(layout, tr("Done"));
    connect(row.confirm, &QPushButton::clicked, this, &ZCKStep4Editor::saveSettings);
    connect(row.cancel, &QPushButton::clicked, this, &ZCKStep4Editor::cancelSettings);
}

ZCKStep4Editor::~ZCKStep4Editor() = default;

void ZCKStep4Editor::setUrlImage(const QUrl& url)
{
    m_urlImage = url;
    m_canUpdate = false;
    m_hasDirtySettings = false;
    // Numbers the loads, so that a slow read for an earlier photo is dropped when it arrives after
    // a later call. The worker gets only copies and a weak pointer, which is tested on the main
    // thread, where the widget lives.
    const quint64 generation = ++m_loadGeneration;
    QPointer<ZCKStep4Editor> self(this);
    DispatchQueue::global(DispatchQueue::kQOSUserInitiated).async([self, generation, url] {
        QVariantMap properties;
        const QByteArray pixels = MRVKLN_Image::rgbaBitmapDataWithObject(url, &properties);
        const QVariantMap zorvanta = NSURL_QAVOXMP::qavoXMP(url).value_or(QVariantMap()).value(ChromaKeyEditor::kCKZorvantaKey).toMap();
        DispatchQueue::main().async([self, generation, pixels, properties, zorvanta] {
            if (!self || self->m_loadGeneration != generation)
                return;
            self->m_bitmapData = pixels;
            self->m_imageProperties = properties;
            self->m_zckFix = zorvanta.value(QLatin1String(kCoefficientKeys[0])).toMap();
            self->m_zckBody = zorvanta.value(QLatin1String(kCoefficientKeys[1])).toMap();
            self->m_zckEdge = zorvanta.value(QLatin1String(kCoefficientKeys[2])).toMap();
            Q_EMIT self->pixelsLoaded();
        });
    });
}

QColor ZCKStep4Editor::samplePoint(const QPointF& point) const
{
    const qint64 w = m_imageProperties.value(QStringLiteral("width")).toLongLong();
    const qint64 h = m_imageProperties.value(QStringLiteral("height")).toLongLong();
    if (w <= 0 || h <= 0 || m_bitmapData.size() < 8)
        return {};
    // Four 16-bit channels make eight bytes a pixel: in a 200 by 100 photo the point (0.5, 0.5) is
    // column 100, row 50, at offset (50 * 200 + 100) * 8 = 80800. A coordinate of 1.0 would give
    // column 200 and is clamped to 199.
    const qint64 column = std::clamp<qint64>(qint64(point.x() * double(w)), 0, w - 1);
    const qint64 row = std::clamp<qint64>(qint64(point.y() * double(h)), 0, h - 1);
    qint64 offset = (row * w + column) * 8;
    if (offset + 8 > m_bitmapData.size())
        offset = 0;   // a short bitmap: its first pixel
    quint16 rgba[4];
    std::memcpy(rgba, m_bitmapData.constData() + offset, sizeof rgba);
    return QColor::fromRgbF(float(rgba[0] / 65535.0), float(rgba[1] / 65535.0), float(rgba[2] / 65535.0), 1.0f);
}

void ZCKStep4Editor::setColorPoint(const QPointF& point)
{
    m_colorPoint = point;
    const QColor colour = samplePoint(point);
    if (colour.isValid()) {
        m_sampledColor = colour;
        QPalette palette = m_colorWell->palette();
        palette.setColor(QPalette::Window, colour);
        m_colorWell->setPalette(palette);
    }
    m_canUpdate = false;
    // Adjustments belong to the pixel they were made for, so a new pick starts at zero and sends
    // nothing by itself. Before the first pick needsUpdate returns early.
    m_adjustments.fill(0);
    showValues();
    m_canUpdate = true;
}

void ZCKStep4Editor::setAdjustment(Adjustment which, int value)
{
    if (which < Spill || which > PlusMinusDetail)
        return;
    m_adjustments[which] = value;
    showValues();
    needsUpdate();
}

void ZCKStep4Editor::showValues()
{
    // Setting a control emits valueChanged, which would call setAdjustment from inside this loop;
    // the flag stops that.
    m_showing = true;
    for (int i = 0; i < 3; ++i) {
        m_sliders[size_t(i)]->setValue(m_adjustments[size_t(i)]);
        m_steppers[size_t(i)]->setValue(m_adjustments[size_t(i + 3)]);
    }
    m_showing = false;
}

QVariantMap ZCKStep4Editor::dictForZorvanta() const
{
    QVariantMap records;
    const QVariantMap* held[] = {&m_zckFix, &m_zckBody, &m_zckEdge};
    for (int i = 0; i < 3; ++i)
        if (!held[i]->isEmpty())
            records.insert(QLatin1String(kCoefficientKeys[i]), *held[i]);
    return records;
}

void ZCKStep4Editor::needsUpdate()
{
    if (!m_canUpdate)
        return;
    QPointer<ZCKStep4Editor> self(this);
    // The object's address is part of the key, so two of these panels do not share one waiting
    // update.
    const QString key = QStringLiteral("needsUpdate:%1").arg(quintptr(this), 0, 16);
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(key, DispatchQueue::main(), kUpdateWait, [self] {
        if (self)
            self->sendAdjustments();
    });
}

void ZCKStep4Editor::sendAdjustments()
{
    QVariantMap request = dictForZorvanta();
    request.insert(QStringLiteral("colorPointFineTune"), GeometryText::stringFromPoint(m_colorPoint));
    bool adjusted = false;
    for (int i = 0; i < 6; ++i) {
        if (m_adjustments[size_t(i)] != 0) {
            request.insert(QLatin1String(kAdjustmentKeys[i]), m_adjustments[size_t(i)]);
            adjusted = true;
        }
    }
    // All zeros are sent only after an earlier request, so that the editor gets the loaded records
    // again without an adjustment. Spill 10 followed by 15 sends 15 on top of those records, not
    // 25 in total.
    if (!adjusted && !m_hasDirtySettings)
        return;
    m_hasDirtySettings = true;
    if (ChromaKeyEditor* editor = chromaKeyEditor()) {
        editor->addToCKZorvanta(request);
        editor->getZorvantaImages();
    }
}

void ZCKStep4Editor::resetToDefaultValue(int tag)
{
    if (tag < Spill || tag > PlusMinusDetail)
        return;
    setAdjustment(Adjustment(tag), 0);
}

void ZCKStep4Editor::saveSettings()
{
    closePopover();
}

void ZCKStep4Editor::cancelSettings()
{
    const QVariantMap records = dictForZorvanta();
    // Nothing goes back when no request was sent, or when the photo had no coefficient records to
    // return.
    if (m_hasDirtySettings && !records.isEmpty()) {
        if (ChromaKeyEditor* editor = chromaKeyEditor()) {
            editor->addToCKZorvanta(records);
            editor->getZorvantaImages();
        }
    }
    cancel();
}
