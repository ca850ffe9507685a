/*
 * Lists the packages of the QAVO folder in a popover, narrowed by typed name or PLU, and hands the
 * choice to a multiple-pick callback, a single-pick callback or the QAVOPackageButton hosting it,
 * tested in that order. reloadPackages fills m_arranged and the table together, so row n shows
 * entry n; selection and picking rely on that. The callbacks are set after viewDidLoad, so
 * finishLoading settles the mode one main-queue turn later. For the send-on buttons, the static
 * functions store the chosen PLU in Defaults when the popover closes and read it back in
 * refreshSendOnButtons.
 */
#include "PackagesPicker.h"

#include "QAVO.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSView.h"
#include "MRVKLN_FoldedMatch.h"
#include "MRVKLN_NSString.h"
#include "QAVOPackageButton.h"

#include "Defaults.h"
#include "DispatchQueue.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QPointer>

#include <algorithm>

namespace {

// Compared with the key that QAVO::didChangeValueForKey reports; other keys do not reload the
// list.
const QString kPickerPackagesKey = QStringLiteral("packagesInQavoDirectory");

// "(name like[cd] '*typed*') OR (pluCode like[cd] '*typed*')"
bool matchesTyped(const QAVO_PackagePtr& package, const QString& typed)
{
    // A null package never matches, not even with nothing typed, so the entries of m_arranged can
    // be dereferenced without a test.
    return package && (typed.isEmpty() || MRVKLN_FoldedMatch::containsTyped(package->name(), typed)
                       || MRVKLN_FoldedMatch::containsTyped(package->pluCode(), typed));
}

QString describe(const QAVO_PackagePtr& package)
{
    return package ? QStringLiteral("%1 %2").arg(package->pluCode(), package->name()) : QStringLiteral("(null)");
}

} // namespace

PackagesPicker::PackagesPicker(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    setObjectName(QStringLiteral("PackagesPicker"));
    setWindowTitle(QStringLiteral("Packages"));
}

PackagesPicker::~PackagesPicker() = default;

// Builds the Defaults key from the button's object name, so renaming a button loses its stored
// choice. Buttons without a name share the key ending in kMissingIdentifier.
QString PackagesPicker::sendOnKeyForButton(const QWidget* button)
{
    const QString identifier = button ? button->objectName() : QString();
    return QAVOPackageButton::kPLUCodeForSendOnKey + (identifier.isEmpty() ? QAVOPackageButton::kMissingIdentifier : identifier);
}

// Sets each send-on button below root from its stored PLU. A button with nothing stored is
// cleared, so one that showed a package before does not keep it.
void PackagesPicker::refreshSendOnButtons(QWidget* root)
{
    MRVKLN_Extras_NSView::enumerateSubviewsOfKind<QAVOPackageButton>(root, [](QAVOPackageButton* button, bool*) {
        const QVariant stored = Defaults::standard().objectForKey(sendOnKeyForButton(button));
        button->setPackage(stored.isValid() ? QAVO::packageForPLU(stored.toString()) : nullptr);
    });
}

QWidget* PackagesPicker::sendOnButtonCell(const QString& identifier, const QString& title, QWidget* parent, bool loadPackage)
{
    auto* cell = new QWidget(parent);
    auto* layout = new QVBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(title, cell), 0, Qt::AlignHCenter);
    auto* button = new QAVOPackageButton(cell);
    // The name has to be in place before awakeFromNib and the first click, because
    // sendOnKeyForButton derives the storage key from it.
    button->setObjectName(identifier);
    // Room for the unset look's two lines at the desktop's font size.
    button->setFixedSize(140, 56);
    if (loadPackage)
        button->awakeFromNib();
    // The button is also the context of the connection, which therefore ends with it; the captured
    // pointer cannot outlive the button.
    QObject::connect(button, &QAbstractButton::clicked, button, [button] { for_sendPackageOn_Button(button); });
    layout->addWidget(button, 0, Qt::AlignHCenter);
    return cell;
}

void PackagesPicker::for_sendPackageOn_Button(QWidget* sender)
{
    auto* button = qobject_cast<QAVOPackageButton*>(sender);
    if (!button)
        return;
    // The button may be deleted while the popover is open; the close block then stores nothing.
    const QPointer<QAVOPackageButton> watched(button);
    // No configure block is given, so neither callback is set and the picker works directly on its
    // host button.
    showPopoverForHostingView<PackagesPicker>(button, {}, [watched](PackagesPicker*) {
        if (!watched)
            return;
        // Written at every close, also when nothing changed.
        const QString key = sendOnKeyForButton(watched);
        const QAVOPackageButton::PackagePointer shown = watched->package();
        // A button without a package, or with one that has no PLU, removes the key, which
        // refreshSendOnButtons later reads as unset.
        if (shown && !shown->pluCode().isEmpty())
            Defaults::standard().setString(key, shown->pluCode());
        else
            Defaults::standard().removeObjectForKey(key);
    });
}

