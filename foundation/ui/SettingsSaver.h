#pragma once

#include "PopoverHostedViewController.h"

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;

// The popover that asks for a name under which to save the current settings, or to save them as
// the default instead. The close block reads `name`, `saveAsDefault` and `didCancel`.
class SettingsSaver : public PopoverHostedViewController
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool saveAsDefault READ saveAsDefault WRITE setSaveAsDefault NOTIFY saveAsDefaultChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
public:
    static constexpr int kFieldAnimationMs = 250;

    Q_INVOKABLE explicit SettingsSaver(QWidget* parent = nullptr);
    ~SettingsSaver() override;

    QString name() const { return m_name; }
    void setName(const QString& name);
    bool saveAsDefault() const { return m_saveAsDefault; }
    // Saving as the default needs no name: the name field folds away (and comes back, ready for
    // typing, when switched off).
    void setSaveAsDefault(bool saveAsDefault);
    bool canSave() const { return m_saveAsDefault || !m_name.isEmpty(); }

    QLineEdit* textField() const { return m_textField; }
    int textFieldHeight() const { return m_textFieldHeight; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QCheckBox* saveAsDefaultSwitch() const { return m_saveAsDefaultSwitch; }

public Q_SLOTS:
    void saveSettings();
    void cancelSettings();

Q_SIGNALS:
    void nameChanged();
    void saveAsDefaultChanged();
    void canSaveChanged();
    // The name field has finished folding away or coming back.
    void textFieldAnimationFinished();

protected:
    void viewDidLoad() override;

private:
    QString m_name;
    bool m_saveAsDefault = false;
    QLineEdit* m_textField = nullptr;
    QLineEdit* m_nameField = nullptr;
    QCheckBox* m_saveAsDefaultSwitch = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPointer<QPropertyAnimation> m_fieldAnimation;
    int m_textFieldHeight = 0;
};
