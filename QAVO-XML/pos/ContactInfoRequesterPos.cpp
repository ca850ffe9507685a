/*
 * Collects an e-mail address and a phone number and decides whether the sale may continue. Edits
 * in the fields go through the setters, which keep the values and then bring the fields in line
 * with them, so code that sets a value and a user who types one take the same path. The fields
 * exist only after viewDidLoad; values set earlier are kept and shown at its end. The cancel flag
 * starts as true, and sendPackage and skip clear it before they close the popover.
 */
#include "ContactInfoRequesterPos.h"

#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_email.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

// The patterns as the station has always used them; each is matched against the whole text.
const QString ContactInfoRequesterPos::kPhonePatternUSA = QStringLiteral(
    "^(([+]1)?[ ]*[.-]?)?[ ]*([(][0-9]{3}[)]|[0-9]{3})[ ]*[.-]?[ ]*[0-9]{3}[ ]*[.-]?[ ]*[0-9]{4}[ ]*$");
// After +61 comes one area digit, otherwise the area is written as 0 and a digit, with or without
// parentheses. Eight digits follow, grouped 2-3-3 or 4-4. "0491 570 006" is read as 04, 91, 570,
// 006, and "(02) 5550 1234" as (02), 5550, 1234.
const QString ContactInfoRequesterPos::kPhonePatternAustralia = QStringLiteral(
    "^(([+]61)[ ]*[.-]?[ ]*[23478]|[(]0[23478][)]|0[23478])([0-9]{2}[ ]*[.-]?[ ]*[0-9]{3}[ ]*[.-]?[ ]*[0-9]{3}[ ]*|[ ]*[.-]?[ ]*[0-9]{4}[ ]*[.-]?[ ]*[0-9]{4})[ ]*$");
// Here the country code is required. One, three and four digits follow it, then optionally two
// more, bare or in parentheses, so "+64 9 555 0123" matches while the same number without +64 does
// not.
const QString ContactInfoRequesterPos::kPhonePatternNewZealand = QStringLiteral(
    "^[+]64[ ]*[.-]?[ ]*[0-9][ ]*[.-]?[ ]*[0-9]{3}[ ]*[.-]?[ ]*[0-9]{4}([0-9]{2}|[(][0-9]{2}[)])?[ ]*$");

namespace {

// The part of a value before its first ",": only that part is tested.
QString beforeFirstComma(const QString& value)
{
    const qsizetype comma = value.indexOf(u',');
    return comma < 0 ? value : value.left(comma);
}

// Two entries agree when confirmation is off, when both are empty, or when they are equal, letter
// case included.
bool entriesAgree(bool requiresConfirmation, const QString& value, const QString& confirmed)
{
    if (!requiresConfirmation)
        return true;
    if (value.isEmpty() && confirmed.isEmpty())
        return true;
    return value == confirmed;
}

QLineEdit* makeField(QWidget* parent, const QString& placeholder)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setMinimumWidth(240);
    field->setClearButtonEnabled(true);
    return field;
}

} // namespace

// The requester is handed over as a meta-object, and its Q_INVOKABLE constructor is what lets Qt
// create an instance from that.
void ContactInfoRequesterPos::install()
{
    ContactInfoRequester::setEditorClass(&ContactInfoRequesterPos::staticMetaObject);
}

ContactInfoRequesterPos::ContactInfoRequesterPos(QWidget* parent)
    : ContactInfoRequester(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    ContactInfoRequester::setIsValidPhone(true);   // an empty phone passes
}

ContactInfoRequesterPos::~ContactInfoRequesterPos() = default;

