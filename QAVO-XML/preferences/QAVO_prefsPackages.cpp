/*
 * Shows packages and outputs in two searchable tables, with commands that open editors, reveal
 * files and move them to the trash, above an embedded area for button sets. The lists come from
 * QAVO, are kept whole, and are reduced to arranged lists in which a table's row number is the
 * index. A new list, search text or filter choice ends in a reload of the table concerned. Double
 * clicks and the context menu record the clicked row first, and the popover methods then read it.
 * Outputs also pass a stored destination filter and a second popup whose choices depend on that
 * filter.
 */
#include "QAVO_prefsPackages.h"

#include "CanvasEditor.h"
#include "PackageBundleRulesEditor.h"
#include "PackageEditor.h"
#include "QAVO.h"
#include "QAVO_Destination.h"
#include "QAVO_PrintToFileSet.h"
#include "QAVO_TemplateFileCommands.h"
#include "QAVO_WorkflowPreferences.h"
#include "QAVO_prefsPackageButtonSets.h"
#include "dnp-photo.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSView.h"
#include "MRVKLN_FoldedMatch.h"
#include "MRVKLN_NSString.h"

#include "Defaults.h"
#include "DispatchQueue.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

const QString QAVO_prefsPackages::kIndexPopupFilterOutputsKey = QStringLiteral("prefsPackagesIndexPopupFilterOutputs");
namespace {
// Equals the position of "All Outputs" in the filter popup. Positions 0 and 1 are the filters with
// a second popup, which is why the methods below test for an index up to 1 or above it.
constexpr quint64 kIndexAllOutputs = 2;   // the outputs filter's "All Outputs"
} // namespace
// The filter's index is appended, so key ending in ":0" belongs to print-to-file sets and ":1" to
// printers, and each filter remembers its own choice. The value stored is the entry's title, not
// its position.
const QString QAVO_prefsPackages::kIndexPopupExtraKeyPrefix = QStringLiteral("prefsPackagesIndexPopupExtra:");
const QString QAVO_prefsPackages::kDriftMark = QStringLiteral("\u26A0\uFE0F ");
// Stands at position 1 of the second popup's lists, between "All" and the real choices, which
// therefore start at position 2.
const QString QAVO_prefsPackages::kSeparatorTitle = QStringLiteral("\u2013");
// Kept in the edit item's "action" property, by which updateContextMenu finds that item to give it
// the clicked object.
const QString QAVO_prefsPackages::kEditAction = QStringLiteral("editXMLObject:");

