/*
 * Edits one package in a popover: its fields, sale prompts, outputs, upgrades and required
 * companion. configureForListedPackage hands over a copy of the listed package; names and outputs
 * change that copy as they are edited, while the PLU, price and prompts reach it only in
 * saveChanges. The widgets are built in viewDidLoad, so methods that can run earlier test for
 * them, and fillFields loads them from the copy. Save checks the file name, fills the copy, writes
 * it, removes the old file after a rename and passes the rules on to the listed package.
 */
#include "PackageEditor.h"

#include "CanvasEditor.h"
#include "CanvasPicker.h"
#include "QAVO_OutputDocument.h"

#include "QAVO.h"
#include "QAVO_BarcodeMonitor.h"
#include "QAVO_PrefsFileName.h"

#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "QAVOPackageButton.h"

#include "Error.h"
#include "NotificationCenter.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <optional>

#include <sys/stat.h>

namespace {

// The sale prompts: the check box's key, its title, and the package's getter and setter.
struct Prompt
{
    // Doubles as the check box's object name, by which promptCheck finds it, so it must be unique
    // in the table.
    const char* key;
    const char* title;
    bool (QAVO_PackageDocument::*get)() const;
    void (QAVO_PackageDocument::*set)(bool);
};
// buildBody, fillFields and saveChanges all loop over this table, so a prompt added here is shown,
// loaded and saved without further code. The order is the one on screen; the custom prompt stays
// last because its message field is placed right below the check boxes.
constexpr Prompt kPrompts[] = {
    {"promptForEmail", "Prompt for contact info", &QAVO_PackageDocument::promptForEmail, &QAVO_PackageDocument::setPromptForEmail},
    {"openQavoBrowser", "Open the image browser", &QAVO_PackageDocument::openQavoBrowser, &QAVO_PackageDocument::setOpenQavoBrowser},
    {"promptForNextCustomer", "Prompt for the next customer", &QAVO_PackageDocument::promptForNextCustomer,
     &QAVO_PackageDocument::setPromptForNextCustomer},
    {"splitPackageLineItems", "Split package items when writing the job", &QAVO_PackageDocument::separatePackageItemsWhenWritingJob,
     &QAVO_PackageDocument::setSeparatePackageItemsWhenWritingJob},
    {"promptForQuantity", "Prompt for quantity", &QAVO_PackageDocument::promptForQuantity, &QAVO_PackageDocument::setPromptForQuantity},
    {"promptForCustom", "Prompt with a custom message:", &QAVO_PackageDocument::promptForCustom, &QAVO_PackageDocument::setPromptForCustom},
};

// Device and inode of a file; none when it cannot be examined.
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const QUrl& url)
{
    // stat follows symbolic links, so a link and the file it points to count as the same file. An
    // empty URL is not a local file and gives none.
    struct stat info {};
    if (!url.isLocalFile() || ::stat(QFile::encodeName(url.toLocalFile()).constData(), &info) != 0)
        return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

} // namespace

PackageEditor::PackageEditor(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    setObjectName(QStringLiteral("PackageEditor"));
    setWindowTitle(QStringLiteral("Package"));
    setBehavior(Behavior::ApplicationDefined);
}

PackageEditor::~PackageEditor()
{
    // Takes out the observer that viewDidLoad registered with this editor as its owner.
    NotificationCenter::defaultCenter().removeObservers(this);
}

// The listed package is never edited directly. It is kept as a weak reference beside the copy, so
// that Save can update it if it still exists.
void PackageEditor::configureForListedPackage(PackageEditor* editor, const QAVO_PackagePtr& listed)
{
    if (!editor)
        return;
    QAVO_PackagePtr edited;
    if (listed) {
        edited = std::dynamic_pointer_cast<QAVO_Package>(listed->copy());
        editor->m_listedURL = listed->documentURL();
        editor->m_listed = std::dynamic_pointer_cast<QAVO_PackageDocument>(listed);
    }
    // A null listed package, or one whose copy fails, opens as an empty package.
    editor->setPackage(edited ? edited : QAVO_Package::makeEmpty());
}

