/*
 * Asks for a text prefix and keeps it in m_prefix until the popover closes. Typing updates
 * m_prefix at once, and Return or either button ends in changeNames(), which records a cancel
 * before closing.
 */
#include "AddPrefixToCustomerName.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

AddPrefixToCustomerName::AddPrefixToCustomerName(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Prefix to add to the file names:"), this));
    m_prefixField = new QLineEdit(this);
    layout->addWidget(m_prefixField);
    const ButtonRow buttons = addCancelConfirmRow(layout, tr("Rename"));
    m_cancelButton = buttons.cancel;
    m_renameButton = buttons.confirm;

    connect(m_prefixField, &QLineEdit::textChanged, this, [this](const QString& text) { m_prefix = text; });
    connect(m_prefixField, &QLineEdit::returnPressed, this, [this] { changeNames(1); });
    connect(m_renameButton, &QPushButton::clicked, this, [this] { changeNames(1); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { changeNames(0); });
}

void AddPrefixToCustomerName::setPrefix(const QString& prefix)
{
    m_prefix = prefix;
    // Setting equal text would still move the cursor to the end, so the field is touched only when
    // it differs.
    if (m_prefixField->text() != prefix)
        m_prefixField->setText(prefix);
}

void AddPrefixToCustomerName::changeNames(int tag)
{
    if (tag == 0)
        setDidCancel(true);
    closePopover();
}
