#pragma once

#include "MRVKLN_MultiSlider.h"

// The two knobs as a range: location is the first knob's value, length the distance to the second
// (negative while the first stands right of the second).
class MRVKLN_RangeSlider : public MRVKLN_MultiSlider
{
    Q_OBJECT
    Q_PROPERTY(double location READ location WRITE setLocation NOTIFY locationChanged)
    Q_PROPERTY(double length READ length WRITE setLength NOTIFY lengthChanged)
public:
    explicit MRVKLN_RangeSlider(QWidget* parent = nullptr);

    double location() { return value0(); }
    void setLocation(double location) { setValue0(location); }
    double length() { return value1() - value0(); }
    // Keeps the location and moves only the second knob.
    void setLength(double length) { setValue1(value0() + length); }

    // A cleared "location" or "length" becomes 0; other keys are ignored.
    void setNilValueForKey(const QString& key) override;

Q_SIGNALS:
    void locationChanged();
    void lengthChanged();
};

// The class the screens' layouts name; it adds nothing.
class NSRangeSlider : public MRVKLN_RangeSlider
{
    Q_OBJECT
public:
    using MRVKLN_RangeSlider::MRVKLN_RangeSlider;
};
