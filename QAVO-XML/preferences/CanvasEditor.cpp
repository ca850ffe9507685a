/*
 * Builds the output editor's popover, fills its controls from a CanvasEditorModel and sends the
 * operator's choices back to that model. Control edits call the model's setters; the model's
 * changed signal runs refresh(), which rewrites the controls with their signals blocked so that
 * the writing isn't taken for new edits. The static open() prepares the editor and hands a
 * successful save to its caller when the popover closes. Saving goes through outputSave(), which
 * stores the result before closing because the close block reads it. Templates and other printers
 * are picked in a second popover and in a dialog, whose answers also go to the model.
 */
#include "CanvasEditor.h"

#include "QAVO_PrinterOptionsDialog.h"
#include "QAVO_Template.h"
#include "TemplatesList.h"

#include "Logger.h"
#include "MRVKLN_PropertyListText.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

const QString CanvasEditor::kOtherPrinterTitle = QStringLiteral("Other Printer…");

namespace {

// One above Qt::UserRole, where QComboBox keeps an item's ordinary data. The action mark therefore
// can't be mistaken for a printer name by itemData() or findData() with their default role.
constexpr int kActionRole = Qt::UserRole + 1;
const QString kAddOtherPrinterAction = QStringLiteral("addOtherPrinter:");
const QString kSeparatorTitle = QStringLiteral("–");

// A pop-up that tidies its menu each time before it opens, as a menu delegate would.
class TidyPopUp : public QComboBox
{
public:
    TidyPopUp(bool printerModel, QWidget* parent) : QComboBox(parent), m_printerModel(printerModel) {}
    void showPopup() override
    {
        // Tidies right before the list appears, so items added since the last fill() are covered
        // too. tidyMenu() blocks the pop-up's signals, so opening the menu doesn't count as a
        // choice.
        CanvasEditor::tidyMenu(this, m_printerModel);
        QComboBox::showPopup();
    }

private:
    bool m_printerModel;
};

// Shows a warning without waiting for the answer: open() returns at once and the caller goes on
// while the box is up. The box deletes itself when closed, so the returned pointer must not be
// kept beyond that. Without a parent there is no window to block, hence the application-wide
// modality.
QMessageBox* showAlert(QWidget* parent, const QString& text, const QString& informative)
{
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Output"), text, QMessageBox::Ok, parent);
    alert->setInformativeText(informative);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    alert->open();
    return alert;
}

} // namespace

// The model is a child of the editor and is deleted with it. The controls don't exist yet: their
// pointers stay null until viewDidLoad() runs, which is why refresh() checks for them.
CanvasEditor::CanvasEditor(QWidget* parent)
    : PopoverHostedViewController(parent)
    , m_model(new CanvasEditorModel(this))
{
    setObjectName(QStringLiteral("CanvasEditor"));
    setWindowTitle(QStringLiteral("Output"));
    // The template list and the printer options open over it: only its buttons close it.
    setBehavior(Behavior::ApplicationDefined);
}

CanvasEditor::~CanvasEditor() = default;

// The first block prepares the editor; the second runs at its close, however it was closed. The
// saved flag tells a save from a cancel, and an empty onSaved is allowed.
void CanvasEditor::open(QWidget* host, const QAVO_OutputPtr& output, bool cannotChangeName, SavedBlock onSaved)
{
    PopoverHostedViewController::showPopoverForHostingView<CanvasEditor>(
        host,
        [output, cannotChangeName](CanvasEditor* editor) {
            // Fixed before the output loads: loading already refreshes an automatic name.
            editor->loadViewIfNeeded();
            editor->m_model->setNameFixed(cannotChangeName);
            editor->setOutput(output);
            // Passes the same value to the model once more, but also stores the editor's own flag,
            // which locks the name field and the Automatic box, and refreshes the controls.
            editor->setCannotChangeName(cannotChangeName);
        },
        [onSaved](CanvasEditor* editor) {
            if (onSaved && editor->saveResult().saved)
                onSaved(editor->saveResult());
        });
}

// Loads the view first, so that the model's changed signal is already connected to refresh() when
// the output arrives.
void CanvasEditor::setOutput(const QAVO_OutputPtr& output)
{
    loadViewIfNeeded();
    m_model->setOutput(output);
}

