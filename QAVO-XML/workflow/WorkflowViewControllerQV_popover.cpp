/*
 * Floats the zoom/shift editor in a tool window beside a rectangle of the template area and
 * follows that window's state through event filters. The first request builds the popover and
 * moves the editor in; later ones place and show it again. Hiding it is enough to close it,
 * because the Hide event drives setShownPopoverZSR and popoverDidClose. The first close also ends
 * the shown watch and removes the close button, so later closes reach popoverDidClose alone. Mouse
 * entry and exit on that button keep the set that mouseInGroup answers from.
 */
#include "WorkflowViewControllerQV.h"

#include "QAVO_TemplateViewController.h"
#include "QAVO_ZoomShiftPane.h"

#include "GeometryText.h"
#include "Logger.h"
#include "WindowPlacement.h"

#include <QEvent>
#include <QFrame>
#include <QVBoxLayout>

#include <functional>

namespace {

// Hands the events of one object to a block: the popover's show and hide, the close button's
// mouse entry and exit. Deleting it ends the watch.
class EventWatch : public QObject
{
public:
    EventWatch(QObject* watched, QObject* owner, std::function<void(QEvent::Type)> block)
        : QObject(owner), m_watched(watched), m_block(std::move(block))
    {
        watched->installEventFilter(this);
    }
    ~EventWatch() override
    {
        if (m_watched)
            m_watched->removeEventFilter(this);
    }
    // Ends the watch at once; safe from inside the block.
    void end()
    {
        // The filter goes at once but the object is deleted later, because
        // setShownPopoverZSR(false) ends the very watch whose block is calling it; an immediate
        // delete would destroy the block while it runs.
        if (m_watched)
            m_watched->removeEventFilter(this);
        m_watched = nullptr;
        deleteLater();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The block hears of the event before the watched object handles it, and returning false
        // lets the event go on to that object.
        if (watched == m_watched)
            m_block(event->type());
        return false;
    }

private:
    QPointer<QObject> m_watched;
    std::function<void(QEvent::Type)> m_block;
};

void endWatch(QPointer<QObject>& watch)
{
    // The cast relies on the watch pointers holding nothing but an EventWatch. A null pointer is
    // accepted.
    if (auto* ending = static_cast<EventWatch*>(watch.data()))
        ending->end();
    watch = nullptr;
}

} // namespace

void WorkflowViewControllerQV::showPopoverZSRForRect(const QRectF& rect)
{
    Logger::debug(QStringLiteral("%1:%2").arg(QLatin1String(Q_FUNC_INFO), GeometryText::stringFromRect(rect)));
    if (!wantsZoomShiftInPopover())
        return;
    QAVO_ZoomShiftPane* zoomShift = zoomShiftViewController();
    QAVO_TemplateViewController* area = templateViewController();
    if (!m_popoverZSR) {
        // Stays up until the application closes it (no transient closing on outside clicks).
        auto* popover = new QFrame(window(), Qt::Tool | Qt::FramelessWindowHint);
        popover->setFrameShape(QFrame::StyledPanel);
        popover->setObjectName(QStringLiteral("popoverZSR"));
        auto* layout = new QVBoxLayout(popover);
        layout->setContentsMargins(4, 4, 4, 4);
        m_popoverZSR = popover;
        if (zoomShift) {
            zoomShift->setPopover(popover);
            // Joining the layout makes the pane a child of the popover, which hides it, hence the
            // show() that follows.
            layout->addWidget(zoomShift);
            zoomShift->show();
        }
        QPointer<WorkflowViewControllerQV> self(this);
        // The delegate hears every close; the shown state is followed until the first one.
        new EventWatch(popover, this, [self, popover](QEvent::Type type) {
            if (self && type == QEvent::Hide)
                self->popoverDidClose(popover);
        });
        // Qt calls the filter installed last first, so on the first close the shown state is
        // updated before popoverDidClose runs.
        m_shownBindingZSR = new EventWatch(popover, this, [self](QEvent::Type type) {
            if (!self)
                return;
            if (type == QEvent::Show)
                self->setShownPopoverZSR(true);
            else if (type == QEvent::Hide)
                self->setShownPopoverZSR(false);
        });
        if (zoomShift)
            zoomShift->adjustLayout();
    }
    // Without a template area the rectangle is read in this controller's coordinates.
    QWidget* anchor = area ? static_cast<QWidget*>(area) : this;
    // The size must be settled first, since the placement is computed from it.
    m_popoverZSR->adjustSize();
    // Edge 2: to the right of the rectangle, centred on it; on its left, and inside the screen,
    // where the right has no room.
    const QRect global(anchor->mapToGlobal(rect.topLeft().toPoint()), rect.size().toSize());
    const QScreen* screen = WindowPlacement::screenFor(global.center(), anchor);
    m_popoverZSR->move(WindowPlacement::besideAnchor(global, m_popoverZSR->size(), WindowPlacement::Edge::Right, 0, screen).topLeft());
    m_popoverZSR->show();
    m_popoverZSR->raise();
}