void PackagesPicker::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    auto* layout = new QVBoxLayout(this);
    m_searchField = new QLineEdit(this);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search by name or PLU"));
    m_searchField->setClearButtonEnabled(true);
    connect(m_searchField, &QLineEdit::textChanged, this, &PopoverHostedViewController::setFilter);
    layout->addWidget(m_searchField);

    m_tableView = new QTableWidget(0, 2, this);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setHorizontalHeaderLabels({QStringLiteral("PLU"), QStringLiteral("Name")});
    m_tableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_tableView->verticalHeader()->hide();
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setMinimumSize(360, 280);
    // A double click picks; Return and Enter reach keyPressEvent (the view passes them on).
    connect(m_tableView, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (row >= 0 && row < m_arranged.size())
            changeButtonPackage(m_arranged.at(row));
    });
    layout->addWidget(m_tableView, 1);

    m_blankButton = new QPushButton(QStringLiteral("None"), this);
    m_blankButton->setObjectName(QStringLiteral("buttonBlank"));
    m_blankButton->setToolTip(QStringLiteral("Clear the choice"));
    connect(m_blankButton, &QPushButton::clicked, this, &PackagesPicker::makeBlankButton);
    layout->addWidget(m_blankButton, 0, Qt::AlignLeft);

    // A changed filter and a changed package folder both lead to the same full reload. With the
    // picker as context, the connection to the QAVO object ends when the picker is deleted.
    connect(this, &PopoverHostedViewController::predicateChanged, this, &PackagesPicker::reloadPackages);
    connect(QAVO::classObject(), &QAVO::didChangeValueForKey, this, [this](const QString& key) {
        if (key == kPickerPackagesKey)
            reloadPackages();
    });
    // Fills the table now, so that finishLoading finds the rows it has to preselect.
    reloadPackages();
    // The mode is set by the configure block, which runs after loading: the rest waits a turn.
    DispatchQueue::main().async([self = QPointer<PackagesPicker>(this)] {
        if (self)
            self->finishLoading();
    });
}

// Adapts the picker to its mode: several rows with an Add button, a single pick with "No
// Requirement", or the plain button mode. Then it selects and scrolls to the current package.
void PackagesPicker::finishLoading()
{
    if (m_onPickMultiple) {
        m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
        m_blankButton->hide();
        m_multipleHint = new QLabel(QStringLiteral("Select one or more packages to add"), this);
        m_multipleHint->setObjectName(QStringLiteral("labelMultipleHint"));
        QFont small = m_multipleHint->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        m_multipleHint->setFont(small);
        m_multipleHint->setForegroundRole(QPalette::PlaceholderText);
        m_addButton = new QPushButton(QStringLiteral("Add"), this);
        m_addButton->setObjectName(QStringLiteral("buttonAdd"));
        m_addButton->setDefault(true);
        m_addButton->setFixedSize(84, 26);
        connect(m_addButton, &QPushButton::clicked, this, &PackagesPicker::commitMultiplePick);
        auto* row = new QHBoxLayout;
        row->addWidget(m_multipleHint, 1, Qt::AlignHCenter);
        row->addWidget(m_addButton, 0, Qt::AlignRight);
        static_cast<QVBoxLayout*>(layout())->addLayout(row);
    } else if (m_onPickSingle) {
        m_blankButton->setText(QStringLiteral("No Requirement"));
    }
    // Null when the host is some other widget, such as the package editor's choose button.
    m_button = qobject_cast<QAVOPackageButton*>(host());
    m_tableView->setFocus(Qt::OtherFocusReason);
    QAVO_PackagePtr preselect;
    // The package shown on the button wins. If there is none, or it is not a QAVO_Package, the one
    // given by setPreselectedPackage is used.
    if (m_button && m_button->package())
        preselect = std::dynamic_pointer_cast<QAVO_Package>(m_button->package());
    if (!preselect)
        preselect = m_preselectedPackage;
    if (preselect) {
        setSelectedObjects({preselect});
        const QList<QTableWidgetItem*> selected = m_tableView->selectedItems();
        if (!selected.isEmpty())
            m_tableView->scrollToItem(selected.first());
    }
}

// An empty function stands for no filter. The typed text is copied into the returned one, which so
// stays usable after the field changes.
std::function<bool(const QVariant&)> PackagesPicker::predicate() const
{
    const QString typed = filter();
    if (typed.isEmpty())
        return {};
    return [typed](const QVariant& value) { return matchesTyped(value.value<QAVO_PackagePtr>(), typed); };
}

