/*
 * Derives range notifications from the two knobs' signals and maps a cleared key to zero.
 */
#include "MRVKLN_RangeSlider.h"

MRVKLN_RangeSlider::MRVKLN_RangeSlider(QWidget* parent)
    : MRVKLN_MultiSlider(parent)
{
    // The location follows the first knob; the length both knobs.
    connect(this, &MRVKLN_MultiSlider::value0Changed, this, &MRVKLN_RangeSlider::locationChanged);
    // The length is measured from the first knob: with knobs at 20 and 50, moving the first to 30
    // shortens it from 30 to 20.
    connect(this, &MRVKLN_MultiSlider::value0Changed, this, &MRVKLN_RangeSlider::lengthChanged);
    connect(this, &MRVKLN_MultiSlider::value1Changed, this, &MRVKLN_RangeSlider::lengthChanged);
}

void MRVKLN_RangeSlider::setNilValueForKey(const QString& key)
{
    if (key == QLatin1String("location"))
        setLocation(0);
    else if (key == QLatin1String("length"))
        setLength(0);
}
