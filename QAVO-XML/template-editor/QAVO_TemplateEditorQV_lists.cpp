// The template editor window's lists: templates of the chosen category and sub-folder, packages,
// their searches, the new-category panel and the lists' context menus.
#include "QAVO_TemplateEditorQV.h"

#include "QAVO.h"
#include "QAVO_DocumentListModel.h"
#include "QAVO_Output.h"
#include "QAVO_Package.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateCategories.h"
#include "QAVO_TemplateEditorView.h"
#include "QAVO_TemplateFileCommands.h"

#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_FoldedMatch.h"
#include "MRVKLN_NSString.h"

#include "DispatchQueue.h"
#include "Error.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Compared with the key that QAVO::didChangeValueForKey reports, to decide which of the two lists
// is read again.
const QString kListsAllTemplatesKey = QStringLiteral("allTemplatesInQavoDirectory");
const QString kPackagesKey = QStringLiteral("packagesInQavoDirectory");
// Stored as item data on the extra sub-folder entry, so the entry is recognised by its data and
// not by its visible title or its row.
const QString kAddCategoryMarker = QStringLiteral("addCategoryButtonClicked:");

// Takes the name from the URL's path, so it also works for a URL that is not a local file. A null
// object gives an empty string.
QString fileNameOf(const QAVO_XML_objectPtr& object)
{
    return object ? QFileInfo(object->documentURL().path()).fileName() : QString();
}

// "documentURL.path.lastPathComponent like[cd] '*typed*'"
bool fileNameContains(const QAVO_XML_objectPtr& object, const QString& typed)
{
    return typed.isEmpty() || MRVKLN_FoldedMatch::containsTyped(fileNameOf(object), typed);
}

// The cleaned path serves as the identity of a file: two objects read from the same file give the
// same text. A null object or a non-local URL gives an empty string, so callers test for empty
// before comparing; otherwise two objects without a file would count as the same one.
QString listPathOf(const QAVO_XML_objectPtr& object)
{
    const QUrl url = object ? object->documentURL() : QUrl();
    return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString();
}

} // namespace

// Both tables need their models before this runs, because the connections are made on their
// selection models, which a view gets from setModel() and replaces when the model changes. The
// signals are wired first and the pop-ups and lists filled afterwards.
void QAVO_TemplateEditorQV::connectLists()
{
    connect(m_categories, &QAVO_TemplateCategories::subfoldersChanged, this, &QAVO_TemplateEditorQV::reloadSubfolderPopup);
    connect(m_categories, &QAVO_TemplateCategories::subfolderChanged, this, &QAVO_TemplateEditorQV::reloadSubfolderPopup);
    connect(m_categories, &QAVO_TemplateCategories::categoryChanged, this, [this] {
        reloadSubfolderPopup();
        validateMenuItems();
    });
    connect(m_categories, &QAVO_TemplateCategories::folderChanged, this, &QAVO_TemplateEditorQV::rearrangeTemplates);
    // The activated signal comes only from the operator's choice, not from setCurrentIndex(), so
    // the pop-up can be updated in code without setting the category again.
    connect(m_popupCategory, &QComboBox::activated, this, [this](int index) {
        m_categories->setIndexPopupTemplateCategory(m_popupCategory->itemData(index).toULongLong());
    });
    connect(m_popupSubfolder, &QComboBox::activated, this, [this](int index) {
        if (m_popupSubfolder->itemData(index).toString() == kAddCategoryMarker) {
            reloadSubfolderPopup();   // the pop-up shows the chosen folder again meanwhile
            addCategoryButtonClicked();
            return;
        }
        // The row is passed on as the sub-folder index. This holds because reloadSubfolderPopup()
        // puts the sub-folders first and the separator and the extra entry after them.
        m_categories->setIndexPopupTemplateSubfolder(quint64(qMax(0, index)));
    });
    connect(m_searchTemplates, &QLineEdit::textChanged, this, &QAVO_TemplateEditorQV::setFilterTemplates);
    connect(m_searchPackages, &QLineEdit::textChanged, this, &QAVO_TemplateEditorQV::setFilterPackages);
    connect(QAVO::classObject(), &QAVO::didChangeValueForKey, this, [this](const QString& key) {
        if (key == kListsAllTemplatesKey)
            reloadTemplates();
        else if (key == kPackagesKey)
            reloadPackages();
    });
    // m_reselecting marks selection changes made by the window itself, which must not load
    // anything. Only a single selected row loads its template; selecting several rows for a
    // context menu, or none, leaves the loaded one alone.
    connect(m_tableTemplates->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_reselecting)
            return;
        const QModelIndexList rows = m_tableTemplates->selectionModel()->selectedRows();
        if (rows.size() == 1)
            selectTemplateAtIndex(rows.first().row());
    });
    connect(m_tablePackages->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList rows = m_tablePackages->selectionModel()->selectedRows();
        if (rows.size() == 1)
            selectPackageAtIndex(rows.first().row());
    });

    // findData() gives -1 for a category the pop-up does not hold, which leaves the pop-up with no
    // current entry.
    const int category = m_popupCategory->findData(m_categories->indexPopupTemplateCategory());
    m_popupCategory->setCurrentIndex(category);
    reloadSubfolderPopup();
    rearrangeTemplates();
    reloadTemplates();
    reloadPackages();
}

