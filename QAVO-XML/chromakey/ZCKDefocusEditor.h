#pragma once

#include "PopoverHostedViewController.h"

#include <QVariant>

class QCheckBox;
class QDoubleSpinBox;
class QSpinBox;

// The keyer's mask defocus, shrink and inward flag, edited beside the chroma-key editor: every
// change goes to the editor at once; Cancel puts back the values the popover opened with.
class ZCKDefocusEditor : public PopoverHostedViewController
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit ZCKDefocusEditor(QWidget* parent = nullptr);

    // The values when the popover opens (taken as the "was" values too); tells no one.
    void setValues(const QVariant& defocus, const QVariant& shrink, const QVariant& inward);

    QVariant defocusZorvanta() const { return m_defocus; }
    void setDefocusZorvanta(const QVariant& value);
    QVariant shrinkZorvanta() const { return m_shrink; }
    void setShrinkZorvanta(const QVariant& value);
    QVariant inwardZorvanta() const { return m_inward; }
    void setInwardZorvanta(const QVariant& value);
    QVariant wasDefocusZorvanta() const { return m_wasDefocus; }
    QVariant wasShrinkZorvanta() const { return m_wasShrink; }
    QVariant wasInwardZorvanta() const { return m_wasInward; }

    void resetDefocus();
    void resetShrink();
    void saveSettings();
    void cancelSettings();

Q_SIGNALS:
    void defocusZorvantaChanged(const QVariant& value);
    void shrinkZorvantaChanged(const QVariant& value);
    void inwardZorvantaChanged(const QVariant& value);

private:
    void showValues();

    QVariant m_defocus, m_shrink, m_inward;
    QVariant m_wasDefocus, m_wasShrink, m_wasInward;
    QSpinBox* m_defocusField = nullptr;
    QDoubleSpinBox* m_shrinkField = nullptr;
    QCheckBox* m_inwardBox = nullptr;
    bool m_showing = false;
};
