/*
 * Lists the editable texts in a table with one line edit per row and writes each value back when
 * its edit ends, after which a preview refresh is requested. A change of the texts, the active
 * items or the hide-inactive setting leads through reloadRows, which picks the rows, to
 * updateFrames, which fits the table's height to them. Tab is handled by the editor itself and
 * cycles through the value fields. The last Tab move is kept in m_lastActivator, so that the focus
 * can be put back once the preview has been refreshed.
 */
#include "EditTextEditorPos.h"

#include "Defaults.h"
#include "Logger.h"
#include "QAVO_EditableText.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

const QString EditTextEditorPos::kHideInactiveDefaultsKey = QStringLiteral("prefEditTextEditorHideInactive");

namespace {

constexpr int kValueColumn = 1;
// Each value field carries its text's key under this property, so storeValue can save a field
// without knowing its row.
const char* const kRowKeyProperty = "editableTextKey";

// One updater serves all editors. As a local static it is built on first use, so it can be set
// from any start-up code regardless of initialization order.
EditTextEditorPos::PreviewUpdater& previewUpdater()
{
    static EditTextEditorPos::PreviewUpdater updater;
    return updater;
}

bool hideInactiveDefault()
{
    const Defaults& defaults = Defaults::standard();
    // A default that was never set counts as true: inactive texts stay hidden until the user
    // chooses otherwise.
    return defaults.objectForKey(EditTextEditorPos::kHideInactiveDefaultsKey).isValid()
        ? defaults.boolForKey(EditTextEditorPos::kHideInactiveDefaultsKey)
        : true;
}

} // namespace

void EditTextEditorPos::setPreviewUpdater(PreviewUpdater updater)
{
    previewUpdater() = std::move(updater);
}

bool EditTextEditorPos::hasPreviewUpdater()
{
    return static_cast<bool>(previewUpdater());
}

// Without an updater the callback runs at once, so the focus is still put back. With one, calling
// it is the updater's task.
void EditTextEditorPos::updatePreview(QAVO_TemplateViewController* controller, std::function<void()> done)
{
    if (const PreviewUpdater& updater = previewUpdater())
        updater(controller, std::move(done));
    else if (done)
        done();
}

void EditTextEditorPos::install()
{
    EditTextEditor::setEditorClass(&EditTextEditorPos::staticMetaObject);
}

EditTextEditorPos::EditTextEditorPos(QWidget* parent)
    : EditTextEditor(parent)
{
}

EditTextEditorPos::~EditTextEditorPos() = default;

void EditTextEditorPos::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    auto* layout = new QVBoxLayout(this);
    m_table = new QTableWidget(0, 2, this);
    m_table->setHorizontalHeaderLabels({tr("Text"), tr("Value")});
    m_table->verticalHeader()->hide();
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    // Tab moves between the value fields (focusNextPrevChild), not between the table's cells.
    m_table->setTabKeyNavigation(false);
    // The table edits nothing itself; values are typed into the line edits placed in its second
    // column.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(0, 110);
    m_table->setMinimumWidth(360);
    // The height comes from a temporary line edit. The 6 extra pixels cover the cell layout's
    // margins of 1 pixel above and below the field.
    m_table->verticalHeader()->setDefaultSectionSize(QLineEdit().sizeHint().height() + 6);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    layout->addWidget(m_table);
    // Rows are never selected: a press or a double click focuses the row's value field.
    connect(m_table, &QTableWidget::cellPressed, this, [this](int row, int) { activateRow(row); });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { activateRow(row); });

    const ButtonRow row = addCancelConfirmRow(layout, tr("Continue"));
    connect(row.cancel, &QPushButton::clicked, this, &EditTextEditorPos::cancel);
    connect(row.confirm, &QPushButton::clicked, this, &EditTextEditorPos::sendJob);

    // The rows follow the editable texts; the filter follows the user default, both ways.
    connect(QAVO_EditableText::classObject(), &QAVO_EditableText::didChangeValueForKey, this, [this](const QString& key) {
        if (key == QAVO_EditableText::kObjectsKey) {
            reloadRows();
            updateFrames();
        }
    });
    // The base setter is enough here: the value comes from the default, so there is nothing to
    // write back, and the rows are loaded below.
    EditTextEditor::setHideInactiveItems(hideInactiveDefault());
    Defaults::standard().observe(kHideInactiveDefaultsKey, this, [this](const QVariant&) {
        setHideInactiveItems(hideInactiveDefault());
    });
    reloadRows();
    updateFrames();
}

