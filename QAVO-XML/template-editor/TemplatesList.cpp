/*
 * Lists print templates in a searchable table and hands the chosen one back by storing it and
 * closing the popover. Rows pass from QAVO's template list into the model, then through the array
 * controller, which filters them with accepts. Typed text and a changed template list refresh the
 * table by separate routes: rearrange sets the filter again, reloadContent replaces the objects.
 * Row numbers from the table are positions in the controller's arranged order, so they are
 * resolved through arrangedObject.
 */
#include "TemplatesList.h"

#include "QAVO.h"
#include "QAVO_DocumentListModel.h"
#include "QAVO_Template.h"

#include "MRVKLN_FoldedMatch.h"

#include "DispatchQueue.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QVBoxLayout>

namespace {

const QString kAllTemplatesKey = QStringLiteral("allTemplatesInQavoDirectory");

} // namespace

TemplatesList::TemplatesList(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    setObjectName(QStringLiteral("TemplatesList"));
    setWindowTitle(QStringLiteral("Templates"));
}

TemplatesList::~TemplatesList() = default;

void TemplatesList::setTemplate(const QAVO_TemplatePtr& templateObject)
{
    // Stored before closing, because the opener reads the template once the popover has closed.
    m_template = templateObject;
    closePopover();
}

void TemplatesList::setTemplate2(const QAVO_TemplatePtr& templateObject)
{
    m_template = templateObject;
}

std::function<bool(const QVariant&)> TemplatesList::predicate() const
{
    const QString typed = filter();
    // An empty function stands for "no filter"; callers must test it before calling it.
    if (typed.isEmpty())
        return {};
    // The text is captured by value, so a predicate already handed out keeps its own search text
    // while typing goes on.
    return [typed](const QVariant& value) {
        const QAVO_TemplatePtr object = value.value<QAVO_TemplatePtr>();
        return object && MRVKLN_FoldedMatch::containsTyped(QFileInfo(object->documentURL().path()).fileName(), typed);
    };
}

bool TemplatesList::accepts(const QAVO_TemplatePtr& templateObject) const
{
    const auto byName = predicate();
    // Null is turned away even without a filter. Testing byName first matters, since calling an
    // empty std::function throws.
    return templateObject && (!byName || byName(QVariant::fromValue(templateObject)));
}

void TemplatesList::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    m_layout = new QVBoxLayout(this);
    m_searchField = new QLineEdit(this);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search"));
    m_searchField->setClearButtonEnabled(true);
    connect(m_searchField, &QLineEdit::textChanged, this, &PopoverHostedViewController::setFilter);
    m_layout->addWidget(m_searchField);

    m_model = new QAVO_DocumentListModel(this);
    m_controller = new QAVO_DocumentArrayController(this);
    m_controller->setContent(m_model);
    m_tableView = new QTableView(this);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setModel(m_controller);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setDefaultSectionSize(22);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->setShowGrid(false);
    m_tableView->setMinimumSize(360, 300);
    connect(m_tableView, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        setTemplate(QAVO_Template::fromObject(m_controller->arrangedObject(index.row())));
    });
    m_layout->addWidget(m_tableView, 1);

    connect(this, &PopoverHostedViewController::predicateChanged, this, &TemplatesList::rearrange);
    connect(QAVO::classObject(), &QAVO::didChangeValueForKey, this, [this](const QString& key) {
        if (key == kAllTemplatesKey)
            reloadContent();
    });
    // Both calls need the model, controller and table made above. reloadContent is virtual, so a
    // subclass's own list is loaded here.
    reloadContent();
    rearrange();
    // Runs on a later turn of the main queue; the QPointer covers a list destroyed before then.
    DispatchQueue::main().async([self = QPointer<TemplatesList>(this)] {
        if (self)
            self->selectInitialTemplate();
    });
}

void TemplatesList::reloadContent()
{
    // Remembered before setObjects replaces the contents, then selected again below if the
    // controller still has a row for it.
    const QAVO_TemplatePtr selected = selectedTemplate();
    QList<QAVO_XML_objectPtr> templates;
    for (const QAVO_XML_objectPtr& object : QAVO::printTemplatesInQavoDirectory())
        templates.append(object);
    m_model->setObjects(templates);
    if (const qsizetype row = m_controller->rowOfObject(selected); row >= 0)
        m_tableView->selectRow(int(row));
}

void TemplatesList::rearrange()
{
    // Without a controller, before viewDidLoad has made it, there is nothing to filter.
    if (!m_controller)
        return;
    QPointer<TemplatesList> self(this);
    // The controller keeps this function, so it holds the list weakly and rejects objects once the
    // list is gone. The search text is not captured: accepts asks predicate() anew for each
    // object.
    m_controller->setPredicate([self](const QAVO_XML_objectPtr& object) {
        return self && self->accepts(QAVO_Template::fromObject(object));
    });
}

void TemplatesList::selectInitialTemplate()
{
    m_tableView->setFocus(Qt::OtherFocusReason);
    // With no template, or one without a local file path, the path is empty, the loop never runs
    // and no row is selected.
    const QString path = m_template ? m_template->documentURL().toLocalFile() : QString();
    for (int row = 0; !path.isEmpty() && row < m_controller->rowCount(); ++row) {
        const QAVO_XML_objectPtr object = m_controller->arrangedObject(row);
        // The path comparison finds the template when the list holds a different object for the
        // same file.
        if (object == m_template || (object && object->documentURL().toLocalFile() == path)) {
            m_tableView->selectRow(row);
            m_tableView->scrollTo(m_controller->index(row, 0));
            return;
        }
    }
}

QAVO_TemplatePtr TemplatesList::selectedTemplate() const
{
    // Answers none while the table has not been built or has no selection model.
    if (!m_tableView || !m_tableView->selectionModel())
        return nullptr;
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : QAVO_Template::fromObject(m_controller->arrangedObject(rows.first().row()));
}

void TemplatesList::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        setTemplate(selectedTemplate());
        return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        // Set before setTemplate, which closes the popover, so the opener finds the flag in place.
        // Return with no row selected also stores null but leaves the flag alone.
        m_choseNone = true;
        setTemplate(nullptr);
        return;
    default:
        PopoverHostedViewController::keyPressEvent(event);
    }
}
