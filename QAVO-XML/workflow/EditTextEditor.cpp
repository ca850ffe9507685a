/*
 * Completes the popover base's loading, then gives this editor to buildStandInIfNeeded().
 */
#include "EditTextEditor.h"

EditTextEditor::EditTextEditor(QWidget* parent)
    : PopoverHostedViewController(parent)
{
}

EditTextEditor::~EditTextEditor() = default;

void EditTextEditor::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    buildStandInIfNeeded(this);
}