void PackageEditor::setPackage(const QAVO_PackagePtr& package)
{
    // Only a package document can be edited. Null or another kind is replaced by a new document,
    // so m_package is not null after this call.
    m_package = std::dynamic_pointer_cast<QAVO_PackageDocument>(package);
    if (!m_package) {
        Logger::error(QStringLiteral("-[PackageEditor setPackage:] no package to edit"));
        m_package = QAVO_PackageDocument::make();
    }
    // The original elements stay as loaded until a Save succeeds; the pending ones start out equal
    // to them and become the new original at the end of saveChanges.
    m_originalUpgradeElements = m_package->upgradeElements();
    m_pendingUpgradeElements = m_originalUpgradeElements;
    m_requiredCompanionPLU = m_package->requiredCompanionPLU();
    m_requiredCompanionEnforced = m_package->requiredCompanionEnforced();
    m_requiredCompanionMessage = m_package->requiredCompanionMessage();
    if (m_nameField)
        fillFields();
}

QString PackageEditor::packageName() const
{
    // Once the field exists it is the source of the name; before that the package answers.
    return m_nameField ? m_nameField->text() : (m_package ? m_package->name() : QString());
}

void PackageEditor::setPackageName(const QString& name)
{
    // When the call comes from typing, the field already holds this text, and setting it again
    // would move the cursor to the end. setText does not emit textEdited, so the slot is not
    // entered a second time.
    if (m_nameField && m_nameField->text() != name)
        m_nameField->setText(name);
    // The copy shows the name at once; the listed package and its file change only at Save.
    if (m_package)
        m_package->setObject(name, QStringLiteral("name"));
    if (m_button)
        m_button->setPackage(m_package);
    updateSaveState();
}

// Returns null for an unknown key. fillFields and saveChanges pass only keys of kPrompts, which is
// why they use the result unchecked.
QCheckBox* PackageEditor::promptCheck(const QString& key) const
{
    for (QCheckBox* check : m_promptChecks)
        if (check->objectName() == key)
            return check;
    return nullptr;
}

void PackageEditor::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 12, 12, 12);

    // Top chrome: the button preview beside the title.
    auto* top = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("<b>Package</b>"), this);
    top->addWidget(title, 1);
    m_button = new QAVOPackageButton(this);
    m_button->setObjectName(QStringLiteral("button"));
    m_button->setFixedSize(140, 56);
    top->addWidget(m_button);
    root->addLayout(top);
    auto* topLine = new QFrame(this);
    topLine->setFrameShape(QFrame::HLine);
    root->addWidget(topLine);

    // The body scrolls; the upgrades and companion sections sit below the fields.
    m_upgradesDocument = new QWidget;
    m_upgradesDocument->setObjectName(QStringLiteral("upgradesDocument"));
    buildBody(m_upgradesDocument);
    m_editorScrollView = new QScrollArea(this);
    m_editorScrollView->setObjectName(QStringLiteral("editorScrollView"));
    m_editorScrollView->setFrameShape(QFrame::NoFrame);
    m_editorScrollView->setWidgetResizable(true);
    m_editorScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the body, which was created without a parent. buildBody
    // has to run first, because the layout must be in place when the widget is set.
    m_editorScrollView->setWidget(m_upgradesDocument);
    root->addWidget(m_editorScrollView, 1);

    auto* bottomLine = new QFrame(this);
    bottomLine->setFrameShape(QFrame::HLine);
    root->addWidget(bottomLine);
    const ButtonRow row = addCancelConfirmRow(root, QStringLiteral("Save"));
    m_cancelButton = row.cancel;
    m_saveButton = row.confirm;
    m_cancelButton->setObjectName(QStringLiteral("buttonCancel"));
    m_saveButton->setObjectName(QStringLiteral("buttonSave"));
    connect(m_cancelButton, &QPushButton::clicked, this, &PackageEditor::discardChanges);
    connect(m_saveButton, &QPushButton::clicked, this, &PackageEditor::saveChanges);

    // The height of everything outside the scroll area: the top row, two lines, the button row,
    // the root margins and the four gaps between the five rows. applyEditorHeightForDocumentHeight
    // adds it to the height of the body.
    m_editorChromeHeight = top->sizeHint().height() + 2 * topLine->sizeHint().height() + m_saveButton->sizeHint().height()
                           + root->contentsMargins().top() + root->contentsMargins().bottom() + 4 * root->spacing();

    // The callback holds the editor through a QPointer, so a notification delivered after the
    // editor is gone does nothing. An invalid object counts as expert features off.
    NotificationCenter::defaultCenter().addObserver(
        QAVO_BarcodeMonitor::kShowExpertFeaturesDidChange, {}, {},
        [self = QPointer<PackageEditor>(this)](const Notification& notification) {
            if (self)
                self->setShowsExpertFeatures(notification.object.isValid() && notification.object.toBool());
        },
        this);

    // fillFields uses m_package without a test, so an editor loaded without a package gets an
    // empty one first.
    if (!m_package)
        setPackage(QAVO_Package::makeEmpty());
    fillFields();
    setFixedWidth(520);
    // Measured after fillFields, since the sections filled there change the height the body asks
    // for.
    applyEditorHeightForDocumentHeight(m_upgradesDocument->sizeHint().height());
}

