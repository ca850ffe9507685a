/*
 * Keeps the chosen output, destination type, printer, paper, fit and print-to-file set, shows them
 * in pop-up menus and turns all but the output into the destination() that a bound workflow
 * controller receives. A menu change goes to a setter, or for printer and fit to a user default
 * whose observer calls the setter; the setter stores the value, refreshes the menus through
 * updateControls() and, where the destination depends on it, emits destinationChanged. make()
 * fixes the order: buildScene() creates the menus, then viewDidLoad() fills them from the
 * defaults, printer models, folder sets and outputs.
 */
#include "PrintCanvasViewController.h"

#include "MRVKLN_GravityNameTransformer.h"
#include "PrintCanvasView.h"
#include "QAVO.h"
#include "QAVO_Destination.h"
#include "QAVO_Output.h"
#include "QAVO_PrintToFileSet.h"
#include "QAVO_Storyboard.h"
#include "WorkflowViewControllerQV.h"
#include "dnp-photo.h"

#include "Defaults.h"

#include <QComboBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

const QString PrintCanvasViewController::kDestinationTypeKey = QStringLiteral("printCanvasDestinationType");
const QString PrintCanvasViewController::kPrinterCurrentKey = QStringLiteral("printCanvasPrinterCurrent");
const QString PrintCanvasViewController::kPrinterGravityIndexKey = QStringLiteral("printCanvasPrinterGravityIndex");
const QString PrintCanvasViewController::kSelectedPapersKey = QStringLiteral("printCanvasSelectedPapers");
const QString PrintCanvasViewController::kSelectedOutputNameKey = QStringLiteral("selectedOutputCanvasName");

namespace {

const QString kFolderSetNamesKey = QStringLiteral("folderSetNames");
const QString kOutputsKey = QStringLiteral("outputsInQavoDirectory");

// Replaces a menu's rows and selects one; an index outside the titles, such as the -1 of a failed
// indexOf(), leaves the menu with no row selected.
void fillMenu(QComboBox* menu, const QStringList& titles, qsizetype selected)
{
    if (!menu)
        return;
    // Clearing and refilling change the current index; unblocked, those signals would reach the
    // setters, overwrite the user's choices and call updateControls() again from inside itself.
    const QSignalBlocker blocker(menu);
    menu->clear();
    menu->addItems(titles);
    menu->setCurrentIndex(selected >= 0 && selected < titles.size() ? int(selected) : -1);
}

} // namespace

PrintCanvasViewController::PrintCanvasViewController(QWidget* parent)
    : QWidget(parent)
{
}

PrintCanvasViewController::~PrintCanvasViewController()
{
    // The lambdas use this object's members, so the connections go here, before the members are
    // destroyed; QObject's own clean-up would come only after that.
    unbindDestination();
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
}

// Must run before a PackageCanvasTabViewController is constructed, since that constructor
// instantiates the scene by this name and adds no tab without a maker.
void PrintCanvasViewController::install()
{
    QAVO_Storyboard::registerController(QStringLiteral("PrintCanvasViewController"), [] { return make(); });
}

PrintCanvasViewController* PrintCanvasViewController::make()
{
    auto* picker = new PrintCanvasViewController;
    picker->buildScene();
    picker->viewDidLoad(picker->m_view);
    return picker;
}

