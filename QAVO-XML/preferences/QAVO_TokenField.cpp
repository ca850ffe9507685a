/*
 * Edits a pattern held as a list of tokens and literal strings, with a child line edit for text
 * not yet committed. One routine, layoutElements(), computes the wrapping for painting, hit
 * testing, size hints and the editor's place, so these agree for a given width. Operator changes
 * to the list end in changed(), which lays out again and emits the signals, while setObjectValue()
 * replaces the list silently. The selection is an index into the list and is dropped when an
 * element is removed or the list replaced.
 */
#include "QAVO_TokenField.h"

#include "MRVKLN_TokenizedString.h"
#include "QAVO_Token.h"

#include "MRVKLN_FoldedMatch.h"
#include "MRVKLN_NSString.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStringListModel>

#include <algorithm>

namespace {

constexpr int kMargin = 4;
constexpr int kChipPadding = 6;
constexpr int kGap = 3;
// The editor moves to a new line rather than become narrower than this.
constexpr int kMinEditorWidth = 80;

MRVKLN_TokenizedString* tokens()
{
    return MRVKLN_TokenizedString::sharedDelegate();
}

} // namespace

QAVO_TokenField::QAVO_TokenField(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    m_editor = new QLineEdit(this);
    m_editor->setObjectName(QStringLiteral("tokenFieldEditor"));
    m_editor->setFrame(false);
    // The filter lets the field see the editor's Backspace and loss of focus before the editor
    // handles them.
    m_editor->installEventFilter(this);
    m_completions = new QStringListModel(this);
    m_completer = new QCompleter(m_completions, this);
    // The model is filled with matches only, by updateCompletions(). Unfiltered mode keeps the
    // completer from applying its own, different prefix test to them.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Attached with setWidget() and not QLineEdit::setCompleter(), so the popup opens and closes
    // only as this class directs.
    m_completer->setWidget(m_editor);
    connect(m_completer, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& chosen) {
        m_editor->setText(chosen);
        commitTypedText();
    });
    connect(m_editor, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Only a comma at the end commits: "abc," becomes the element "abc", while a pasted "a,b"
        // stays in the editor. A lone comma leaves an empty text, which commitTypedText() ignores.
        // setText() does not emit textEdited, so the handler is not entered again.
        if (text.endsWith(QLatin1Char(','))) {
            m_editor->setText(text.chopped(1));
            commitTypedText();
            return;
        }
        updateCompletions(text);
        Q_EMIT textDidChange();
    });
    connect(m_editor, &QLineEdit::returnPressed, this, &QAVO_TokenField::commitTypedText);
}

QAVO_TokenField::~QAVO_TokenField() = default;

void QAVO_TokenField::setEditable(bool editable)
{
    m_editable = editable;
    m_editor->setVisible(editable);
    setFocusPolicy(editable ? Qt::StrongFocus : Qt::NoFocus);
    update();
}

// Emits no signals, so an owner can load a pattern without hearing its own change back. The
// selection goes because its index belonged to the old list.
void QAVO_TokenField::setObjectValue(const QVariantList& value)
{
    m_value = value;
    m_selected = -1;
    updateGeometry();
    placeEditor();
    update();
}

void QAVO_TokenField::setPreferredMaxLayoutWidth(int width)
{
    m_preferredMaxLayoutWidth = width;
    updateGeometry();
}

// Both sides are folded before the prefix test, so case and accents do not matter.
QStringList QAVO_TokenField::completionsForSubstring(const QString& substring)
{
    const QString typed = MRVKLN_FoldedMatch::folded(substring);
    QStringList found;
    const QVariantMap& available = QAVO_Token::availableTokens();
    for (auto it = available.cbegin(); it != available.cend(); ++it)
        if (typed.isEmpty() || MRVKLN_FoldedMatch::folded(it.key()).startsWith(typed))
            found.append(it.key());
    // The map yields its keys in plain string order, which puts "Item 10" before "Item 2"; this
    // sort puts "Item 2" first.
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        return MRVKLN_NSString::compareCaseInsensitiveNumerical(a, b) < 0;
    });
    return found;
}

QVariant QAVO_TokenField::representedObjectForEditingString(const QString& text)
{
    const QVariant token = tokens()->representedObjectForEditingString(this, text);
    // An invalid variant means that no token matches, and the typed text is kept as a literal
    // string.
    return token.isValid() ? token : QVariant(text);
}