void PackagesPicker::reloadPackages()
{
    // Taken before m_arranged changes, since selected rows are translated into packages through
    // it.
    const QList<QAVO_PackagePtr> selected = m_tableView ? selectedObjects() : QList<QAVO_PackagePtr>();
    m_all = QAVO::packagesInQavoDirectory();
    // Sorts by name, then by PLU. std::sort does not keep equal elements in order, so the second
    // key gives packages of the same name a fixed place.
    std::sort(m_all.begin(), m_all.end(), [](const QAVO_PackagePtr& a, const QAVO_PackagePtr& b) {
        const int byName = MRVKLN_NSString::compareCaseInsensitiveNumerical(a->name(), b->name());
        return byName != 0 ? byName < 0 : MRVKLN_NSString::compareCaseInsensitiveNumerical(a->pluCode(), b->pluCode()) < 0;
    });
    const QString typed = filter();
    m_arranged.clear();
    for (const QAVO_PackagePtr& package : std::as_const(m_all))
        if (matchesTyped(package, typed))
            m_arranged.append(package);
    if (!m_tableView)
        return;
    m_tableView->setRowCount(int(m_arranged.size()));
    for (int row = 0; row < m_arranged.size(); ++row) {
        m_tableView->setItem(row, 0, new QTableWidgetItem(m_arranged.at(row)->pluCode()));
        m_tableView->setItem(row, 1, new QTableWidgetItem(m_arranged.at(row)->name()));
    }
    // Restores the selection by package and not by row number. A package the filter hides loses
    // its selection and does not regain it when the filter is cleared.
    setSelectedObjects(selected);
}

QList<QAVO_PackagePtr> PackagesPicker::selectedObjects() const
{
    QList<QAVO_PackagePtr> selected;
    if (!m_tableView)
        return selected;
    QList<int> rows;
    for (const QModelIndex& index : m_tableView->selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model need not report rows from top to bottom; sorting makes the result follow
    // the table, so first() in keyPressEvent is the topmost row.
    std::sort(rows.begin(), rows.end());
    for (int row : std::as_const(rows))
        if (row >= 0 && row < m_arranged.size())
            selected.append(m_arranged.at(row));
    return selected;
}

void PackagesPicker::setSelectedObjects(const QList<QAVO_PackagePtr>& packages)
{
    if (!m_tableView)
        return;
    m_tableView->clearSelection();
    const QAbstractItemView::SelectionMode mode = m_tableView->selectionMode();
    // In the other modes each selectRow() would replace the row selected before it. The earlier
    // mode is put back afterwards and the selection stays.
    m_tableView->setSelectionMode(QAbstractItemView::MultiSelection);
    // Packages are matched as pointers, so another object with the same PLU is not selected.
    for (int row = 0; row < m_arranged.size(); ++row)
        if (packages.contains(m_arranged.at(row)))
            m_tableView->selectRow(row);
    m_tableView->setSelectionMode(mode);
}

// Carries out a double click or Return in the current mode. With several to pick, the argument is
// ignored and the table's selection counts.
void PackagesPicker::changeButtonPackage(const QAVO_PackagePtr& package)
{
    Logger::error(QStringLiteral("%1: %2").arg(QStringLiteral("-[PackagesPicker changeButtonPackage:]"), Logger::escaped(describe(package))));
    if (m_onPickMultiple) {
        commitMultiplePick();
        return;
    }
    if (m_onPickSingle) {
        // The callback is copied out before closing, so it can still run if closing the popover
        // deletes the picker.
        const SingleBlock pick = m_onPickSingle;
        closePopover();
        // Return without a selected row closes the popover without calling back, so the earlier
        // choice stands; clearing it is left to makeBlankButton.
        if (package)
            pick(package);
        return;
    }
    // Set before closing, because the close block of for_sendPackageOn_Button reads the package
    // from the button.
    if (m_button)
        m_button->setPackage(package);
    closePopover();
}

// Clears the choice: the single-pick callback gets null, a host button loses its package. With
// several to pick there is nothing to clear, so it just closes.
void PackagesPicker::makeBlankButton()
{
    if (m_onPickMultiple) {
        closePopover();
        return;
    }
    if (m_onPickSingle) {
        const SingleBlock pick = m_onPickSingle;
        closePopover();
        pick(nullptr);
        return;
    }
    if (m_button)
        m_button->setPackage(nullptr);
    closePopover();
}

void PackagesPicker::commitMultiplePick()
{
    // Selection and callback are both read before the popover closes. With nothing selected it
    // closes without calling back.
    const QList<QAVO_PackagePtr> selected = selectedObjects();
    const MultipleBlock pick = m_onPickMultiple;
    closePopover();
    if (pick && !selected.isEmpty())
        pick(selected);
}

void PackagesPicker::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const QList<QAVO_PackagePtr> selected = selectedObjects();
        // Without a selection this passes null, which clears a host button but changes nothing in
        // single-pick mode.
        changeButtonPackage(selected.isEmpty() ? nullptr : selected.first());
        return;
    }
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        makeBlankButton();
        return;
    default:
        PopoverHostedViewController::keyPressEvent(event);
    }
}
