/*
 * Asks for a name in a popover with a field and Cancel and OK buttons. Typing and setName both
 * update m_name and then re-evaluate canProceed, which decides whether OK is enabled. The outcome
 * lies in the did-cancel flag: it is set on loading and cleared only by commitEditing.
 */
#include "Renamer.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

Renamer::Renamer(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    auto* layout = new QVBoxLayout(this);
    m_titleLabel = new QLabel(this);
    QFont bold = m_titleLabel->font();
    bold.setBold(true);
    m_titleLabel->setFont(bold);
    layout->addWidget(m_titleLabel);
    m_nameField = new QLineEdit(this);
    m_nameField->setMinimumWidth(220);
    layout->addWidget(m_nameField);
    const ButtonRow buttons = addCancelConfirmRow(layout, tr("OK"));
    m_confirmButton = buttons.confirm;

    connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_name = text;
        updateCanProceed();
    });
    connect(m_nameField, &QLineEdit::returnPressed, this, &Renamer::commitEditing);
    connect(m_confirmButton, &QPushButton::clicked, this, &Renamer::commitEditing);
    connect(buttons.cancel, &QPushButton::clicked, this, &Renamer::cancel);
    updateCanProceed();
}

void Renamer::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    // Cancelled is the starting assumption, so closing without a commit does not count as a
    // rename.
    setDidCancel(true);
}

QString Renamer::title() const
{
    return m_titleLabel->text();
}

void Renamer::setTitle(const QString& title)
{
    m_titleLabel->setText(title);
    setWindowTitle(title);
}

// Sets m_name directly because an equal text emits no textChanged. Skipping setText in that case
// also leaves the cursor where it is.
void Renamer::setName(const QString& name)
{
    m_name = name;
    if (m_nameField->text() != name)
        m_nameField->setText(name);
    updateCanProceed();
}

void Renamer::setExistingNames(const QSet<QString>& names)
{
    m_existingNames = names;
    updateCanProceed();
}

void Renamer::updateCanProceed()
{
    m_confirmButton->setEnabled(canProceed());
}

void Renamer::commitEditing()
{
    if (!canProceed())
        return;   // Return in the field with a refused name
    // Cleared before closing, so that code reacting to the close already sees a commit.
    setDidCancel(false);
    closePopover();
}
