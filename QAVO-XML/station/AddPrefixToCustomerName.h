#pragma once

#include "PopoverHostedViewController.h"

class QLineEdit;
class QPushButton;

// The popover that asks for the prefix put in front of the file names of many photos. The close
// block reads `prefix` unless the editor was cancelled.
class AddPrefixToCustomerName : public PopoverHostedViewController
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit AddPrefixToCustomerName(QWidget* parent = nullptr);

    QString prefix() const { return m_prefix; }
    void setPrefix(const QString& prefix);

    QLineEdit* prefixField() const { return m_prefixField; }
    QPushButton* renameButton() const { return m_renameButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

    // The buttons' action: a tag of 0 (Cancel) marks the editor cancelled; the popover then closes.
    void changeNames(int tag);

private:
    QString m_prefix;
    QLineEdit* m_prefixField = nullptr;
    QPushButton* m_renameButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