void PackageEditor::buildBody(QWidget* body)
{
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 8, 8);
    auto* form = new QFormLayout;
    // The first parameter is a reference to the member pointer, so the call both creates the field
    // and stores it in the editor.
    auto field = [&](QLineEdit*& made, const char* name, const char* label, const char* placeholder) {
        made = new QLineEdit(body);
        made->setObjectName(QLatin1String(name));
        made->setPlaceholderText(QLatin1String(placeholder));
        form->addRow(QLatin1String(label), made);
    };
    field(m_nameField, "packageName", "Name:", "Package name");
    field(m_pluField, "packagePLU", "PLU:", "PLU code");
    field(m_priceField, "packagePrice", "Price:", "0.00");
    field(m_quantityField, "packageQuantity", "Quantity multiplier:", "none");
    field(m_priorityField, "packagePriority", "Priority:", "");
    field(m_prepaidField, "prepaidDownloadCount", "Prepaid downloads:", "");
    connect(m_nameField, &QLineEdit::textEdited, this, &PackageEditor::setPackageName);
    // textChanged also fires when fillFields sets the text, unlike the textEdited used for the
    // name and quantity, so the Save tooltip follows a loaded PLU as well as a typed one.
    connect(m_pluField, &QLineEdit::textChanged, this, &PackageEditor::updateSaveState);
    // Only typing turns a missing quantity into a number. Loading a package goes through setText,
    // which does not emit textEdited, so the null state survives it.
    connect(m_quantityField, &QLineEdit::textEdited, this, [this] { m_packageQuantityIsNull = false; });
    layout->addLayout(form);

    for (const Prompt& prompt : kPrompts) {
        auto* check = new QCheckBox(QLatin1String(prompt.title), body);
        check->setObjectName(QLatin1String(prompt.key));
        m_promptChecks.append(check);
        layout->addWidget(check);
    }
    m_customMessageField = new QLineEdit(body);
    m_customMessageField->setObjectName(QStringLiteral("customMessage"));
    m_customMessageField->setPlaceholderText(QStringLiteral("Custom prompt message"));
    layout->addWidget(m_customMessageField);

    layout->addWidget(new QLabel(QStringLiteral("Outputs:"), body));
    m_outputsTable = new QTableWidget(0, 1, body);
    m_outputsTable->setObjectName(QStringLiteral("outputsTable"));
    m_outputsTable->setHorizontalHeaderLabels({QStringLiteral("Output")});
    m_outputsTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_outputsTable->verticalHeader()->hide();
    m_outputsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_outputsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_outputsTable->setFixedHeight(110);
    // reloadOutputs fills the rows in the order of outputs(), so the row number is the list index.
    // A row out of range passes null, which editOutput treats as a new output.
    connect(m_outputsTable, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        const QList<QAVO_OutputPtr> outputs = m_package ? m_package->outputs() : QList<QAVO_OutputPtr>();
        editOutput(row >= 0 && row < outputs.size() ? outputs.at(row) : nullptr);
    });
    // The button is created further down; that is early enough, because an empty table has no
    // selection that could change before then.
    connect(m_outputsTable, &QTableWidget::itemSelectionChanged, this, [this] {
        m_removeOutputButton->setEnabled(!m_outputsTable->selectionModel()->selectedRows().isEmpty());
    });
    layout->addWidget(m_outputsTable);
    auto* outputButtons = new QHBoxLayout;
    auto* addOutput = new QPushButton(QStringLiteral("+"), body);
    addOutput->setObjectName(QStringLiteral("buttonAddOutput"));
    addOutput->setToolTip(QStringLiteral("Add an output canvas"));
    addOutput->setFixedWidth(32);
    connect(addOutput, &QPushButton::clicked, this, &PackageEditor::pickOutput);
    m_removeOutputButton = new QPushButton(QStringLiteral("−"), body);
    m_removeOutputButton->setObjectName(QStringLiteral("buttonRemoveOutput"));
    m_removeOutputButton->setToolTip(QStringLiteral("Remove the selected outputs"));
    m_removeOutputButton->setFixedWidth(32);
    m_removeOutputButton->setEnabled(false);
    connect(m_removeOutputButton, &QPushButton::clicked, this, &PackageEditor::deleteSelectedOutputCanvas);
    outputButtons->addWidget(addOutput);
    outputButtons->addWidget(m_removeOutputButton);
    outputButtons->addStretch();
    layout->addLayout(outputButtons);

    m_upgradesBox = new QGroupBox(QStringLiteral("Upgrades"), body);
    m_upgradesBox->setObjectName(QStringLiteral("upgradesBox"));
    m_upgradesContent = new QWidget(m_upgradesBox);
    auto* upgradesLayout = new QVBoxLayout(m_upgradesBox);
    upgradesLayout->setContentsMargins(0, 0, 0, 0);
    upgradesLayout->addWidget(m_upgradesContent);
    layout->addWidget(m_upgradesBox);

    m_requiresBox = new QGroupBox(QStringLiteral("Requires Another Item"), body);
    m_requiresBox->setObjectName(QStringLiteral("requiresBox"));
    m_requiresBox->setFixedHeight(kRequiresBoxHeight);
    layout->addWidget(m_requiresBox);
    // Takes up spare height, so the sections keep their size when the body is shorter than the
    // scroll area.
    layout->addStretch();
}