// The signals are connected only after the fixed destination rows are added, so building the menus
// calls no setter.
void PrintCanvasViewController::buildScene()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_view = new PrintCanvasView(this);
    outer->addWidget(m_view);
    auto* form = new QFormLayout(m_view);

    m_popupCanvases = new QComboBox(m_view);
    m_popupCanvases->setObjectName(QStringLiteral("popupCanvases"));
    form->addRow(tr("Output:"), m_popupCanvases);
    m_popupDestinationType = new QComboBox(m_view);
    m_popupDestinationType->setObjectName(QStringLiteral("popupDestinationType"));
    m_popupDestinationType->addItems({tr("Print to File"), tr("Printer")});
    form->addRow(tr("Destination:"), m_popupDestinationType);
    m_popupPrinters = new QComboBox(m_view);
    m_popupPrinters->setObjectName(QStringLiteral("popupPrinters"));
    form->addRow(tr("Printer:"), m_popupPrinters);
    m_popupPapers = new QComboBox(m_view);
    m_popupPapers->setObjectName(QStringLiteral("popupPapers"));
    form->addRow(tr("Paper:"), m_popupPapers);
    m_popupGravity = new QComboBox(m_view);
    m_popupGravity->setObjectName(QStringLiteral("popupGravity"));
    form->addRow(tr("Fit:"), m_popupGravity);
    m_popupPrintToFileSets = new QComboBox(m_view);
    m_popupPrintToFileSets->setObjectName(QStringLiteral("popupPrintToFileSets"));
    form->addRow(tr("Print to File:"), m_popupPrintToFileSets);
    auto* send = new QPushButton(tr("Print"), m_view);
    send->setObjectName(QStringLiteral("buttonSendToProcessor"));
    send->setEnabled(m_canOutputImages);
    m_buttonSendToProcessor = send;
    form->addRow(send);

    // The menus write what the bindings read: printer and fit go through the user defaults.
    connect(m_popupCanvases, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Rows and m_availableOutputs share their indexes, because updateControls() adds one title
        // per output, even for a null entry.
        if (index >= 0 && index < m_availableOutputs.size())
            setSelectedOutput(m_availableOutputs.at(index));
    });
    connect(m_popupDestinationType, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            setDestinationType(quint64(index));
    });
    connect(m_popupPrinters, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            Defaults::standard().setString(kPrinterCurrentKey, m_popupPrinters->itemText(index));
    });
    connect(m_popupPapers, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            setSelectedPaper(m_popupPapers->itemText(index));
    });
    connect(m_popupGravity, &QComboBox::currentIndexChanged, this, [](int index) {
        if (index >= 0)
            Defaults::standard().setInteger(kPrinterGravityIndexKey, index);
    });
    connect(m_popupPrintToFileSets, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            setPrintToFileSetIndex(quint64(index));
    });
    connect(send, &QPushButton::clicked, this, [send] { QAVO::sendToProcessor(send); });
}

// Rewrites the menus from the fields, never the other way round. It is called after a field
// changes, and before the scene is built it does nothing.
void PrintCanvasViewController::updateControls()
{
    if (!m_view)
        return;
    QStringList outputTitles;
    qsizetype selectedOutput = -1;
    for (qsizetype i = 0; i < m_availableOutputs.size(); ++i) {
        outputTitles.append(m_availableOutputs.at(i) ? m_availableOutputs.at(i)->name() : QString());
        if (m_availableOutputs.at(i) == m_selectedOutput)
            selectedOutput = i;
    }
    fillMenu(m_popupCanvases, outputTitles, selectedOutput);
    {
        const QSignalBlocker blocker(m_popupDestinationType);
        m_popupDestinationType->setCurrentIndex(m_destinationType <= DestinationPrinter ? int(m_destinationType) : -1);
    }
    const QStringList printers = supportedPrinters();
    fillMenu(m_popupPrinters, printers, printers.indexOf(selectedPrinter()));
    fillMenu(m_popupPapers, m_supportedPapers, m_supportedPapers.indexOf(m_selectedPaper));
    QStringList fits;
    for (const QVariant& name : MRVKLN_GravityNameTransformer::transformedValue(QVariant(printerGravityValues())).toList())
        fits.append(name.toString());
    // An index past the fits shows the first one, the same fallback destination() uses: index 5
    // shows "Crop to Fill" and gives the destination "resizeAspectFill".
    fillMenu(m_popupGravity, fits, qsizetype(m_printerGravityIndex < quint64(fits.size()) ? m_printerGravityIndex : 0));
    fillMenu(m_popupPrintToFileSets, m_printToFileSets, qsizetype(m_printToFileSetIndex));
    // Printer, paper and fit matter only for a printer, the folder set only for a file, so one
    // side is enabled at a time.
    const bool toFile = isPrintToFile();
    m_popupPrinters->setEnabled(!toFile);
    m_popupPapers->setEnabled(!toFile);
    m_popupGravity->setEnabled(!toFile);
    m_popupPrintToFileSets->setEnabled(toFile);
}

