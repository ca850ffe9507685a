/*
 * Builds and drives four widgets: a row with icon, label and value, a rounded border, a filled
 * button and a text editor for notes. Setters store a value and pass it on to child widgets or ask
 * for a repaint, and the paint handlers read the stored colours, widths and opacity back. Presses,
 * saves and cancels leave through blocks that the owner installs, and nothing happens when a block
 * is missing. The row and the button share the font helper, the row's child labels get their
 * colour through their palettes, and the button falls back on the shared red.
 */
#include "CustomerPanelControls.h"

#include "QAVO_SymbolImage.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextCursor>

QFont CustomerPanel::systemFont(double pointSize, bool bold)
{
    // This is a copy, so changing its size and weight leaves the application's own font as it was.
    QFont font = QApplication::font();
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QColor CustomerPanel::systemRed()
{
    return QColor(255, 59, 48);
}

namespace {

using CustomerPanel::systemFont;
using CustomerPanel::systemRed;

constexpr double kSymbolPointSize = 20;

// Starts from the widget's present palette so that its other roles survive. A label draws with
// WindowText and a text editor with Text, so setting both serves either kind.
void setPanelForeground(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace

// ---- Labelled row ------------------------------------------------------------------------------

KVZLabeledRowCell::KVZLabeledRowCell(const QString& symbolName, const QString& label, bool stacked, QWidget* parent)
    : QWidget(parent)
    , m_stacked(stacked)
    , m_symbolName(symbolName)
    , m_iconSide(stacked ? 28 : 22)
    , m_iconView(new QLabel(this))
    , m_labelField(new QLabel(label, this))
    , m_valueField(new QLabel(this))
{
    // The icon's square is a little larger than the 20-point drawing centred in it: 28 leaves 4 on
    // each side when stacked, 22 leaves 1 when side by side. Scaling stays off so that the drawing
    // isn't stretched to the square.
    m_iconView->setFixedSize(int(m_iconSide), int(m_iconSide));
    m_iconView->setScaledContents(false);
    m_iconView->setAlignment(Qt::AlignCenter);
    m_labelField->setFont(systemFont(16, true));
    m_valueField->setFont(systemFont(14, false));
    m_valueField->setWordWrap(true);
    m_valueField->setTextInteractionFlags(Qt::NoTextInteraction);
    m_valueField->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A vertical Maximum makes the size hint the upper limit, so spare height in the panel goes
    // elsewhere and doesn't stretch the row.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    if (stacked) {
        auto* layout = new QGridLayout(this);
        layout->setContentsMargins(12, 4, 8, 4);
        layout->setHorizontalSpacing(10);
        layout->setVerticalSpacing(2);
        // The icon spans both text rows at the top, and the second column takes the spare width.
        // The texts therefore start at 12 + 28 + 10 = 50 from the left edge.
        layout->addWidget(m_iconView, 0, 0, 2, 1, Qt::AlignTop);
        layout->addWidget(m_labelField, 0, 1);
        layout->addWidget(m_valueField, 1, 1);
        layout->setColumnStretch(1, 1);
    } else {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 4, 6, 4);
        layout->setSpacing(0);
        // Top alignment keeps the icon and label level with the value's first line when the value
        // wraps. The label starts at 6 + 22 + 8 = 36, and the value takes the remaining width.
        layout->addWidget(m_iconView, 0, Qt::AlignTop);
        layout->addSpacing(8);
        layout->addWidget(m_labelField, 0, Qt::AlignTop);
        layout->addSpacing(6);
        layout->addWidget(m_valueField, 1, Qt::AlignTop);
    }
    // Until the owner sets a tint, the icon follows the palette's text colour. This needs
    // m_iconView and m_symbolName, which the initialiser list has already set.
    applyTint(palette().color(QPalette::WindowText));
}

void KVZLabeledRowCell::setValue(const QString& value)
{
    m_valueField->setText(value.isNull() ? QStringLiteral("") : value);
}

QString KVZLabeledRowCell::value() const
{
    return m_valueField->text();
}

void KVZLabeledRowCell::applyTint(const QColor& tint)
{
    m_tint = tint;
    // The drawing is the template; the tint is its only colour.
    m_iconView->setPixmap(QAVO_SymbolImage::icon(m_symbolName, kSymbolPointSize, tint).pixmap(int(kSymbolPointSize)));
}

// Colours the two texts but not the icon, which changes through applyTint. Until the first call
// textColor() returns an invalid colour, though the labels draw in their inherited one.
void KVZLabeledRowCell::setTextColor(const QColor& color)
{
    m_textColor = color;
    setPanelForeground(m_labelField, color);
    setPanelForeground(m_valueField, color);
}

// An empty block turns the row back into a plain one: its parts take mouse events again and the
// pointing hand goes.
void KVZLabeledRowCell::setOnClick(std::function<void()> onClick)
{
    m_onClick = std::move(onClick);
    applyClickability();
}

// A clickable row answers for all of its parts: the parts let presses through to the row.
void KVZLabeledRowCell::applyClickability()
{
    const bool clickable = bool(m_onClick);
    for (QWidget* part : {static_cast<QWidget*>(m_iconView), static_cast<QWidget*>(m_labelField),
                          static_cast<QWidget*>(m_valueField)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents, clickable);
    if (clickable)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void KVZLabeledRowCell::mousePressEvent(QMouseEvent* event)
{
    // The block runs on the press, not on the release. Other buttons, and presses on a row without
    // a block, take the default path to the parent widget.
    if (m_onClick && event->button() == Qt::LeftButton) {
        event->accept();
        // The block may rebuild the panel that holds this row.
        const std::function<void()> onClick = m_onClick;
        onClick();
        // Nothing here touches the row once the block has run, because the block may have replaced
        // m_onClick or the row's surroundings. The local copy keeps the running block alive
        // meanwhile.
        return;
    }
    QWidget::mousePressEvent(event);
}

// ---- Bordered box ------------------------------------------------------------------------------

KVZBorderedBoxView::KVZBorderedBoxView(QWidget* parent)
    : QWidget(parent)
{
}

void KVZBorderedBoxView::setBorderColor(const QColor& color)
{
    m_borderColor = color;
    update();
}

void KVZBorderedBoxView::setBorderWidth(double width)
{
    m_borderWidth = width;
    update();
}

void KVZBorderedBoxView::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    update();
}

void KVZBorderedBoxView::paintEvent(QPaintEvent*)
{
    // A box whose colour was not set has an invalid one and paints nothing, as does a width of
    // zero or less.
    if (m_borderWidth <= 0 || !m_borderColor.isValid())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_borderColor, m_borderWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The stroke lies inside the bounds, as a layer border does.
    const double inset = m_borderWidth / 2;
    // The pen is centred on the path, so half its width falls on each side. With width 3 the path
    // is inset by 1.5 and the stroke covers 0 to 3 from the edge. The radius belongs to the path:
    // at 8, the outer edge curves at about 9.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_cornerRadius, m_cornerRadius);
}

void KVZBorderedBoxView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
}

// ---- Filled button -----------------------------------------------------------------------------

KVZFilledButton::KVZFilledButton(QWidget* parent)
    : QPushButton(parent)
{
    setFlat(true);
    setFont(systemFont(18, true));
    setCursor(Qt::PointingHandCursor);
    // The button's own signals drive the dimming, so a press from the keyboard dims it as a mouse
    // press does.
    connect(this, &QPushButton::pressed, this, [this] { highlight(true); });
    connect(this, &QPushButton::released, this, [this] { highlight(false); });
    applyStyle();
}

QColor KVZFilledButton::fillColor() const
{
    return m_fillColor.isValid() ? m_fillColor : systemRed();
}

// An invalid colour brings back the red. The title colour depends on the fill, so both are worked
// out again together.
void KVZFilledButton::setFillColor(const QColor& color)
{
    m_fillColor = color;
    applyStyle();
}

void KVZFilledButton::setTitle(const QString& title)
{
    setText(title);
    applyStyle();
}

void KVZFilledButton::highlight(bool pressed)
{
    m_opacity = pressed ? kPressedOpacity : 1.0;
    update();
}

// The weights add up to 1, so black gives 0 and white 1. The fallback red (255, 59, 48) gives
// 0.2126 + 0.1655 + 0.0136, about 0.39, and so a white title; yellow (255, 255, 0) gives about
// 0.93 and a black one.
double KVZFilledButton::luminance(const QColor& color)
{
    // Extended colours lie outside what sRGB holds; they are measured unconverted.
    const QColor measured = color.toExtendedRgb();
    return 0.2126 * measured.redF() + 0.7152 * measured.greenF() + 0.0722 * measured.blueF();
}

QColor KVZFilledButton::titleColorForFill(const QColor& fill)
{
    // The comparison is strict: a fill exactly at the limit gets a white title.
    return luminance(fill) > kDarkTitleLuminance ? QColor(Qt::black) : QColor(Qt::white);
}

// Changing the palette below sends a palette change, which would style again.
void KVZFilledButton::applyStyle()
{
    // setPalette reaches changeEvent before it returns, and that nested call ends here. The flag
    // is cleared only after setPalette, or the nested call would go on to set the palette again.
    if (m_applyingStyle)
        return;
    m_applyingStyle = true;
    m_titleColor = titleColorForFill(fillColor());
    QPalette palette = this->palette();
    palette.setColor(QPalette::ButtonText, m_titleColor);
    palette.setColor(QPalette::Button, fillColor());
    setPalette(palette);
    update();
    m_applyingStyle = false;
}

// Replaces the style's drawing completely. The opacity is set before the fill and the title, so
// both fade together and what lies behind shows through while pressed.
void KVZFilledButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.setClipPath(shape);
    painter.fillPath(shape, fillColor());
    painter.setPen(m_titleColor);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void KVZFilledButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyStyle();
}

