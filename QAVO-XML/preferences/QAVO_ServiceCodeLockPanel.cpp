/*
 * Shows a fixed-size sheet for a service code and leaves the verdict to the shared gate. Operator
 * edits pass through controlTextDidChange(), which filters them and calls updateForGateState();
 * Return and the Unlock button both end in submit(). An accepted code ends the panel with
 * finish(true), and cancelling, Escape or closing ends it with finish(false). Attempts and lock
 * time live in the gate, so the panel asks it again at each show, edit, submit and timer tick
 * instead of keeping its own count.
 */
#include "QAVO_ServiceCodeLockPanel.h"

#include "QAVO_ServiceCode.h"
#include "QAVO_ServiceCodeGate.h"
#include "QAVO_SymbolImage.h"

#include "QAVO_VirtualKeypad.h"

#include "NSLog.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

const QString QAVO_ServiceCodeLockPanel::kTooManyAttemptsFormat = QStringLiteral("Too many attempts. Try again in %1 seconds.");
const QString QAVO_ServiceCodeLockPanel::kNotConfiguredMessage =
    QStringLiteral("No service code is configured on this station. See the installation notes.");

namespace {

// This prefix names QAVO_ServiceCodePanel, so log searches must use that name and not the class
// defined here.
const char* const kSubmitOperation = "-[QAVO_ServiceCodePanel submit:]";
constexpr int kWidth = 560;
constexpr int kHeight = 690;

QFont systemFont(qreal points, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// Text starts at the top of the label's box, so a wrapped message grows downwards inside the
// height its caller sets.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

QColor QAVO_ServiceCodeLockPanel::colorBackground()
{
    return QColor::fromRgbF(0.11f, 0.11f, 0.12f, 1.0f);
}

QColor QAVO_ServiceCodeLockPanel::colorAccent()
{
    return QColor::fromRgbF(0.977f, 0.75f, 0.018f, 1.0f);
}

// Nothing is built here: the maker creates a new parentless panel each time it is called.
void QAVO_ServiceCodeLockPanel::install()
{
    QAVO_ServiceCodePanel::setMaker([] { return new QAVO_ServiceCodeLockPanel; });
}

QAVO_ServiceCodeLockPanel::QAVO_ServiceCodeLockPanel(QWidget* parent)
    : QAVO_ServiceCodePanel(parent)
{
    // Has to run before anything else touches the panel, since showEvent() and the other methods
    // use the child widgets without null checks.
    loadView();
}

QAVO_ServiceCodeLockPanel::~QAVO_ServiceCodeLockPanel()
{
    stopCountdown();
}

// The view is placed by hand at fixed offsets: its size is fixed, so the constraints of the design
// reduce to positions.
void QAVO_ServiceCodeLockPanel::loadView()
{
    setFixedSize(kWidth, kHeight);
    // Makes Qt fill the widget with the palette's Window colour, set just below, also when the
    // panel is a child of another window.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colorBackground());
    setPalette(palette);

    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("imageLock"));
    image->setAccessibleDescription(QStringLiteral("Locked"));
    const QIcon lock = QAVO_SymbolImage::icon(QStringLiteral("lock.shield"), 48, colorAccent());
    image->setPixmap(lock.pixmap(48, 48));
    image->setGeometry((kWidth - 48) / 2, 28, 48, 48);

    QLabel* title = makeLabel(QStringLiteral("Service code"), systemFont(28, QFont::Bold), Qt::white, this);
    title->setGeometry(0, 28 + 48 + 12, kWidth, 38);

    QColor dim(Qt::white);
    dim.setAlphaF(0.6f);
    QLabel* explanation = makeLabel(QStringLiteral("Settings are locked on this station. Call support for today's code."),
                                    systemFont(13, QFont::Normal), dim, this);
    explanation->setWordWrap(true);
    // QRect::bottom() is the last row inside the rectangle, so + 1 gives the first row below it
    // and the next number is the gap. The title covers rows 88 to 125, which puts this label at
    // 125 + 1 + 8 = 134.
    explanation->setGeometry(40, title->geometry().bottom() + 1 + 8, kWidth - 80, 40);

    m_fieldEntry = new QLineEdit(this);
    m_fieldEntry->setObjectName(QStringLiteral("fieldEntry"));
    m_fieldEntry->setPlaceholderText(QString(QAVO_ServiceCode::kCodeLength, QChar(0x2022)));
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(30);
    digits.setWeight(QFont::Medium);
    m_fieldEntry->setFont(digits);
    m_fieldEntry->setAlignment(Qt::AlignCenter);
    m_fieldEntry->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_fieldEntry->setGeometry(80, explanation->geometry().bottom() + 1 + 24, kWidth - 160, 52);
    // Edits by the operator (typing, pasting, the keypad), not the panel's own clearing.
    connect(m_fieldEntry, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    // Return also arrives with a partial code; submit() checks the length itself.
    connect(m_fieldEntry, &QLineEdit::returnPressed, this, [this] { submit(); });

    m_labelMessage = makeLabel(QString(), systemFont(13, QFont::Medium), QColor(255, 149, 0), this);
    m_labelMessage->setObjectName(QStringLiteral("labelMessage"));
    m_labelMessage->setWordWrap(true);
    m_labelMessage->setGeometry(40, m_fieldEntry->geometry().bottom() + 1 + 10, kWidth - 80, 36);

    m_buttonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_buttonCancel->setObjectName(QStringLiteral("buttonCancel"));
    // Both buttons stay hidden and are handed to the keypad below. The enabled state of
    // m_buttonUnlock is still kept up to date by updateForGateState().
    m_buttonCancel->hide();
    connect(m_buttonCancel, &QPushButton::clicked, this, [this] { cancel(); });
    m_buttonUnlock = new QPushButton(QStringLiteral("Unlock"), this);
    m_buttonUnlock->setObjectName(QStringLiteral("buttonUnlock"));
    m_buttonUnlock->setEnabled(false);
    m_buttonUnlock->hide();
    connect(m_buttonUnlock, &QPushButton::clicked, this, [this] { submit(); });

    m_keypad = new QAVO_VirtualKeypad(this);
    m_keypad->setObjectName(QStringLiteral("keypad"));
    m_keypad->setDigitsOnly(true);
    m_keypad->setSubmitTitle(QStringLiteral("UNLOCK"));
    m_keypad->setTargetTextField(m_fieldEntry);
    m_keypad->setSubmitButton(m_buttonUnlock);
    m_keypad->setCancelButton(m_buttonCancel);
    m_keypad->setAccentColor(colorAccent());
    const int keypadTop = m_labelMessage->geometry().bottom() + 1 + 12;
    // The keypad takes what is left above a 24 pixel bottom margin: with its top at 308, the
    // height is 690 - 24 - 308 = 358.
    m_keypad->setGeometry(40, keypadTop, kWidth - 80, kHeight - 24 - keypadTop);
}

// Configuration and gate state are read at each show, because the gate is shared and may already
// be locked when the panel appears. The closing updateForGateState() then also starts the
// countdown that hideEvent() stops.
void QAVO_ServiceCodeLockPanel::showEvent(QShowEvent* event)
{
    QAVO_ServiceCodePanel::showEvent(event);
    m_isConfigured = QAVO_ServiceCode::isConfigured();
    if (!m_isConfigured) {
        m_fieldEntry->setEnabled(false);
        m_labelMessage->setText(kNotConfiguredMessage);
    }
    m_fieldEntry->setFocus(Qt::OtherFocusReason);
    updateForGateState();
}

// The timer runs only while the panel is visible; the lock itself is the gate's and does not
// depend on it.
void QAVO_ServiceCodeLockPanel::hideEvent(QHideEvent* event)
{
    stopCountdown();
    QAVO_ServiceCodePanel::hideEvent(event);
}

// Closed by the window manager: the same as cancelling.
void QAVO_ServiceCodeLockPanel::closeEvent(QCloseEvent* event)
{
    // Ignoring the event stops Qt from closing the widget by itself, so the ending goes through
    // finish(false).
    event->ignore();
    cancel();
}

void QAVO_ServiceCodeLockPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    QAVO_ServiceCodePanel::keyPressEvent(event);
}

void QAVO_ServiceCodeLockPanel::stopCountdown()
{
    if (m_timerCountdown) {
        m_timerCountdown->stop();
        // This can run inside the timer's own timeout, by way of updateForGateState(), so the
        // timer must not be deleted on the spot. Clearing the pointer lets a later lock create a
        // new one and makes a second call harmless.
        m_timerCountdown->deleteLater();
    }
    m_timerCountdown = nullptr;
}

// While the gate is locked this refreshes the seconds and keeps Unlock disabled. The first call
// after the lock ends falls through, stops the timer and enables Unlock again if a full code is in
// the field.
void QAVO_ServiceCodeLockPanel::updateForGateState()
{
    QAVO_ServiceCodeGate& gate = QAVO_ServiceCodeGate::sharedGate();
    if (gate.isLocked()) {
        m_labelMessage->setText(kTooManyAttemptsFormat.arg(gate.lockRemainingSeconds()));
        m_buttonUnlock->setEnabled(false);
        // Each tick comes back here, so an existing timer must be kept; otherwise every second
        // would add another.
        if (!m_timerCountdown) {
            m_timerCountdown = new QTimer(this);
            m_timerCountdown->setInterval(1000);
            connect(m_timerCountdown, &QTimer::timeout, this, [this] { updateForGateState(); });
            m_timerCountdown->start();
        }
        return;
    }
    stopCountdown();
    m_buttonUnlock->setEnabled(m_isConfigured && m_fieldEntry->text().size() == QAVO_ServiceCode::kCodeLength);
}

// Keeps only the ASCII digits 0 to 9, up to kCodeLength of them: a pasted "12-3a" becomes "123".
// Digits of other scripts are dropped as well.
void QAVO_ServiceCodeLockPanel::controlTextDidChange()
{
    const QString text = m_fieldEntry->text();
    QString digits;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9' && digits.size() < QAVO_ServiceCode::kCodeLength)
            digits.append(c);
    }
    // setText() does not emit textEdited, so this does not call the method again. It does move the
    // cursor to the end, which is why it is skipped when nothing was filtered out.
    if (digits != text)
        m_fieldEntry->setText(digits);
    // The next edit removes an old wrong-code message, but the not-configured and lockout messages
    // must stay.
    if (!m_labelMessage->text().isEmpty() && m_isConfigured && !QAVO_ServiceCodeGate::sharedGate().isLocked())
        m_labelMessage->clear();
    updateForGateState();
}

