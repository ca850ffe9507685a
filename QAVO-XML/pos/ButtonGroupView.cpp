#include "ButtonGroupView.h"

#include "ButtonGridViewModel.h"
#include "ButtonGroupDragPayload.h"
#include "QAVOPackageButton.h"
#include "QAVO_SymbolImage.h"
#include "RowCellsView.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

const QString ButtonGroupView::kLabelPlaceholder = QStringLiteral("Group Label (optional)");

namespace {

// Whether a cell's button sells a package: a package button with its package, or any button whose
// property "package" holds one.
bool sellsPackage(const ButtonCellPtr& cell)
{
    if (!cell || !cell->button())
        return false;
    if (const auto* button = qobject_cast<const QAVOPackageButton*>(cell->button()))
        return button->package() != nullptr;
    const QVariant package = cell->button()->property("package");
    return package.isValid() && !package.isNull();
}

} // namespace

ButtonGroupView::ButtonGroupView(const ButtonGroupPtr& group, ButtonGridViewModel* model, QWidget* parent)
    : QFrame(parent)
    , m_group(group)
    , m_model(model)
{
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);

    // Header: the title field, the drag handle and the delete button while editing; else the title.
    m_editingHeader = new QWidget(this);
    auto* header = new QHBoxLayout(m_editingHeader);
    header->setContentsMargins(0, 0, 0, 0);
    m_labelField = new QLineEdit(m_editingHeader);
    m_labelField->setPlaceholderText(kLabelPlaceholder);
    m_labelField->setMaximumWidth(220);
    QFont headline = m_labelField->font();
    headline.setBold(true);
    m_labelField->setFont(headline);
    auto* handle = new QLabel(m_editingHeader);
    handle->setPixmap(QAVO_SymbolImage::icon(QStringLiteral("line.3.horizontal"), 16, palette().color(QPalette::PlaceholderText)).pixmap(16, 16));
    handle->setCursor(Qt::OpenHandCursor);
    handle->installEventFilter(this);
    m_handle = handle;
    m_delete = new QToolButton(m_editingHeader);
    m_delete->setAutoRaise(true);
    m_delete->setIcon(QAVO_SymbolImage::icon(QStringLiteral("trash"), 16, Qt::red));
    m_delete->setToolTip(QStringLiteral("Delete"));
    header->addWidget(m_labelField);
    header->addStretch(1);
    header->addWidget(m_handle);
    header->addWidget(m_delete);
    m_title = new QLabel(this);
    m_title->setFont(headline);
    column->addWidget(m_editingHeader);
    column->addWidget(m_title);

    m_steppers = new QWidget(this);
    auto* steppers = new QHBoxLayout(m_steppers);
    steppers->setContentsMargins(0, 2, 0, 2);
    m_columnsTitle = new QLabel(m_steppers);
    m_columns = new QSpinBox(m_steppers);
    m_columns->setRange(1, kMaxColumns);
    m_rowsTitle = new QLabel(m_steppers);
    m_rows = new QSpinBox(m_steppers);
    m_rows->setRange(1, kMaxRows);
    steppers->addWidget(m_columnsTitle);
    steppers->addWidget(m_columns);
    steppers->addStretch(1);
    steppers->addWidget(m_rowsTitle);
    steppers->addWidget(m_rows);
    column->addWidget(m_steppers);

    auto* rows = new QWidget(this);
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(4);
    column->addWidget(rows);

    connect(m_labelField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_group->setLabel(text.isEmpty() ? std::nullopt : std::optional(text));
    });
    connect(m_delete, &QToolButton::clicked, this, [this] {
        if (m_model)
            m_model->removeGroup(m_group->id());
    });
    connect(m_columns, &QSpinBox::valueChanged, this, [this](int columns) {
        if (columns != m_group->columns())
            m_group->resize(m_group->rows(), columns, m_model ? m_model->makeButton() : MakeButton());
    });
    connect(m_rows, &QSpinBox::valueChanged, this, [this](int rows) {
        if (rows != m_group->rows())
            m_group->resize(rows, m_group->columns(), m_model ? m_model->makeButton() : MakeButton());
    });
    connect(group.get(), &ButtonGroup::gridChanged, this, &ButtonGroupView::refresh);
    connect(group.get(), &ButtonGroup::labelChanged, this, &ButtonGroupView::refresh);
    if (model) {
        connect(model, &ButtonGridViewModel::isEditingChanged, this, &ButtonGroupView::refresh);
        connect(model, &ButtonGridViewModel::changed, this, &ButtonGroupView::refresh);
    }
    refresh();
}

