/*
 * Adds a checkbox for the override areas to the base popover and puts a step before the base save:
 * the Save button's direct connection is removed, and the new handler sets the didSave mark before
 * it calls saveSettings. The mark is not cleared again here.
 */
#include "CKSettingsSaver.h"

#include "ChromaKeyEditor.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QPushButton>

ChromaKeyEditor* CKSettingsSaver::chromaKeyEditor() const
{
    // Null once the editor is destroyed, so callers must test it.
    return qobject_cast<ChromaKeyEditor*>(m_chromaKeyEditor.data());
}

void CKSettingsSaver::setChromaKeyEditor(ChromaKeyEditor* editor)
{
    m_chromaKeyEditor = editor;
}

CKSettingsSaver::CKSettingsSaver(QWidget* parent) : SettingsSaver(parent)
{
    m_includeBox = new QCheckBox(tr("Include Override Areas"), this);
    // Placed just before the layout's last item.
    if (auto* box = qobject_cast<QBoxLayout*>(layout()))
        box->insertWidget(box->count() - 1, m_includeBox);
    connect(m_includeBox, &QCheckBox::toggled, this, [this](bool on) { m_includeOverrideAreas = on; });
    // Marked before the popover closes, so the close block can tell a save from an outside click.
    disconnect(saveButton(), &QPushButton::clicked, this, &SettingsSaver::saveSettings);
    connect(saveButton(), &QPushButton::clicked, this, [this] {
        m_didSave = true;
        saveSettings();
    });
}

void CKSettingsSaver::setIncludeOverrideAreas(bool include)
{
    m_includeOverrideAreas = include;
    m_includeBox->setChecked(include);
}