QString QAVO_TokenField::displayStringForElement(const QVariant& element) const
{
    if (isToken(element))
        return tokens()->displayStringForRepresentedObject(element);
    return element.toString();
}

bool QAVO_TokenField::isToken(const QVariant& element) const
{
    return tokens()->styleForRepresentedObject(element) == MRVKLN_TokenizedString::kTokenStyleRounded;
}

void QAVO_TokenField::commitTypedText()
{
    const QString text = m_editor->text();
    if (text.isEmpty())
        return;
    // The editor is emptied before the popup is hidden and the signals go out. If either leads
    // back here through a loss of focus, the text is already empty and is not added twice.
    m_editor->clear();
    if (m_completer->popup())
        m_completer->popup()->hide();
    m_value.append(representedObjectForEditingString(text));
    changed();
}

void QAVO_TokenField::removeElement(int index)
{
    if (index < 0 || index >= m_value.size())
        return;
    m_value.removeAt(index);
    m_selected = -1;
    changed();
}

// Geometry and editor are settled before the signals, so listeners see the new layout.
void QAVO_TokenField::changed()
{
    updateGeometry();
    placeEditor();
    update();
    Q_EMIT objectValueChanged();
    Q_EMIT textDidChange();
}

void QAVO_TokenField::updateCompletions(const QString& text)
{
    // An empty text would match every token, so the popup is closed here instead of listing them
    // all.
    if (text.isEmpty()) {
        m_completions->setStringList({});
        if (m_completer->popup())
            m_completer->popup()->hide();
        return;
    }
    m_completions->setStringList(completionsForSubstring(text));
    if (m_completions->rowCount() > 0)
        m_completer->complete();
    else if (m_completer->popup())
        m_completer->popup()->hide();
}

// Places elements from left to right and wraps before one that would cross the right edge, unless
// it is first on its line. With width 200 the edge is 196: an element 120 wide sits at x = 4, the
// next would start at 127, and if it is 90 wide it would reach 217, so it goes to x = 4 on the
// next line. The result has one rectangle per element, in the order of m_value.
QList<QRect> QAVO_TokenField::layoutElements(int width, QRect* editorRect, int* height) const
{
    const QFontMetrics metrics(font());
    const int line = metrics.height() + 6;
    // Keeps at least one pixel of room, so a width of 0 does not give negative rectangles.
    const int right = std::max(width - kMargin, kMargin + 1);
    QList<QRect> rects;
    int x = kMargin;
    int y = kMargin;
    for (const QVariant& element : m_value) {
        const bool token = isToken(element);
        const int w = metrics.horizontalAdvance(displayStringForElement(element)) + (token ? 2 * kChipPadding : 0);
        if (x > kMargin && x + w > right) {
            x = kMargin;
            y += line + kGap;
        }
        // An element wider than a whole line is cut to the line. x still advances by its full
        // width, so whatever follows wraps.
        rects.append(QRect(x, y, std::min(w, right - kMargin), line));
        x += w + kGap;
    }
    // The editor's space is counted even when no editorRect is asked for; heightForWidth() relies
    // on this to leave room for a wrapped editor.
    if (m_editable) {
        if (x > kMargin && x + kMinEditorWidth > right) {
            x = kMargin;
            y += line + kGap;
        }
        if (editorRect)
            *editorRect = QRect(x, y, std::max(right - x, kMinEditorWidth), line);
    }
    if (height)
        *height = y + line + kMargin;
    return rects;
}

QList<QRect> QAVO_TokenField::elementRects() const
{
    return layoutElements(width(), nullptr, nullptr);
}

// Margins, gaps and the editor's area belong to no element and give -1.
int QAVO_TokenField::elementAt(const QPoint& point) const
{
    const QList<QRect> rects = elementRects();
    for (int i = 0; i < rects.size(); ++i)
        if (rects.at(i).contains(point))
            return i;
    return -1;
}

void QAVO_TokenField::setSelectedElement(int index)
{
    m_selected = index >= 0 && index < m_value.size() ? index : -1;
    update();
}