// ---- Templates

void QAVO_TemplateEditorQV::reloadTemplates()
{
    // Replacing the objects can disturb the selection. The flag keeps the selection handler from
    // taking that for a choice, and the loaded template's row is looked up again in the new list.
    m_reselecting = true;
    m_modelTemplates->setObjects(QAVO::allTemplatesInQavoDirectory());
    m_reselecting = false;
    reselectLoadedTemplateRow();
}

// Lists an object only if it lies in the current folder and its name matches the typed text. The
// controller keeps the predicate, so the text is captured by value and the categories through a
// guarded pointer; each change of the text therefore needs a new call here. With the categories
// gone, nothing is listed.
void QAVO_TemplateEditorQV::rearrangeTemplates()
{
    QPointer<QAVO_TemplateCategories> categories(m_categories);
    const QString typed = m_filterTemplates;
    m_reselecting = true;
    m_controllerTemplates->setPredicate([categories, typed](const QAVO_XML_objectPtr& object) {
        return categories && categories->isInTemplateFolderCurrent(object) && fileNameContains(object, typed);
    });
    m_reselecting = false;
    // What the list now shows selected is what the window shows.
    DispatchQueue::main().async([self = QPointer<QAVO_TemplateEditorQV>(this)] {
        if (!self)
            return;
        const QModelIndexList rows = self->m_tableTemplates->selectionModel()->selectedRows();
        self->setSelectedTemplate(rows.isEmpty() ? -1 : rows.first().row());
    });
}

// Waits 0.05 s under one key, so that quick successive calls, as while typing in the search field,
// can be merged. The row is turned into an object only when the block runs, so it refers to the
// arrangement of that moment.
void QAVO_TemplateEditorQV::setSelectedTemplate(qsizetype row)
{
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("setSelectedTemplate:"), DispatchQueue::main(), 0.05,
                                                [self = QPointer<QAVO_TemplateEditorQV>(this), row] {
                                                    if (!self)
                                                        return;
                                                    // A search or a folder change chooses nothing by itself: while
                                                    // the loaded template stays listed, or the list shows no row,
                                                    // the template stays and nothing is saved or asked.
                                                    const QAVO_XML_objectPtr shown = self->m_controllerTemplates->arrangedObject(row);
                                                    if (!shown || self->isLoadedTemplate(shown)) {
                                                        self->reselectLoadedTemplateRow();
                                                        return;
                                                    }
                                                    self->selectTemplateAtIndex(row);
                                                });
}

// Counts an object as loaded if it is the same object or comes from the same file. After a
// catalogue reads a file again, the new object has another address but the same path and still
// matches. A template without a local file matches by address only.
bool QAVO_TemplateEditorQV::isLoadedTemplate(const QAVO_XML_objectPtr& object) const
{
    if (!object || !m_template)
        return false;
    if (object == m_template)
        return true;
    const QString path = listPathOf(m_template);
    return !path.isEmpty() && listPathOf(object) == path;
}

