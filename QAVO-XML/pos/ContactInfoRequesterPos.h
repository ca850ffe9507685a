#pragma once

#include "ContactInfoRequester.h"

#include <QString>
#include <QVariant>

class QLineEdit;
class QWidget;

// Asks for the customer's e-mail address and phone number, each twice when confirmation is required,
// and checks them before the sale goes on. Closing it any way but Send or Skip cancels the sale.
// Registered at start in place of the workflow's stand-in. Main thread only.
class ContactInfoRequesterPos : public ContactInfoRequester
{
    Q_OBJECT
public:
    // The room the confirmation fields take, and the gap without them.
    static constexpr int kGapWithConfirmation = 51;
    static constexpr int kGapWithoutConfirmation = 10;

    // The phone patterns of the USA, Australia and New Zealand; a phone must match one as a whole.
    static const QString kPhonePatternUSA;
    static const QString kPhonePatternAustralia;
    static const QString kPhonePatternNewZealand;

    // Registers the requester as the one the order submission shows.
    static void install();

    Q_INVOKABLE explicit ContactInfoRequesterPos(QWidget* parent = nullptr);
    ~ContactInfoRequesterPos() override;

    void setEmail(const QString& email) override;
    void setPhone(const QString& phone) override;
    void setRequiresConfirmation(const QVariant& confirm) override;

    QString emailConfirmed() const { return m_emailConfirmed; }
    void setEmailConfirmed(const QString& email);
    QString phoneConfirmed() const { return m_phoneConfirmed; }
    void setPhoneConfirmed(const QString& phone);

    bool isValidEmail() const override;
    bool isConfirmedEmail() const;
    bool isConfirmedPhone() const;
    int constraintGap() const { return m_constraintGap; }

    // The phone test: the part before the first "," is empty or matches one of the three patterns.
    static bool isValidPhoneNumber(const QString& phone);

public Q_SLOTS:
    // Runs the tests in order; the first that fails shows its alert and keeps the popover open.
    void sendPackage();
    // Goes on without contact information.
    void skip();

protected:
    void viewDidLoad() override;

private:
    bool requiresConfirmationValue() const;
    void applyGap();
    void showValues();

    QString m_emailConfirmed;
    QString m_phoneConfirmed;
    int m_constraintGap = kGapWithoutConfirmation;
    QLineEdit* m_emailField = nullptr;
    QLineEdit* m_phoneField = nullptr;
    QLineEdit* m_emailConfirmedField = nullptr;
    QLineEdit* m_phoneConfirmedField = nullptr;
    QWidget* m_gap = nullptr;
};