// ---- Notes editor ------------------------------------------------------------------------------

KVZNotesEditorViewController::KVZNotesEditorViewController(QWidget* parent)
    : KVZNotesEditorViewController(QString(), parent)
{
}

KVZNotesEditorViewController::KVZNotesEditorViewController(const QString& text, QWidget* parent)
    : PopoverHostedViewController(parent)
    , m_initialText(text.isNull() ? QStringLiteral("") : text)
{
    setBehavior(Behavior::ApplicationDefined);
    // Must come after m_initialText is set, since loadView copies that text into the editor.
    loadView();
}

void KVZNotesEditorViewController::loadView()
{
    setFixedSize(kWidth, kHeight);
    auto* title = new QLabel(tr("Notes"), this);
    title->setFont(systemFont(15, true));

    m_textView = new QPlainTextEdit(this);
    m_textView->setFont(systemFont(14, false));
    m_textView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab types a tab character into the notes instead of moving the focus to the buttons.
    m_textView->setTabChangesFocus(false);
    m_textView->setPlainText(m_initialText);
    m_textView->installEventFilter(this);

    m_saveButton = new QPushButton(tr("Save"), this);
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    // The keys act at once (a button's own shortcut would click it a moment later).
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)})
        new QShortcut(keys, this, this, &KVZNotesEditorViewController::saveAction, Qt::WidgetWithChildrenShortcut);
    // The shortcuts cover the editor's children too, so the keys also work while a button has the
    // focus.
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &KVZNotesEditorViewController::cancelAction,
                  Qt::WidgetWithChildrenShortcut);
    connect(m_saveButton, &QPushButton::clicked, this, &KVZNotesEditorViewController::saveAction);
    connect(m_cancelButton, &QPushButton::clicked, this, &KVZNotesEditorViewController::cancelAction);
    // Control stands for Command here.
    auto* hint = new QLabel(tr("Ctrl+\u21A9 to save"), this);
    hint->setFont(systemFont(11, false));
    hint->setForegroundRole(QPalette::PlaceholderText);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setVerticalSpacing(8);
    layout->addWidget(title, 0, 0, 1, 3);
    layout->addWidget(m_textView, 1, 0, 1, 3);
    layout->addWidget(hint, 2, 0, Qt::AlignVCenter | Qt::AlignLeft);
    layout->addWidget(m_cancelButton, 2, 1, Qt::AlignVCenter);
    layout->addWidget(m_saveButton, 2, 2, Qt::AlignVCenter);
    // The hint's column takes the spare width and pushes the two buttons to the right; the text's
    // row takes the spare height.
    layout->setColumnStretch(0, 1);
    layout->setRowStretch(1, 1);
    // The buttons sit 10 below the text, 10 apart.
    layout->setHorizontalSpacing(10);
}

