#pragma once

#include <QByteArray>
#include <QVariantAnimation>

// An animation of one property of the layer it is given to (CanvasLayer::addAnimation makes the
// layer its parent): from one value to another over a time, repeated, and back again when asked.
class CanvasAnimation : public QVariantAnimation
{
    Q_OBJECT

public:
    // A repeat count that is not finite repeats for ever; 0 runs once.
    CanvasAnimation(const QByteArray& property, const QVariant& from, const QVariant& to, double seconds, double repeatCount,
                    bool autoreverses, QObject* parent = nullptr);

    QByteArray property() const { return m_property; }
    QVariant fromValue() const { return m_from; }
    QVariant toValue() const { return m_to; }
    bool autoreverses() const { return m_autoreverses; }

protected:
    void updateCurrentValue(const QVariant& value) override;

private:
    QByteArray m_property;
    QVariant m_from;
    QVariant m_to;
    bool m_autoreverses = false;
};
