/*
 * Stacks a title field over a grid and relays row button requests to a delegate, whose methods are
 * looked up by name at run time. A change in the grid posts a layout request here, and event()
 * answers by announcing a new size and calling layoutSubviews(), which places both children by
 * hand. Whether the grid sits below the title or in its place is decided once, by installLayout();
 * gridTop() then gives the same answer to the size hint and to the placement. The label must exist
 * before a grid is set, since laying out reads its size hint.
 */
#include "LabeledGridView.h"

#include "GridView.h"

#include "Logger.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>

const QString LabeledGridView::kSampleTitle = QStringLiteral("Grid Title");
const QString LabeledGridView::kTitlePlaceholder = QStringLiteral("title");

LabeledGridView::LabeledGridView(const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_label(new QLineEdit(kSampleTitle, this))
{
    QFont bold = m_label->font();
    bold.setBold(true);
    m_label->setFont(bold);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setPlaceholderText(kTitlePlaceholder);
    // Called although m_editable is already false, because a new line edit accepts input and draws
    // a frame.
    setEditable(false);
    setGridView(GridView::gridViewWithViews(buildSampleGridRows()));
    m_gridView->setRowSpacing(8);
    m_gridView->setColumnSpacing(3);
    // Only a null label keeps the sample title; an empty, non-null one clears it.
    if (!label.isNull())
        m_label->setText(label);
}

LabeledGridView::~LabeledGridView() = default;

QList<QList<QWidget*>> LabeledGridView::buildSampleGridRows()
{
    QList<QList<QWidget*>> rows;
    for (const char* name : {"Row A", "Row B", "Row C"}) {
        // The labels have no parent until a grid adopts them, so the caller must hand the rows to
        // one.
        auto* title = new QLabel(QString::fromLatin1(name));
        title->setForegroundRole(QPalette::PlaceholderText);
        rows.append(QList<QWidget*>{title, new QLabel(QStringLiteral("\u2014"))});
    }
    return rows;
}

void LabeledGridView::setGridView(GridView* gridView)
{
    if (gridView == m_gridView)
        return;
    delete m_gridView;
    m_gridView = gridView;
    if (m_gridView) {
        m_gridView->setParent(this);
        m_gridView->show();
    }
    updateGeometry();
    layoutSubviews();
}

void LabeledGridView::setHideLabel(bool hideLabel)
{
    m_hideLabel = hideLabel;
}

void LabeledGridView::setEditable(bool editable)
{
    m_editable = editable;
    m_label->setReadOnly(!editable);
    m_label->setFrame(editable);
    m_label->setFocusPolicy(editable ? Qt::StrongFocus : Qt::NoFocus);
    m_label->setAutoFillBackground(editable);
    // The background shows only while editable; otherwise the title sits on the view.
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::Base, editable ? QPalette().color(QPalette::Button) : Qt::transparent);
    m_label->setPalette(palette);
}

void LabeledGridView::addRow(QObject* sender)
{
    forwardRowRequest("-[LabeledGridView addRow:]", "addRowForGroup", sender);
}

void LabeledGridView::deleteRow(QObject* sender)
{
    forwardRowRequest("-[LabeledGridView deleteRow:]", "deleteRowForGroup", sender);
}

void LabeledGridView::forwardRowRequest(const char* operation, const char* method, QObject* sender)
{
    // A missing sender or tag gives 0, which is still forwarded, as group 0.
    const qlonglong tag = sender ? sender->property("tag").toLongLong() : 0;
    Logger::debug(QStringLiteral("%1 from tag %2").arg(QLatin1String(operation)).arg(tag));
    QObject* delegate = m_delegate.data();
    // A negative tag stops here, as the conversion to unsigned would turn it into a huge group
    // number.
    if (!delegate || tag < 0)
        return;
    const QByteArray signature = QByteArray(method) + "(qulonglong)";
    // The lookup needs the exact signature; a delegate without the method is passed over quietly.
    if (delegate->metaObject()->indexOfMethod(signature.constData()) < 0)
        return;
    QMetaObject::invokeMethod(delegate, method, Qt::DirectConnection, Q_ARG(qulonglong, qulonglong(tag)));
}

void LabeledGridView::addRowForGroup(qulonglong group)
{
    Logger::debug(QStringLiteral("-[LabeledGridView addRowForGroup:] %1").arg(group));
}

void LabeledGridView::deleteRowForGroup(qulonglong group)
{
    Logger::debug(QStringLiteral("-[LabeledGridView deleteRowForGroup:] %1").arg(group));
}

void LabeledGridView::installLayout() const
{
    if (m_didSetupConstraints)
        return;
    // Only the first call decides, so a title typed or cleared later cannot make the grid jump.
    m_didSetupConstraints = true;
    m_gridBelowTitle = !m_hideLabel || !m_label->text().isEmpty();
}

int LabeledGridView::gridTop() const
{
    // Until the first layout pass the placement follows the current title; from then on it stays.
    const bool below = m_didSetupConstraints ? m_gridBelowTitle : !m_hideLabel || !m_label->text().isEmpty();
    // With a title 22 high the grid starts at 8 + 22 + 8 = 38, otherwise at 8.
    return below ? kMargin + m_label->sizeHint().height() + kMargin : kMargin;
}

QSize LabeledGridView::sizeHint() const
{
    const QSize grid = m_gridView ? m_gridView->sizeHint() : QSize();
    const int titleWidth = m_label->fontMetrics().horizontalAdvance(m_label->text()) + 2 * kTitleInset + 8;
    return {std::max(grid.width(), titleWidth), gridTop() + grid.height()};
}

bool LabeledGridView::event(QEvent* event)
{
    if (event->type() == QEvent::Polish || event->type() == QEvent::LayoutRequest)
        installLayout();
    if (event->type() == QEvent::LayoutRequest) {
        // The grid's size changed (column widths, rows shown): follow it, and let the holder know.
        updateGeometry();
        // This cannot loop: a new geometry makes the grid place its cells again, but does not run
        // its changed(), which posts the request.
        layoutSubviews();
    }
    return QWidget::event(event);
}

void LabeledGridView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize before the view is shown must not settle the grid's place yet, as the title may
    // still be set.
    if (isVisible())
        installLayout();
    layoutSubviews();
}

void LabeledGridView::layoutSubviews()
{
    m_label->setGeometry(kTitleInset, kMargin, std::max(0, width() - 2 * kTitleInset), m_label->sizeHint().height());
    if (m_gridView) {
        // No trailing edge: the grid's columns set its width.
        const int top = gridTop();
        // A view shorter than the title area gives the grid height 0, not a negative one.
        m_gridView->setGeometry(0, top, m_gridView->sizeHint().width(), std::max(0, height() - top));
    }
}
