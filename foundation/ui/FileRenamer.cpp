/*
 * Builds the rename popover and mirrors its field and check box into members through signals.
 * Confirming and cancelling both just close it, so a reader of the result can tell them apart by
 * the name alone.
 */
#include "FileRenamer.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FileRenamer::FileRenamer(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("New name:"), this));
    m_nameField = new QLineEdit(this);
    layout->addWidget(m_nameField);
    m_saveAsDefaultSwitch = new QCheckBox(tr("Save as Default"), this);
    layout->addWidget(m_saveAsDefaultSwitch);
    const ButtonRow buttons = addCancelConfirmRow(layout, tr("Rename"));
    m_cancelButton = buttons.cancel;
    m_renameButton = buttons.confirm;

    connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString& text) { m_name = text; });
    connect(m_nameField, &QLineEdit::returnPressed, this, &FileRenamer::commitEditing);
    connect(m_saveAsDefaultSwitch, &QCheckBox::toggled, this, [this](bool on) { m_saveAsDefault = on; });
    connect(m_renameButton, &QPushButton::clicked, this, &FileRenamer::commitEditing);
    connect(m_cancelButton, &QPushButton::clicked, this, &FileRenamer::cancel);
}

void FileRenamer::setName(const QString& name)
{
    // Set directly because setText is skipped when the field already shows the text. A null name
    // compares equal to an empty field, so m_name can stay null.
    m_name = name;
    if (m_nameField->text() != name)
        m_nameField->setText(name);
}

void FileRenamer::cancel()
{
    // Cleared before closing, because the close block reads it. The field keeps its text.
    m_name = QString();
    closePopover();
}

void FileRenamer::commitEditing()
{
    closePopover();
}