// Needs both the widgets and a non-null m_package; setPackage and viewDidLoad see to that before
// calling it.
void PackageEditor::fillFields()
{
    // Silences the name field until the end of the method, so that loading a name is not handled
    // as an edit.
    const QSignalBlocker blockName(m_nameField);
    m_nameField->setText(m_package->name());
    m_pluField->setText(m_package->pluCode());
    m_priceField->setText(m_package->price());
    const std::optional<qint64> quantity = m_package->quantityMultiplier();
    m_quantityField->setText(quantity ? QString::number(*quantity) : QString());
    // An empty field alone can't tell a missing quantity from a number, so the difference is kept
    // in this flag and read again in saveChanges.
    m_packageQuantityIsNull = !quantity;
    m_priorityField->setText(m_package->priority());
    m_prepaidField->setText(m_package->prepaidDownloadCount());
    m_customMessageField->setText(m_package->customPrompt());
    // Calls each getter through its member pointer. Setting the check boxes here writes nothing
    // back to the package; that happens at Save.
    for (const Prompt& prompt : kPrompts)
        promptCheck(QLatin1String(prompt.key))->setChecked((m_package.get()->*prompt.get)());
    m_button->setPackage(m_package);
    reloadOutputs();
    rebuildUpgradesBoxAdjustingLayout();
    populateRequiresBoxContent();
    updateSaveState();
}

