/*
 * Builds the customer sheet's widgets and hands them out through accessors; of the buttons, the
 * panel itself connects only the keypad toggle. The buttons that end the sheet are told apart by
 * their tag property, which buttonWithTag() searches. The on-screen keypad is optional:
 * installKeypadButton() adds the toggle and opens the keypad, and toggleKeypad() then grows or
 * shrinks the sheet by a fixed height.
 */
#include "NewCustomerPanel.h"

#include "QAVO_SymbolImage.h"
#include "QAVO_VirtualKeypad.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

const QString NewCustomerPanel::kObjectName = QStringLiteral("QAVO_NewCustomer");

NewCustomerPanel::NewCustomerPanel(const QString& title, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(kObjectName);
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    m_layout = layout;
    m_title = new QLabel(this);
    QFont big = m_title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    m_title->setFont(big);
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);
    setTitle(title);

    auto* prompt = new QLabel(tr("Customer name or code:"), this);
    m_nameField = new QLineEdit(this);
    m_nameField->setPlaceholderText(tr("Type or scan the customer's code"));
    prompt->setBuddy(m_nameField);
    layout->addWidget(prompt);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(m_nameField, 1);
    m_groupCodeView = new QWidget(this);
    m_groupCodeView->setObjectName(QStringLiteral("groupCodeView"));
    auto* groupLayout = new QVBoxLayout(m_groupCodeView);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    m_groupCodeField = new QLineEdit(m_groupCodeView);
    m_groupCodeField->setObjectName(QStringLiteral("groupCodeField"));
    m_groupCodeField->setPlaceholderText(tr("Member ids"));
    groupLayout->addWidget(m_groupCodeField);
    nameRow->addWidget(m_groupCodeView);
    // The group-code field starts hidden and disabled in a 2-pixel strip until a caller widens it.
    setGroupCodeViewWidth(2, false);
    layout->addLayout(nameRow);

    auto* finding = new QHBoxLayout;
    m_byDate = new QPushButton(tr("Find by Date…"), this);
    m_visual = new QPushButton(tr("Visual Search…"), this);
    m_resume = new QPushButton(tr("Resume Sitting…"), this);
    for (QPushButton* button : {m_byDate, m_visual, m_resume}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one
        // would then take the Return key from Go.
        button->setAutoDefault(false);
        finding->addWidget(button);
    }
    layout->addLayout(finding);

    auto* ending = new QHBoxLayout;
    m_endingRow = ending;
    // The order matters: m_go is taken from the first entry below, and taggedButtons() hands out
    // the same order. QT_TR_NOOP only marks the titles for translation; tr() translates them in
    // the loop.
    const struct { const char* title; int tag; } buttons[] = {
        {QT_TR_NOOP("Go"), kTagGo},
        {QT_TR_NOOP("Cancel"), kTagCancel},
        {QT_TR_NOOP("Return to Main"), kTagReturnToMain},
        {QT_TR_NOOP("Add as Members"), kTagAddMembers},
    };
    for (const auto& b : buttons) {
        auto* button = new QPushButton(tr(b.title), this);
        button->setProperty("tag", b.tag);
        button->setAutoDefault(false);
        m_tagged.append(button);
    }
    m_go = m_tagged.first();
    m_go->setDefault(true);
    // The row on screen differs from the table: Return to Main and Add as Members stand on the
    // left, Cancel and Go on the right.
    ending->addWidget(buttonWithTag(kTagReturnToMain));
    ending->addWidget(buttonWithTag(kTagAddMembers));
    ending->addStretch();
    ending->addWidget(buttonWithTag(kTagCancel));
    ending->addWidget(m_go);
    layout->addLayout(ending);
}

void NewCustomerPanel::setTitle(const QString& title)
{
    m_title->setText(title);
    setWindowTitle(title);
}

QPushButton* NewCustomerPanel::buttonWithTag(int tag) const
{
    // A button without the property would read as 0, the tag of Cancel, so a tag must be set on
    // whatever is added to m_tagged.
    for (QPushButton* button : m_tagged)
        if (button->property("tag").toInt() == tag)
            return button;
    return nullptr;
}

void NewCustomerPanel::installKeypadButton()
{
    // A second call changes nothing; in particular it does not toggle the keypad again.
    if (m_keypadButton)
        return;
    m_keypadButton = new QPushButton(this);
    m_keypadButton->setIcon(QAVO_SymbolImage::icon(QStringLiteral("keyboard"), 18, palette().color(QPalette::ButtonText)));
    m_keypadButton->setAccessibleDescription(tr("On-Screen Keypad"));
    m_keypadButton->setToolTip(tr("Show on-screen keypad"));
    m_keypadButton->setCheckable(true);
    m_keypadButton->setAutoDefault(false);
    m_keypadButton->setMinimumWidth(56);
    // The spacing takes position 0, so the button goes to position 1, before Return to Main.
    m_endingRow->insertSpacing(0, 20);
    m_endingRow->insertWidget(1, m_keypadButton, 0, Qt::AlignVCenter);
    connect(m_keypadButton, &QPushButton::clicked, this, [this] { toggleKeypad(); });
    toggleKeypad();
}

void NewCustomerPanel::toggleKeypad()
{
    // The new height is worked out from the current one: a sheet 500 high becomes 900 with the
    // keypad and 500 again without it.
    int height = this->height();
    if (m_showsKeypad) {
        // The keypad leaves the layout but stays a child of the panel, so the next toggle reuses
        // it with its field and buttons still set.
        m_layout->removeWidget(m_keypad);
        m_keypad->hide();
        height -= kKeypadHeight;
        m_showsKeypad = false;
    } else {
        if (!m_keypad) {
            m_keypad = new QAVO_VirtualKeypad(this);
            m_keypad->setBackgroundFillColor(QColor(0x3A, 0x57, 0x4A));
            m_keypad->setAccentColor(QColor::fromRgbF(0.9775124192f, 0.7503954172f, 0.0181665644f, 1.0f));
            m_keypad->setTargetTextField(m_nameField);
            m_keypad->setSubmitButton(m_go);
            m_keypad->setCancelButton(buttonWithTag(kTagCancel));
        }
        m_layout->addWidget(m_keypad, 1);
        m_keypad->show();
        height += kKeypadHeight;
        m_showsKeypad = true;
    }
    // The toggle button is null when the keypad is toggled without installKeypadButton(). A click
    // has already flipped the checked state; setting it from m_showsKeypad keeps the two equal and
    // emits no further click.
    if (m_keypadButton) {
        m_keypadButton->setToolTip(m_showsKeypad ? tr("Hide on-screen keypad") : tr("Show on-screen keypad"));
        m_keypadButton->setChecked(m_showsKeypad);
    }
    // Equal minimum and maximum fix the height, so from the first toggle on only the width can be
    // changed by hand.
    setMinimumHeight(height);
    setMaximumHeight(height);
    resize(width(), height);
}

void NewCustomerPanel::setGroupCodeViewWidth(double width, bool shown)
{
    // The fraction is cut off, so 120.7 becomes 120. The container itself stays in the row; only
    // the field inside is hidden.
    m_groupCodeView->setFixedWidth(int(width));
    m_groupCodeField->setEnabled(shown);
    m_groupCodeField->setVisible(shown);
}
