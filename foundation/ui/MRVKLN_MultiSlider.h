#pragma once

#include "MRVKLN_SingleTouch.h"

#include <QList>
#include <QObject>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class QTouchEvent;

// One knob of a multi-knob slider: where it stands along the slot (a fraction) and where it is drawn.
// The control draws it; the knob only keeps its place, its drag limits and its outline.
class MRVKLN_MultiSliderKnob : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double slotValue READ slotValue WRITE setSlotValue NOTIFY slotValueChanged)
public:
    static constexpr double kWidth = 9;
    static constexpr double kHeight = 18;

    static MRVKLN_MultiSliderKnob* knobWithIndex(quint64 index, QObject* parent);

    QString name() const { return objectName(); }
    void setName(const QString& name) { setObjectName(name); }

    quint64 index() const { return m_index; }
    bool active() const { return m_active; }
    void setActive(bool active) { m_active = active; }

    // 0 at the slot's left end, 1 at its right end.
    double slotValue() const { return m_slotValue; }
    void setSlotValue(double slotValue);
    void setSlotValueUnobserved(double slotValue) { m_slotValue = slotValue; }

    // The x coordinates of the slot's ends, in the control's coordinates.
    double slotMin() const { return m_slotMin; }
    void setSlotMin(double slotMin) { m_slotMin = slotMin; }
    double slotMax() const { return m_slotMax; }
    void setSlotMax(double slotMax) { m_slotMax = slotMax; }

    // Drag limits; only x counts.
    QPointF minPosition() const { return m_minPosition; }
    void setMinPosition(const QPointF& position) { m_minPosition = position; }
    QPointF maxPosition() const { return m_maxPosition; }
    void setMaxPosition(const QPointF& position) { m_maxPosition = position; }
    QPointF startPosition() const { return m_startPosition; }
    void setStartPosition(const QPointF& position) { m_startPosition = position; }

    MRVKLN_MultiSliderKnob* knobPreceding() const { return m_knobPreceding; }
    void setKnobPreceding(MRVKLN_MultiSliderKnob* knob) { m_knobPreceding = knob; }
    MRVKLN_MultiSliderKnob* knobFollowing() const { return m_knobFollowing; }
    void setKnobFollowing(MRVKLN_MultiSliderKnob* knob) { m_knobFollowing = knob; }

    // The knob's anchor point: its x is the knob's place on the slot. The first knob lies left of it,
    // every later knob right of it.
    QPointF position() const { return m_position; }
    void setPosition(const QPointF& position) { m_position = position; }
    // The 9 x 18 rectangle the knob is drawn in and hit in, in the control's coordinates; `height`
    // (at most 18) lets a low control keep the knob within its bounds.
    QRectF frame(double height = kHeight) const;
    // The outline within frame(): a full-height straight edge facing the other knob and a rounded
    // point facing away, so each knob stays inside its own rectangle.
    QPainterPath outline(double height = kHeight) const;

Q_SIGNALS:
    void slotValueChanged();

private:
    explicit MRVKLN_MultiSliderKnob(quint64 index, QObject* parent);

    quint64 m_index = 0;
    bool m_active = false;
    double m_slotValue = 0;
    double m_slotMin = 0;
    double m_slotMax = 0;
    QPointF m_minPosition;
    QPointF m_maxPosition;
    QPointF m_startPosition;
    QPointF m_position;
    QPointer<MRVKLN_MultiSliderKnob> m_knobPreceding;
    QPointer<MRVKLN_MultiSliderKnob> m_knobFollowing;
};