namespace {

// Key names the change signals carry; the constructor's handlers compare against them and ignore
// other keys.
const QString kPackagesKey = QStringLiteral("packagesInQavoDirectory");
const QString kOutputsKey = QStringLiteral("outputsInQavoDirectory");
const QString kFolderSetNamesKey = QStringLiteral("folderSetNames");

// Cell editing is off so that a double click is free to open an editor, and the custom menu policy
// makes the table emit customContextMenuRequested for showContextMenu. The last column takes the
// spare width.
QTableWidget* makeTable(const QStringList& headers, const char* name, QWidget* parent)
{
    auto* table = new QTableWidget(0, int(headers.size()), parent);
    table->setObjectName(QLatin1String(name));
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setSectionResizeMode(int(headers.size()) - 1, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    return table;
}

// Answers the selected rows in ascending order. The selection model promises no order, and callers
// use the numbers as indexes into the arranged lists.
QList<int> selectedRows(const QTableWidget* table)
{
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Describes the first destination only: a dash when there is none, the model for a printer,
// otherwise the folder set's name.
QString destinationText(const QAVO_Output& output)
{
    const QAVO_Output::Destinations destinations = output.destinations();
    if (destinations.isEmpty() || !destinations.first())
        return QStringLiteral("—");
    const QAVO_Destination& first = *destinations.first();
    if (first.kind() == QAVO_Destination::KindPrinter)
        return first.printerModel();
    // Set numbers count from 1, the names from 0. With two names, set 2 gives names.at(1), while 0
    // or 3 falls back to "Print to File".
    const qint64 set = first.printToFileSetPathIndex().toLongLong();
    const QStringList names = QAVO_PrintToFileSet::folderSetNames();
    return set >= 1 && set <= names.size() ? names.at(set - 1) : QStringLiteral("Print to File");
}

} // namespace

// Builds the widgets before loading data, because the setters called further down fill the tables
// and switch the buttons at once. Each source is read once here and then followed through its
// change signal, since a signal reaches only connections already made.
QAVO_prefsPackages::QAVO_prefsPackages(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* packagesColumn = new QWidget(splitter);
    auto* outputsColumn = new QWidget(splitter);
    buildPackagesColumn(packagesColumn);
    buildOutputsColumn(outputsColumn);
    splitter->addWidget(packagesColumn);
    splitter->addWidget(outputsColumn);
    layout->addWidget(splitter, 1);

    m_buttonSetsArea = new QWidget(this);
    m_buttonSetsArea->setObjectName(QStringLiteral("buttonSetsArea"));
    auto* setsLayout = new QVBoxLayout(m_buttonSetsArea);
    setsLayout->setContentsMargins(0, 0, 0, 0);
    setsLayout->addWidget(new QAVO_prefsPackageButtonSets(m_buttonSetsArea));
    layout->addWidget(m_buttonSetsArea);

    m_contextMenu = new QMenu(this);
    m_contextMenu->setObjectName(QStringLiteral("contextMenu"));
    QAction* reveal = m_contextMenu->addAction(QStringLiteral("Reveal in Finder …"));
    reveal->setProperty("action", QAVO_TemplateFileCommands::kRevealAction);
    // The handler is given the item itself because the item's data, refreshed each time the menu
    // opens, says what the command applies to.
    connect(reveal, &QAction::triggered, this, [this, reveal] { revealInFinder(reveal); });
    QAction* trash = m_contextMenu->addAction(QStringLiteral("Move to the Trash …"));
    trash->setProperty("action", QAVO_TemplateFileCommands::kMoveToTrashAction);
    connect(trash, &QAction::triggered, this, [this, trash] { moveToTrash(trash); });
    m_contextMenu->addSeparator();
    QAction* edit = m_contextMenu->addAction(QStringLiteral("Edit…"));
    edit->setProperty("action", kEditAction);
    connect(edit, &QAction::triggered, this, [this, edit] { editXMLObject(edit); });

    // The folder lists, the print-to-file sets and the stored filter follow their sources.
    setPackages(QAVO::packagesInQavoDirectory());
    setOutputs(QAVO::outputsInQavoDirectory());
    // With this widget as the context object the connection ends when the widget is destroyed, so
    // the handler cannot run afterwards.
    connect(QAVO::classObject(), &QAVO::didChangeValueForKey, this, [this](const QString& key) {
        if (key == kPackagesKey)
            setPackages(QAVO::packagesInQavoDirectory());
        else if (key == kOutputsKey)
            setOutputs(QAVO::outputsInQavoDirectory());
    });
    // Has to come before the stored filter is applied below: that step looks up the remembered set
    // title among these names, and without them it would fall back to "All".
    setValuesPopupExtraPTFS(QAVO_PrintToFileSet::folderSetNames());
    connect(QAVO_PrintToFileSet::classObject(), &QAVO_FolderSetNotifier::didChangeValueForKey, this, [this](const QString& key) {
        if (key == kFolderSetNamesKey)
            setValuesPopupExtraPTFS(QAVO_PrintToFileSet::folderSetNames());
    });
    // Never chosen: all outputs, so that none (the starter's printer output) is hidden at first.
    const QVariant storedFilter = Defaults::standard().objectForKey(kIndexPopupFilterOutputsKey);
    // A negative stored number counts as 0, so -3 gives "Print to File". The setter writes the
    // index back, hence 2 is stored from now on where nothing had been chosen.
    setIndexPopupFilterOutputs(storedFilter.isValid() ? quint64(std::max<qint64>(0, Defaults::standard().integerForKey(kIndexPopupFilterOutputsKey)))
                                                      : kIndexAllOutputs);
}

QAVO_prefsPackages::~QAVO_prefsPackages() = default;

void QAVO_prefsPackages::buildPackagesColumn(QWidget* column)
{
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("<b>Packages</b>"), column));
    m_searchFieldPackages = new QLineEdit(column);
    m_searchFieldPackages->setObjectName(QStringLiteral("searchFieldPackages"));
    m_searchFieldPackages->setPlaceholderText(QStringLiteral("Search name or PLU"));
    m_searchFieldPackages->setClearButtonEnabled(true);
    connect(m_searchFieldPackages, &QLineEdit::textChanged, this, &QAVO_prefsPackages::setFilterPackages);
    header->addWidget(m_searchFieldPackages, 1);
    layout->addLayout(header);

