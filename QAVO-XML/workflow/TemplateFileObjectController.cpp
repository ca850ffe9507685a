/*
 * Gives the templates list its neutral defaults: no template is chosen, and requests to reset,
 * revert or match a file are ignored.
 */
#include "TemplateFileObjectController.h"

TemplateFileObjectController::TemplateFileObjectController(QWidget* parent)
    : QWidget(parent)
{
}

TemplateFileObjectController::~TemplateFileObjectController() = default;

QAVO_TemplatePtr TemplateFileObjectController::templateObject() const { return nullptr; }
void TemplateFileObjectController::resetTemplatesList() {}
void TemplateFileObjectController::revertToSavedTemplate() {}
void TemplateFileObjectController::setMatchingURL(const QUrl&) {}