void QAVO_TemplateEditorQV::reselectLoadedTemplateRow()
{
    // The loaded template's row, or the row of its file read anew; nothing is loaded here.
    qsizetype row = m_controllerTemplates->rowOfObject(m_template);
    const QString path = listPathOf(m_template);
    // Runs only if the object itself was not found, and stops at the first row with the same path,
    // since setting the row ends the loop. If the folder or search hides the template, the row
    // stays negative and the selection is cleared.
    for (qsizetype candidate = 0; row < 0 && !path.isEmpty() && candidate < m_controllerTemplates->rowCount(); ++candidate) {
        if (listPathOf(m_controllerTemplates->arrangedObject(candidate)) == path)
            row = candidate;
    }
    // selectRow() fires the selection handler at once; without the flag, marking the row would
    // load the template again.
    m_reselecting = true;
    if (row >= 0)
        m_tableTemplates->selectRow(int(row));
    else
        m_tableTemplates->clearSelection();
    m_reselecting = false;
}

// Called from the search field and from code. The new filter is stored before setText(), because
// setText() emits textChanged and comes back here; that inner call finds the filter equal and
// returns, so the list is rearranged once.
void QAVO_TemplateEditorQV::setFilterTemplates(const QString& filter)
{
    if (filter == m_filterTemplates)
        return;
    m_filterTemplates = filter;
    if (m_searchTemplates->text() != filter)
        m_searchTemplates->setText(filter);
    rearrangeTemplates();
}

// ---- Packages

bool QAVO_TemplateEditorQV::packageLessThan(const QAVO_XML_objectPtr& left, const QAVO_XML_objectPtr& right)
{
    // A strict less-than, as sorting needs: of two names that compare equal, neither comes before
    // the other.
    return MRVKLN_NSString::compareCaseInsensitiveNumerical(fileNameOf(left), fileNameOf(right)) < 0;
}

// Returns the first candidate whose file exists on disk, or an empty URL if there is none or the
// package is not a QAVO_PackageDocument. The order of the candidates is the order of preference:
// the canvas templates of all outputs, then the outputs' other templates, then the nodes. If the
// first output's canvas template has no file but the second's has, the second's wins over the
// first output's other templates, which is why the outputs are walked twice.
QUrl QAVO_TemplateEditorQV::templateFileOfPackage(const QAVO_PackagePtr& package)
{
    const auto document = std::dynamic_pointer_cast<QAVO_PackageDocument>(package);
    if (!document)
        return {};
    QList<QAVO_TemplatePtr> candidates;
    const QList<QAVO_OutputPtr> outputs = document->outputs();
    for (const QAVO_OutputPtr& output : outputs) {
        if (output)
            candidates.append(output->canvasTemplate());
    }
    for (const QAVO_OutputPtr& output : outputs) {
        if (output)
            candidates.append(output->templates().values());
    }
    for (const auto& [key, node] : document->qavoNodes())
        candidates.append(node);
    // Candidates were gathered without checks, so a null one is passed over here, as is one whose
    // path is missing or is a folder.
    for (const QAVO_TemplatePtr& candidate : std::as_const(candidates)) {
        const QUrl url = candidate ? candidate->documentURL() : QUrl();
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            return url;
    }
    return {};
}

void QAVO_TemplateEditorQV::selectPackageAtIndex(qsizetype row)
{
    loadPackage(std::dynamic_pointer_cast<QAVO_Package>(m_controllerPackages->arrangedObject(row)));
}

