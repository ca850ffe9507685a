/*
 * Tracks the popover that hosts the editor, through a pointer that clears itself when the popover
 * is destroyed; the other members do nothing here.
 */
#include "QAVO_ZoomShiftPane.h"

QAVO_ZoomShiftPane::QAVO_ZoomShiftPane(QWidget* parent)
    : QWidget(parent)
{
}

QAVO_ZoomShiftPane::~QAVO_ZoomShiftPane() = default;

void QAVO_ZoomShiftPane::setVcTemplate(QAVO_TemplateViewController*) {}
void QAVO_ZoomShiftPane::setVcQV(ViewControllerQV*) {}

void QAVO_ZoomShiftPane::setPopover(QWidget* popover)
{
    m_popover = popover;
}

void QAVO_ZoomShiftPane::adjustLayout() {}
void QAVO_ZoomShiftPane::setThumbnail(const QImage&) {}