// Keeps two copies of the flag in step: the model's governs the name, the editor's governs the
// controls. It refreshes explicitly rather than relying on the model to report a change. May be
// called before the view is loaded, as refresh() then returns at once.
void CanvasEditor::setCannotChangeName(bool cannot)
{
    m_cannotChangeName = cannot;
    m_model->setNameFixed(cannot);
    refresh();
}

// Creates the controls, then connects them to the model, then the model to refresh(). The
// connections come last so that filling in fixed items, such as the destination types, reaches no
// handler.
void CanvasEditor::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    auto* layout = new QVBoxLayout(this);
    auto* general = new QFormLayout;

    auto* nameRow = new QHBoxLayout;
    m_nameField = new QLineEdit(this);
    m_nameField->setObjectName(QStringLiteral("name"));
    m_nameField->setMinimumWidth(320);
    m_automaticName = new QCheckBox(QStringLiteral("Automatic"), this);
    m_automaticName->setObjectName(QStringLiteral("usesAutomaticName"));
    m_automaticName->setToolTip(QStringLiteral("Name the output after its template, what it prints and where it goes"));
    nameRow->addWidget(m_nameField, 1);
    nameRow->addWidget(m_automaticName);
    general->addRow(QStringLiteral("Name:"), nameRow);

    m_templateButton = new QPushButton(this);
    m_templateButton->setObjectName(QStringLiteral("template"));
    general->addRow(QStringLiteral("Template:"), m_templateButton);

    m_whatToPrint = new TidyPopUp(false, this);
    m_whatToPrint->setObjectName(QStringLiteral("whatToPrint"));
    general->addRow(QStringLiteral("Print:"), m_whatToPrint);
    auto* fileFlags = new QHBoxLayout;
    m_sidecar = new QCheckBox(QStringLiteral("Include sidecar files"), this);
    m_noMovies = new QCheckBox(QStringLiteral("Exclude movie files"), this);
    fileFlags->addWidget(m_sidecar);
    fileFlags->addWidget(m_noMovies);
    fileFlags->addStretch(1);
    general->addRow(QString(), fileFlags);

    m_photoEffect = new TidyPopUp(false, this);
    m_photoEffect->setObjectName(QStringLiteral("photoEffect"));
    m_photoEffect->setPlaceholderText(QStringLiteral("Stored effect"));
    general->addRow(QStringLiteral("Photo Effect:"), m_photoEffect);
    auto* mirror = new QHBoxLayout;
    m_mirrorH = new QCheckBox(QStringLiteral("Mirror horizontally"), this);
    m_mirrorV = new QCheckBox(QStringLiteral("Mirror vertically"), this);
    mirror->addWidget(m_mirrorH);
    mirror->addWidget(m_mirrorV);
    mirror->addStretch(1);
    general->addRow(QString(), mirror);

    m_destinationType = new TidyPopUp(false, this);
    m_destinationType->setObjectName(QStringLiteral("destinationType"));
    // The row numbers are the model's destination types: the chosen row goes straight to
    // setDestinationType() and refresh() selects a row by destinationType(). Reordering the items
    // would change what a choice means.
    m_destinationType->addItems({QStringLiteral("Print to File"), QStringLiteral("Printer")});
    general->addRow(QStringLiteral("Destination:"), m_destinationType);
    layout->addLayout(general);

    m_destinationPages = new QStackedWidget(this);
    auto* filePage = new QGroupBox(QStringLiteral("Print to File"), m_destinationPages);
    auto* fileForm = new QFormLayout(filePage);
    m_printToFileSet = new TidyPopUp(false, filePage);
    m_printToFileSet->setObjectName(QStringLiteral("printToFileSet"));
    fileForm->addRow(QStringLiteral("Set:"), m_printToFileSet);
    m_saveOriginal = new QCheckBox(QStringLiteral("Save the original file as is"), filePage);
    m_saveCKTemplate = new QCheckBox(QStringLiteral("Save the chroma-key template"), filePage);
    m_saveAlpha = new QCheckBox(QStringLiteral("Save the alpha channel"), filePage);
    m_subParent = new QCheckBox(QStringLiteral("Parent folder"), filePage);
    m_subGrandParent = new QCheckBox(QStringLiteral("Grandparent folder"), filePage);
    m_subCustomer = new QCheckBox(QStringLiteral("Customer folder"), filePage);
    for (QCheckBox* box : {m_saveOriginal, m_saveCKTemplate, m_saveAlpha})
        fileForm->addRow(QString(), box);
    auto* subfolders = new QHBoxLayout;
    for (QCheckBox* box : {m_subGrandParent, m_subParent, m_subCustomer})
        subfolders->addWidget(box);
    fileForm->addRow(QStringLiteral("Sub-folders:"), subfolders);
    // Added first, so this is page 0, the one refresh() shows for print-to-file; the printer page
    // below becomes page 1.
    m_destinationPages->addWidget(filePage);

    auto* printerPage = new QGroupBox(QStringLiteral("Printer"), m_destinationPages);
    auto* printerForm = new QFormLayout(printerPage);
    // The one pop-up built with the printer flag, which makes tidyMenu() keep "Other Printer…" at
    // its end.
    m_printer = new TidyPopUp(true, printerPage);
    m_printer->setObjectName(QStringLiteral("printerModel"));
    printerForm->addRow(QStringLiteral("Printer:"), m_printer);
    m_media = new TidyPopUp(false, printerPage);
    m_media->setObjectName(QStringLiteral("media"));
    printerForm->addRow(QStringLiteral("Media:"), m_media);
    m_paper = new TidyPopUp(false, printerPage);
    m_paper->setObjectName(QStringLiteral("paper"));
    printerForm->addRow(QStringLiteral("Paper:"), m_paper);
    m_quality = new TidyPopUp(false, printerPage);
    m_quality->setObjectName(QStringLiteral("quality"));
    printerForm->addRow(QStringLiteral("Quality:"), m_quality);
    m_overcoat = new TidyPopUp(false, printerPage);
    m_overcoat->setObjectName(QStringLiteral("overcoat"));
    printerForm->addRow(QStringLiteral("Overcoat:"), m_overcoat);
    m_printCenter = new TidyPopUp(false, printerPage);
    m_printCenter->setObjectName(QStringLiteral("printCenterIndex"));
    printerForm->addRow(QStringLiteral("Print Center:"), m_printCenter);
    m_gravity = new TidyPopUp(false, printerPage);
    m_gravity->setObjectName(QStringLiteral("gravity"));
    // These rows must stay in the order of printerGravityValues(): a choice is passed on as its
    // row number, and refresh() finds the row with indexOf() on that list.
    m_gravity->addItem(QStringLiteral("Fill the paper"), CanvasEditorModel::printerGravityValues().at(0));
    m_gravity->addItem(QStringLiteral("Fit on the paper"), CanvasEditorModel::printerGravityValues().at(1));
    printerForm->addRow(QStringLiteral("Scaling:"), m_gravity);
    m_destinationPages->addWidget(printerPage);
    layout->addWidget(m_destinationPages);

    auto* bottom = new QHBoxLayout;
    m_saveReason = new QLabel(this);
    m_saveReason->setObjectName(QStringLiteral("cannotSaveOutputReason"));
    m_saveReason->setForegroundRole(QPalette::PlaceholderText);
    bottom->addWidget(m_saveReason, 1);
    layout->addLayout(bottom);
    const ButtonRow row = addCancelConfirmRow(layout, QStringLiteral("Save"));
    m_saveButton = row.confirm;
    m_saveButton->setObjectName(QStringLiteral("outputSave"));
    connect(row.cancel, &QPushButton::clicked, this, &CanvasEditor::outputDiscardChanges);
    connect(m_saveButton, &QPushButton::clicked, this, &CanvasEditor::outputSave);

    // textEdited comes from typing and not from setText(), so names written by refresh() don't
    // return to the model as typed ones.
    connect(m_nameField, &QLineEdit::textEdited, m_model, &CanvasEditorModel::setName);
    connect(m_automaticName, &QCheckBox::toggled, m_model, &CanvasEditorModel::setUsesAutomaticName);
    connect(m_templateButton, &QPushButton::clicked, this, [this] { showTemplatesPopover(m_templateButton); });
    // The row can serve as the list index because fill() adds the values in order and tidyMenu()
    // swaps a "–" entry for a separator at the same row, so later rows keep their numbers.
    connect(m_whatToPrint, &QComboBox::activated, m_model, [this](int index) { m_model->setIndexWhatToPrint(index); });
    // Finds the effect by its stored name in the model's current list, so the pop-up's row number
    // doesn't matter. A name that is no longer listed gives -1.
    connect(m_photoEffect, &QComboBox::activated, m_model, [this](int index) {
        m_model->setIndexSelectedPhotoEffect(m_model->supportedPhotoEffects().indexOf(m_photoEffect->itemData(index).toString()));
    });
    connect(m_destinationType, &QComboBox::activated, m_model, [this](int index) { m_model->setDestinationType(index); });
    connect(m_printToFileSet, &QComboBox::activated, m_model, [this](int index) { m_model->setPrintToFileSetIndex(index); });
    // The last row is an action, not a printer: it opens the options dialog and leaves the
    // selected printer alone until the dialog finishes.
    connect(m_printer, &QComboBox::activated, this, [this](int index) {
        if (isOtherPrinterItem(m_printer, index))
            addOtherPrinter();
        else
            m_model->setSelectedPrinter(m_printer->itemData(index).toString());
    });
    connect(m_media, &QComboBox::activated, m_model, [this](int index) { m_model->setSelectedMedia(m_media->itemData(index).toString()); });
    connect(m_paper, &QComboBox::activated, m_model, [this](int index) { m_model->setSelectedPaper(m_paper->itemData(index).toString()); });
    connect(m_quality, &QComboBox::activated, m_model, [this](int index) { m_model->setSelectedQuality(m_quality->itemData(index).toString()); });
    connect(m_overcoat, &QComboBox::activated, m_model, [this](int index) { m_model->setSelectedOvercoat(m_overcoat->itemData(index).toString()); });
    connect(m_printCenter, &QComboBox::activated, m_model, [this](int index) {
        m_model->setSelectedPrintCenterIndex(CanvasEditorModel::printCenterIndexForName(m_printCenter->itemText(index)));
    });
    connect(m_gravity, &QComboBox::activated, m_model, [this](int index) { m_model->setPrinterGravityIndex(index); });
    // toggled also fires when code changes a box, so refresh() must block each box while setting
    // it. The ten boxes share one slot, which reads them all.
    for (QCheckBox* box : {m_sidecar, m_noMovies, m_mirrorH, m_mirrorV, m_saveOriginal, m_saveCKTemplate, m_saveAlpha, m_subParent,
                           m_subGrandParent, m_subCustomer})
        connect(box, &QCheckBox::toggled, this, &CanvasEditor::readFlags);
    connect(m_model, &CanvasEditorModel::changed, this, &CanvasEditor::refresh);
    // Gives the controls their first contents without waiting for the model to change.
    refresh();
}