// Opens the template a package prints with, not the package itself. Nothing happens for a null
// package, for one without a template file, or when that template is already loaded; the operator
// is asked about the current template only after these tests.
void QAVO_TemplateEditorQV::loadPackage(const QAVO_PackagePtr& package)
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor loadPackage:] %1").arg(Logger::escaped(package ? fileNameOf(package) : QString())));
    if (!package)
        return;
    const QUrl file = templateFileOfPackage(package);
    if (file.isEmpty()) {
        Logger::error(QStringLiteral("package %1 prints with no template file").arg(Logger::escaped(fileNameOf(package))));
        return;
    }
    // The catalogue's object of that file, so that its undo history stays with it.
    QAVO_TemplatePtr found;
    for (const QAVO_XML_objectPtr& listed : QAVO::allTemplatesInQavoDirectory()) {
        if (listPathOf(listed) == QDir::cleanPath(file.toLocalFile()))
            found = QAVO_Template::fromObject(listed);
    }
    // Reached when no listed object has this path, for example for a file outside the catalogue;
    // the template is then made from the URL.
    if (!found)
        found = QAVO_Template::fromObject(QAVO_XML_object::templateWithXMLObject(file));
    if (!found || found == m_template)
        return;
    // The answer may come later, so the window is held by a guarded pointer and the found template
    // by the closure. If the operator declines, the current template stays. After loading, only
    // the row is marked, which does not load a second time.
    verifyShouldCloseCurrentTemplate([self = QPointer<QAVO_TemplateEditorQV>(this), found](bool proceed, const QUrl&) {
        if (!self || !proceed)
            return;
        self->loadTemplate(found);
        self->reselectLoadedTemplateRow();
    });
}

// A list of package pointers does not convert to a list of base object pointers, so each pointer
// is converted by appending it.
void QAVO_TemplateEditorQV::reloadPackages()
{
    QList<QAVO_XML_objectPtr> packages;
    for (const QAVO_PackagePtr& package : QAVO::packagesInQavoDirectory())
        packages.append(package);
    m_modelPackages->setObjects(packages);
}

// Uses the same guard against the echo from setText() as setFilterTemplates(). An empty search
// sets an empty predicate instead of one that tests each name.
void QAVO_TemplateEditorQV::setFilterPackages(const QString& filter)
{
    if (filter == m_filterPackages)
        return;
    m_filterPackages = filter;
    if (m_searchPackages->text() != filter)
        m_searchPackages->setText(filter);
    if (filter.isEmpty())
        m_controllerPackages->setPredicate({});
    else
        m_controllerPackages->setPredicate([filter](const QAVO_XML_objectPtr& object) { return fileNameContains(object, filter); });
}

// ---- Category and sub-folder pop-ups

void QAVO_TemplateEditorQV::reloadSubfolderPopup()
{
    const int category = m_popupCategory->findData(m_categories->indexPopupTemplateCategory());
    if (category != m_popupCategory->currentIndex())
        m_popupCategory->setCurrentIndex(category);
    // Clearing and refilling would otherwise send index changes for the states in between.
    const QSignalBlocker blocker(m_popupSubfolder);
    m_popupSubfolder->clear();
    m_popupSubfolder->addItems(m_categories->valuesPopupTemplateCategorySubfolders());
    // The extra entry exists in the preview category only and comes last, so the rows before it
    // still equal the sub-folder indexes. With three sub-folders these are rows 0 to 2, the
    // separator is row 3 and the entry row 4.
    if (m_categories->indexPopupTemplateCategory() == QAVO_TemplateCategories::CategoryPreview) {
        m_popupSubfolder->insertSeparator(m_popupSubfolder->count());
        m_popupSubfolder->addItem(QStringLiteral("Add Category…"), kAddCategoryMarker);
    }
    const quint64 index = m_categories->indexPopupTemplateSubfolder();
    // The comparison is made in 64 bits before narrowing, so a very large index cannot turn into a
    // valid row. With three sub-folders, index 2 is shown and index 3 gives -1, an empty pop-up.
    m_popupSubfolder->setCurrentIndex(index < quint64(m_categories->valuesPopupTemplateCategorySubfolders().size()) ? int(index) : -1);
    m_popupSubfolder->setVisible(!m_categories->isHiddenPopupTemplateSubfolder());
}

QUrl QAVO_TemplateEditorQV::templateFolderForSaving() const
{
    return m_categories->templateFolderForSaving();
}

// ---- New preview-template category