    m_tableViewPackages = makeTable({QStringLiteral("PLU"), QStringLiteral("Price"), QStringLiteral("Name")}, "tableViewPackages", column);
    // The row is recorded before the popover opens, since showPackageEditorPopover receives only
    // the table and asks clickedRow for the row.
    connect(m_tableViewPackages, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        m_clickedRowPackages = row;
        showPackageEditorPopover(m_tableViewPackages);
    });
    connect(m_tableViewPackages, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& point) { showContextMenu(m_tableViewPackages, point); });
    layout->addWidget(m_tableViewPackages, 1);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("New Package"), column);
    add->setObjectName(QStringLiteral("buttonNewPackage"));
    // With no table as sender, showPackageEditorPopover ignores the last clicked row and hands the
    // editor no listed package.
    connect(add, &QPushButton::clicked, this, [this] { showPackageEditorPopover(nullptr); });
    m_deletePackagesButton = new QPushButton(QStringLiteral("Move to Trash"), column);
    m_deletePackagesButton->setObjectName(QStringLiteral("buttonDeletePackages"));
    m_deletePackagesButton->setEnabled(false);
    connect(m_deletePackagesButton, &QPushButton::clicked, this, &QAVO_prefsPackages::deleteSelectedPackages);
    // Covers selection changes made by the operator; reloadPackagesTable blocks this signal and
    // sets the button itself.
    connect(m_tableViewPackages, &QTableWidget::itemSelectionChanged, this,
            [this] { m_deletePackagesButton->setEnabled(!selectedRows(m_tableViewPackages).isEmpty()); });
    m_bundleRulesButton = new QPushButton(QStringLiteral("Package Conditional Actions…"), column);
    m_bundleRulesButton->setObjectName(QStringLiteral("buttonBundleRules"));
    connect(m_bundleRulesButton, &QPushButton::clicked, this, [this] { showPackageBundleRulesPopover(m_bundleRulesButton); });
    buttons->addWidget(add);
    buttons->addWidget(m_deletePackagesButton);
    buttons->addStretch();
    buttons->addWidget(m_bundleRulesButton);
    layout->addLayout(buttons);
}

void QAVO_prefsPackages::buildOutputsColumn(QWidget* column)
{
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("<b>Outputs</b>"), column));
    m_searchFieldOutputs = new QLineEdit(column);
    m_searchFieldOutputs->setObjectName(QStringLiteral("searchFieldOutputs"));
    m_searchFieldOutputs->setPlaceholderText(QStringLiteral("Search name"));
    m_searchFieldOutputs->setClearButtonEnabled(true);
    connect(m_searchFieldOutputs, &QLineEdit::textChanged, this, &QAVO_prefsPackages::setFilterOutputs);
    header->addWidget(m_searchFieldOutputs, 1);
    layout->addLayout(header);

    auto* filters = new QHBoxLayout;
    m_popupFilterOutputs = new QComboBox(column);
    m_popupFilterOutputs->setObjectName(QStringLiteral("popupFilterOutputs"));
    // The order matters: positions 0, 1 and 2 are stored as the filter's value and compared as
    // numbers in outputPassesDestinationFilter and the popup methods.
    m_popupFilterOutputs->addItems({QStringLiteral("Print to File"), QStringLiteral("Printers"), QStringLiteral("All Outputs")});
    // Qt emits activated for the operator's choice but not for setCurrentIndex, so
    // setIndexPopupFilterOutputs can move this popup without being called again.
    connect(m_popupFilterOutputs, &QComboBox::activated, this, [this](int index) { setIndexPopupFilterOutputs(quint64(std::max(0, index))); });
    m_popupExtraOutlet = new QComboBox(column);
    m_popupExtraOutlet->setObjectName(QStringLiteral("popupExtraOutlet"));
    connect(m_popupExtraOutlet, &QComboBox::activated, this, [this](int index) { setIndexPopupExtraOutputs(quint64(std::max(0, index))); });
    filters->addWidget(m_popupFilterOutputs);
    filters->addWidget(m_popupExtraOutlet, 1);
    layout->addLayout(filters);

    m_tableViewOutputs = makeTable({QStringLiteral("Name"), QStringLiteral("Destination")}, "tableViewOutputs", column);
    connect(m_tableViewOutputs, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        m_clickedRowOutputs = row;
        showCanvasPopover(m_tableViewOutputs);
    });
    connect(m_tableViewOutputs, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& point) { showContextMenu(m_tableViewOutputs, point); });
    layout->addWidget(m_tableViewOutputs, 1);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("New Output"), column);
    add->setObjectName(QStringLiteral("buttonNewOutput"));
    // Passing no table leads showCanvasPopover to newOutput, whatever row was clicked before.
    connect(add, &QPushButton::clicked, this, [this] { showCanvasPopover(nullptr); });
    m_deleteOutputsButton = new QPushButton(QStringLiteral("Move to Trash"), column);
    m_deleteOutputsButton->setObjectName(QStringLiteral("buttonDeleteOutputs"));
    m_deleteOutputsButton->setEnabled(false);
    connect(m_deleteOutputsButton, &QPushButton::clicked, this, &QAVO_prefsPackages::deleteSelectedOutputCanvasItem);
    connect(m_tableViewOutputs, &QTableWidget::itemSelectionChanged, this,
            [this] { m_deleteOutputsButton->setEnabled(!selectedRows(m_tableViewOutputs).isEmpty()); });
    buttons->addWidget(add);
    buttons->addWidget(m_deleteOutputsButton);
    buttons->addStretch();
    layout->addLayout(buttons);
}