// Sends the state of all ten boxes as one set, whichever was toggled. This relies on the boxes
// matching the model beforehand: a box that lags behind would overwrite its flag with the old
// value. A new flag needs its box here, in the connect loop and in the table in refresh().
void CanvasEditor::readFlags()
{
    CanvasEditorModel::Flags flags;
    flags.includeSidecarFiles = m_sidecar->isChecked();
    flags.excludeMovieFiles = m_noMovies->isChecked();
    flags.mirrorHorizontal = m_mirrorH->isChecked();
    flags.mirrorVertical = m_mirrorV->isChecked();
    flags.saveOriginal = m_saveOriginal->isChecked();
    flags.saveCKTemplate = m_saveCKTemplate->isChecked();
    flags.saveAlphaChannel = m_saveAlpha->isChecked();
    flags.subfolderParent = m_subParent->isChecked();
    flags.subfolderGrandParent = m_subGrandParent->isChecked();
    flags.subfolderCustomer = m_subCustomer->isChecked();
    m_model->setFlags(flags);
}

// Rebuilds a pop-up from the model's values and selects one of them without emitting signals. Each
// item carries its own text as data, which is what the handlers and findData() read. An empty
// selection gives index -1, so no item is current and a placeholder, if set, can show. A selection
// missing from the list also gives -1, except on the printer pop-up.
void CanvasEditor::fill(QComboBox* popUp, const QStringList& items, const QString& selected, bool printerModel)
{
    const QSignalBlocker blocker(popUp);
    popUp->clear();
    for (const QString& item : items)
        popUp->addItem(item, item);
    // Must run before the index is looked up: it puts "Other Printer…" last, and the insertion
    // below counts on that.
    tidyMenu(popUp, printerModel);
    int index = selected.isEmpty() ? -1 : popUp->findData(selected);
    // A printer of the printing system is shown before "Other Printer…".
    if (index < 0 && printerModel && !selected.isEmpty()) {
        // With two listed printers and "Other Printer…" the count is 3, so the index is 2: the
        // selected queue goes into row 2 and the action moves to row 3, still last.
        index = popUp->count() - 1;
        popUp->insertItem(index, selected, selected);
    }
    // Set even when it is -1, since Qt can make the first item current by itself while an empty
    // pop-up is being filled.
    popUp->setCurrentIndex(index);
}