void QAVO_TemplateEditorQV::addCategoryButtonClicked()
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor addCategoryButtonClicked:]"));
    if (m_panelNewCategory) {
        m_panelNewCategory->raise();
        return;
    }
    auto* panel = new QDialog(mainWindow());
    panel->setObjectName(QStringLiteral("panelNewCategory"));
    panel->setWindowTitle(QStringLiteral("New Category"));
    panel->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(new QLabel(QStringLiteral("Name of the new preview-template category:"), panel));
    auto* field = new QLineEdit(panel);
    field->setObjectName(QStringLiteral("fieldCategoryName"));
    layout->addWidget(field);
    auto* message = new QLabel(panel);
    // addPreviewTemplatesSubfolder() finds this label by its object name to show a refusal, so
    // both strings must stay the same.
    message->setObjectName(QStringLiteral("labelCategoryMessage"));
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("color: #b00020;"));
    message->hide();
    layout->addWidget(message);
    auto* buttons = new QDialogButtonBox(panel);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("buttonCancel"));
    QPushButton* create = buttons->addButton(QStringLiteral("Create"), QDialogButtonBox::AcceptRole);
    create->setObjectName(QStringLiteral("buttonCreate"));
    create->setDefault(true);
    layout->addWidget(buttons);
    // The buttons are connected directly, not through the dialog's accept(), so Create does not
    // close the panel and a refused name can be corrected in place.
    connect(cancel, &QPushButton::clicked, this, [this] { addPreviewTemplatesSubfolder(0); });
    connect(create, &QPushButton::clicked, this, [this] { addPreviewTemplatesSubfolder(1); });
    // Escape and closing the window end here. The test skips the call when the panel has already
    // been given up.
    connect(panel, &QDialog::rejected, this, [this] {
        if (m_panelNewCategory)
            addPreviewTemplatesSubfolder(0);
    });
    m_panelNewCategory = panel;
    panel->open();
}

// Finishes the panel for either button. A refused name returns early and keeps it open; every
// other way through closes it. With the name left empty, Create makes no folder and just closes.
void QAVO_TemplateEditorQV::addPreviewTemplatesSubfolder(int tag)
{
    QPointer<QDialog> panel = m_panelNewCategory;
    if (!panel)
        return;
    if (tag == 1) {
        auto* message = panel->findChild<QLabel*>(QStringLiteral("labelCategoryMessage"));
        for (QLineEdit* field : panel->findChildren<QLineEdit*>()) {
            if (field->isReadOnly() || field->text().isEmpty())
                continue;
            Error error;
            const QUrl made = QAVO_TemplateCategories::makeFolderInPreviewTemplatesNamed(field->text(), &error);
            if (made.isEmpty()) {
                // Refused: the panel stays with the reason so the name can be mended.
                Logger::error(QStringLiteral("new category refused: %1").arg(Logger::escaped(error.localizedDescription())));
                const QString suggestion = error.localizedRecoverySuggestion();
                message->setText(error.localizedDescription() + (suggestion.isEmpty() ? QString() : u' ' + suggestion));
                message->show();
                field->selectAll();
                field->setFocus();
                return;
            }
            // Handed over before the pop-ups are refilled below, since they read their state from
            // m_categories.
            m_categories->setSwitchToThisNow(made);
        }
    }
    // The member is cleared first, so a rejected signal finds nothing to do and the next click
    // builds a new panel. Deletion is deferred because this can run inside the click signal of one
    // of the panel's own buttons.
    m_panelNewCategory = nullptr;
    panel->hide();
    panel->deleteLater();
    reloadSubfolderPopup();
}

// ---- Context menus and the file manager