// ---- Packages

bool QAVO_prefsPackages::packageMatches(const QAVO_Package& package, const QString& typed)
{
    // Empty search text lets the package through; otherwise a hit in either the name or the PLU
    // code is enough.
    return typed.isEmpty() || MRVKLN_FoldedMatch::containsTyped(package.name(), typed)
           || MRVKLN_FoldedMatch::containsTyped(package.pluCode(), typed);
}

// Orders by file name, not by the name shown in the table. A null package counts as an empty name,
// and equal names answer false, as std::stable_sort requires.
bool QAVO_prefsPackages::packageFileNameLess(const QAVO_PackagePtr& a, const QAVO_PackagePtr& b)
{
    const QString left = a ? a->documentURL().fileName() : QString();
    const QString right = b ? b->documentURL().fileName() : QString();
    return MRVKLN_NSString::compareCaseInsensitiveNumerical(left, right) < 0;
}

void QAVO_prefsPackages::setPackages(const QList<QAVO_PackagePtr>& packages)
{
    m_packages = packages;
    Logger::error(QStringLiteral("%1 %2").arg(QStringLiteral("-[QAVO_prefsPackages setPackages:]")).arg(packages.size()));
    reloadPackagesTable();
    // Runs in a later turn of the main queue, when the widget may be gone; the QPointer is null
    // then and nothing happens. The rules are read from QAVO at that time, not from the list
    // passed in.
    DispatchQueue::main().async([self = QPointer<QAVO_prefsPackages>(this)] {
        if (self)
            self->refreshBundleRulesBadge();
    });
}

void QAVO_prefsPackages::setFilterPackages(const QString& filter)
{
    m_filterPackages = filter;
    reloadPackagesTable();
}

void QAVO_prefsPackages::reloadPackagesTable()
{
    // Read before the arranged list is cleared, because the selected rows are indexes into the old
    // list.
    const QList<QAVO_PackagePtr> selected = m_tableViewPackages ? selectedPackages() : QList<QAVO_PackagePtr>();
    m_arrangedPackages.clear();
    // Null entries are dropped here, so code that takes packages from the arranged list uses them
    // without a null test.
    for (const QAVO_PackagePtr& package : std::as_const(m_packages))
        if (package && packageMatches(*package, m_filterPackages))
            m_arrangedPackages.append(package);
    // A stable sort keeps packages with equal file names in the order of m_packages.
    std::stable_sort(m_arrangedPackages.begin(), m_arrangedPackages.end(), &packageFileNameLess);
    // Mutes the table's own signals while the rows are rewritten. The view still follows its
    // model, which is not blocked, but the delete button gets no signal and is updated by hand at
    // the end.
    const QSignalBlocker blocker(m_tableViewPackages);
    m_tableViewPackages->setRowCount(int(m_arrangedPackages.size()));
    for (int row = 0; row < m_arrangedPackages.size(); ++row) {
        // The price is read through QAVO_PackageDocument; for a package of another type the cast
        // gives null and the cell stays empty.
        const auto package = std::dynamic_pointer_cast<QAVO_PackageDocument>(m_arrangedPackages.at(row));
        m_tableViewPackages->setItem(row, 0, new QTableWidgetItem(m_arrangedPackages.at(row)->pluCode()));
        m_tableViewPackages->setItem(row, 1, new QTableWidgetItem(package ? package->price() : QString()));
        auto* name = new QTableWidgetItem(m_arrangedPackages.at(row)->name());
        name->setToolTip(m_arrangedPackages.at(row)->documentURL().fileName());
        m_tableViewPackages->setItem(row, 2, name);
        if (selected.contains(m_arrangedPackages.at(row)))
            m_tableViewPackages->selectRow(row);
    }
    m_deletePackagesButton->setEnabled(!selectedRows(m_tableViewPackages).isEmpty());
}