// Writes the model's whole state into the controls. It runs after each reported change, including
// those started by the controls themselves, so every write here must leave the model untouched.
void CanvasEditor::refresh()
{
    if (!m_nameField)
        return;
    const CanvasEditorModel& m = *m_model;
    {
        const QSignalBlocker nameBlocker(m_nameField);
        // Setting the text moves the cursor to the end. While the operator types, the field
        // already equals the model's name, and skipping the write keeps the cursor in place.
        if (m_nameField->text() != m.name())
            m_nameField->setText(m.name());
        const QSignalBlocker automaticBlocker(m_automaticName);
        // With a fixed name the box shows unchecked even if the model still reports an automatic
        // name. Its signal is blocked, so this doesn't switch the model's setting off.
        m_automaticName->setChecked(m.usesAutomaticName() && !m_cannotChangeName);
    }
    m_nameField->setReadOnly(m_cannotChangeName || m.usesAutomaticName());
    m_automaticName->setEnabled(!m_cannotChangeName);
    const QAVO_TemplatePtr canvas = m.templateObject();
    // completeBaseName() drops the folder and the last suffix alone: a file "Card.v2.xml" would
    // show as "Card.v2".
    m_templateButton->setText(canvas ? QFileInfo(canvas->documentURL().path()).completeBaseName() : QStringLiteral("Choose Template…"));
    fill(m_whatToPrint, CanvasEditorModel::valuesWhatToPrint(), CanvasEditorModel::valuesWhatToPrint().value(int(m.indexWhatToPrint())));
    const QStringList effects = m.supportedPhotoEffects();
    // value() returns an empty string for an index outside the list, such as -1; fill() then
    // selects nothing and the "Stored effect" placeholder shows.
    fill(m_photoEffect, effects, effects.value(int(m.indexSelectedPhotoEffect())));
    {
        const QSignalBlocker blocker(m_destinationType);
        m_destinationType->setCurrentIndex(int(m.destinationType()));
    }
    m_destinationPages->setCurrentIndex(m.isPrintToFile() ? 0 : 1);
    const QStringList sets = CanvasEditorModel::printToFileSets();
    fill(m_printToFileSet, sets, sets.value(int(m.printToFileSetIndex())));
    fill(m_printer, CanvasEditorModel::supportedPrinters(), m.selectedPrinter(), true);
    // For a CUPS printer the list is just the model's current media, and likewise the paper below.
    // Both pop-ups are disabled further down, so they display what the options dialog set and
    // offer no choice.
    fill(m_media, m.isCUPSPrinter() ? QStringList{m.selectedMedia()} : m.supportedMedia(), m.selectedMedia());
    fill(m_paper, m.isCUPSPrinter() ? QStringList{m.selectedPaper()} : m.supportedPapers(), m.selectedPaper());
    fill(m_quality, m.supportedQuality(), m.selectedQuality());
    fill(m_overcoat, m.supportedOvercoat(), m.selectedOvercoat());
    fill(m_printCenter, CanvasEditorModel::supportedPrintCenterIndex(), CanvasEditorModel::printCenterName(m.selectedPrintCenterIndex()));
    for (QComboBox* dnpOnly : {m_quality, m_overcoat, m_printCenter})
        dnpOnly->setEnabled(!m.isCUPSPrinter());
    m_media->setEnabled(!m.isCUPSPrinter());
    m_paper->setEnabled(!m.isCUPSPrinter());
    {
        const QSignalBlocker blocker(m_gravity);
        m_gravity->setCurrentIndex(int(CanvasEditorModel::printerGravityValues().indexOf(m.printerGravity())));
    }
    const CanvasEditorModel::Flags flags = m.flags();
    // The signals have to be blocked here. Suppose the model has sidecar and vertical mirroring on
    // while both boxes are still off: checking the sidecar box would run readFlags(), which would
    // read the mirror box as off and clear that flag before the loop reached it.
    const std::pair<QCheckBox*, bool> boxes[] = {
        {m_sidecar, flags.includeSidecarFiles}, {m_noMovies, flags.excludeMovieFiles}, {m_mirrorH, flags.mirrorHorizontal},
        {m_mirrorV, flags.mirrorVertical}, {m_saveOriginal, flags.saveOriginal}, {m_saveCKTemplate, flags.saveCKTemplate},
        {m_saveAlpha, flags.saveAlphaChannel}, {m_subParent, flags.subfolderParent},
        {m_subGrandParent, flags.subfolderGrandParent}, {m_subCustomer, flags.subfolderCustomer}};
    for (const auto& [box, on] : boxes) {
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    }
    m_saveReason->setText(m.cannotSaveOutputReason());
    // The button and the reason both come from the model, so a rule for what can be saved belongs
    // there. The tooltip repeats the label's text.
    m_saveButton->setEnabled(m.canSaveOutput());
    m_saveButton->setToolTip(m.cannotSaveOutputReason());
}

