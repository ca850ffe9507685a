#pragma once

#include "PopoverHostedViewController.h"
#include "QAVO_RegisteredEditor.h"

#include <QString>
#include <QVariant>

// Asks for the customer's e-mail address and phone number. A popover editor of order submission: the
// point-of-sale library registers the real editor, a subclass (setEditorClass); until then this class
// stands in. Main thread only.
class ContactInfoRequester : public PopoverHostedViewController, public QAVO_RegisteredEditor<ContactInfoRequester>
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit ContactInfoRequester(QWidget* parent = nullptr);
    ~ContactInfoRequester() override;

    // Shows the registered editor (this class until one is registered).
    using QAVO_RegisteredEditor<ContactInfoRequester>::showPopoverForHostingView;

    // Preset and entered values.
    QString email() const { return m_email; }
    virtual void setEmail(const QString& email) { m_email = email; }
    QString phone() const { return m_phone; }
    virtual void setPhone(const QString& phone) { m_phone = phone; }
    // The user default's value: when true each value is asked twice.
    QVariant requiresConfirmation() const { return m_requiresConfirmation; }
    virtual void setRequiresConfirmation(const QVariant& confirm) { m_requiresConfirmation = confirm; }
    virtual bool isValidEmail() const { return m_isValidEmail; }
    void setIsValidEmail(bool valid) { m_isValidEmail = valid; }
    // An object whose boolean value tells.
    virtual QVariant isValidPhone() const { return m_isValidPhone; }
    void setIsValidPhone(const QVariant& valid) { m_isValidPhone = valid; }

protected:
    void viewDidLoad() override;

private:
    QString m_email;
    QString m_phone;
    QVariant m_requiresConfirmation;
    bool m_isValidEmail = false;
    QVariant m_isValidPhone;
};
