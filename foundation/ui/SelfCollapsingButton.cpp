/*
 * Ties the button's width to its visibility: hiding sets the fixed width to 0, showing sets it
 * back to the saved one. Until setCollapsingWidth() is given a width, showing and hiding leave the
 * width alone.
 */
#include "SelfCollapsingButton.h"

SelfCollapsingButton::SelfCollapsingButton(QWidget* parent)
    : QPushButton(parent)
{
}

SelfCollapsingButton::SelfCollapsingButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent)
{
}

void SelfCollapsingButton::setCollapsingWidth(int width)
{
    m_savedWidth = width;
    applyWidth(isHidden() ? 0 : width);
}

void SelfCollapsingButton::applyWidth(int width)
{
    m_collapsingWidth = width;
    if (width >= 0)
        setFixedWidth(width);
}

void SelfCollapsingButton::setVisible(bool visible)
{
    QPushButton::setVisible(visible);
    if (m_collapsingWidth < 0)
        return;
    if (!visible) {
        // A second hide in a row finds 0 here and must not overwrite the saved width.
        if (m_collapsingWidth > 0)
            m_savedWidth = m_collapsingWidth;
        applyWidth(0);
    } else {
        // Back to the width it had, not to its height.
        applyWidth(m_savedWidth);
    }
}
