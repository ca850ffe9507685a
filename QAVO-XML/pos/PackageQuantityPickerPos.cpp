/*
 * Turns key presses into a package quantity and shows it in a display field. keyPressEvent maps
 * the Qt key to a virtual key code, then either types a digit, steps or edits the quantity, or
 * closes the popover. The base holds the quantity, where an invalid variant means none, and
 * setQuantity refreshes the field after each change. Whether a digit extends or replaces the
 * number depends on a time window shared by all pickers. The characters typed are also gathered in
 * a key buffer, which is emptied when the prompt is sent or cancelled.
 */
#include "PackageQuantityPickerPos.h"

#include "Logger.h"
#include "MRVKLN_Coalesce.h"

#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

const QString PackageQuantityPickerPos::kDigitWindowKey = QStringLiteral("keyDown:");

namespace {

// While true, the next digit is appended to the quantity; while false, it starts a new number.
bool s_digitWindowOpen = false;

PackageQuantityPickerPos::DigitWindowScheduler& digitWindowScheduler()
{
    static PackageQuantityPickerPos::DigitWindowScheduler scheduler;
    return scheduler;
}

// The virtual key codes of the digits 0 to 9 on the main row and on the keypad.
constexpr int kMainRowDigitCodes[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
// The index is the digit. The codes have gaps, so the digit can't be had by subtraction: 89 is 7,
// but 8 is 91.
constexpr int kKeypadDigitCodes[10] = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};

// The digit of a main-row or keypad digit code, or -1.
int digitOfKeyCode(int code)
{
    // Code 22 stands at index 6 of the main row and gives 6; code 82 gives 0 from the keypad.
    for (int digit = 0; digit < 10; ++digit)
        if (kMainRowDigitCodes[digit] == code || kKeypadDigitCodes[digit] == code)
            return digit;
    return -1;
}

// The decimal text of the quantity; an absent quantity is the empty text.
QString quantityText(const QVariant& quantity)
{
    // Zero is shown as "0", which keeps it apart from no quantity at all.
    return quantity.isValid() && !quantity.isNull() ? QString::number(quantity.toLongLong()) : QString();
}

} // namespace

void PackageQuantityPickerPos::install()
{
    PackageQuantityPicker::setEditorClass(&PackageQuantityPickerPos::staticMetaObject);
}

PackageQuantityPickerPos::PackageQuantityPickerPos(QWidget* parent)
    : PackageQuantityPicker(parent)
{
    // The picker itself takes the keys (acceptsFirstResponder).
    setFocusPolicy(Qt::StrongFocus);
}

PackageQuantityPickerPos::~PackageQuantityPickerPos() = default;

void PackageQuantityPickerPos::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    auto* layout = new QVBoxLayout(this);
    m_titleLabel = new QLabel(this);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_titleLabel);
    auto* prompt = new QLabel(tr("Quantity"), this);
    prompt->setAlignment(Qt::AlignCenter);
    layout->addWidget(prompt);
    m_textField = new QLineEdit(this);
    // The field is a display. Read-only and without focus, it leaves the keys to keyPressEvent of
    // the picker.
    m_textField->setReadOnly(true);
    m_textField->setFocusPolicy(Qt::NoFocus);
    m_textField->setAlignment(Qt::AlignCenter);
    QFont large = m_textField->font();
    large.setPointSizeF(large.pointSizeF() * 2);
    m_textField->setFont(large);
    m_textField->setMinimumWidth(160);
    layout->addWidget(m_textField);
    const ButtonRow row = addCancelConfirmRow(layout, tr("OK"));
    // The buttons must not take the keys from the picker.
    row.cancel->setFocusPolicy(Qt::NoFocus);
    row.confirm->setFocusPolicy(Qt::NoFocus);
    connect(row.cancel, &QPushButton::clicked, this, &PackageQuantityPickerPos::cancelPicker);
    connect(row.confirm, &QPushButton::clicked, this, &PackageQuantityPickerPos::sendPackage);
    // A quantity set before the field existed could not be shown then, so it is shown now.
    showQuantity();
}