void EditTextEditorPos::showEvent(QShowEvent* event)
{
    EditTextEditor::showEvent(event);
    updateFrames();
}

void EditTextEditorPos::setActiveItems(const QSet<QString>& items)
{
    EditTextEditor::setActiveItems(items);
    reloadRows();
    updateFrames();
}

void EditTextEditorPos::setHideInactiveItems(bool hide)
{
    // Taken before the base setter replaces the old value.
    const bool changed = hide != hideInactiveItems();
    EditTextEditor::setHideInactiveItems(hide);
    // The default is written only when it differs, which ends the loop with the observer. Turning
    // the filter off stores false; when the observer passes false back, it equals both the kept
    // value and the default, so nothing more happens.
    if (hide != hideInactiveDefault())
        Defaults::standard().setBool(kHideInactiveDefaultsKey, hide);
    if (changed) {
        reloadRows();
        updateFrames();
    }
}

// The returned function holds its own copy of the active set, so it stays usable after the editor
// is gone and does not follow later changes.
std::function<bool(const QVariant&)> EditTextEditorPos::predicate() const
{
    const QSet<QString> active = activeItems();
    return [active](const QVariant& key) { return active.contains(key.toString()); };
}

void EditTextEditorPos::reloadRows()
{
    if (!m_table)
        return;
    QStringList keys;
    // An empty function stands for no filter, and every text is then listed.
    const auto admits = hideInactiveItems() ? predicate() : std::function<bool(const QVariant&)>();
    for (const QAVO_EditableTextPtr& text : QAVO_EditableText::editableTextObjects())
        if (!admits || admits(text->key()))
            keys.append(text->key());

    if (keys == m_arrangedKeys) {
        // The same rows: only the values of fields not being edited change, so typing goes on.
        for (int row = 0; row < m_arrangedKeys.size(); ++row) {
            QLineEdit* field = valueField(row);
            const QString value = QAVO_EditableText::editableTextForKey(m_arrangedKeys.at(row));
            if (field && !field->hasFocus() && field->text() != value)
                field->setText(value);
        }
        return;
    }
    // The list of keys differs, so each row gets a new name item and a new field. The table owns
    // both and drops the ones they replace.
    m_arrangedKeys = keys;
    m_table->setRowCount(int(keys.size()));
    for (int row = 0; row < keys.size(); ++row) {
        const QString& key = keys.at(row);
        auto* name = new QTableWidgetItem(key);
        name->setFlags(Qt::ItemIsEnabled);
        m_table->setItem(row, 0, name);
        auto* cell = new QWidget;
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(2, 1, 2, 1);
        auto* field = new QLineEdit(QAVO_EditableText::editableTextForKey(key), cell);
        field->setProperty(kRowKeyProperty, key);
        field->installEventFilter(this);
        // The signal comes on Return as well as when an edit ends by losing the focus. The
        // captured field is also the sender, so the connection cannot outlive it.
        connect(field, &QLineEdit::editingFinished, this, [this, field] { controlTextDidEndEditing(field); });
        cellLayout->addWidget(field);
        m_table->setCellWidget(row, kValueColumn, cell);
    }
}

// Gives null for a row outside the table or without a cell widget, so callers may pass any number.
QLineEdit* EditTextEditorPos::valueField(int row) const
{
    if (!m_table || row < 0 || row >= m_table->rowCount())
        return nullptr;
    QWidget* cell = m_table->cellWidget(row, kValueColumn);
    return cell ? cell->findChild<QLineEdit*>() : nullptr;
}

