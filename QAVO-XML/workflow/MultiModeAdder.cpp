#include "MultiModeAdder.h"

#include "ImageBrowserViewController.h"

MultiModeAdder::MultiModeAdder(QWidget* parent)
    : PopoverHostedViewController(parent)
{
}

MultiModeAdder::~MultiModeAdder() = default;

void MultiModeAdder::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    buildStandInIfNeeded(this);
}

ImageBrowserViewController* MultiModeAdder::ibvc() const
{
    // Null once the browser is destroyed, since QPointer clears itself.
    return qobject_cast<ImageBrowserViewController*>(m_ibvc.data());
}

void MultiModeAdder::setIbvc(ImageBrowserViewController* browser)
{
    m_ibvc = browser;
}
