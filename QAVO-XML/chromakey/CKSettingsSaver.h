#pragma once

#include "SettingsSaver.h"

#include <QPointer>

class ChromaKeyEditor;
class QCheckBox;

// The popover that saves the chroma-key editor's settings under a name or as the default,
// optionally with the override areas. Only its Save button saves: closing it any other way does not.
class CKSettingsSaver : public SettingsSaver
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit CKSettingsSaver(QWidget* parent = nullptr);

    ChromaKeyEditor* chromaKeyEditor() const;
    void setChromaKeyEditor(ChromaKeyEditor* editor);
    bool includeOverrideAreas() const { return m_includeOverrideAreas; }
    void setIncludeOverrideAreas(bool include);
    // The Save button was pressed.
    bool didSave() const { return m_didSave; }

private:
    QPointer<QWidget> m_chromaKeyEditor;   // the editor, held weakly
    QCheckBox* m_includeBox = nullptr;
    bool m_includeOverrideAreas = false;
    bool m_didSave = false;
};