void EditTextEditorPos::updateFrames()
{
    if (!m_table)
        return;
    const int rows = m_table->rowCount();
    // The bottom edge of the last row is its start plus its height: three rows of 30 pixels give
    // 60 + 30 = 90. An empty table counts 0 and keeps just the header and the spacing.
    const int lastRowBottom = rows > 0 ? m_table->verticalHeader()->sectionPosition(rows - 1) + m_table->rowHeight(rows - 1) : 0;
    QHeaderView* header = m_table->horizontalHeader();
    const int headerHeight = header && !header->isHidden() ? header->sizeHint().height() : 0;
    const QScrollBar* scroller = m_table->horizontalScrollBar();
    const bool scrollerShown = scroller && m_table->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff
        && !scroller->isHidden() && scroller->isVisibleTo(m_table);
    const int height = lastRowBottom + headerHeight + (scrollerShown ? scroller->height() : 0) + kVerticalIntercellSpacing;
    m_layoutConstraintHeight = height;

    // Only one animation may set the height at a time. A stopped one deletes itself, as it was
    // started with DeleteWhenStopped.
    if (m_heightAnimation)
        m_heightAnimation->stop();
    // Nobody sees a hidden editor grow, so the height is set directly.
    if (!isVisible()) {
        m_table->setFixedHeight(height);
        return;
    }
    auto* animation = new QVariantAnimation(this);
    m_heightAnimation = animation;
    animation->setDuration(kResizeMilliseconds);
    animation->setStartValue(m_table->height());
    animation->setEndValue(height);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_table->setFixedHeight(value.toInt());
        // The popover is fitted at every step, so it grows and shrinks along with the table.
        if (QWidget* shown = popover())
            shown->adjustSize();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Finds the row whose cell is the view or contains it. Anything else gives -1, which nextKeyView
// uses as the place before the first row.
int EditTextEditorPos::rowOfView(const QWidget* view) const
{
    if (!m_table)
        return -1;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QWidget* cell = m_table->cellWidget(row, kValueColumn);
        if (cell && view && (cell == view || cell->isAncestorOf(view)))
            return row;
    }
    return -1;
}

void EditTextEditorPos::nextKeyView(QWidget* view, bool forward)
{
    const int count = int(m_arrangedKeys.size());
    // Wraps at both ends. With three rows, Tab from row 2 gives 3 and goes to 0, and Backtab from
    // row 0 gives -1 and goes to 2. From outside the rows, Tab starts at 0 and Backtab gives -2,
    // hence row 2. An empty table ends at -1, for which there is no cell.
    int row = rowOfView(view) + (forward ? 1 : -1);
    if (row < 0)
        row = count - 1;
    else if (row >= count)
        row = count > 0 ? 0 : -1;
    const QPointer<EditTextEditorPos> editor(this);
    // Kept before it runs: moving the focus ends the edit, whose preview refresh replays it.
    m_lastActivator = [editor, row] {
        if (!editor)
            return;
        if (QWidget* cell = editor->m_table ? editor->m_table->cellWidget(row, kValueColumn) : nullptr)
            editor->activateKeyViewForCellView(cell);
    };
    // A copy is run, because moving the focus can end an edit that empties m_lastActivator while
    // the function is still executing.
    const std::function<void()> activator = m_lastActivator;
    activator();
}

void EditTextEditorPos::activateRow(int row)
{
    if (!m_table)
        return;
    // A field chosen by a click is where the focus stays: no earlier Tab is replayed.
    m_lastActivator = nullptr;
    if (QWidget* cell = m_table->cellWidget(row, kValueColumn))
        activateKeyViewForCellView(cell);
    m_table->clearSelection();
}

void EditTextEditorPos::activateKeyViewForCellView(QWidget* cellView)
{
    auto* field = cellView ? cellView->findChild<QLineEdit*>() : nullptr;
    // A field that already has the focus is left alone; otherwise a replay after the preview
    // refresh would select the text being typed, and the next key would overwrite it.
    if (!field || field->hasFocus())
        return;
    field->setFocus(Qt::TabFocusReason);
    field->selectAll();
}