void PrintCanvasViewController::viewDidLoad(PrintCanvasView* view)
{
    if (view)
        view->setLayerVC(this);
    Defaults& defaults = Defaults::standard();
    // Loaded before any printer is set: setSelectedPrinter() writes this dictionary back whole,
    // and reselectPaper() looks the paper up in it.
    m_dictSelectedPaper = defaults.dictionaryForKey(kSelectedPapersKey);
    setDestinationType(quint64(defaults.integerForKey(kDestinationTypeKey)));

    // Bindings: each value now, and again at every change.
    const QVariant printer = defaults.objectForKey(kPrinterCurrentKey);
    // Without a stored printer m_selectedPrinter stays unset, which the end of this method takes
    // as the sign to pick the first model.
    if (printer.isValid())
        setSelectedPrinter(printer.toString().isNull() ? QStringLiteral("") : printer.toString());
    defaults.observe(kPrinterCurrentKey, this, [this](const QVariant& value) {
        if (value.isValid())
            setSelectedPrinter(value.toString().isNull() ? QStringLiteral("") : value.toString());
    });
    // A negative stored number is raised to 0 first, because as quint64 -1 would become
    // 18446744073709551615.
    setPrinterGravityIndex(quint64(qMax<qint64>(0, defaults.integerForKey(kPrinterGravityIndexKey))));
    defaults.observe(kPrinterGravityIndexKey, this, [this](const QVariant& value) {
        setPrinterGravityIndex(quint64(qMax<qint64>(0, value.toLongLong())));
    });
    setPrintToFileSets(QAVO_PrintToFileSet::folderSetNames());
    m_connections.append(connect(QAVO_PrintToFileSet::classObject(), &QAVO_FolderSetNotifier::didChangeValueForKey, this,
                                 [this](const QString& key) {
                                     if (key == kFolderSetNamesKey)
                                         setPrintToFileSets(QAVO_PrintToFileSet::folderSetNames());
                                 }));
    setAvailableOutputs(QAVO::outputsInQavoDirectory());
    m_connections.append(connect(QAVO::classObject(), &QAVO::didChangeValueForKey, this, [this](const QString& key) {
        if (key == kOutputsKey)
            setAvailableOutputs(QAVO::outputsInQavoDirectory());
    }));

    // Never chosen at all: the first model, without writing the user default.
    if (!m_selectedPrinter) {
        const QStringList printers = supportedPrinters();
        setSelectedPrinter(printers.isEmpty() ? QStringLiteral("") : printers.first());
    }
    updateControls();
}

void PrintCanvasViewController::viewWillAppear()
{
    if (m_popupCanvases)
        m_popupCanvases->setMaximumWidth(qMax(0, width()));
}

void PrintCanvasViewController::bindDestination(WorkflowViewControllerQV* workflow)
{
    // Drops the earlier link first, so at most one workflow controller is fed; a null workflow
    // just unbinds.
    unbindDestination();
    if (!workflow)
        return;
    QPointer<WorkflowViewControllerQV> target(workflow);
    // The signal reports later changes only, so the current destination is handed over at once.
    workflow->setDestination(destination());
    m_destinationConnection = connect(this, &PrintCanvasViewController::destinationChanged, workflow, [this, target] {
        if (target)
            target->setDestination(destination());
    });
}

void PrintCanvasViewController::unbindDestination()
{
    if (m_destinationConnection)
        disconnect(m_destinationConnection);
    m_destinationConnection = {};
}

QObject* PrintCanvasViewController::topParentViewController() const
{
    const QObject* top = this;
    while (QObject* parent = top->parent()) {
        if (parent == top)
            break;
        top = parent;
    }
    return const_cast<QObject*>(top);
}

// Looks for the remembered name in the new list and selects that list's own object, because
// updateControls() finds the selected row by comparing pointers, not names. The first match wins.
// Without a match the selection is left as it is and only the menu is refilled.
void PrintCanvasViewController::setAvailableOutputs(const QList<std::shared_ptr<QAVO_Output>>& outputs)
{
    m_availableOutputs = outputs;
    const QString remembered = Defaults::standard().stringForKey(kSelectedOutputNameKey);
    for (const std::shared_ptr<QAVO_Output>& output : outputs) {
        if (output && !remembered.isNull() && output->name() == remembered) {
            setSelectedOutput(output);
            return;
        }
    }
    updateControls();
}

void PrintCanvasViewController::setSelectedOutput(const std::shared_ptr<QAVO_Output>& output)
{
    m_selectedOutput = output;
    // The name is stored, not the object, so the choice can be found again in a rebuilt list or a
    // later run.
    Defaults::standard().setObject(kSelectedOutputNameKey, output ? QVariant(output->name()) : QVariant());
    updateControls();
    Q_EMIT selectedOutputChanged();
}

QStringList PrintCanvasViewController::outputNames()
{
    QStringList names;
    for (const std::shared_ptr<QAVO_Output>& output : QAVO::outputsInQavoDirectory())
        names.append(output ? output->name() : QString());
    return names;
}

// Stores the type first, then refreshes and emits, so that listeners calling destination() already
// see the new value.
void PrintCanvasViewController::setDestinationType(quint64 type)
{
    m_destinationType = type;
    Defaults::standard().setInteger(kDestinationTypeKey, qint64(type));
    updateControls();
    Q_EMIT isPrintToFileChanged(isPrintToFile());
    Q_EMIT destinationChanged();
}