void WorkflowViewControllerQV::hidePopoverZSR()
{
    if (m_popoverZSR)
        m_popoverZSR->hide();
}

void WorkflowViewControllerQV::popoverDidClose(QObject* popover)
{
    // A close reported for anything but the current popover is ignored.
    if (!popover || popover != m_popoverZSR)
        return;
    if (QAVO_TemplateViewController* area = templateViewController())
        area->clearTemplateEditFocus();
}

void WorkflowViewControllerQV::setShownPopoverZSR(bool shown)
{
    Logger::debug(QLatin1String(Q_FUNC_INFO));
    m_shownPopoverZSR = shown;
    if (shown) {
        if (m_closeButtonPopoverZSR) {
            // Each showing starts a fresh hover watch, so the previous one must end or the button
            // would report twice.
            endWatch(m_trackingAreaZSR);
            QPointer<WorkflowViewControllerQV> self(this);
            QPointer<QAbstractButton> button = m_closeButtonPopoverZSR;
            m_trackingAreaZSR = new EventWatch(button, this, [self, button](QEvent::Type type) {
                if (!self || !button)
                    return;
                if (type == QEvent::Enter)
                    self->mouseEntered(button);
                else if (type == QEvent::Leave)
                    self->mouseExited(button);
            });
        }
        // The button starts each showing as not hovered, even if the last exit was missed.
        m_setButtonGroup.clear();
        return;
    }
    // The first close ends the binding and takes the close button away for good.
    endWatch(m_shownBindingZSR);
    endWatch(m_trackingAreaZSR);
    if (m_closeButtonPopoverZSR) {
        m_closeButtonPopoverZSR->hide();
        m_closeButtonPopoverZSR->deleteLater();
    }
    // With the pointer cleared, mouseEntered and mouseExited ignore any late event from the
    // button.
    m_closeButtonPopoverZSR = nullptr;
}

bool WorkflowViewControllerQV::mouseInGroup(const QObject* button) const
{
    return button && m_setButtonGroup.contains(button);
}

void WorkflowViewControllerQV::mouseEntered(QObject* control)
{
    if (!m_closeButtonPopoverZSR || control != m_closeButtonPopoverZSR)
        return;
    // The hover state is stored before the repaint is requested, so that drawing code asking
    // mouseInGroup gets the new answer.
    m_setButtonGroup.insert(m_closeButtonPopoverZSR.data());
    m_closeButtonPopoverZSR->update();
}

void WorkflowViewControllerQV::mouseExited(QObject* control)
{
    if (!m_closeButtonPopoverZSR || control != m_closeButtonPopoverZSR)
        return;
    m_setButtonGroup.remove(m_closeButtonPopoverZSR.data());
    m_closeButtonPopoverZSR->update();
}
