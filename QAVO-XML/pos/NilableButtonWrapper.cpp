/*
 * Hosts a button owned elsewhere by making it a child for as long as it is shown. setButton
 * releases the old button before it installs the new one, and resizing keeps the button at the
 * wrapper's full size. NilSafeButtonLayer adds a fixed height, worked out again at each setButton.
 */
#include "NilableButtonWrapper.h"

#include <QAbstractButton>

#include <algorithm>

NilableButtonWrapper::NilableButtonWrapper(QAbstractButton* button, QWidget* parent)
    : QWidget(parent)
{
    if (button)
        install(button);
}

NilableButtonWrapper::~NilableButtonWrapper()
{
    // Has to run before QWidget's destructor, which deletes the children and would take the button
    // with them.
    release();
}

void NilableButtonWrapper::install(QAbstractButton* button)
{
    // A button its maker hid (an empty slot of the station) stays hidden.
    const bool hiddenByMaker = button->isHidden() && button->testAttribute(Qt::WA_WState_ExplicitShowHide);
    // Changing the parent hides a widget, so the maker's choice is read before this call and the
    // button is shown again after it.
    button->setParent(this);
    button->setGeometry(rect());
    if (!hiddenByMaker)
        button->show();
    m_installedButton = button;
    ++m_installCount;
    updateGeometry();
}

void NilableButtonWrapper::release()
{
    // A button that has since moved to another parent is left there; just one still held here is
    // detached.
    if (m_installedButton && m_installedButton->parentWidget() == this)
        m_installedButton->setParent(nullptr);
    m_installedButton = nullptr;
}

void NilableButtonWrapper::setButton(QAbstractButton* button)
{
    if (button == m_installedButton)
        return;
    release();
    if (button)
        install(button);
}

QSize NilableButtonWrapper::sizeHint() const
{
    return m_installedButton ? m_installedButton->sizeHint() : QSize(0, 0);
}

void NilableButtonWrapper::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_installedButton)
        m_installedButton->setGeometry(rect());
}

NilSafeButtonLayer::NilSafeButtonLayer(QAbstractButton* button, QWidget* parent)
    : NilableButtonWrapper(nullptr, parent)
{
    // The base is constructed without a button so that this class's setButton does the installing
    // and sets the height too.
    setButton(button);
}

void NilSafeButtonLayer::setButton(QAbstractButton* button)
{
    NilableButtonWrapper::setButton(button);
    // The button's natural height, within the limits it was given.
    const int natural = button ? button->sizeHint().expandedTo(button->minimumSize()).boundedTo(button->maximumSize()).height() : 0;
    // A natural height of 22 gives 28. A hint of 40 under a maximum height of 32 gives 32.
    setFixedHeight(std::max(kMinimumHeight, natural));
}