QString ButtonGroupView::stepperTitle(int count, const QString& word)
{
    return QStringLiteral("%1 %2%3").arg(count).arg(word, count == 1 ? QString() : QStringLiteral("s"));
}

bool ButtonGroupView::isRowShown(const GridState& snapshot, int row, bool isEditing)
{
    if (isEditing)
        return true;
    for (int column = 0; column < snapshot.columns; ++column) {
        const qsizetype index = qsizetype(row) * snapshot.columns + column;
        if (index < snapshot.cells.size() && sellsPackage(snapshot.cells.at(index)))
            return true;
    }
    return false;
}

QList<int> ButtonGroupView::shownRows() const
{
    return m_rowViews.keys();
}

void ButtonGroupView::refresh()
{
    const bool editing = m_model && m_model->isEditing();
    const GridState snapshot = m_group->grid();
    const QString label = m_group->label().value_or(QString());

    m_editingHeader->setVisible(editing);
    if (m_labelField->text() != label)
        m_labelField->setText(label);
    m_title->setText(label);
    m_title->setVisible(!editing && !label.isEmpty());
    m_steppers->setVisible(editing);
    {
        const QSignalBlocker quietColumns(m_columns);
        const QSignalBlocker quietRows(m_rows);
        m_columns->setValue(snapshot.columns);
        m_rows->setValue(snapshot.rows);
    }
    m_columnsTitle->setText(stepperTitle(snapshot.columns, QStringLiteral("column")));
    m_rowsTitle->setText(stepperTitle(snapshot.rows, QStringLiteral("row")));

    QMap<int, RowCellsView*> kept;
    for (int row = 0; row < snapshot.rows; ++row) {
        if (!isRowShown(snapshot, row, editing))
            continue;
        RowCellsView* view = m_rowViews.take(row);
        if (!view)
            view = new RowCellsView(m_group, row, m_model, this);
        view->setState(snapshot, editing);
        kept.insert(row, view);
    }
    qDeleteAll(m_rowViews);
    m_rowViews = kept;
    while (m_rowsLayout->count() > 0)
        delete m_rowsLayout->takeAt(0);
    for (RowCellsView* view : std::as_const(m_rowViews)) {
        m_rowsLayout->addWidget(view);
        view->show();
    }
    update();
}

void ButtonGroupView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.5f);
    painter.setBrush(fill);
    if (m_isGroupDropTarget)
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    else
        painter.setPen(QPen(palette().color(QPalette::Mid), 0.5));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

void ButtonGroupView::setGroupDropTarget(bool target)
{
    if (target == m_isGroupDropTarget)
        return;
    m_isGroupDropTarget = target;
    update();
}

void ButtonGroupView::dragEnterEvent(QDragEnterEvent* event)
{
    // Only groups drop on a group, and only while editing.
    const bool editing = m_model && m_model->isEditing();
    if (editing && !ButtonGroupDragPayload::fromMimeData(event->mimeData()).isEmpty()) {
        setGroupDropTarget(true);
        event->acceptProposedAction();
    } else {
        setGroupDropTarget(false);
        event->ignore();
    }
}

void ButtonGroupView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setGroupDropTarget(false);
    QFrame::dragLeaveEvent(event);
}

void ButtonGroupView::dropEvent(QDropEvent* event)
{
    if (performDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

bool ButtonGroupView::performDrop(const QMimeData* data)
{
    setGroupDropTarget(false);
    const QList<ButtonGroupDragPayload> payloads = ButtonGroupDragPayload::fromMimeData(data);
    if (!m_model || !m_model->isEditing() || payloads.isEmpty())
        return false;
    const int from = m_model->indexOfGroup(payloads.first().groupID);
    const int to = m_model->indexOfGroup(m_group->id());
    if (from < 0 || to < 0)
        return false;
    // The dragged group takes this group's place.
    m_model->moveGroups({from}, from < to ? to + 1 : to);
    return true;
}

bool ButtonGroupView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_handle)
        return QFrame::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        m_handlePressedAt = static_cast<QMouseEvent*>(event)->position().toPoint();
        return true;
    }
    if (event->type() == QEvent::MouseMove) {
        auto* move = static_cast<QMouseEvent*>(event);
        if ((move->buttons() & Qt::LeftButton)
            && (move->position().toPoint() - m_handlePressedAt).manhattanLength() >= QApplication::startDragDistance()) {
            auto* drag = new QDrag(m_handle);
            drag->setMimeData(ButtonGroupDragPayload{m_group->id()}.mimeData());
            drag->setPixmap(grab().scaledToWidth(std::min(width(), 240), Qt::SmoothTransformation));
            drag->exec(Qt::MoveAction);
        }
        return true;
    }
    return QFrame::eventFilter(watched, event);
}