void ContactInfoRequesterPos::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    // Only Send and Skip let the sale go on: any other way of closing cancels it.
    setDidCancel(true);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_emailField = makeField(this, tr("name@example.com"));
    m_emailField->setObjectName(QStringLiteral("email"));
    m_phoneField = makeField(this, tr("Mobile number"));
    m_phoneField->setObjectName(QStringLiteral("phone"));
    form->addRow(tr("Email"), m_emailField);
    form->addRow(tr("Phone"), m_phoneField);
    layout->addLayout(form);

    // The gap below the fields holds the confirmation fields when they are asked for.
    m_gap = new QWidget(this);
    auto* confirmations = new QHBoxLayout(m_gap);
    confirmations->setContentsMargins(0, 0, 0, 0);
    m_emailConfirmedField = makeField(m_gap, tr("Email again"));
    m_emailConfirmedField->setObjectName(QStringLiteral("emailConfirmed"));
    m_phoneConfirmedField = makeField(m_gap, tr("Phone again"));
    m_phoneConfirmedField->setObjectName(QStringLiteral("phoneConfirmed"));
    confirmations->addWidget(m_emailConfirmedField);
    confirmations->addWidget(m_phoneConfirmedField);
    layout->addWidget(m_gap);

    auto* buttons = new QHBoxLayout;
    auto* skipButton = new QPushButton(tr("Skip"), this);
    auto* cancelButton = new QPushButton(tr("Cancel"), this);
    auto* sendButton = new QPushButton(tr("Send"), this);
    sendButton->setDefault(true);
    buttons->addWidget(skipButton);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(sendButton);
    layout->addLayout(buttons);

    // textEdited reports only what the user types, not setText, so the fields that showValues
    // fills do not call the setters again.
    connect(m_emailField, &QLineEdit::textEdited, this, [this](const QString& text) { setEmail(text); });
    connect(m_phoneField, &QLineEdit::textEdited, this, [this](const QString& text) { setPhone(text); });
    connect(m_emailConfirmedField, &QLineEdit::textEdited, this, [this](const QString& text) { setEmailConfirmed(text); });
    connect(m_phoneConfirmedField, &QLineEdit::textEdited, this, [this](const QString& text) { setPhoneConfirmed(text); });
    // Send is the default button: Return in any field presses it.
    for (QLineEdit* field : {m_emailField, m_phoneField, m_emailConfirmedField, m_phoneConfirmedField})
        connect(field, &QLineEdit::returnPressed, this, &ContactInfoRequesterPos::sendPackage);
    connect(skipButton, &QPushButton::clicked, this, &ContactInfoRequesterPos::skip);
    connect(cancelButton, &QPushButton::clicked, this, &ContactInfoRequesterPos::closePopover);
    connect(sendButton, &QPushButton::clicked, this, &ContactInfoRequesterPos::sendPackage);

    // Confirmation and values may have been set before the fields existed, so both are applied
    // now.
    applyGap();
    showValues();
}

void ContactInfoRequesterPos::setEmail(const QString& email)
{
    ContactInfoRequester::setEmail(email);
    showValues();
}

// The validity flag in the base class is refreshed with each new phone, because sendPackage reads
// that flag and does not test the number again. A phone that reached the base class by another
// route would leave the flag stale.
void ContactInfoRequesterPos::setPhone(const QString& phone)
{
    ContactInfoRequester::setPhone(phone);
    ContactInfoRequester::setIsValidPhone(isValidPhoneNumber(phone));
    showValues();
}

void ContactInfoRequesterPos::setEmailConfirmed(const QString& email)
{
    m_emailConfirmed = email;
    showValues();
}

void ContactInfoRequesterPos::setPhoneConfirmed(const QString& phone)
{
    m_phoneConfirmed = phone;
    showValues();
}

void ContactInfoRequesterPos::setRequiresConfirmation(const QVariant& confirm)
{
    ContactInfoRequester::setRequiresConfirmation(confirm);
    // The caller sets it after the view has loaded: the gap follows it then too.
    applyGap();
}

bool ContactInfoRequesterPos::requiresConfirmationValue() const
{
    // An invalid QVariant converts to false, which means no confirmation.
    return requiresConfirmation().toBool();
}

bool ContactInfoRequesterPos::isValidEmail() const
{
    const QString address = beforeFirstComma(email());
    return address.isEmpty() || MRVKLN_email::isValidEmailAddress(address);
}

// Agreement compares the whole text, including what follows a comma, while isValidEmail looks only
// at the part before it.
bool ContactInfoRequesterPos::isConfirmedEmail() const
{
    return entriesAgree(requiresConfirmationValue(), email(), m_emailConfirmed);
}