QList<QUrl> QAVO_TemplateEditorQV::contextMenuURLs(QTableView* table, int clickedRow) const
{
    auto* controller = table == m_tableTemplates ? m_controllerTemplates : table == m_tablePackages ? m_controllerPackages : nullptr;
    if (!controller || clickedRow < 0 || clickedRow >= controller->rowCount())
        return {};
    QList<int> rows{clickedRow};
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    const bool clickedSelected = table->selectionModel()->isRowSelected(clickedRow, {});
    if (clickedSelected && selected.size() > 1) {
        rows.clear();
        for (const QModelIndex& index : selected)
            rows.append(index.row());
        // selectedRows() does not promise list order, so the rows are sorted to give the files as
        // the operator sees them.
        std::sort(rows.begin(), rows.end());
    }
    QList<QUrl> urls;
    for (int row : std::as_const(rows)) {
        const QAVO_XML_objectPtr object = controller->arrangedObject(row);
        // Objects without a local file are left out, so the result can be shorter than the number
        // of rows.
        if (object && object->documentURL().isLocalFile())
            urls.append(object->documentURL());
    }
    return urls;
}

void QAVO_TemplateEditorQV::updateContextMenu(QMenu* menu, QTableView* table, int clickedRow)
{
    const QList<QUrl> urls = contextMenuURLs(table, clickedRow);
    // Taken from the selection and not from the number of files, so it stays true when some of the
    // selected rows have no local file.
    const bool several = table->selectionModel()->isRowSelected(clickedRow, {}) && table->selectionModel()->selectedRows().size() > 1;
    QAVO_TemplateFileCommands::titleContextMenu(menu, urls, QAVO_TemplateFileCommands::labelForURLs(urls, several));
}

// The point is in viewport coordinates, as rowAt() expects, and is mapped to the screen through
// the viewport for the same reason. A click below the last row opens no menu.
void QAVO_TemplateEditorQV::showListContextMenu(QTableView* table, const QPoint& point)
{
    const int row = table->rowAt(point.y());
    if (row < 0)
        return;
    QMenu menu(table);
    QAction* reveal = menu.addAction(QStringLiteral("Reveal in Finder"));
    reveal->setObjectName(QAVO_TemplateFileCommands::kRevealAction);
    reveal->setProperty("action", QAVO_TemplateFileCommands::kRevealAction);
    QAction* trash = menu.addAction(QStringLiteral("Move to Trash"));
    trash->setObjectName(QAVO_TemplateFileCommands::kMoveToTrashAction);
    trash->setProperty("action", QAVO_TemplateFileCommands::kMoveToTrashAction);
    // Has to run before exec(): the handlers below take their files from the actions' data, which
    // this method does not set itself.
    updateContextMenu(&menu, table, row);
    // Blocks until the menu closes and gives null when it is dismissed, in which case neither
    // branch runs. The data is read while the menu, which owns the actions, still exists.
    QAction* chosen = menu.exec(table->viewport()->mapToGlobal(point));
    if (chosen == reveal)
        revealInFinder(reveal->data());
    else if (chosen == trash)
        moveToTrash(trash->data());
}

// A value that cannot be read as a list of files and an empty list are treated alike: a beep, a
// log line and no further action.
void QAVO_TemplateEditorQV::revealInFinder(const QVariant& urls)
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor revealInFinder:]"));
    const std::optional<QList<QUrl>> files = QAVO_TemplateFileCommands::urlsForRepresentedObject(urls);
    if (!files || files->isEmpty()) {
        QApplication::beep();
        Logger::error(QStringLiteral("-[QAVO_TemplateEditor revealInFinder:] bad array at line %1 ").arg(__LINE__));
        return;
    }
    QAVO_TemplateFileCommands::reveal(*files);
}

void QAVO_TemplateEditorQV::moveToTrash(const QVariant& urls)
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor moveToTrash:]"));
    const std::optional<QList<QUrl>> files = QAVO_TemplateFileCommands::urlsForRepresentedObject(urls);
    if (!files || files->isEmpty()) {
        QApplication::beep();
        Logger::error(QStringLiteral("-[QAVO_TemplateEditor moveToTrash:] bad array at line %1 ").arg(__LINE__));
        return;
    }
    // The catalogues see the files go and update the lists themselves. The step is the window's,
    // never a template's: it stays when no template is loaded and when the template is read anew.
    QAVO_TemplateFileCommands::moveToTrash(m_canvas, m_windowUndo, *files);
}
