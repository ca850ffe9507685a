#pragma once

#include "PopoverHostedViewController.h"

#include <QSet>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// The small popover that asks for a title not yet taken: it shows its question, edits `name`, and
// confirms only while the name is not empty and not one of `existingNames`. Every way of closing
// but the confirming button counts as cancelled. Main thread only.
class Renamer : public PopoverHostedViewController
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit Renamer(QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);
    QString name() const { return m_name; }
    void setName(const QString& name);
    QSet<QString> existingNames() const { return m_existingNames; }
    void setExistingNames(const QSet<QString>& names);
    bool canProceed() const { return !m_name.isEmpty() && !m_existingNames.contains(m_name); }

    QLineEdit* nameField() const { return m_nameField; }
    QPushButton* confirmButton() const { return m_confirmButton; }

public Q_SLOTS:
    // Confirms the typed name (only while it can be used) and closes.
    void commitEditing();

protected:
    void viewDidLoad() override;

private:
    void updateCanProceed();

    QString m_name;
    QSet<QString> m_existingNames;
    QLabel* m_titleLabel = nullptr;
    QLineEdit* m_nameField = nullptr;
    QPushButton* m_confirmButton = nullptr;
};
