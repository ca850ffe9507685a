#pragma once

#include "QAVO_ServiceCodePanel.h"

#include <QColor>

class QAVO_VirtualKeypad;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The sheet that asks for the day's service code, with an on-screen keypad for touch screens: six
// digits unlock, five wrong codes lock it for five minutes with a countdown (the shared gate keeps
// count). Without a configured fixed part it says so and unlocks nothing. Registered as the
// workflow's service-code panel. Main thread only.
class QAVO_ServiceCodeLockPanel : public QAVO_ServiceCodePanel
{
    Q_OBJECT
public:
    static const QString kTooManyAttemptsFormat;   // "Too many attempts. Try again in %1 seconds."
    static const QString kNotConfiguredMessage;

    static QColor colorBackground();
    static QColor colorAccent();
    // Registers the maker of this panel with the workflow window.
    static void install();

    explicit QAVO_ServiceCodeLockPanel(QWidget* parent = nullptr);
    ~QAVO_ServiceCodeLockPanel() override;

    QLineEdit* fieldEntry() const { return m_fieldEntry; }
    QLabel* labelMessage() const { return m_labelMessage; }
    QPushButton* buttonUnlock() const { return m_buttonUnlock; }
    QPushButton* buttonCancel() const { return m_buttonCancel; }
    QAVO_VirtualKeypad* keypad() const { return m_keypad; }
    QTimer* timerCountdown() const { return m_timerCountdown; }
    bool didAuthorize() const { return m_didAuthorize; }

    // Message, Unlock button and countdown in line with the gate.
    void updateForGateState();
    void submit();
    void cancel();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void loadView();
    void controlTextDidChange();
    void stopCountdown();

    QLineEdit* m_fieldEntry = nullptr;
    QLabel* m_labelMessage = nullptr;
    QPushButton* m_buttonUnlock = nullptr;
    QPushButton* m_buttonCancel = nullptr;
    QAVO_VirtualKeypad* m_keypad = nullptr;
    QTimer* m_timerCountdown = nullptr;
    bool m_didAuthorize = false;
    bool m_isConfigured = true;
};