void QAVO_ServiceCodeLockPanel::submit()
{
    QAVO_ServiceCodeGate& gate = QAVO_ServiceCodeGate::sharedGate();
    // Repeats the conditions that enable Unlock, because Return and direct callers do not go
    // through the button. An incomplete entry therefore never reaches the gate.
    if (!m_isConfigured || gate.isLocked() || m_fieldEntry->text().size() != QAVO_ServiceCode::kCodeLength)
        return;
    const qint64 outcome = gate.submit(m_fieldEntry->text());
    switch (outcome) {
    case QAVO_ServiceCodeGate::Accepted:
        NSLog(QStringLiteral("%1: unlocked").arg(QLatin1String(kSubmitOperation)));
        // Set before finish(), so that code running during finish() already sees didAuthorize() as
        // true.
        m_didAuthorize = true;
        m_fieldEntry->clear();
        finish(true);
        return;
    case QAVO_ServiceCodeGate::WrongCode: {
        const qint64 left = gate.attemptsRemaining();
        NSLog(QStringLiteral("%1: wrong code (%2 attempts left)").arg(QLatin1String(kSubmitOperation)).arg(left));
        m_labelMessage->setText(left == 1 ? QStringLiteral("Wrong code. 1 attempt left.")
                                          : QStringLiteral("Wrong code. %1 attempts left.").arg(left));
        break;
    }
    // No message is set here: updateForGateState() below writes the countdown text when the gate
    // is locked.
    default:
        NSLog(QStringLiteral("%1: locked out").arg(QLatin1String(kSubmitOperation)));
        break;
    }
    // clear() does not emit textEdited, so the wrong-code message survives until the operator
    // types. For the same reason the Unlock state has to be refreshed by hand afterwards.
    m_fieldEntry->clear();
    updateForGateState();
}

void QAVO_ServiceCodeLockPanel::cancel()
{
    stopCountdown();
    finish(false);
}
