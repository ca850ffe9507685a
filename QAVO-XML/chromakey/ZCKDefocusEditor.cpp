/*
 * Keeps three mask edge values, the controls that show them and the listeners in step. A change in
 * a control goes to the matching setter, which stores the value, refreshes all the controls and
 * emits its signal. setValues fills the current and the "was" values without a signal, so it has
 * to run before the user edits anything; Cancel later sends the "was" values through the same
 * setters. The two Reset buttons use those setters as well, with the stored defaults.
 */
#include "ZCKDefocusEditor.h"

#include "ChromaKeyEditor.h"

#include "Defaults.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

ZCKDefocusEditor::ZCKDefocusEditor(QWidget* parent) : PopoverHostedViewController(parent)
{
    setWindowTitle(tr("Mask Edge"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_defocusField = new QSpinBox(this);
    m_defocusField->setRange(0, 50);
    auto* resetDefocusButton = new QPushButton(tr("Reset"), this);
    auto* defocusRow = new QHBoxLayout;
    defocusRow->addWidget(m_defocusField, 1);
    defocusRow->addWidget(resetDefocusButton);
    form->addRow(tr("Defocus:"), defocusRow);
    m_shrinkField = new QDoubleSpinBox(this);
    m_shrinkField->setRange(0, 5);
    m_shrinkField->setSingleStep(0.05);
    m_shrinkField->setDecimals(2);
    auto* resetShrinkButton = new QPushButton(tr("Reset"), this);
    auto* shrinkRow = new QHBoxLayout;
    shrinkRow->addWidget(m_shrinkField, 1);
    shrinkRow->addWidget(resetShrinkButton);
    form->addRow(tr("Shrink:"), shrinkRow);
    m_inwardBox = new QCheckBox(tr("Defocus inward"), this);
    form->addRow(QString(), m_inwardBox);
    layout->addLayout(form);
    const ButtonRow row = addCancelConfirmRow(layout, tr("Done"));

    // The guard matters because the fields round and clamp what they show: a shrink of 0.333
    // appears as 0.33, and without the guard that 0.33 would come back through the setter and
    // replace the held 0.333.
    connect(m_defocusField, &QSpinBox::valueChanged, this, [this](int value) {
        if (!m_showing)
            setDefocusZorvanta(value);
    });
    connect(m_shrinkField, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        if (!m_showing)
            setShrinkZorvanta(value);
    });
    connect(m_inwardBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_showing)
            setInwardZorvanta(on);
    });
    connect(resetDefocusButton, &QPushButton::clicked, this, &ZCKDefocusEditor::resetDefocus);
    connect(resetShrinkButton, &QPushButton::clicked, this, &ZCKDefocusEditor::resetShrink);
    connect(row.confirm, &QPushButton::clicked, this, &ZCKDefocusEditor::saveSettings);
    connect(row.cancel, &QPushButton::clicked, this, &ZCKDefocusEditor::cancelSettings);
}

void ZCKDefocusEditor::setValues(const QVariant& defocus, const QVariant& shrink, const QVariant& inward)
{
    m_defocus = m_wasDefocus = defocus;
    m_shrink = m_wasShrink = shrink;
    m_inward = m_wasInward = inward;
    showValues();
}

void ZCKDefocusEditor::showValues()
{
    m_showing = true;
    // An unset value shows as 0 or unchecked, but it is still held, and put back by Cancel, as
    // unset.
    m_defocusField->setValue(int(m_defocus.toLongLong()));
    m_shrinkField->setValue(m_shrink.toDouble());
    m_inwardBox->setChecked(m_inward.toBool());
    m_showing = false;
}

void ZCKDefocusEditor::setDefocusZorvanta(const QVariant& value)
{
    m_defocus = value;
    showValues();
    Q_EMIT defocusZorvantaChanged(value);
}

void ZCKDefocusEditor::setShrinkZorvanta(const QVariant& value)
{
    m_shrink = value;
    showValues();
    Q_EMIT shrinkZorvantaChanged(value);
}

void ZCKDefocusEditor::setInwardZorvanta(const QVariant& value)
{
    m_inward = value;
    showValues();
    Q_EMIT inwardZorvantaChanged(value);
}

void ZCKDefocusEditor::resetDefocus()
{
    setDefocusZorvanta(Defaults::standard().objectForKey(ChromaKeyEditor::kPrefZorvantaDefaultDefocus));
}

void ZCKDefocusEditor::resetShrink()
{
    setShrinkZorvanta(Defaults::standard().objectForKey(ChromaKeyEditor::kPrefZorvantaDefaultShrink));
}

void ZCKDefocusEditor::saveSettings()
{
    closePopover();
}

void ZCKDefocusEditor::cancelSettings()
{
    // All three signals go out, even for values that did not change, and they do so before
    // cancel() is called.
    setDefocusZorvanta(m_wasDefocus);
    setShrinkZorvanta(m_wasShrink);
    setInwardZorvanta(m_wasInward);
    cancel();
}