void KVZNotesEditorViewController::setInitialText(const QString& text)
{
    m_initialText = text.isNull() ? QStringLiteral("") : text;
    // Replaces whatever has been typed so far and puts the insertion point back at the start;
    // focusTextView moves it to the end.
    m_textView->setPlainText(m_initialText);
}

void KVZNotesEditorViewController::showEvent(QShowEvent* event)
{
    PopoverHostedViewController::showEvent(event);
    // The widget already counts as visible when this event arrives, so the check in focusTextView
    // lets the call through.
    focusTextView();
}

void KVZNotesEditorViewController::focusTextView()
{
    if (!window() || !isVisible())
        return;
    m_textView->setFocus(Qt::OtherFocusReason);
    QTextCursor cursor = m_textView->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_textView->setTextCursor(cursor);
    m_textView->ensureCursorVisible();
}

// Return alone breaks the line; Ctrl+Return saves and Escape cancels, wherever the focus is.
bool KVZNotesEditorViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true keeps the key from the text view, so Ctrl+Return adds no line break. A press
    // already taken by a shortcut doesn't arrive here as a key press, so the action isn't run
    // twice.
    if (watched == m_textView && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (returnKey && key->modifiers().testFlag(Qt::ControlModifier)) {
            saveAction();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            cancelAction();
            return true;
        }
    }
    return PopoverHostedViewController::eventFilter(watched, event);
}

void KVZNotesEditorViewController::endEditing()
{
    // Focus held outside the editor is left alone.
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
}

void KVZNotesEditorViewController::saveAction()
{
    endEditing();
    // The text is read before the block runs, as the block may close the editor. An emptied note
    // goes out as an empty string, not a null one, because the panel's finishEditingNotesWithText
    // takes null for a cancel.
    const QString text = m_textView->toPlainText();
    if (m_onSave)
        m_onSave(text.isNull() ? QStringLiteral("") : text);
}

// Hands over no text and leaves both the typed text and m_initialText as they are; closing is up
// to the owner's block.
void KVZNotesEditorViewController::cancelAction()
{
    endEditing();
    if (m_onCancel)
        m_onCancel();
}