// Maps rows to packages through the arranged list, in table order, and skips a row that the list
// does not cover.
QList<QAVO_PackagePtr> QAVO_prefsPackages::selectedPackages() const
{
    QList<QAVO_PackagePtr> selected;
    for (int row : selectedRows(m_tableViewPackages))
        if (row < m_arrangedPackages.size())
            selected.append(m_arrangedPackages.at(row));
    return selected;
}

// ---- Outputs

void QAVO_prefsPackages::setOutputs(const QList<QAVO_OutputPtr>& outputs)
{
    m_outputs = outputs;
    reloadOutputsTable();
}

void QAVO_prefsPackages::setFilterOutputs(const QString& filter)
{
    m_filterOutputs = filter;
    reloadOutputsTable();
}

// Judges an output by its first destination alone. Filter 0 asks for file output, 1 for a printer,
// and a higher index lets the output through. An extra index of 0 means "All"; otherwise printers
// are matched by title and file sets by number.
bool QAVO_prefsPackages::outputPassesDestinationFilter(const QAVO_Output& output, quint64 filterIndex, quint64 extraIndex,
                                                       const QString& extraTitle)
{
    if (filterIndex > 1)
        return true;
    const QAVO_Output::Destinations destinations = output.destinations();
    const std::shared_ptr<QAVO_Destination> first = destinations.isEmpty() ? nullptr : destinations.first();
    // An output without a destination counts as file output: it is listed under "Print to File"
    // with "All" and hidden under "Printers".
    const qint64 kind = first ? first->kind() : qint64(QAVO_Destination::KindFilePath);
    if (filterIndex == 1)
        return kind == QAVO_Destination::KindPrinter && (extraIndex == 0 || (first && first->printerModel() == extraTitle));
    // Popup positions run "All" 0, separator 1, first set 2, while set numbers begin at 1, so
    // position 3 asks for set 2. A missing destination has set number 0 and matches no named set.
    const qint64 set = first ? first->printToFileSetPathIndex().toLongLong() : 0;
    return kind == QAVO_Destination::KindFilePath && (extraIndex == 0 || set == qint64(extraIndex) - 1);
}

// Works like reloadPackagesTable, except that outputs keep the order in which they were given. An
// output has to pass both the search text and the destination filter.
void QAVO_prefsPackages::reloadOutputsTable()
{
    const QList<QAVO_OutputPtr> selected = m_tableViewOutputs ? selectedOutputs() : QList<QAVO_OutputPtr>();
    // Needed by the printer filter, which compares model names; the file filter works with the
    // position instead.
    const QString title = stringValuePopupExtra();
    m_arrangedOutputs.clear();
    for (const QAVO_OutputPtr& output : std::as_const(m_outputs)) {
        if (!output || (!m_filterOutputs.isEmpty() && !MRVKLN_FoldedMatch::containsTyped(output->name(), m_filterOutputs)))
            continue;
        if (outputPassesDestinationFilter(*output, m_indexPopupFilterOutputs, m_indexPopupExtraOutputs, title))
            m_arrangedOutputs.append(output);
    }
    const QSignalBlocker blocker(m_tableViewOutputs);
    m_tableViewOutputs->setRowCount(int(m_arrangedOutputs.size()));
    for (int row = 0; row < m_arrangedOutputs.size(); ++row) {
        auto* name = new QTableWidgetItem(m_arrangedOutputs.at(row)->name());
        name->setToolTip(m_arrangedOutputs.at(row)->documentURL().fileName());
        m_tableViewOutputs->setItem(row, 0, name);
        m_tableViewOutputs->setItem(row, 1, new QTableWidgetItem(destinationText(*m_arrangedOutputs.at(row))));
        if (selected.contains(m_arrangedOutputs.at(row)))
            m_tableViewOutputs->selectRow(row);
    }
    m_deleteOutputsButton->setEnabled(!selectedRows(m_tableViewOutputs).isEmpty());
}

QList<QAVO_OutputPtr> QAVO_prefsPackages::selectedOutputs() const
{
    QList<QAVO_OutputPtr> selected;
    for (int row : selectedRows(m_tableViewOutputs))
        if (row < m_arrangedOutputs.size())
            selected.append(m_arrangedOutputs.at(row));
    return selected;
}

// ---- The two output filters

QStringList QAVO_prefsPackages::supportedPrinterModels()
{
    // The same two leading entries are used in setValuesPopupExtraPTFS, so both lists have their
    // first real choice at position 2.
    return QStringList{QStringLiteral("All"), kSeparatorTitle} + dnpPrinterModelNames();
}

