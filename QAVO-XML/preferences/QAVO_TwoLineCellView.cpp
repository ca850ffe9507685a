/*
 * Stacks two one-line labels as a table cell and shortens their text only while painting. text()
 * therefore keeps the full string, and a wider column shows more of it without a new setText().
 */
#include "QAVO_TwoLineCellView.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

QAVO_ElidingLabel::QAVO_ElidingLabel(QWidget* parent)
    : QLabel(parent)
{
    // Together with the zero minimum width below, this lets a column become narrower than the
    // text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString QAVO_ElidingLabel::displayedText() const
{
    return fontMetrics().elidedText(text(), Qt::TextElideMode::ElideRight, contentsRect().width());
}

QSize QAVO_ElidingLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void QAVO_ElidingLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), option.palette, isEnabled(), displayedText(),
                          foregroundRole());
}

QAVO_TwoLineCellView::QAVO_TwoLineCellView(QWidget* parent)
    : QWidget(parent)
{
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(1);
    stack->setContentsMargins(2, 0, 2, 0);
    // Equal stretches above and below keep the two lines vertically centred in a taller row.
    stack->addStretch(1);
    m_textField = new QAVO_ElidingLabel(this);
    m_textField->setObjectName(QStringLiteral("textField"));
    m_subtitleField = new QAVO_ElidingLabel(this);
    m_subtitleField->setObjectName(QStringLiteral("subtitleField"));
    stack->addWidget(m_textField);
    stack->addWidget(m_subtitleField);
    stack->addStretch(1);
}
