#pragma once

#include <QDialog>

class QAVO_VirtualKeypad;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QLineEdit;
class QPushButton;

// The new-customer sheet of the image browser, built in code: a title, the name field, and the
// buttons the browser wires up. The buttons that end the sheet carry their return code in the
// "tag" property: 1 Go, 0 Cancel, -1000 Return to Main, -1002 add the typed names as members.
class NewCustomerPanel : public QDialog
{
    Q_OBJECT
public:
    static const QString kObjectName;   // "QAVO_NewCustomer"
    static constexpr int kTagGo = 1;
    static constexpr int kTagCancel = 0;
    static constexpr int kTagReturnToMain = -1000;
    static constexpr int kTagAddMembers = -1002;

    explicit NewCustomerPanel(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QLineEdit* nameField() const { return m_nameField; }
    QPushButton* goButton() const { return m_go; }
    // The buttons that end the sheet, in the order Go, Cancel, Return to Main, add members.
    QList<QPushButton*> taggedButtons() const { return m_tagged; }
    QPushButton* buttonWithTag(int tag) const;
    QPushButton* findByDateButton() const { return m_byDate; }
    QPushButton* visualSearchButton() const { return m_visual; }
    QPushButton* resumeSittingButton() const { return m_resume; }
    // The group-code view beside the name field, with its field for member ids: the browser shows it
    // by giving it a width and hides it by a width too small to use (the field is then disabled).
    QWidget* groupCodeView() const { return m_groupCodeView; }
    QLineEdit* groupCodeField() const { return m_groupCodeField; }
    void setGroupCodeViewWidth(double width, bool shown);

    // The on-screen keypad of custom layout 1: a toggle button at the leading edge of the button row
    // (added once, showing the keypad at once); the keypad adds kKeypadHeight points below the
    // buttons and takes them away again.
    static constexpr int kKeypadHeight = 400;
    void installKeypadButton();
    void toggleKeypad();
    QPushButton* keypadButton() const { return m_keypadButton; }
    QAVO_VirtualKeypad* keypad() const { return m_keypad; }
    bool showsKeypad() const { return m_showsKeypad; }

private:
    QLabel* m_title = nullptr;
    QLineEdit* m_nameField = nullptr;
    QWidget* m_groupCodeView = nullptr;
    QLineEdit* m_groupCodeField = nullptr;
    QPushButton* m_go = nullptr;
    QPushButton* m_byDate = nullptr;
    QPushButton* m_visual = nullptr;
    QPushButton* m_resume = nullptr;
    QList<QPushButton*> m_tagged;
    QVBoxLayout* m_layout = nullptr;
    QHBoxLayout* m_endingRow = nullptr;
    QPushButton* m_keypadButton = nullptr;
    QAVO_VirtualKeypad* m_keypad = nullptr;
    bool m_showsKeypad = false;
};