// While the popup shows sets, the stored choice is looked up again by title: a new set placed
// before it moves it from position 3 to 4, and the popup follows. Under another filter the new
// names wait until "Print to File" is chosen.
void QAVO_prefsPackages::setValuesPopupExtraPTFS(const QStringList& names)
{
    m_valuesPopupExtraPTFS = QStringList{QStringLiteral("All"), kSeparatorTitle} + names;
    if (m_indexPopupFilterOutputs == 0)
        synchronizeExtraPopup();
}

QStringList QAVO_prefsPackages::valuesPopupExtra() const
{
    if (m_indexPopupFilterOutputs == 0)
        return m_valuesPopupExtraPTFS;
    if (m_indexPopupFilterOutputs == 1)
        return supportedPrinterModels();
    return {};
}

// Answers the title at the chosen position, or a null string when the position lies outside the
// list.
QString QAVO_prefsPackages::stringValuePopupExtra() const
{
    const QStringList values = m_indexPopupFilterOutputs != 0 ? supportedPrinterModels() : m_valuesPopupExtraPTFS;
    return m_indexPopupExtraOutputs < quint64(values.size()) ? values.at(qsizetype(m_indexPopupExtraOutputs)) : QString();
}

// Sets and stores the filter, then lets the second popup and the table follow. The member is set
// first because it selects both the list and the stored key that synchronizeExtraPopup uses.
void QAVO_prefsPackages::setIndexPopupFilterOutputs(quint64 index)
{
    m_indexPopupFilterOutputs = index;
    Defaults::standard().setInteger(kIndexPopupFilterOutputsKey, qint64(index));
    // An index beyond the three entries, such as 7, is shown as "All Outputs", while the member
    // and the stored value keep the 7.
    if (m_popupFilterOutputs->currentIndex() != int(index))
        m_popupFilterOutputs->setCurrentIndex(index < 3 ? int(index) : 2);
    // Both branches end in reloadExtraPopup, which also refreshes the table; "All Outputs" merely
    // has no remembered choice to look up.
    if (index <= 1)
        synchronizeExtraPopup();
    else
        reloadExtraPopup();
}

// Restores the choice remembered for the current filter by finding its title in the present list.
// A title that is absent or was not stored gives position 0, "All". The stored title is left
// alone, so the choice returns at a later lookup if the title is back in the list.
void QAVO_prefsPackages::synchronizeExtraPopup()
{
    const QString stored = Defaults::standard().stringForKey(kIndexPopupExtraKeyPrefix + QString::number(m_indexPopupFilterOutputs));
    const QStringList values = m_indexPopupFilterOutputs != 0 ? supportedPrinterModels() : m_valuesPopupExtraPTFS;
    const qsizetype found = stored.isNull() ? -1 : values.indexOf(stored);
    m_indexPopupExtraOutputs = found < 0 ? 0 : quint64(found);
    reloadExtraPopup();
}

void QAVO_prefsPackages::setIndexPopupExtraOutputs(quint64 index)
{
    m_indexPopupExtraOutputs = index;
    // The title is saved because positions shift when folder sets come and go. Under "All Outputs"
    // the popup is hidden and no choice is stored.
    if (m_indexPopupFilterOutputs <= 1)
        Defaults::standard().setString(kIndexPopupExtraKeyPrefix + QString::number(m_indexPopupFilterOutputs), stringValuePopupExtra());
    reloadExtraPopup();
}

// Common end of changes to the filter and to the second popup: it refills that popup from the
// current list and then reloads the outputs table, so callers need not do so.
void QAVO_prefsPackages::reloadExtraPopup()
{
    const QStringList values = valuesPopupExtra();
    // Clearing and refilling change the current entry; the blocker keeps these passing states from
    // being signalled.
    const QSignalBlocker blocker(m_popupExtraOutlet);
    m_popupExtraOutlet->clear();
    // "–" entries show as separators at the same positions, so indexes stay those of the list.
    for (const QString& value : values) {
        if (value == kSeparatorTitle)
            m_popupExtraOutlet->insertSeparator(m_popupExtraOutlet->count());
        else
            m_popupExtraOutlet->addItem(value);
    }
    m_popupExtraOutlet->setVisible(m_indexPopupFilterOutputs <= 1);
    // A position beyond the list selects nothing. This includes "All Outputs", whose list is
    // empty.
    m_popupExtraOutlet->setCurrentIndex(m_indexPopupExtraOutputs < quint64(values.size()) ? int(m_indexPopupExtraOutputs) : -1);
    reloadOutputsTable();
}

// ---- Bundle-rules mark