// A horizontal slider with two knobs on one track and an accent line between them. It sends no
// action: owners read and write value0/value1 (or bind them to user-defaults keys with
// MRVKLN_binding) and are told of changes through the notify signals. With onlyIntegers, reading a
// value snaps it to a whole number and moves its knob there, so a dragged knob jumps to whole places.
// The pointer and touches are tracked by the control itself; the knobs are always drawn within it.
class MRVKLN_MultiSlider : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double minValue READ minValue WRITE setMinValue NOTIFY minValueChanged)
    Q_PROPERTY(double maxValue READ maxValue WRITE setMaxValue NOTIFY maxValueChanged)
    Q_PROPERTY(double scale READ scale NOTIFY scaleChanged)
    Q_PROPERTY(bool onlyIntegers READ onlyIntegers WRITE setOnlyIntegers)
    Q_PROPERTY(double value0 READ value0 WRITE setValue0 NOTIFY value0Changed)
    Q_PROPERTY(double value1 READ value1 WRITE setValue1 NOTIFY value1Changed)
    Q_PROPERTY(double strokeStart READ strokeStart WRITE setStrokeStart)
    Q_PROPERTY(double strokeEnd READ strokeEnd WRITE setStrokeEnd)
public:
    explicit MRVKLN_MultiSlider(QWidget* parent = nullptr);
    ~MRVKLN_MultiSlider() override;

    const QList<MRVKLN_MultiSliderKnob*>& knobs() const { return m_knobs; }
    MRVKLN_MultiSliderKnob* knob0() const { return m_knobs.isEmpty() ? nullptr : m_knobs.first(); }
    MRVKLN_MultiSliderKnob* knob1() const { return m_knobs.isEmpty() ? nullptr : m_knobs.last(); }
    MRVKLN_MultiSliderKnob* activeKnob() const { return m_activeKnob; }
    void setActiveKnob(MRVKLN_MultiSliderKnob* knob);

    double minValue() const { return m_minValue; }
    void setMinValue(double minValue);
    double maxValue() const { return m_maxValue; }
    void setMaxValue(double maxValue);
    // maxValue - minValue, or 1 when that is not positive.
    double scale() const;

    bool onlyIntegers() const { return m_onlyIntegers; }
    void setOnlyIntegers(bool onlyIntegers) { m_onlyIntegers = onlyIntegers; }

    // Fractions of the slot where the accent line starts and ends (the knobs' fractions).
    double strokeStart() const { return m_strokeStart; }
    void setStrokeStart(double strokeStart);
    double strokeEnd() const { return m_strokeEnd; }
    void setStrokeEnd(double strokeEnd);

    double value0();
    double value1();
    void setValue0(double value);
    void setValue1(double value);
    // Limited to minValue...maxValue, then stored as the knob's fraction.
    void setValue(double value, MRVKLN_MultiSliderKnob* knob);
    // Nearest whole number (halves away from zero), kept within ceil(minValue)...floor(maxValue).
    double integerValueForValue(double value) const;
    // A cleared "value0" or "value1" becomes 0; other keys are ignored.
    virtual void setNilValueForKey(const QString& key);

    MRVKLN_MultiSliderKnob* knobNamed(const QString& name) const;
    // The topmost knob whose frame holds the point; null on the accent line or bare track.
    MRVKLN_MultiSliderKnob* point(const QPointF& point) const;

    QPointF pointMouseDown() const { return m_pointMouseDown; }
    QRectF slotFrame() const { return m_slotFrame; }
    double slotMin() const { return m_slotFrame.left(); }
    double slotMax() const { return m_slotFrame.left() + m_slotFrame.width(); }

    // Moves the knob's drawing to its fraction (never left of the knob before it).
    void observeSlotValue(MRVKLN_MultiSliderKnob* knob);

    QSize sizeHint() const override;

Q_SIGNALS:
    void minValueChanged();
    void maxValueChanged();
    void scaleChanged();
    void value0Changed();
    void value1Changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void afterInit();
    void addAKnob();
    void layoutSlot();
    double knobHeight() const;
    void press(const QPointF& point);
    void drag(const QPointF& point);
    void release();
    void setDelta(MRVKLN_MultiSliderKnob* knob, const QPointF& delta);

    QList<MRVKLN_MultiSliderKnob*> m_knobs;
    MRVKLN_MultiSliderKnob* m_activeKnob = nullptr;
    double m_minValue = 0;
    double m_maxValue = 1.0;
    bool m_onlyIntegers = false;
    double m_strokeStart = 0;
    double m_strokeEnd = 0;
    QPointF m_pointMouseDown;
    QRectF m_slotFrame;
    MRVKLN_SingleTouch m_touch;   // the one finger that works the control
};
