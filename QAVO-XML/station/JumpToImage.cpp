/*
 * Asks for an image number in a digits-only field and closes as a popover. Jump and Return both
 * end in jump(), which records the confirmation; Cancel goes to the inherited cancel() and leaves
 * didJump false, so the opener can tell the two endings apart.
 */
#include "JumpToImage.h"

#include <QLineEdit>
#include <QShowEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

JumpToImage::JumpToImage(QWidget* parent) : PopoverHostedViewController(parent)
{
    auto* column = new QVBoxLayout(this);
    m_indexField = new QLineEdit(this);
    m_indexField->setPlaceholderText(tr("Image number"));
    // Digits only, at most 9 of them: the number always fits.
    m_indexField->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), m_indexField));
    m_indexField->setMinimumWidth(140);
    column->addWidget(m_indexField);
    const ButtonRow row = addCancelConfirmRow(column, tr("Jump"));
    row.cancel->setProperty("tag", 0);
    row.confirm->setProperty("tag", 1);
    connect(row.cancel, &QPushButton::clicked, this, &JumpToImage::cancel);
    connect(row.confirm, &QPushButton::clicked, this, [this, confirm = row.confirm] { jump(confirm); });
    connect(m_indexField, &QLineEdit::returnPressed, this, [this] { jump(m_indexField); });
}

JumpToImage::~JumpToImage() = default;

void JumpToImage::showEvent(QShowEvent* event)
{
    PopoverHostedViewController::showEvent(event);
    // The operator types the number at once, from the keyboard or a keypad.
    m_indexField->setFocus(Qt::PopupFocusReason);
}

qint64 JumpToImage::index() const
{
    // An empty field gives 0, which the validator accepts too, so 0 can be confirmed although
    // images count from 1.
    return m_indexField->text().toLongLong();
}

void JumpToImage::setIndex(qint64 index)
{
    m_indexField->setText(QString::number(index));
}

void JumpToImage::jump(QObject*)
{
    // Set before closing, so that code run by the close already sees the confirmation.
    m_didJump = true;
    closePopover();
}
