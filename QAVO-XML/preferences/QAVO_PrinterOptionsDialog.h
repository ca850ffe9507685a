#pragma once

#include "CanvasEditorModel.h"
#include "PMPrinterAdditions.h"

#include <QDialog>
#include <QList>
#include <QMap>

class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QRadioButton;

// The output editor's "Other Printer…" panel: a printer queue of the printing system (shown with its
// make and model), one of the paper sizes it lists, the orientation, and its own printer options.
// The printing system is asked off the main thread; `loaded` is emitted when a queue's sizes and
// options are shown. "Save Settings" accepts; only option keywords the queue lists are handed back.
// Main thread only.
class QAVO_PrinterOptionsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit QAVO_PrinterOptionsDialog(QWidget* parent = nullptr);
    ~QAVO_PrinterOptionsDialog() override;

    // What the panel opens with: the stored queue, paper keyword, orientation and options. A queue
    // that is gone leaves the first one selected.
    void preselect(const QString& queue, const QString& paperID, qint64 orientation, const QVariantMap& settings);
    // Lists the queues (off the main thread) and then loads the selected one.
    void start();

    CanvasEditorModel::OtherPrinter choice() const;

    QComboBox* queueBox() const { return m_queueBox; }
    QComboBox* mediaBox() const { return m_mediaBox; }
    QRadioButton* landscapeButton() const { return m_landscape; }
    // The pop-up of an option keyword; null when the queue does not list it.
    QComboBox* optionBox(const QString& keyword) const { return m_optionBoxes.value(keyword); }
    QPushButton* saveButton() const { return m_saveButton; }

Q_SIGNALS:
    void loaded();

private:
    void showPrinters(const QList<MRVKLN_Printer>& printers);
    void loadQueue();
    void showQueue(const QList<MRVKLN_PrinterMedia>& media, const QList<MRVKLN_PrinterOption>& options, const QString& failure);

    QComboBox* m_queueBox = nullptr;
    QLabel* m_modelLabel = nullptr;
    QComboBox* m_mediaBox = nullptr;
    QRadioButton* m_portrait = nullptr;
    QRadioButton* m_landscape = nullptr;
    QFormLayout* m_optionsForm = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_saveButton = nullptr;
    QList<MRVKLN_Printer> m_printers;
    QMap<QString, QComboBox*> m_optionBoxes;
    QString m_storedQueue;
    QString m_storedPaperID;
    QVariantMap m_storedSettings;
    quint64 m_generation = 0;
};
