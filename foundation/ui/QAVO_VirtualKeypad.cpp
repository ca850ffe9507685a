/*
 * Computes the keypad's layout, paints it and turns mouse and touch input into typed characters or
 * button clicks. No geometry is stored: rows() picks the layout and rectForKeyAtRow() derives a
 * rectangle from the present widget size, and since painting and hit testing both use them, a key
 * reacts where it is drawn. Mouse and touch events meet in press(), drag() and release(), which
 * share the down and pressed positions. A completed press goes to fireKey(), which switches the
 * layout, clicks a host button or types.
 */
#include "QAVO_VirtualKeypad.h"


#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double kInset = 12;
constexpr double kGap = 8;
// Lets the letters layout exceed the configured maximum width, since ten keys have to fit side by
// side.
constexpr double kLettersMinimumWidth = 560;

QColor keypadWhiteWithAlpha(double white, double alpha)
{
    return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
}

QColor blendTowardBlack(const QColor& colour, double fraction)
{
    return QColor::fromRgbF(float(colour.redF() * (1 - fraction)), float(colour.greenF() * (1 - fraction)),
                            float(colour.blueF() * (1 - fraction)), colour.alphaF());
}

} // namespace

const QString QAVO_VirtualKeypad::kSubmitKey = QStringLiteral("FIND MY PHOTOS");
const QString QAVO_VirtualKeypad::kCancelKey = QStringLiteral("Cancel");
const QString QAVO_VirtualKeypad::kDeleteKey = QString(QChar(0x232B));
const QString QAVO_VirtualKeypad::kLettersKey = QStringLiteral("ABC");
const QString QAVO_VirtualKeypad::kDigitsKey = QStringLiteral("123");

QAVO_VirtualKeypad::QAVO_VirtualKeypad(QWidget* parent)
    : QWidget(parent)
    , m_keyColor(keypadWhiteWithAlpha(1.0, 0.1))
    , m_keyPressedColor(keypadWhiteWithAlpha(1.0, 0.32))
    , m_keyBorderColor(keypadWhiteWithAlpha(1.0, 0.18))
    , m_textColor(Qt::white)
    , m_accentColor(QColor(255, 204, 0))
    , m_accentTextColor(keypadWhiteWithAlpha(0.1, 1.0))
{
    // The keyboard focus stays with the field being typed into.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_AcceptTouchEvents);
}

void QAVO_VirtualKeypad::setDigitsOnly(bool digitsOnly)
{
    m_digitsOnly = digitsOnly;
    // Switching digits-only off later therefore brings back the digits with symbols, not the
    // letters.
    if (digitsOnly)
        m_showsLetters = false;
    update();
}

// MARK: - layout

QList<QStringList> QAVO_VirtualKeypad::rows() const
{
    // Checked first because setShowsLetters() can turn letters on while digits-only holds; the
    // geometry code keeps the same precedence.
    if (m_digitsOnly)
        return {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}, {"0", kDeleteKey}, {kSubmitKey}, {kCancelKey}};
    if (m_showsLetters)
        return {{"Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P"},
                {"A", "S", "D", "F", "G", "H", "J", "K", "L"},
                {kDigitsKey, "Z", "X", "C", "V", "B", "N", "M", kDeleteKey},
                {kSubmitKey},
                {kCancelKey}};
    return {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}, {"*", "0", kDeleteKey},
            {kLettersKey, "-", "@", "."}, {kSubmitKey}, {kCancelKey}};
}

// These widths count only in the letters layout. The 1.5 units make its third row as wide as the
// ten letters of the top row: 1.5 + 7 + 1.5 = 10.
double QAVO_VirtualKeypad::unitsForKey(const QString& key) const
{
    if (key == kDigitsKey || key == kDeleteKey)
        return 1.5;
    if (key == kSubmitKey || key == kCancelKey)
        return 10;
    return 1;
}

QRectF QAVO_VirtualKeypad::keyAreaRect() const
{
    const QRectF inset = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
    // Surplus width goes equally to both sides. A widget 600 wide leaves 576 inside the insets;
    // with the default cap of 420 the keys start at x = 12 + 78 = 90, and with letters the cap
    // rises to 560 and they start at 20.
    double cap = m_maxKeyAreaWidth;
    if (m_showsLetters && !m_digitsOnly)
        cap = std::max(cap, kLettersMinimumWidth);
    const double width = std::min(inset.width(), cap);
    return {inset.x() + (inset.width() - width) / 2, inset.y(), width, inset.height()};
}

