/*
 * Finishes the base class's loading before this prompter is handed to buildStandInIfNeeded().
 */
#include "CustomPrompter.h"

CustomPrompter::CustomPrompter(QWidget* parent)
    : PopoverHostedViewController(parent)
{
}

CustomPrompter::~CustomPrompter() = default;

void CustomPrompter::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    buildStandInIfNeeded(this);
}