// Recognizes the action by its data, not its title, so a printer with the same name is still a
// printer. Out-of-range indexes, including the -1 that an empty pop-up gives for its last row,
// return false.
bool CanvasEditor::isOtherPrinterItem(const QComboBox* popUp, int index)
{
    return index >= 0 && index < popUp->count() && popUp->itemData(index, kActionRole).toString() == kAddOtherPrinterAction;
}

// Works in place and leaves a tidy menu as it is, which lets both fill() and each opening of the
// menu call it. Signals are blocked because removing and inserting rows can change the current
// index.
void CanvasEditor::tidyMenu(QComboBox* popUp, bool printerModel)
{
    const QSignalBlocker blocker(popUp);
    if (printerModel) {
        const int last = popUp->count() - 1;
        const bool isAction = isOtherPrinterItem(popUp, last);
        // Three cases: the last row is the action with the right title, and nothing happens; it is
        // the action under another title, and a separator takes its place before the action is
        // added again; or it isn't the action, and the action is appended.
        if (!isAction || popUp->itemText(last) != kOtherPrinterTitle) {
            if (isAction) {
                popUp->removeItem(last);
                popUp->insertSeparator(popUp->count());
            }
            // Added without ordinary data, so fill() can't select this row when it looks up a
            // printer's name.
            popUp->addItem(kOtherPrinterTitle);
            popUp->setItemData(popUp->count() - 1, kAddOtherPrinterAction, kActionRole);
        }
    }
    for (int index = 0; index < popUp->count(); ++index) {
        if (popUp->itemText(index) == kSeparatorTitle) {
            // Removing a row shifts the current index. With rows A, "–", B and B current at 2, the
            // removal moves B to 1; after the separator is inserted, B is at 2 again and is
            // selected there. If the "–" was itself current, its index isn't restored, since a
            // separator is no choice.
            const int current = popUp->currentIndex();
            popUp->removeItem(index);
            popUp->insertSeparator(index);
            if (current != index)
                popUp->setCurrentIndex(current);
        }
    }
}