QRectF QAVO_VirtualKeypad::rectForKeyAtRow(qint64 row, qint64 col) const
{
    const QList<QStringList> layout = rows();
    if (row < 0 || row >= layout.size() || col < 0 || col >= layout[row].size())
        return {};
    const QStringList& keys = layout[row];
    const QRectF area = keyAreaRect();
    const double n = double(layout.size());
    // Rows share the height equally. A widget 492 high leaves 468, so seven rows get (468 - 48) /
    // 7 = 60 each and row 1 starts at y = 12 + 68 = 80.
    const double h = (area.height() - kGap * (n - 1)) / n;
    const double y = area.y() + double(row) * (h + kGap);
    const double keyCount = double(keys.size());

    if (m_showsLetters && !m_digitsOnly) {
        // Keys span whole units and the gaps between them; the row is centred.
        const double unit = (area.width() - 9 * kGap) / 10;
        auto widthOf = [&](const QString& key) {
            const double units = unitsForKey(key);
            return units * unit + (units - 1) * kGap;
        };
        // At 560 wide a unit is (560 - 72) / 10 = 48.8 and a 1.5-unit key 73.2 + 4 = 77.2. The
        // nine letters of the second row take 9 * 48.8 + 8 * 8 = 503.2, which indents that row by
        // 28.4.
        double rowWidth = kGap * (keyCount - 1);
        for (const QString& key : keys)
            rowWidth += widthOf(key);
        double x = area.x() + (area.width() - rowWidth) / 2;
        for (qint64 c = 0; c < col; ++c)
            x += widthOf(keys[c]) + kGap;
        return {x, y, widthOf(keys[col]), h};
    }
    // Here a row's keys divide the width evenly: at 420, four keys are (420 - 24) / 4 = 99 wide
    // and a lone key gets all 420.
    const double w = (area.width() - kGap * (keyCount - 1)) / keyCount;
    return {area.x() + double(col) * (w + kGap), y, w, h};
}

// Tests the rectangles one by one, so a point in a gap or margin matches nothing. The outputs are
// written only on a hit, and a caller may pass null for those it does not need.
bool QAVO_VirtualKeypad::key(QString* key, qint64* row, qint64* col, const QPointF& point) const
{
    const QList<QStringList> layout = rows();
    for (qint64 r = 0; r < layout.size(); ++r) {
        for (qint64 c = 0; c < layout[r].size(); ++c) {
            if (rectForKeyAtRow(r, c).contains(point)) {
                if (key)
                    *key = layout[r][c];
                if (row)
                    *row = r;
                if (col)
                    *col = c;
                return true;
            }
        }
    }
    return false;
}

// MARK: - keys

void QAVO_VirtualKeypad::fireKey(const QString& key)
{
    if (key == kLettersKey || key == kDigitsKey) {
        m_showsLetters = key == kLettersKey;
        update();
        return;
    }
    if (key == kSubmitKey) {
        // The buttons are held by QPointer, so a deleted one reads as null here, and click() does
        // nothing on a disabled button.
        if (m_submitButton)
            m_submitButton->click();
        return;
    }
    if (key == kCancelKey) {
        if (m_cancelButton)
            m_cancelButton->click();
        return;
    }
    typeKey(key);
}

void QAVO_VirtualKeypad::typeKey(const QString& key)
{
    QLineEdit* field = m_targetTextField;
    if (!field || !field->isVisible())
        return;
    if (!field->hasFocus())
        field->setFocus(Qt::OtherFocusReason);
    // Typed as the keyboard would, so the field's read-only state, validator and length limit hold
    // and its edit signals fire; a selection is replaced.
    const bool erase = key == kDeleteKey;
    // Qt's key codes for these characters equal their upper-case Unicode values, so "7" gives
    // 0x37, which is Qt::Key_7. The key must not be empty, since its first character is read.
    const int code = erase ? int(Qt::Key_Backspace) : int(key.at(0).toUpper().unicode());
    const QString text = erase ? QString() : key;
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
    QCoreApplication::sendEvent(field, &release);
}

// MARK: - drawing

