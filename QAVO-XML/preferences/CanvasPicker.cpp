/*
 * Shows the outputs of the outputs folder in a searchable popover and hands the picked one to the
 * caller. viewDidLoad builds the widgets and connects the search text, the folder's change notice
 * and the double click; reload() then fills m_arranged and the table together. Row n of the table
 * stands for entry n of m_arranged, and both ways of picking rely on that. A pick ends in
 * addSelectedCanvas, which stores the output and closes the popover.
 */
#include "CanvasPicker.h"

#include "QAVO.h"
#include "QAVO_Output.h"

#include "MRVKLN_FoldedMatch.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The catalogue key QAVO announces when the outputs folder changed.
const QString kCanvasPickerOutputsKey = QStringLiteral("outputsInQavoDirectory");

} // namespace

CanvasPicker::CanvasPicker(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    setObjectName(QStringLiteral("CanvasPicker"));
    setWindowTitle(QStringLiteral("Outputs"));
}

CanvasPicker::~CanvasPicker() = default;

void CanvasPicker::open(QWidget* host, PickedBlock onPicked)
{
    // The caller's block runs only if an output was picked, so closing without a pick reports
    // nothing.
    PopoverHostedViewController::showPopoverForHostingView<CanvasPicker>(host, {}, [onPicked](CanvasPicker* picker) {
        if (onPicked && picker->output())
            onPicked(picker->output());
    });
}

void CanvasPicker::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    auto* layout = new QVBoxLayout(this);
    m_searchField = new QLineEdit(this);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search by name"));
    m_searchField->setClearButtonEnabled(true);
    // The typed text goes to the base class as the filter; the list follows through
    // predicateChanged, connected below.
    connect(m_searchField, &QLineEdit::textChanged, this, &PopoverHostedViewController::setFilter);
    layout->addWidget(m_searchField);
    m_tableView = new QTableWidget(0, 1, this);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setHorizontalHeaderLabels({QStringLiteral("Output")});
    m_tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tableView->verticalHeader()->hide();
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setMinimumSize(380, 280);
    connect(m_tableView, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        // The row is used as an index into m_arranged, so sorting the table by itself would pick
        // the wrong output.
        if (row >= 0 && row < m_arranged.size())
            addSelectedCanvas(QVariant::fromValue(m_arranged.at(row)));
    });
    layout->addWidget(m_tableView, 1);
    connect(this, &PopoverHostedViewController::predicateChanged, this, &CanvasPicker::reload);
    connect(QAVO::classObject(), &QAVO::didChangeValueForKey, this, [this](const QString& key) {
        // QAVO announces other keys through the same signal, and only a change of the outputs
        // needs a new list.
        if (key == kCanvasPickerOutputsKey)
            reload();
    });
    reload();
}

// An empty function means no filter, which reload() tests before calling it. The typed text is
// captured by value, so the function stays valid when the filter changes.
std::function<bool(const QVariant&)> CanvasPicker::predicate() const
{
    const QString typed = filter();
    if (typed.isEmpty())
        return {};
    return [typed](const QVariant& value) {
        const QAVO_OutputPtr output = value.value<QAVO_OutputPtr>();
        return output && MRVKLN_FoldedMatch::containsTyped(output->name(), typed);
    };
}

void CanvasPicker::reload()
{
    const auto matches = predicate();
    m_arranged.clear();
    for (const QAVO_OutputPtr& output : QAVO::outputsInQavoDirectory())
        if (output && (!matches || matches(QVariant::fromValue(output))))
            m_arranged.append(output);
    // m_arranged is already rebuilt here; without a table there is nothing more to show.
    if (!m_tableView)
        return;
    m_tableView->setRowCount(int(m_arranged.size()));
    for (int row = 0; row < m_arranged.size(); ++row)
        m_tableView->setItem(row, 0, new QTableWidgetItem(m_arranged.at(row)->name()));
    // The first match is selected, so Return can pick it without a click.
    if (!m_arranged.isEmpty())
        m_tableView->selectRow(0);
}

// A value that holds no output leaves m_output unchanged and still closes the popover.
void CanvasPicker::addSelectedCanvas(const QVariant& sender)
{
    if (const QAVO_OutputPtr output = sender.value<QAVO_OutputPtr>())
        m_output = output;
    closePopover();
}

void CanvasPicker::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const int row = m_tableView->currentRow();
        // With no current row, as in an empty list, an empty value is passed and the popover
        // closes without a new pick.
        addSelectedCanvas(row >= 0 && row < m_arranged.size() ? QVariant::fromValue(m_arranged.at(row)) : QVariant());
        return;
    }
    PopoverHostedViewController::keyPressEvent(event);
}