// Has three outcomes. An empty name beeps and a failed save shows an alert, and both leave the
// editor open. A save that wrote the output closes the editor, even if some packages could not be
// updated.
void CanvasEditor::outputSave()
{
    if (m_model->name().isEmpty()) {
        QApplication::beep();
        return;
    }
    const CanvasEditorModel::SaveResult result = m_model->save();
    if (!result.saved) {
        // Nothing was written and no package touched: the operator may fix the name and save again.
        showAlert(window(), QStringLiteral("The output could not be saved."), result.error.localizedDescription() + QLatin1Char(' ')
                                                                                 + result.error.localizedRecoverySuggestion());
        return;
    }
    // Stored before closePopover(), because the close block set up in open() reads it to decide
    // whether to call onSaved.
    m_saveResult = result;
    if (!result.failedPackages.isEmpty()) {
        // This alert belongs to the host's window, not to the editor's as above, because the
        // editor closes right after it and the alert has to outlive it.
        QWidget* parent = host() ? host()->window() : nullptr;
        showAlert(parent, QStringLiteral("Some packages could not be updated."),
                  QStringLiteral("These packages still name the output's old file: %1").arg(result.failedPackages.join(QStringLiteral(", "))));
    }
    closePopover();
}

void CanvasEditor::outputDiscardChanges()
{
    closePopover();
}