void PackageEditor::reloadOutputs()
{
    if (!m_outputsTable)
        return;
    const QList<QAVO_OutputPtr> outputs = m_package ? m_package->outputs() : QList<QAVO_OutputPtr>();
    m_outputsTable->setRowCount(int(outputs.size()));
    // A null output still gets an empty cell, so that row numbers and list indexes stay the same.
    for (int row = 0; row < outputs.size(); ++row)
        m_outputsTable->setItem(row, 0, new QTableWidgetItem(outputs.at(row) ? outputs.at(row)->name() : QString()));
    updateSaveState();
}

void PackageEditor::deleteSelectedOutputCanvas()
{
    // The selected outputs are collected first and removed in one call, because removing them one
    // by one would shift the indexes of the remaining rows. Only the copy changes; the package's
    // file keeps its outputs until Save.
    const QList<QAVO_OutputPtr> outputs = m_package->outputs();
    QList<QAVO_OutputPtr> selected;
    for (const QModelIndex& index : m_outputsTable->selectionModel()->selectedRows())
        if (index.row() < outputs.size())
            selected.append(outputs.at(index.row()));
    m_package->removeOutputs(selected);
    reloadOutputs();
}

void PackageEditor::pickOutput()
{
    // The picker answers through a callback, by which time the editor may have been destroyed; the
    // QPointer is then null and the choice is dropped.
    QPointer<PackageEditor> self(this);
    CanvasPicker::open(m_outputsTable, [self](const QAVO_OutputPtr& picked) {
        if (!self || !self->m_package || !picked)
            return;
        self->m_package->addOutputs({picked});
        self->reloadOutputs();
        self->updateSaveState();
    });
}

void PackageEditor::editOutput(const QAVO_OutputPtr& output)
{
    // The editor writes the output's file; this package's copy takes the output as written, in
    // the place of the one edited (a new one is appended).
    QPointer<PackageEditor> self(this);
    CanvasEditor::open(m_outputsTable, output, true, [self, output](const CanvasEditorModel::SaveResult& result) {
        if (!self || !self->m_package || result.written.isEmpty())
            return;
        const QAVO_OutputPtr saved = QAVO_OutputDocument::instanceWithXMLObject(result.written);
        if (!saved)
            return;
        QList<QAVO_OutputPtr> outputs = self->m_package->outputs();
        // A null output, meaning a new one, gives -1 and is appended. With outputs A, B, C and B
        // edited, the index is 1 and the list becomes A, the saved output, C.
        const qsizetype at = output ? outputs.indexOf(output) : -1;
        if (at >= 0) {
            outputs[at] = saved;
            // The whole list is taken out and added again because addOutputs alone could not put
            // the saved output back in the middle.
            self->m_package->removeAllOutputs();
            self->m_package->addOutputs(outputs);
        } else {
            self->m_package->addOutputs({saved});
        }
        self->reloadOutputs();
        self->updateSaveState();
    });
}

void PackageEditor::setShowsExpertFeatures(bool on)
{
    if (on == m_expertFeatures)
        return;
    m_expertFeatures = on;
    updateSaveState();
}

// A package needs a name, a PLU and, unless expert features are on, at least one output. Before
// the widgets exist, the name and PLU come from the package.
bool PackageEditor::canSaveChanges() const
{
    if (!m_package || packageName().isEmpty() || (m_pluField ? m_pluField->text() : m_package->pluCode()).isEmpty())
        return false;
    return m_expertFeatures || !m_package->outputs().isEmpty();
}