bool QAVO_TokenField::showMenuForElement(int index)
{
    if (index < 0 || index >= m_value.size())
        return false;
    // A copy, because exec() below runs a nested event loop in which the list may change.
    const QVariant element = m_value.at(index);
    if (!tokens()->hasMenuForRepresentedObject(m_editable, element))
        return false;
    QMenu* menu = tokens()->menuForRepresentedObject(this, element);
    if (!menu)
        return false;
    // setParent() without flags would clear the popup window type and embed the menu in the field.
    menu->setParent(this, menu->windowFlags());
    const QRect rect = elementRects().value(index);
    menu->exec(mapToGlobal(rect.bottomLeft()));
    menu->deleteLater();
    // The choice changed the token itself (shared by the pattern): show and report it.
    changed();
    return true;
}

QSize QAVO_TokenField::sizeHint() const
{
    // The preferred width only shapes this hint; painting and hit testing use the widget's real
    // width.
    const int width = m_preferredMaxLayoutWidth > 0 ? m_preferredMaxLayoutWidth : 360;
    return {width, heightForWidth(width)};
}

// The width is 80 + 2 * 4 = 88, and the height is what the pattern needs when wrapped that
// narrowly.
QSize QAVO_TokenField::minimumSizeHint() const
{
    return {kMinEditorWidth + 2 * kMargin, heightForWidth(kMinEditorWidth + 2 * kMargin)};
}

int QAVO_TokenField::heightForWidth(int width) const
{
    int height = 0;
    layoutElements(width, nullptr, &height);
    return height;
}

void QAVO_TokenField::placeEditor()
{
    QRect editorRect;
    layoutElements(width(), &editorRect, nullptr);
    if (m_editable)
        m_editor->setGeometry(editorRect);
}

void QAVO_TokenField::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeEditor();
}

void QAVO_TokenField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().color(m_editable ? QPalette::Base : QPalette::Window));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const QList<QRect> rects = elementRects();
    for (int i = 0; i < rects.size(); ++i) {
        const QVariant element = m_value.at(i);
        const QRect r = rects.at(i);
        const bool selected = i == m_selected;
        if (isToken(element)) {
            QColor fill = palette().color(QPalette::Highlight);
            fill.setAlphaF(selected ? 0.9f : 0.25f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            // The radius stays just under half the chip's height: a line of 22 gives a chip 19
            // high and a radius of 9, so the ends look round.
            painter.drawRoundedRect(QRectF(r).adjusted(0.5, 1.5, -0.5, -1.5), r.height() / 2.0 - 2, r.height() / 2.0 - 2);
            painter.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        } else {
            if (selected)
                painter.fillRect(r, palette().color(QPalette::Highlight));
            painter.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        }
        painter.drawText(r, Qt::AlignCenter, displayStringForElement(element));
    }
}

void QAVO_TokenField::mousePressEvent(QMouseEvent* event)
{
    const int index = elementAt(event->position().toPoint());
    setSelectedElement(index);
    // Taking the focus from the editor can commit its text. That appends to the end of the list,
    // so the index found above still names the same element. With the focus here, Delete and
    // Backspace reach keyPressEvent().
    if (m_editable)
        setFocus(Qt::MouseFocusReason);
    if (index >= 0 && event->button() == Qt::LeftButton && showMenuForElement(index))
        return;
    if (index < 0 && m_editable)
        m_editor->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void QAVO_TokenField::keyPressEvent(QKeyEvent* event)
{
    if (m_editable && m_selected >= 0 && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
        removeElement(m_selected);
        // Gives the focus back to the editor, so typing can go on at the end of the pattern.
        m_editor->setFocus(Qt::OtherFocusReason);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Backspace is consumed once it has removed an element; a loss of focus is only observed and still
// reaches the editor. While the completion popup is visible nothing is committed, as picking an
// entry commits the chosen string in place of the half-typed one.
bool QAVO_TokenField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_editor) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Backspace at the start of an empty editor takes the last element.
            if (key->key() == Qt::Key_Backspace && m_editor->text().isEmpty() && !m_value.isEmpty()) {
                removeElement(int(m_value.size()) - 1);
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // Leaving the field keeps what was typed, unless the completion list took the focus.
            if (!m_completer->popup() || !m_completer->popup()->isVisible())
                commitTypedText();
        }
    }
    return QWidget::eventFilter(watched, event);
}