// Opens the template list beside the sender, or beside the editor if there is none, with the
// current template preselected. The choice is taken when the list closes. The guarded pointer
// covers an editor that is gone by then, and picking the same template again leaves the model
// alone.
void CanvasEditor::showTemplatesPopover(QWidget* sender)
{
    const QAVO_TemplatePtr current = m_model->templateObject();
    PopoverHostedViewController::showPopoverForHostingView<TemplatesList>(
        sender ? sender : this, [current](TemplatesList* list) { list->setTemplate2(current); },
        [self = QPointer<CanvasEditor>(this), current](TemplatesList* list) {
            // Delete in the list picks none; that changes nothing here.
            if (self && list->templateObject() && list->templateObject() != current)
                self->m_model->setTemplate(list->templateObject());
        });
}

// Opens the printer options dialog with the model's current printer, paper, orientation and
// settings, and returns while it is open. One dialog at a time: the guarded pointer turns null
// once the dialog is destroyed, which allows the next.
void CanvasEditor::addOtherPrinter()
{
    if (m_printerOptions)
        return;
    QVariantMap settings;
    // Settings that can't be decoded fall back to an empty map, so the dialog still opens, just
    // without them.
    if (!m_model->cupsPrinterSettings().isEmpty())
        settings = MRVKLN_PropertyListText::fromBase64EncodedString(m_model->cupsPrinterSettings()).value_or(QVariantMap());
    auto* dialog = new QAVO_PrinterOptionsDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_printerOptions = dialog;
    dialog->preselect(m_model->selectedPrinterID(), m_model->selectedPaperID(), m_model->cupsOrientation(), settings);
    // Reading the dialog here is possible although it deletes itself on close: Qt defers that
    // deletion to the event loop, after this handler. With the editor as context, the handler is
    // dropped if the editor is destroyed first.
    connect(dialog, &QDialog::finished, this, [this, dialog](int code) {
        Logger::error(QStringLiteral("printPanel finished with returncode %1").arg(code));
        if (code == QDialog::Accepted) {
            const CanvasEditorModel::OtherPrinter choice = dialog->choice();
            if (!choice.settings.isEmpty()) {
                QStringList pairs;
                for (auto it = choice.settings.cbegin(); it != choice.settings.cend(); ++it)
                    pairs.append(it.key() + QLatin1Char('=') + it.value().toString());
                // The values come from the printer's options, so the joined text is escaped before
                // it goes into the log.
                Logger::error(QStringLiteral("%1 CUPS printer settings:%2").arg(choice.settings.size()).arg(Logger::escaped(pairs.join(QLatin1Char(' ')))));
            }
            m_model->applyOtherPrinter(choice);
        } else {
            // The operator's pick has already made "Other Printer…" the pop-up's current row. The
            // dialog's choice is dropped here, and it takes a refresh() to show the model's
            // printer again.
            m_model->touchPrinter();
        }
    });
    dialog->open();
    dialog->start();
}

// Null before the first dialog and again after one has been destroyed, so callers must check it.
QAVO_PrinterOptionsDialog* CanvasEditor::printerOptions() const
{
    return m_printerOptions;
}