bool EditTextEditorPos::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* field = qobject_cast<QLineEdit*>(watched);
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Tab is caught before the field sees it, and the true result keeps it from going further.
        // Qt reports Shift+Tab as Key_Backtab.
        if (field && (key == Qt::Key_Tab || key == Qt::Key_Backtab))
            return doCommandBySelector(field, key == Qt::Key_Tab ? QStringLiteral("insertTab:") : QStringLiteral("insertBacktab:"));
    }
    return EditTextEditor::eventFilter(watched, event);
}

bool EditTextEditorPos::doCommandBySelector(QLineEdit* field, const QString& command)
{
    Logger::debug(QStringLiteral("%1 %2 %3").arg(QStringLiteral("-[EditTextEditor control:textView:doCommandBySelector:]"),
                                                 Logger::escaped(field->text()), Logger::escaped(command)));
    if (command == QLatin1String("insertTab:")) {
        nextKeyView(field, true);
        return true;
    }
    if (command == QLatin1String("insertBacktab:")) {
        nextKeyView(field, false);
        return true;
    }
    return false;
}

// A child's unhandled Tab climbs to this override through its parents. The table itself lies in no
// row, so going forward starts at the first field and going back at the last. Returning true tells
// Qt that the focus has been dealt with.
bool EditTextEditorPos::focusNextPrevChild(bool next)
{
    // Tab anywhere else in the editor (the table, a button) also goes to the value fields.
    nextKeyView(m_table, next);
    tabToField();
    return true;
}

void EditTextEditorPos::keyPressEvent(QKeyEvent* event)
{
    // Tab never gets here: focusNextPrevChild takes it.
    Logger::debug(QStringLiteral("-[EditTextEditor keyDown:]: event.keyCode = %1").arg(event->nativeVirtualKey()));
    EditTextEditor::keyPressEvent(event);
}

// Only logs the focused widget and its successor in the focus chain; the move itself was made by
// nextKeyView.
void EditTextEditorPos::tabToField()
{
    QWidget* responder = window() ? window()->focusWidget() : nullptr;
    Logger::debug(QStringLiteral("%1: firstResponder = %2,").arg(QStringLiteral("-[EditTextEditor tabToField:]"),
                                                                  responder ? QString::fromLatin1(responder->metaObject()->className()) : QStringLiteral("(null)")));
    QWidget* next = responder ? responder->nextInFocusChain() : nullptr;
    Logger::debug(QStringLiteral("%1: nextKeyView = %2,").arg(QStringLiteral("-[EditTextEditor tabToField:]"),
                                                               next ? QString::fromLatin1(next->metaObject()->className()) : QStringLiteral("(null)")));
}

void EditTextEditorPos::storeValue(QLineEdit* field)
{
    const QString key = field->property(kRowKeyProperty).toString();
    // An unchanged value is not set again, so sendJob can pass over all rows without rewriting
    // texts nobody touched.
    if (key.isEmpty() || QAVO_EditableText::editableTextForKey(key) == field->text())
        return;
    QAVO_EditableText::setEditableText(field->text(), key);
}

void EditTextEditorPos::controlTextDidEndEditing(QLineEdit* field)
{
    Logger::debug(QStringLiteral("-[EditTextEditor controlTextDidEndEditing:]"));
    // Stored before the refresh is requested, so that the preview is drawn with the new value.
    storeValue(field);
    // The refresh may finish after the editor has been closed and deleted, so the callback checks
    // the pointer first.
    const QPointer<EditTextEditorPos> editor(this);
    updatePreview(templateViewController(), [editor] {
        if (!editor || !editor->m_lastActivator)
            return;
        const std::function<void()> activator = std::move(editor->m_lastActivator);
        // Emptied before the call: the focus change may end another edit and come back here, and
        // the same move must not be replayed again. A moved-from std::function is not guaranteed
        // to be empty, hence the explicit null.
        editor->m_lastActivator = nullptr;
        activator();
    });
}

// Goes through storeValue directly, so no preview refresh is requested for each row.
void EditTextEditorPos::sendJob()
{
    // The field being typed in has not ended its edit yet: nothing typed is lost.
    for (int row = 0; row < m_arrangedKeys.size(); ++row)
        if (QLineEdit* field = valueField(row))
            storeValue(field);
    closePopover();
}