void PackageQuantityPickerPos::setPackage(const QAVO_PackagePtr& package)
{
    PackageQuantityPicker::setPackage(package);
    if (m_titleLabel)
        m_titleLabel->setText(title());
}

void PackageQuantityPickerPos::setQuantity(const QVariant& quantity)
{
    // The base takes the value first; showQuantity then reads it back through quantity(), so the
    // field shows what the base holds.
    PackageQuantityPicker::setQuantity(quantity);
    showQuantity();
}

QString PackageQuantityPickerPos::title() const
{
    const QAVO_PackagePtr shown = package();
    return QStringLiteral("%1 (%2)").arg(shown ? shown->name() : QString(), shown ? shown->pluCode() : QString());
}

int PackageQuantityPickerPos::virtualKeyCode(const QKeyEvent* event)
{
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    const int key = event->key();
    // Qt numbers the digit keys consecutively, so the difference is the table index. A 6 gives 22
    // on the main row and 88 on the keypad.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return (keypad ? kKeypadDigitCodes : kMainRowDigitCodes)[key - Qt::Key_0];
    switch (key) {
    case Qt::Key_Equal:
        return keypad ? kKeyUnknown : kKeyEqual;   // the keypad's "=" has no action
    case Qt::Key_Plus:
        return keypad ? kKeyKeypadPlus : kKeyEqual;   // "+" is the shifted "=" of the main row
    case Qt::Key_Minus:
        return keypad ? kKeyKeypadMinus : kKeyMinus;
    case Qt::Key_Return:
        return kKeyReturn;
    case Qt::Key_Enter:
        return kKeyKeypadEnter;
    case Qt::Key_Escape:
        return kKeyEscape;
    case Qt::Key_Backspace:
        return kKeyDelete;
    case Qt::Key_Delete:
        return kKeyForwardDelete;
    case Qt::Key_Clear:
        return kKeyKeypadClear;
    case Qt::Key_Left:
        return kKeyLeftArrow;
    case Qt::Key_Right:
        return kKeyRightArrow;
    case Qt::Key_Down:
        return kKeyDownArrow;
    case Qt::Key_Up:
        return kKeyUpArrow;
    default:
        return kKeyUnknown;
    }
}

bool PackageQuantityPickerPos::isDigitWindowOpen()
{
    return s_digitWindowOpen;
}

void PackageQuantityPickerPos::setDigitWindowScheduler(DigitWindowScheduler scheduler)
{
    digitWindowScheduler() = std::move(scheduler);
}

void PackageQuantityPickerPos::restartDigitWindow()
{
    // The window opens at once and its end is scheduled. The closing function captures nothing and
    // touches a static flag, so it may run after the picker is gone.
    s_digitWindowOpen = true;
    auto closeWindow = [] { s_digitWindowOpen = false; };
    if (const DigitWindowScheduler& scheduler = digitWindowScheduler())
        scheduler(closeWindow);
    else
        MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kDigitWindowKey, DispatchQueue::main(), kDigitWindowSeconds, closeWindow);
}

