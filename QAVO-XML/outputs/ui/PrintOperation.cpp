/*
 * Paints a PrintableView's pages into a QPrinter, one after another, and hands over the job when
 * painting ends. Both pointers are borrowed and must outlive the operation.
 */
#include "PrintOperation.h"

#include <QPainter>
#include <QPrinter>

PrintOperation::PrintOperation(PrintableView* view, QPrinter* printInfo) : m_view(view), m_printInfo(printInfo) {}

QString PrintOperation::jobTitle() const
{
    return m_printInfo ? m_printInfo->docName() : QString();
}

void PrintOperation::setJobTitle(const QString& title)
{
    if (m_printInfo)
        m_printInfo->setDocName(title);
}

bool PrintOperation::runOperation()
{
    if (!m_view || !m_printInfo)
        return false;
    int first = 1, count = 1;
    if (!m_view->knowsPageRange(&first, &count) || count < 1)
        return false;
    QPainter painter;
    if (!painter.begin(m_printInfo))
        return false;
    m_view->beginDocument();
    // The view draws in points; the printer paints in its own dots.
    const double scale = double(m_printInfo->resolution()) / 72.0;
    for (int page = first; page < first + count; ++page) {
        // Beginning the painter already opened the first page, so only later pages need a new one.
        if (page > first)
            m_printInfo->newPage();
        // Scale and clip are undone after each page; otherwise they would pile up. At 600 dots per
        // inch the scale is 8.33.
        painter.save();
        painter.scale(scale, scale);
        const QRectF rect = m_view->rectForPage(page);
        painter.setClipRect(rect);
        m_view->drawRect(&painter, rect);
        painter.restore();
    }
    m_view->endDocument();
    // The document goes to the printing system when painting ends.
    return painter.end();
}