void QAVO_VirtualKeypad::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (m_backgroundFillColor.isValid()) {
        // Source mode replaces the pixels instead of blending, so a translucent fill keeps its own
        // alpha; the keys, translucent by default, need SourceOver again.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), m_backgroundFillColor);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    const QList<QStringList> layout = rows();
    for (qint64 r = 0; r < layout.size(); ++r) {
        for (qint64 c = 0; c < layout[r].size(); ++c) {
            const QString& key = layout[r][c];
            const bool pressed = r == m_pressedRow && c == m_pressedCol;
            const QRectF keyRect = rectForKeyAtRow(r, c);
            QPainterPath shape;
            // Half a pixel in on each side keeps the one-pixel border, centred on the path, inside
            // the key's rectangle.
            shape.addRoundedRect(keyRect.adjusted(0.5, 0.5, -0.5, -0.5), m_keyCornerRadius, m_keyCornerRadius);

            QString title = key;
            QColor titleColour = m_textColor;
            QFont titleFont = font();
            titleFont.setBold(false);
            if (key == kSubmitKey) {
                painter.fillPath(shape, pressed ? blendTowardBlack(m_accentColor, 0.2) : m_accentColor);
                title = submitTitle();
                titleColour = m_accentTextColor;
                titleFont.setBold(true);
                titleFont.setPixelSize(17);
            } else if (key == kCancelKey) {
                if (pressed)
                    painter.fillPath(shape, m_keyColor);
                title = cancelTitle();
                titleColour.setAlphaF(0.85f);
                titleFont.setPixelSize(15);
            } else {
                painter.fillPath(shape, pressed ? m_keyPressedColor : m_keyColor);
                painter.setPen(QPen(m_keyBorderColor, 1));
                painter.setBrush(Qt::NoBrush);
                painter.drawPath(shape);
                titleFont.setPixelSize(key.size() == 1 ? 24 : 15);
            }
            painter.setFont(titleFont);
            painter.setPen(titleColour);
            painter.drawText(keyRect, Qt::AlignCenter, title);
        }
    }
}

// MARK: - pointer and touches

void QAVO_VirtualKeypad::press(const QPointF& point)
{
    qint64 row = -1;
    qint64 col = -1;
    if (key(nullptr, &row, &col, point)) {
        m_pressedRow = m_downRow = row;
        m_pressedCol = m_downCol = col;
    } else {
        // With no key down, the drags and the release that follow fire nothing.
        m_downRow = m_downCol = -1;
    }
    update();
}

void QAVO_VirtualKeypad::drag(const QPointF& point)
{
    if (m_downRow < 0)
        return;
    qint64 row = -1;
    qint64 col = -1;
    // The key pops up while the finger is off it and goes down again when it comes back.
    if (key(nullptr, &row, &col, point) && row == m_downRow && col == m_downCol) {
        m_pressedRow = row;
        m_pressedCol = col;
    } else {
        m_pressedRow = m_pressedCol = -1;
    }
    update();
}

void QAVO_VirtualKeypad::release(const QPointF& point, bool fire)
{
    QString pressedKey;
    qint64 row = -1;
    qint64 col = -1;
    const bool onKey = fire && m_downRow >= 0 && key(&pressedKey, &row, &col, point) && row == m_downRow && col == m_downCol;
    // Cleared before the key fires, because firing may switch the layout and the old row and
    // column would then name another key.
    m_pressedRow = m_pressedCol = m_downRow = m_downCol = -1;
    if (onKey)
        fireKey(pressedKey);
    update();
}

void QAVO_VirtualKeypad::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    press(event->position());
    event->accept();
}

// A move event carries no button of its own, so there is no button test; drag() ignores moves
// without a key down.
void QAVO_VirtualKeypad::mouseMoveEvent(QMouseEvent* event)
{
    drag(event->position());
    event->accept();
}

void QAVO_VirtualKeypad::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    release(event->position(), true);
    event->accept();
}

// Offers each event to the touch handler first. What it does not claim goes to QWidget::event(),
// which dispatches to the mouse and paint handlers; a cancel only clears the press state.
bool QAVO_VirtualKeypad::event(QEvent* event)
{
    // A cancelled touch types nothing.
    const bool touched = m_touch.handle(
        event, [this](QPointF p) { press(p); }, [this](QPointF p) { drag(p); },
        [this](QPointF p) { release(p, true); }, [this] { release(QPointF(), false); });
    return touched || QWidget::event(event);
}