void PackageQuantityPickerPos::keyPressEvent(QKeyEvent* event)
{
    const int code = virtualKeyCode(event);
    const QString characters = event->text();
    const ushort keyChar = characters.isEmpty() ? 0 : characters.at(0).unicode();
    Logger::debug(QStringLiteral("keydown:(keyChar=%1)(keyCode=%2)(string=%3)").arg(keyChar).arg(code).arg(Logger::escaped(characters)));

    // Tested against zero and not for truth, because the digit 0 is valid and -1 means no digit.
    if (const int digit = digitOfKeyCode(code); digit >= 0) {
        typeDigit(QChar(u'0' + digit));
        return;
    }
    const QVariant current = quantity();
    // An absent quantity counts as 0 here, so a step up from a blank field gives 1.
    const qint64 value = current.toLongLong();
    switch (code) {
    case kKeyEqual:
    case kKeyKeypadPlus:
    case kKeyRightArrow:
    case kKeyUpArrow:
        setQuantity(value + 1);
        break;
    case kKeyMinus:
    case kKeyKeypadMinus:
    case kKeyLeftArrow:
    case kKeyDownArrow:
        // The quantity stops at zero: 3 becomes 2, 1 becomes 0, and 0 or an absent quantity
        // becomes 0.
        setQuantity(value < 2 ? 0 : value - 1);
        break;
    case kKeyReturn:
    case kKeyKeypadEnter:
        sendPackage();
        break;
    case kKeyEscape:
        cancelPicker();
        break;
    case kKeyDelete: {
        QString text = quantityText(current);
        text.chop(1);
        // Drops the last digit: 125 becomes 12. Deleting the one digit of 5 leaves an empty text,
        // which converts to 0 and not to an absent quantity.
        setQuantity(text.toLongLong());
        deleteFromKeybuffer();
        // Reopening the window lets the next digit extend what is left: 12 followed by 7 gives
        // 127.
        restartDigitWindow();
        break;
    }
    case kKeyForwardDelete:
        // Drops the first digit: 125 becomes 25, and 105 becomes "05", which reads as 5.
        setQuantity(quantityText(current).mid(1).toLongLong());
        restartDigitWindow();
        break;
    case kKeyKeypadClear:
        // Clear leaves no quantity rather than zero, so the field goes blank.
        setQuantity(QVariant());
        break;
    default:
        addToKeybuffer(characters);
        break;
    }
}

void PackageQuantityPickerPos::typeDigit(QChar digit)
{
    addToKeybuffer(QString(digit));
    // With the window open, 1 and then 2 give 12; once it has closed, the 2 replaces the 1. An
    // absent quantity starts from the empty text either way.
    QString text = isDigitWindowOpen() ? quantityText(quantity()) : QString();
    // Beyond the last digit kept the quantity stays as it is.
    if (text.size() < kMaximumDigits) {
        // With 1234 shown, a further 5 is not appended, though it still enters the key buffer and
        // restarts the window. A leading zero vanishes in the conversion: 0 and then 5 give 5.
        text.append(digit);
        setQuantity(text.toLongLong());
    }
    restartDigitWindow();
}

void PackageQuantityPickerPos::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    PackageQuantityPicker::mousePressEvent(event);
}

void PackageQuantityPickerPos::showEvent(QShowEvent* event)
{
    PackageQuantityPicker::showEvent(event);
    // A widget has the keyboard focus just in an active window, so the window is activated before
    // the focus is asked for.
    if (QWidget* shown = window())
        shown->activateWindow();
    if (m_textField)
        m_textField->selectAll();
    setFocus(Qt::OtherFocusReason);
    Logger::debug(QStringLiteral("makeFirstResponder ? %1").arg(hasFocus() ? QStringLiteral("y") : QStringLiteral("n")));
}

// Closes with the quantity as it stands. Unlike cancelPicker it neither sets the cancelled mark
// nor blanks the quantity.
void PackageQuantityPickerPos::sendPackage()
{
    // What was typed is only kept for the length of one prompt.
    m_keybuffer = m_keybuffer.trimmed();
    m_keybuffer.clear();
    closePopover();
}

void PackageQuantityPickerPos::cancelPicker()
{
    // The mark and the blank quantity are set before closing, so code that runs on the closing
    // already finds the prompt cancelled.
    setDidCancel(true);
    m_keybuffer.clear();
    setQuantity(QVariant());
    closePopover();
}

void PackageQuantityPickerPos::addToKeybuffer(const QString& string)
{
    if (!string.isEmpty())
        m_keybuffer.append(string);
}

void PackageQuantityPickerPos::deleteFromKeybuffer()
{
    if (m_keybuffer.isEmpty())
        return;
    m_keybuffer.chop(1);
    Logger::debug(QStringLiteral("truncated string = [%1]").arg(Logger::escaped(m_keybuffer)));
}

void PackageQuantityPickerPos::showQuantity()
{
    // The field exists from viewDidLoad on, while setQuantity may be called earlier.
    if (m_textField)
        m_textField->setText(quantityText(quantity()));
}
