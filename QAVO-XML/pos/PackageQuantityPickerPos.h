#pragma once

#include "PackageQuantityPicker.h"

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

class QKeyEvent;
class QLabel;
class QLineEdit;

// Asks how many copies of a package to make, driven mostly from the keyboard or a keypad: digits
// typed within 3 seconds of the last one build a number, the arrows and +/- step it, Return sends it,
// Escape cancels. Registered at start in place of the workflow's stand-in. Main thread only.
class PackageQuantityPickerPos : public PackageQuantityPicker
{
    Q_OBJECT
public:
    // Seconds within which the next digit extends the quantity rather than replacing it.
    static constexpr double kDigitWindowSeconds = 3.0;
    // The key under which the end of the digit window is coalesced, for every picker.
    static const QString kDigitWindowKey;   // "keyDown:"
    // The quantity typed is kept to this many digits, so typing cannot overflow it.
    static constexpr int kMaximumDigits = 4;

    // The keys the picker acts on, by the virtual key code of the standard keyboard.
    enum KeyCode : int {
        kKeyUnknown = -1,
        kKeyEqual = 24,
        kKeyMinus = 27,
        kKeyReturn = 36,
        kKeyDelete = 51,
        kKeyEscape = 53,
        kKeyKeypadPlus = 69,
        kKeyKeypadClear = 71,
        kKeyKeypadEnter = 76,
        kKeyKeypadMinus = 78,
        kKeyForwardDelete = 117,
        kKeyLeftArrow = 123,
        kKeyRightArrow = 124,
        kKeyDownArrow = 125,
        kKeyUpArrow = 126,
    };

    // Registers the picker as the one the order submission shows.
    static void install();

    Q_INVOKABLE explicit PackageQuantityPickerPos(QWidget* parent = nullptr);
    ~PackageQuantityPickerPos() override;

    void setPackage(const QAVO_PackagePtr& package) override;
    void setQuantity(const QVariant& quantity) override;

    // "%@ (%@)" of the package's name and its PLU code.
    QString title() const;
    QString keybuffer() const { return m_keybuffer; }
    QLineEdit* textField() const { return m_textField; }
    QAbstractButton* button() const { return m_button; }
    void setButton(QAbstractButton* button) { m_button = button; }

    // The virtual key code of a Qt key event (main-row and keypad digits have their own codes);
    // kKeyUnknown for keys without one.
    static int virtualKeyCode(const QKeyEvent* event);

    // The 3-second window shared by every picker.
    static bool isDigitWindowOpen();
    // Schedules the end of the digit window; the default coalesces it under kDigitWindowKey on the
    // main queue. Tests put a fake clock here; an empty scheduler restores the default.
    using DigitWindowScheduler = std::function<void(std::function<void()> closeWindow)>;
    static void setDigitWindowScheduler(DigitWindowScheduler scheduler);

public Q_SLOTS:
    void sendPackage();
    void cancelPicker();
    void addToKeybuffer(const QString& string);
    void deleteFromKeybuffer();

protected:
    void viewDidLoad() override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void typeDigit(QChar digit);
    void restartDigitWindow();
    void showQuantity();

    QString m_keybuffer;
    QLabel* m_titleLabel = nullptr;
    QLineEdit* m_textField = nullptr;
    QPointer<QAbstractButton> m_button;
};