void QAVO_prefsPackages::refreshBundleRulesBadge()
{
    QPushButton* found = m_bundleRulesButton;
    if (!found)
        return;
    bool drifted = false;
    // One rule with drifted definitions is enough; after the first hit the remaining rules are not
    // asked.
    for (const QAVO_PackageBundleRulePtr& rule : QAVO::upgradeRulesInPackages())
        drifted = drifted || (rule && rule->hasDriftedDefinitions());
    // The mark is stripped from the button's present title before it is put back, so repeated
    // refreshes do not pile up marks, and it disappears once no rule has drifted.
    QString title = found->text();
    title.remove(kDriftMark);
    found->setText(drifted ? kDriftMark + title : title);
}

// ---- Editors

int QAVO_prefsPackages::clickedRow(QTableWidget* table) const
{
    // A table other than the packages table gets the outputs' row, so callers also check that the
    // table is their own before using the number.
    return table == m_tableViewPackages ? m_clickedRowPackages : m_clickedRowOutputs;
}

// The package stays null when the sender is not a table, is the outputs table, or has a recorded
// row outside the arranged list.
void QAVO_prefsPackages::showPackageEditorPopover(QObject* sender)
{
    QAVO_PackagePtr listed;
    QWidget* host = m_tableViewPackages;
    if (auto* table = qobject_cast<QTableWidget*>(sender)) {
        const int row = clickedRow(table);
        if (table == m_tableViewPackages && row >= 0 && row < m_arrangedPackages.size())
            listed = m_arrangedPackages.at(row);
        host = table;
    }
    // The set-up lambda holds its own shared pointer, so the package stays alive for it even if
    // the lists are reloaded in between.
    PopoverHostedViewController::showPopoverForHostingView<PackageEditor>(
        host, [listed](PackageEditor* editor) { PackageEditor::configureForListedPackage(editor, listed); },
        [](PackageEditor* editor) {
            Logger::error(QStringLiteral("popver2 %1 did close").arg(editor ? editor->objectName() : QStringLiteral("(null)")));
        });
}

// Edits the recorded row's output when the sender is the outputs table and the row lies inside the
// arranged list; in other cases it begins a new output.
void QAVO_prefsPackages::showCanvasPopover(QObject* sender)
{
    if (auto* table = qobject_cast<QTableWidget*>(sender)) {
        const int row = clickedRow(table);
        if (table == m_tableViewOutputs && row >= 0 && row < m_arrangedOutputs.size()) {
            editOutput(m_arrangedOutputs.at(row));
            return;
        }
    }
    newOutput();
}

// The sender has no influence: openBundleRules anchors the editor to the bundle rules button.
void QAVO_prefsPackages::showPackageBundleRulesPopover(QObject* sender)
{
    Q_UNUSED(sender);
    openBundleRules();
}

void QAVO_prefsPackages::newOutput()
{
    editOutput(nullptr);
}

// A null output stands for a new one, which is how newOutput uses this method.
void QAVO_prefsPackages::editOutput(const QAVO_OutputPtr& output)
{
    // The lists follow the folders, so what the editor writes shows up by itself.
    CanvasEditor::open(m_tableViewOutputs, output, false, {});
}

void QAVO_prefsPackages::openBundleRules()
{
    PackageBundleRulesEditor::showForAnchor(m_bundleRulesButton);
}

// ---- Context menu and file commands

void QAVO_prefsPackages::showContextMenu(QTableWidget* table, const QPoint& point)
{
    // The items have to match the row under the pointer before the menu appears. The popup call
    // returns at once, so a chosen command runs later and relies on the data and row recorded
    // here.
    updateContextMenu(table, point, m_contextMenu);
    // The requested point is in viewport coordinates; mapping it through the table itself would
    // shift the menu by the height of the header.
    m_contextMenu->popup(table->viewport()->mapToGlobal(point));
}