bool ContactInfoRequesterPos::isConfirmedPhone() const
{
    return entriesAgree(requiresConfirmationValue(), phone(), m_phoneConfirmed);
}

bool ContactInfoRequesterPos::isValidPhoneNumber(const QString& phone)
{
    const QString number = beforeFirstComma(phone);
    if (number.isEmpty())
        return true;
    // Matched as a whole, as the original matcher does: "$" alone would also pass a trailing line break.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QRegularExpression::anchoredPattern(kPhonePatternUSA)),
        QRegularExpression(QRegularExpression::anchoredPattern(kPhonePatternAustralia)),
        QRegularExpression(QRegularExpression::anchoredPattern(kPhonePatternNewZealand)),
    };
    for (const QRegularExpression& pattern : patterns)
        if (pattern.match(number).hasMatch())
            return true;
    return false;
}

void ContactInfoRequesterPos::sendPackage()
{
    struct Test
    {
        bool passed;
        const char* message;
        const char* informative;
    };
    // All four results are computed here, before any alert. For each kind of contact the agreement
    // test stands before the validity test, so two differing entries are reported as a mismatch
    // even when the first is also malformed.
    const Test tests[] = {
        {isConfirmedEmail(), "Please verify the email address", "The email addresses do not match"},
        {isValidEmail(), "Incorrect Email Adress", "The email address is not valid"},
        {isConfirmedPhone(), "Please verify the phone number", "The phone numbers do not match"},
        {isValidPhone().toBool(), "Incorrect Phone Number", "The phone number is not valid for AUS or NZ or USA"},
    };
    for (const Test& test : tests) {
        if (test.passed)
            continue;
        using K = MRVKLN_NSObjectOpenSave;
        const QVariantMap options{
            {K::kMessageTextKey, QString::fromLatin1(test.message)},
            {K::kInformativeTextKey, QString::fromLatin1(test.informative)},
            {K::kButtonsKey, QVariantMap{{QStringLiteral("OK"), 1}}},
            {K::kWindowKey, K::kMainWindowValue},
        };
        K::alertPanelWithOptions(nullptr, options, [](QMessageBox*, qint64) {});
        // Returning here leaves the cancel flag set, so closing the popover after a failed test
        // still cancels the sale.
        return;
    }
    // Cleared before the popover closes, so that whatever runs during the close already sees that
    // the sale goes on.
    setDidCancel(false);
    closePopover();
}

// Both values are emptied through the setters, which also clears their fields and marks the phone
// as valid again. None of the tests in sendPackage run.
void ContactInfoRequesterPos::skip()
{
    setDidCancel(false);
    setEmail(QString());
    setPhone(QString());
    closePopover();
}

void ContactInfoRequesterPos::applyGap()
{
    // The gap is recorded even before the view has loaded, so constraintGap() is right at any
    // time: 51 with confirmation, 10 without. Only the widget changes below need the fields to
    // exist.
    m_constraintGap = requiresConfirmationValue() ? kGapWithConfirmation : kGapWithoutConfirmation;
    if (!m_gap)
        return;
    const bool confirm = requiresConfirmationValue();
    m_emailConfirmedField->setVisible(confirm);
    m_phoneConfirmedField->setVisible(confirm);
    m_gap->setFixedHeight(m_constraintGap);
    // The fixed height of the gap has just changed, so the requester is fitted to its layout
    // again.
    adjustSize();
}

// Copies the kept values into the fields. Before viewDidLoad the field pointers are null and
// nothing is shown.
void ContactInfoRequesterPos::showValues()
{
    // Only fields that differ are set, so the cursor of the field being typed in stays where it is.
    const auto show = [](QLineEdit* field, const QString& value) {
        if (field && field->text() != value)
            field->setText(value);
    };
    show(m_emailField, email());
    show(m_phoneField, phone());
    show(m_emailConfirmedField, m_emailConfirmed);
    show(m_phoneConfirmedField, m_phoneConfirmed);
}
