#pragma once

// What the parts of the chroma-key editor share: its controls and the undoable record change.
#include "ChromaKeyEditor.h"

#include <QPointer>
#include <QUndoCommand>
#include <QUrl>
#include <QVariantMap>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QWidget;

struct ChromaKeyEditor::Controls
{
    QWidget* column = nullptr;            // the controls beside the image
    QLabel* title = nullptr;
    QPushButton* previous = nullptr;
    QPushButton* next = nullptr;
    QButtonGroup* modes = nullptr;        // ids: 0 fastCK, 1 multiStepCK, 2 scene
    QStackedWidget* modePanels = nullptr;
    NSRangeSlider* rangeSlider0 = nullptr;
    NSRangeSlider* rangeSlider1 = nullptr;
    QLabel* aMin = nullptr;
    QLabel* aMax = nullptr;
    QLabel* bMin = nullptr;
    QLabel* bMax = nullptr;
    QCheckBox* doBlur = nullptr;
    QCheckBox* showMap = nullptr;
    QWidget* stepsPanel = nullptr;        // the step selector's row and the coaching text
    QButtonGroup* steps = nullptr;        // ids 1-4
    QLabel* coaching = nullptr;
    QButtonGroup* viewModes = nullptr;    // ids 1 image, 2 mask
    QProgressBar* spinner = nullptr;
    QPushButton* defocus = nullptr;
    QComboBox* kinds = nullptr;
    QComboBox* quality = nullptr;
    QLabel* removalNotice = nullptr;
    QWidget* areasPanel = nullptr;
    QButtonGroup* areaModes = nullptr;    // ids 0-3: pointer, rectangle, ellipse, free form
    QComboBox* areaType = nullptr;
    QCheckBox* hideOutlines = nullptr;
    QPushButton* savePNG = nullptr;
    QProgressBar* exportProgress = nullptr;   // shown while a full-size export takes a moment
    bool refreshing = false;              // controls being set from the editor, not by the operator
};

// "Change CK Settings": the photo's two chroma-key dictionaries before and after one merged write.
// The first redo is the write itself, already made; later ones write again, and each undo or redo
// shows the settings in the editor when it still shows that photo.
class ChangeCKSettingsCommand : public QUndoCommand
{
public:
    ChangeCKSettingsCommand(const QUrl& photo, QVariantMap before, QVariantMap after, ChromaKeyEditor* editor,
                            const QString& actionName = ChromaKeyEditor::kChangeActionName);
    void undo() override { apply(m_before); }
    void redo() override;

    // Puts the two dictionaries of `settings` into the record (a missing one is removed); the
    // record as written, or nothing when the write failed.
    static std::optional<QVariantMap> writeDictionaries(const QUrl& photo, const QVariantMap& settings);
    // The two dictionaries of a record, those that exist.
    static QVariantMap dictionaries(const QVariantMap& record);

private:
    void apply(const QVariantMap& settings);

    QUrl m_photo;
    QVariantMap m_before;
    QVariantMap m_after;
    QPointer<ChromaKeyEditor> m_editor;
    bool m_written = true;
};
