/*
 * Makes a text cell whose field grows with its text. Typing or resizing the cell leads to
 * heightTextField, which measures the wrapped text, fixes the field's height and stores the result
 * in m_height. When that value changes, the inspector is told after a short wait, and rowHeight
 * turns the stored value into the row height wanted.
 */
#include "TextboxTableCellView.h"

#include "QAVO_LayerViewController.h"

#include "MRVKLN_Coalesce.h"

#include "DispatchQueue.h"

#include <QFontMetricsF>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>

#include <optional>

TextboxTextField::TextboxTextField(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WordWrap);
    // No scroll bar is needed, as the field itself is made taller to fit its text.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
}

void TextboxTextField::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    Q_EMIT editingFinished();
}

TextboxTableCellView::TextboxTableCellView(QWidget* parent)
    : QFrame(parent)
{
    m_textField = new TextboxTextField(this);
    m_textField->setObjectName(QStringLiteral("textFieldStringValue"));
    connect(m_textField, &QPlainTextEdit::textChanged, this, [this] { heightTextField(); });
}

TextboxTableCellView::~TextboxTableCellView() = default;

void TextboxTableCellView::setTableView(QTableWidget* table, QAVO_LayerViewController* delegate)
{
    m_tableView = table;
    m_delegate = delegate;
}

double TextboxTableCellView::defaultHeightTextField(const QPlainTextEdit* field)
{
    static std::optional<double> base;
    // Computed once, so the field passed to later calls has no effect. The smaller candidate wins:
    // a small-font height of 18 against a line height of 21 gives 18.
    if (!base) {
        QFont small;
        small.setPointSizeF(small.pointSizeF() * 0.85);
        double height = QFontMetricsF(small).boundingRect(QStringLiteral("hi")).height() + 5;
        if (field)
            height = qMin(height, QFontMetricsF(field->font()).lineSpacing() + 5);
        base = height;
    }
    return *base;
}

double TextboxTableCellView::heightTextField()
{
    const QString text = m_textField->toPlainText();
    double measured = QFontMetricsF(m_textField->font()).lineSpacing() + 5;
    if (!text.isEmpty()) {
        QTextCursor first(m_textField->document());
        // charFormat reports the character before the cursor, so the cursor steps past the first
        // one.
        first.movePosition(QTextCursor::NextCharacter);
        const QFont font = first.charFormat().font();
        // The lower limit keeps the wrapping width positive in a very narrow field; a viewport of
        // 210 gives 200.
        const double width = qMax(1.0, double(m_textField->viewport()->width()) - 10);
        const QRectF bounds = QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 0), Qt::TextWordWrap, text);
        measured = bounds.height() + 5;
    }
    m_textField->setFixedHeight(int(std::ceil(measured + 2 * m_textField->frameWidth() + m_textField->document()->documentMargin())));
    // An unchanged height sends no notice. m_height starts at 0, so the first measurement normally
    // counts as a change.
    if (!qFuzzyCompare(measured, m_height)) {
        m_height = measured;
        if (m_delegate) {
            MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("heightTextField"), DispatchQueue::main(), 0.2,
                                                        [delegate = m_delegate] {
                                                            if (delegate)
                                                                delegate->noteChangeInTopRowHeight();
                                                        });
        }
    }
    return measured;
}

double TextboxTableCellView::rowHeight() const
{
    const double base = defaultHeightTextField(m_textField);
    // With a laid-out height of 30, a base of 18 and text measuring 50, the row wants 62. Text
    // below the base counts as the base, so the row never shrinks under its laid-out height.
    return m_heightDefault + qMax(m_height, base) - base;
}

void TextboxTableCellView::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // A new width can wrap the text differently, so it is measured again.
    heightTextField();
}

QTableWidget* TextboxTableCellView::tableView() const
{
    return m_tableView;
}
