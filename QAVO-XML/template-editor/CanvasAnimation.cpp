/*
 * Drives one named property through Qt's variant animation: the constructor fixes key values,
 * duration and loops, and each step is written to whatever object is the parent at that moment.
 */
#include "CanvasAnimation.h"

#include <cmath>

CanvasAnimation::CanvasAnimation(const QByteArray& property, const QVariant& from, const QVariant& to, double seconds,
                                 double repeatCount, bool autoreverses, QObject* parent)
    : QVariantAnimation(parent), m_property(property), m_from(from), m_to(to), m_autoreverses(autoreverses)
{
    // At least 1 ms: a negative time counts as 0, and 0.0004 s would round to 0.
    const int milliseconds = std::max(1, int(std::lround(std::max(seconds, 0.0) * 1000)));
    setStartValue(from);
    if (autoreverses) {
        // There and back in one loop, each way taking the whole time.
        setKeyValueAt(0.5, to);
        setEndValue(from);
        setDuration(2 * milliseconds);
    } else {
        setEndValue(to);
        setDuration(milliseconds);
    }
    // Part repeats round up, so 1.5 gives 2 loops; -1 is Qt's endless loop.
    if (!std::isfinite(repeatCount))
        setLoopCount(-1);
    else
        setLoopCount(std::max(1, int(std::ceil(repeatCount))));
}

void CanvasAnimation::updateCurrentValue(const QVariant& value)
{
    if (QObject* target = parent())
        target->setProperty(m_property.constData(), value);
}