// Tests the conditions of canSaveChanges in the same order and names the first one that is not
// met. The two methods have to be changed together, or the tooltip will contradict what a click
// does.
QString PackageEditor::cannotSaveReason() const
{
    if (packageName().isEmpty())
        return QStringLiteral("To save changes you must first enter a Package name");
    if ((m_pluField ? m_pluField->text() : QString()).isEmpty())
        return QStringLiteral("To save changes you must first set a PLU");
    if (!m_expertFeatures && (!m_package || m_package->outputs().isEmpty()))
        return QStringLiteral("To save changes you must add at least one output canvas");
    return QStringLiteral("Click to save changes");
}

// The button stays enabled and only its tooltip changes; a click while something is missing ends
// in the beep of saveChanges.
void PackageEditor::updateSaveState()
{
    if (m_saveButton)
        m_saveButton->setToolTip(cannotSaveReason());
}

// An empty Error means that the last write succeeded or that none has failed so far.
Error PackageEditor::lastSaveError() const
{
    return m_lastSaveError ? *m_lastSaveError : Error();
}

void PackageEditor::saveChanges()
{
    if (!m_package || !m_nameField)
        return;
    const QString name = m_nameField->text();
    const QString plu = m_pluField->text();
    if (!canSaveChanges()) {
        QApplication::beep();
        return;
    }
    // The target, checked before anything is written: one file name of the Packages folder.
    const QString fileName = plu + QLatin1Char('_') + name + QStringLiteral(".xml");
    // PLU "100" and name "Prints" give "100_Prints.xml". A package that already has a file stays
    // in that file's folder; a new one goes to the packages directory.
    const QUrl current = m_package->documentURL();
    const QUrl folder = current.isLocalFile() ? QUrl::fromLocalFile(QFileInfo(current.toLocalFile()).absolutePath())
                                              : QAVO::qavoDirectoryPackages();
    QUrl target;
    // The check also fills in the target URL. A refused name returns here, before any field has
    // been copied into the package.
    if (const Error refused = QAVO_PrefsFileName::check(folder, fileName, &target); !refused.isNull()) {
        Logger::error(QStringLiteral("-[PackageEditor saveChanges:] %1: %2").arg(Logger::escaped(fileName), Logger::escaped(refused.localizedDescription())));
        m_lastSaveError = std::make_shared<Error>(refused);
        MRVKLN_AlertNotification::displayErrorAlert(refused);
        return;
    }
    // Renaming "Prints" to "Albums" makes "100_Albums.xml" differ from the current file name, so
    // the current file becomes oldFile. With an unchanged name, or for a new package, oldFile
    // stays empty and nothing is removed later.
    const bool sameName = current.isLocalFile() && QFileInfo(current.toLocalFile()).fileName() == fileName;
    const QUrl oldFile = current.isLocalFile() && !sameName ? current : QUrl();
    // A target that is the old file under another spelling (a case-insensitive volume) or a hard
    // link of it is the package's own file: written over, and nothing is removed afterwards.
    const auto oldIdentity = fileIdentity(oldFile);
    // With no old file, or no target on disk yet, this is false.
    const bool targetIsOldFile = oldIdentity && fileIdentity(target) == oldIdentity;

    // From here on the fields go into the copy. If the write fails they stay there and the popover
    // stays open, so the user can correct the cause and save again.
    m_package->setObject(name, QStringLiteral("name"));
    m_package->setObject(plu, QAVO_Package::kPluCodeKey);
    for (const Prompt& prompt : kPrompts)
        (m_package.get()->*prompt.set)(promptCheck(QLatin1String(prompt.key))->isChecked());
    m_package->setCustomPrompt(m_customMessageField->text());
    storeRequirements();
    m_package->setPrice(m_priceField->text());
    m_package->setPrepaidDownloadCount(m_prepaidField->text());
    m_package->setPriority(m_priorityField->text());
    // A quantity that was missing and not typed over is stored as a null value; a typed "3" is
    // stored as the number 3.
    m_package->setQuantityMultiplier(m_packageQuantityIsNull ? QVariant() : QVariant(m_quantityField->text().toLongLong()));
    storeUpgrades();

    QUrl written;
    Error error;
    // Captures locals by reference, and they are read right after the save call, so the reply has
    // to come before that call returns.
    const auto reply = [&](const QUrl& url, const Error& failure) {
        written = url;
        error = failure;
        Logger::error(QStringLiteral("Saved %1 to %2 (error: %3)")
                          .arg(m_package->documentClassName(), Logger::escaped(url.toString(QUrl::PreferLocalFile)),
                               Logger::escaped(failure.isNull() ? QStringLiteral("(null)") : failure.localizedDescription())));
    };
    // A new file name never replaces another package's file.
    if (sameName || targetIsOldFile)
        m_package->saveChangesToURL(target, reply);
    else
        m_package->saveChangesToNewURL(target, reply);
    // The URL is also empty when no reply came at all. A failure without an error of its own is
    // reported as EIO, so the user sees an alert in either case.
    if (written.isEmpty() || !error.isNull()) {
        if (error.isNull())
            error = Error(Error::kPOSIXDomain, EIO, QStringLiteral("The package could not be saved."));
        m_lastSaveError = std::make_shared<Error>(error);
        MRVKLN_AlertNotification::displayErrorAlert(error);
        return;
    }
    m_lastSaveError.reset();
    // The next Save takes this URL as the current file, so it must name the file just written and
    // not the one before the rename.
    m_package->setDocumentURL(written);
    if (!oldFile.isEmpty() && !targetIsOldFile) {
        // The old file goes only when it is not the file just written under another name.
        const auto oldNow = fileIdentity(oldFile);
        // Both identities are read again because the write may have changed which file each path
        // leads to. An old file that is already gone needs no removal. A failed removal is only
        // logged, since the package itself has been saved.
        if (oldNow && oldNow != fileIdentity(written) && !QFile::remove(oldFile.toLocalFile()))
            Logger::error(QStringLiteral("Failed to remove %1 (error: %2)").arg(Logger::escaped(oldFile.toLocalFile()), Logger::escaped(QFile(oldFile.toLocalFile()).errorString())));
    }
    // Until the folder watch reads the file again, the listed package answers the rules it now
    // holds, so that a dropped rule is not taken for one still in use.
    if (const QAVO_PackageDocumentPtr listed = m_listed.lock())
        listed->storeConditionalActions(m_package->upgradeElements(), m_package->requirementElements());
    // Runs after the listed package has taken the new rules and while m_originalUpgradeElements
    // still holds those from before this Save; the next line replaces them.
    parkDroppedRules();
    m_originalUpgradeElements = m_pendingUpgradeElements;
    closePopover();
}

void PackageEditor::discardChanges()
{
    // The flag is set before closing, so that code run by the closing can already tell a cancel
    // from a save.
    setDidCancel(true);
    closePopover();
}

void PackageEditor::hideEvent(QHideEvent* event)
{
    PopoverHostedViewController::hideEvent(event);
    // The upgrade popover belongs to this editor and must not stay open without it. Doing this on
    // hide covers each way of closing, not just the two buttons.
    if (m_upgradeEditPopover)
        m_upgradeEditPopover->close();
}

// Fits the window to its content, up to a limit; beyond that the body scrolls.
void PackageEditor::applyEditorHeightForDocumentHeight(int documentHeight)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int available = screen ? screen->availableGeometry().height() : 800;
    // Leaves 60 pixels of the screen free but never goes below 400. An available height of 1080
    // gives a limit of 1020, so a body of 700 with chrome of 150 gets 850, while a body of 1200 is
    // held at 1020.
    const int limit = std::max(400, available - 60);
    const int height = std::min(documentHeight + m_editorChromeHeight, limit);
    if (height != this->height())
        setFixedHeight(height);
}
