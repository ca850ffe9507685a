/*
 * Sets up a bare widget that its controller fills with contents.
 */
#include "TemplateLayersView.h"

#include "TemplateLayersViewController.h"

TemplateLayersView::TemplateLayersView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TemplateLayersView"));
}
