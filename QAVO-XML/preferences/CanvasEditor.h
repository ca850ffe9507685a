#pragma once

#include "CanvasEditorModel.h"
#include "PopoverHostedViewController.h"

#include <QPointer>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QAVO_PrinterOptionsDialog;

// The output editor: the popover in which the operator edits one output (its template, what it
// prints, effect and mirroring, and its first destination: a print-to-file set, a DNP photo printer
// or another printer queue with its options). It works on a copy held by CanvasEditorModel; "Save"
// writes the output's file and re-points the packages that carry it, "Cancel" writes nothing.
// Main thread only.
class CanvasEditor : public PopoverHostedViewController
{
    Q_OBJECT
public:
    // Called after a save with what was written; not called when the editor closes without one.
    using SavedBlock = std::function<void(const CanvasEditorModel::SaveResult& result)>;

    Q_INVOKABLE explicit CanvasEditor(QWidget* parent = nullptr);
    ~CanvasEditor() override;

    // Opens the editor next to `host` for `output` (none: a new output). The package editor passes
    // `cannotChangeName`. `onSaved` hears of a save once the popover has closed.
    static void open(QWidget* host, const QAVO_OutputPtr& output, bool cannotChangeName, SavedBlock onSaved);

    CanvasEditorModel* model() const { return m_model; }
    void setOutput(const QAVO_OutputPtr& output);
    bool cannotChangeName() const { return m_cannotChangeName; }
    void setCannotChangeName(bool cannot);
    // The last save's result (saved false until one succeeded).
    CanvasEditorModel::SaveResult saveResult() const { return m_saveResult; }

    // Actions of the scene.
    void outputSave();
    void outputDiscardChanges();
    void showTemplatesPopover(QWidget* sender);
    void addOtherPrinter();
    // The printer options panel while it is open.
    QAVO_PrinterOptionsDialog* printerOptions() const;

    // The menu tidy-up of every pop-up of the editor: "–" entries become separators; on the printer
    // pop-up "Other Printer…" is kept once, last. Safe to run again.
    static const QString kOtherPrinterTitle;   // "Other Printer…"
    static void tidyMenu(QComboBox* popUp, bool printerModel);
    static bool isOtherPrinterItem(const QComboBox* popUp, int index);

    // Controls, by their scene names.
    QLineEdit* nameField() const { return m_nameField; }
    QCheckBox* automaticNameBox() const { return m_automaticName; }
    QPushButton* templateButton() const { return m_templateButton; }
    QComboBox* whatToPrintPopUp() const { return m_whatToPrint; }
    QComboBox* photoEffectPopUp() const { return m_photoEffect; }
    QComboBox* destinationTypePopUp() const { return m_destinationType; }
    QComboBox* printToFileSetPopUp() const { return m_printToFileSet; }
    QComboBox* printerPopUp() const { return m_printer; }
    QComboBox* mediaPopUp() const { return m_media; }
    QComboBox* paperPopUp() const { return m_paper; }
    QComboBox* qualityPopUp() const { return m_quality; }
    QComboBox* overcoatPopUp() const { return m_overcoat; }
    QComboBox* printCenterPopUp() const { return m_printCenter; }
    QComboBox* gravityPopUp() const { return m_gravity; }
    QPushButton* saveButton() const { return m_saveButton; }
    QLabel* saveReasonLabel() const { return m_saveReason; }

protected:
    void viewDidLoad() override;

private:
    void refresh();
    void readFlags();
    static void fill(QComboBox* popUp, const QStringList& items, const QString& selected, bool printerModel = false);

    CanvasEditorModel* m_model = nullptr;
    bool m_cannotChangeName = false;
    CanvasEditorModel::SaveResult m_saveResult;
    QPointer<QAVO_PrinterOptionsDialog> m_printerOptions;

    QLineEdit* m_nameField = nullptr;
    QCheckBox* m_automaticName = nullptr;
    QPushButton* m_templateButton = nullptr;
    QComboBox* m_whatToPrint = nullptr;
    QCheckBox* m_sidecar = nullptr;
    QCheckBox* m_noMovies = nullptr;
    QComboBox* m_photoEffect = nullptr;
    QCheckBox* m_mirrorH = nullptr;
    QCheckBox* m_mirrorV = nullptr;
    QComboBox* m_destinationType = nullptr;
    QStackedWidget* m_destinationPages = nullptr;
    QComboBox* m_printToFileSet = nullptr;
    QCheckBox* m_saveOriginal = nullptr;
    QCheckBox* m_saveCKTemplate = nullptr;
    QCheckBox* m_saveAlpha = nullptr;
    QCheckBox* m_subParent = nullptr;
    QCheckBox* m_subGrandParent = nullptr;
    QCheckBox* m_subCustomer = nullptr;
    QComboBox* m_printer = nullptr;
    QComboBox* m_media = nullptr;
    QComboBox* m_paper = nullptr;
    QComboBox* m_quality = nullptr;
    QComboBox* m_overcoat = nullptr;
    QComboBox* m_printCenter = nullptr;
    QComboBox* m_gravity = nullptr;
    QLabel* m_saveReason = nullptr;
    QPushButton* m_saveButton = nullptr;
};
