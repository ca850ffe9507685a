/*
 * Ties a button's lifetime to its cell and announces span changes, but only when the value really
 * differs.
 */
#include "ButtonCell.h"

#include <QAbstractButton>

ButtonCell::ButtonCell(QAbstractButton* button, int columnSpan, int rowSpan, QUuid id)
    : m_id(id)
    , m_button(button)
    , m_columnSpan(columnSpan)
    , m_rowSpan(rowSpan)
{
    Q_ASSERT(button);
}

ButtonCell::~ButtonCell()
{
    // The guarded pointer is null if the button was deleted elsewhere first, and deleting null
    // does nothing.
    delete m_button.data();
}

void ButtonCell::setColumnSpan(int span)
{
    if (span == m_columnSpan)
        return;
    m_columnSpan = span;
    Q_EMIT columnSpanChanged();
}

void ButtonCell::setRowSpan(int span)
{
    if (span == m_rowSpan)
        return;
    m_rowSpan = span;
    Q_EMIT rowSpanChanged();
}
