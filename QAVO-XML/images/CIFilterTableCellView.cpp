/*
 * Builds a cell of two labels, a bold one above a word-wrapped one, and fills both from a filter's
 * attributes. The texts are copied in setFilter(), so a later change in the filter shows only
 * after another call.
 */
#include "CIFilterTableCellView.h"

#include "CIFilter.h"

#include <QLabel>
#include <QVBoxLayout>

CIFilterTableCellView::CIFilterTableCellView(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    m_displayNameLabel = new QLabel(this);
    QFont bold = m_displayNameLabel->font();
    bold.setBold(true);
    m_displayNameLabel->setFont(bold);
    m_detailLabel = new QLabel(this);
    m_detailLabel->setWordWrap(true);
    layout->addWidget(m_displayNameLabel);
    layout->addWidget(m_detailLabel);
}

CIFilterTableCellView::~CIFilterTableCellView() = default;

void CIFilterTableCellView::setFilter(const std::shared_ptr<CIFilter>& filter)
{
    m_filter = filter;
    // A null filter gives an empty map, which clears both labels.
    const QVariantMap attributes = filter ? filter->attributes() : QVariantMap();
    m_displayName = attributes.value(kCIAttributeFilterDisplayName).toString();
    m_name = attributes.value(kCIAttributeFilterName).toString();
    m_displayDescription = attributes.value(kCIAttributeDescription).toString();
    m_displayNameLabel->setText(m_displayName);
    // Without a description the name stands alone, with no trailing line break.
    m_detailLabel->setText(m_displayDescription.isEmpty() ? m_name : m_name + QLatin1Char('\n') + m_displayDescription);
}
