#pragma once

#include "PrintCanvasView.h"
#include "QAVO_CanOutputImagesBinding.h"

#include <QAbstractButton>
#include <QComboBox>

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>

class QAVO_Destination;
class QAVO_Output;
class WorkflowViewControllerQV;

// The output-destination picker, the print canvas of the package-canvas tabs: the operator sends
// the template area through an output definition of the Outputs folder (a "canvas") without a
// package, to a DNP printer with a paper and a fit or to a print-to-file set. The picker describes
// that destination; the workflow controller's destination follows it. Its choices persist in the
// user defaults. Main thread only.
//
// The picker is made by its scene (make(), registered by install()); a class derived from it may
// stand in without a scene (tests). Loading binds the picker to the user defaults, the print-to-file
// sets and the Outputs folder; bindDestination() ties the workflow controller's destination to it.
class PrintCanvasViewController : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool canOutputImages READ canOutputImages WRITE setCanOutputImages NOTIFY canOutputImagesChanged)
public:
    // User-defaults keys of the picker.
    static const QString kDestinationTypeKey;      // "printCanvasDestinationType"
    static const QString kPrinterCurrentKey;       // "printCanvasPrinterCurrent"
    static const QString kPrinterGravityIndexKey;  // "printCanvasPrinterGravityIndex"
    static const QString kSelectedPapersKey;       // "printCanvasSelectedPapers"
    static const QString kSelectedOutputNameKey;   // "selectedOutputCanvasName"

    enum DestinationType : quint64 { DestinationPrintToFile = 0, DestinationPrinter = 1 };

    explicit PrintCanvasViewController(QWidget* parent = nullptr);
    ~PrintCanvasViewController() override;

    // Registers the picker with its scene as the scene "PrintCanvasViewController".
    static void install();
    // A picker with its scene, loaded.
    static PrintCanvasViewController* make();

    // ---- Loading and lifecycle.
    // Takes `view` as the content view (null: none) and runs the load: the remembered papers, the
    // destination type, the bindings, and the first DNP model when no printer was ever chosen.
    void viewDidLoad(PrintCanvasView* view = nullptr);
    // Limits the output menu to the view's width.
    void viewWillAppear();
    // The workflow controller's destination follows the picker's from now on (and at once).
    void bindDestination(WorkflowViewControllerQV* workflow);
    void unbindDestination();
    // The controller's parent chain, up to the controller without parent; itself when it has none.
    QObject* topParentViewController() const;

    // ---- Outputs.
    QList<std::shared_ptr<QAVO_Output>> availableOutputs() const { return m_availableOutputs; }
    void setAvailableOutputs(const QList<std::shared_ptr<QAVO_Output>>& outputs);
    std::shared_ptr<QAVO_Output> selectedOutput() const { return m_selectedOutput; }
    void setSelectedOutput(const std::shared_ptr<QAVO_Output>& output);
    // The names of the Outputs folder's outputs, in order.
    static QStringList outputNames();

    // ---- Destination.
    quint64 destinationType() const { return m_destinationType; }
    void setDestinationType(quint64 type);
    bool isPrintToFile() const { return m_destinationType == DestinationPrintToFile; }
    // Null when none was ever chosen (the key has no value at all); the empty name is a choice.
    QString selectedPrinter() const { return m_selectedPrinter.value_or(QString()); }
    bool hasSelectedPrinter() const { return m_selectedPrinter.has_value(); }
    void setSelectedPrinter(const QString& model);
    static QStringList supportedPrinters();
    QStringList supportedPapers() const { return m_supportedPapers; }
    QString selectedPaper() const { return m_selectedPaper; }
    void setSelectedPaper(const QString& paper);
    QVariantMap dictSelectedPaper() const { return m_dictSelectedPaper; }
    quint64 printerGravityIndex() const { return m_printerGravityIndex; }
    void setPrinterGravityIndex(quint64 index);
    // "resizeAspectFill" (crop to fill), "resizeAspect" (resize to fit).
    static QStringList printerGravityValues();
    QVariant printerGravity() const { return m_printerGravity; }
    void setPrinterGravity(const QVariant& gravity) { m_printerGravity = gravity; }
    QStringList printToFileSets() const { return m_printToFileSets; }
    void setPrintToFileSets(const QStringList& names);
    quint64 printToFileSetIndex() const { return m_printToFileSetIndex; }
    void setPrintToFileSetIndex(quint64 index);
    QVariant selectedPrintToFileSet() const { return m_selectedPrintToFileSet; }
    void setSelectedPrintToFileSet(const QVariant& set) { m_selectedPrintToFileSet = set; }
    // A new destination for the current choice on every call; null for an unknown type.
    std::shared_ptr<QAVO_Destination> destination() const;
    // Stored only; destination() does not read it.
    void setDestination(const std::shared_ptr<QAVO_Destination>& destination) { m_storedDestination = destination; }

    // ---- Outlets (null without a scene).
    QComboBox* popupCanvases() const { return m_popupCanvases; }
    QAbstractButton* buttonSendToProcessor() const { return m_buttonSendToProcessor; }
    PrintCanvasView* canvasView() const { return m_view; }

    // ---- The workflow controller's output switch.
    bool canOutputImages() const { return m_canOutputImages; }
    virtual void setCanOutputImages(bool canOutputImages);
    void bindCanOutputImages(WorkflowViewControllerQV* workflow);
    void unbindCanOutputImages();
    bool isCanOutputImagesBound() const { return m_binding.isBound(); }

Q_SIGNALS:
    void canOutputImagesChanged(bool canOutputImages);
    // The printer, paper, fit, print-to-file set or destination type changed.
    void destinationChanged();
    void supportedPapersChanged();
    void isPrintToFileChanged(bool isPrintToFile);
    void selectedOutputChanged();

private:
    void buildScene();
    void updateControls();
    void reselectPaper(const QString& model);

    bool m_canOutputImages = false;
    QAVO_CanOutputImagesBinding m_binding;

    QList<std::shared_ptr<QAVO_Output>> m_availableOutputs;
    std::shared_ptr<QAVO_Output> m_selectedOutput;
    quint64 m_destinationType = DestinationPrintToFile;
    std::optional<QString> m_selectedPrinter;
    QStringList m_supportedPapers;
    QString m_selectedPaper;
    QVariantMap m_dictSelectedPaper;
    quint64 m_printerGravityIndex = 0;
    QVariant m_printerGravity;
    QStringList m_printToFileSets;
    quint64 m_printToFileSetIndex = 0;
    QVariant m_selectedPrintToFileSet;
    std::shared_ptr<QAVO_Destination> m_storedDestination;

    QPointer<PrintCanvasView> m_view;
    QPointer<QComboBox> m_popupCanvases;
    QPointer<QComboBox> m_popupDestinationType;
    QPointer<QComboBox> m_popupPrinters;
    QPointer<QComboBox> m_popupPapers;
    QPointer<QComboBox> m_popupGravity;
    QPointer<QComboBox> m_popupPrintToFileSets;
    QPointer<QAbstractButton> m_buttonSendToProcessor;
    QList<QMetaObject::Connection> m_connections;
    QMetaObject::Connection m_destinationConnection;
    bool m_updatingControls = false;
};
