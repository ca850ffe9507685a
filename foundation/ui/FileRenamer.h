#pragma once

#include "PopoverHostedViewController.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

// The popover that asks for a new file name. The close block reads `name`: null means cancelled.
class FileRenamer : public PopoverHostedViewController
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit FileRenamer(QWidget* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    // Set through the switch of the popover.
    bool saveAsDefault() const { return m_saveAsDefault; }

    QLineEdit* nameField() const { return m_nameField; }
    QCheckBox* saveAsDefaultSwitch() const { return m_saveAsDefaultSwitch; }
    QPushButton* renameButton() const { return m_renameButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

public Q_SLOTS:
    // Clears the name (without marking the editor cancelled) and closes.
    void cancel();
    void commitEditing();

private:
    QString m_name;
    bool m_saveAsDefault = false;
    QLineEdit* m_nameField = nullptr;
    QCheckBox* m_saveAsDefaultSwitch = nullptr;
    QPushButton* m_renameButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