// Files the current paper under the outgoing model before switching. Going from model A with paper
// P to model B records P for A; on a return to A, reselectPaper() picks P again if A still
// supports it.
void PrintCanvasViewController::setSelectedPrinter(const QString& model)
{
    if (m_selectedPrinter) {
        // A null paper means none is chosen, so the model's entry is removed rather than left with
        // an older paper.
        if (m_selectedPaper.isNull())
            m_dictSelectedPaper.remove(*m_selectedPrinter);
        else
            m_dictSelectedPaper.insert(*m_selectedPrinter, m_selectedPaper);
        Defaults::standard().setObject(kSelectedPapersKey, m_dictSelectedPaper);
    }
    m_selectedPrinter = model;
    m_supportedPapers = dnpPrintSizeNamesForModel(model);
    Q_EMIT supportedPapersChanged();
    updateControls();
    Q_EMIT destinationChanged();
    // The paper follows once the current event is handled, as the menus expect.
    QTimer::singleShot(0, this, [this, model] { reselectPaper(model); });
}

// Prefers the paper remembered for the model, if it is still on offer, then the first supported
// one; a model without papers gets a null paper. setSelectedPaper() then emits destinationChanged
// a second time for the same printer change.
void PrintCanvasViewController::reselectPaper(const QString& model)
{
    const QString remembered = m_dictSelectedPaper.value(model).toString();
    if (!remembered.isEmpty() && m_supportedPapers.contains(remembered))
        setSelectedPaper(remembered);
    else
        setSelectedPaper(m_supportedPapers.isEmpty() ? QString() : m_supportedPapers.first());
}

QStringList PrintCanvasViewController::supportedPrinters()
{
    return dnpPrinterModelNames();
}

// Does not write the user default: the paper enters the dictionary when setSelectedPrinter() is
// next called.
void PrintCanvasViewController::setSelectedPaper(const QString& paper)
{
    m_selectedPaper = paper;
    updateControls();
    Q_EMIT destinationChanged();
}

void PrintCanvasViewController::setPrinterGravityIndex(quint64 index)
{
    m_printerGravityIndex = index;
    updateControls();
    Q_EMIT destinationChanged();
}

// The user default stores a position in this list, 0 for filling and 1 for fitting, so a new order
// would change the meaning of stored choices.
QStringList PrintCanvasViewController::printerGravityValues()
{
    return {QStringLiteral("resizeAspectFill"), QStringLiteral("resizeAspect")};
}

void PrintCanvasViewController::setPrintToFileSets(const QStringList& names)
{
    m_printToFileSets = names;
    updateControls();
}

void PrintCanvasViewController::setPrintToFileSetIndex(quint64 index)
{
    m_printToFileSetIndex = index;
    updateControls();
    Q_EMIT destinationChanged();
}

// Works from the current fields at each call, so listeners call it again after destinationChanged.
// A type that is neither printer nor file gives null.
std::shared_ptr<QAVO_Destination> PrintCanvasViewController::destination() const
{
    if (m_destinationType == DestinationPrinter) {
        const QStringList gravities = printerGravityValues();
        const QString gravity = m_printerGravityIndex < quint64(gravities.size()) ? gravities.at(qsizetype(m_printerGravityIndex))
                                                                                   : gravities.first();
        return QAVO_Destination::destinationWithPrinterModel(selectedPrinter(), m_selectedPaper, gravity);
    }
    // Folder sets are numbered from 1 here: menu index 0 is passed as "1", index 2 as "3".
    if (m_destinationType == DestinationPrintToFile)
        return QAVO_Destination::destinationWithFilepath(QString(), QString::number(m_printToFileSetIndex + 1));
    return nullptr;
}

// Emits only on a real change; the button may still be missing if this runs before buildScene(),
// which then reads the stored value.
void PrintCanvasViewController::setCanOutputImages(bool canOutputImages)
{
    if (canOutputImages == m_canOutputImages)
        return;
    m_canOutputImages = canOutputImages;
    if (m_buttonSendToProcessor)
        m_buttonSendToProcessor->setEnabled(canOutputImages);
    Q_EMIT canOutputImagesChanged(canOutputImages);
}

void PrintCanvasViewController::bindCanOutputImages(WorkflowViewControllerQV* workflow)
{
    m_binding.bind(this, workflow, [this](bool canOutputImages) { setCanOutputImages(canOutputImages); });
}

void PrintCanvasViewController::unbindCanOutputImages()
{
    m_binding.unbind();
}