// Handles three cases: no row under the point, a click inside a selection of several rows, or a
// single row. With rows 1, 3 and 4 selected, a click on 3 takes the local files of all three,
// while a click on 6 takes only row 6.
void QAVO_prefsPackages::updateContextMenu(QTableWidget* table, const QPoint& point, QMenu* menu)
{
    m_menuTable = table;
    const int row = table->rowAt(point.y());
    const int count = int(table == m_tableViewPackages ? m_arrangedPackages.size() : m_arrangedOutputs.size());
    (table == m_tableViewPackages ? m_clickedRowPackages : m_clickedRowOutputs) = row;
    // The return type is spelled out because the two lists hold different pointer types, and a
    // lambda can deduce only one.
    const auto objectAt = [&](int r) -> QAVO_XML_objectPtr {
        if (table == m_tableViewPackages)
            return m_arrangedPackages.at(r);
        return m_arrangedOutputs.at(r);
    };
    // Keeps two kinds of nothing apart: no value means that no row was hit, an empty list that the
    // rows hit have no local file.
    std::optional<QList<QUrl>> urls = QList<QUrl>();
    QString label = QStringLiteral("selected items");
    QVariant editObject;
    const QList<int> selected = selectedRows(table);
    if (row < 0 || row >= count) {
        urls.reset();
    } else if (selected.contains(row) && selected.size() > 1) {
        // The edit object stays empty here; editXMLObject then goes by the menu's table and the
        // recorded row, which is the row clicked.
        for (int r : selected)
            if (r < count && objectAt(r)->documentURL().isLocalFile())
                urls->append(objectAt(r)->documentURL());
    } else {
        const QAVO_XML_objectPtr object = objectAt(row);
        editObject = QVariant::fromValue(object);
        const QUrl url = object->documentURL();
        if (url.isLocalFile())
            urls->append(url);
        label = QAVO_TemplateFileCommands::labelForURLs(*urls, false);
    }
    QAVO_TemplateFileCommands::titleContextMenu(menu, urls.value_or(QList<QUrl>()), label, QSize(32, 32));
    // Runs after titleContextMenu so that the data set here is what the items keep.
    for (QAction* item : menu->actions()) {
        if (!urls && !item->isSeparator())
            item->setData(QVariant());   // no row: the file commands only beep
        if (item->property("action").toString() == kEditAction)
            item->setData(editObject);
    }
}

void QAVO_prefsPackages::editXMLObject(QAction* item)
{
    Logger::error(QStringLiteral("%1 %2").arg(QStringLiteral("-[QAVO_prefsPackages editXMLObject:]"), Logger::escaped(item ? item->text() : QStringLiteral("(null)"))));
    // An item whose data holds no object yields a null pointer, which the test below treats as a
    // case of its own.
    const auto object = item ? item->data().value<QAVO_XML_objectPtr>() : nullptr;
    // The menu's table decides, also when its edit item carries no object (several rows selected).
    if (std::dynamic_pointer_cast<QAVO_Output>(object) || (!object && m_menuTable == m_tableViewOutputs))
        showCanvasPopover(m_tableViewOutputs);
    else
        showPackageEditorPopover(m_tableViewPackages);
}

void QAVO_prefsPackages::revealInFinder(QAction* item)
{
    QAVO_TemplateFileCommands::revealItem(item, "-[QAVO_prefsPackages revealInFinder:]", __LINE__);
}

void QAVO_prefsPackages::moveToTrash(QAction* item)
{
    // No value, unlike an empty list, means the item stands for no files, and the command ends
    // with a beep.
    const std::optional<QList<QUrl>> urls = item ? QAVO_TemplateFileCommands::urlsForRepresentedObject(item->data()) : std::nullopt;
    Logger::error(QStringLiteral("%1 %2").arg(QStringLiteral("-[QAVO_prefsPackages moveToTrash:]"), Logger::escaped(item ? item->text() : QStringLiteral("(null)"))));
    if (!urls) {
        QApplication::beep();
        Logger::error(QStringLiteral("%1 bad array at line %2 ").arg(QStringLiteral("-[QAVO_prefsPackages moveToTrash:]")).arg(__LINE__));
        return;
    }
    registerUndoMoveFilesToTrash(*urls);
}

// Passes on only packages with a local file; others in the selection are skipped.
void QAVO_prefsPackages::deleteSelectedPackages()
{
    QList<QUrl> urls;
    for (const QAVO_PackagePtr& package : selectedPackages())
        if (package->documentURL().isLocalFile())
            urls.append(package->documentURL());
    registerUndoMoveFilesToTrash(urls);
}

void QAVO_prefsPackages::deleteSelectedOutputCanvasItem()
{
    QList<QUrl> urls;
    for (const QAVO_OutputPtr& output : selectedOutputs())
        if (output->documentURL().isLocalFile())
            urls.append(output->documentURL());
    registerUndoMoveFilesToTrash(urls);
}

// Shared end of both delete buttons and the menu command, so they use the same undo stack and the
// same redo behaviour. Neither the lists nor the tables are changed here; they follow when QAVO
// announces a changed list.
void QAVO_prefsPackages::registerUndoMoveFilesToTrash(const QList<QUrl>& urls)
{
    QAVO_TemplateFileCommands::moveToTrash(this, QAVO_WorkflowPreferences::undoStackFor(this), urls, {},
                                           QAVO_TemplateFileCommands::Redo::AsksAgain);
}
