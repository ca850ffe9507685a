#pragma once

#include <QEvent>
#include <QPointF>
#include <QTouchEvent>

// Lets one finger work a control as the mouse does: the first finger down presses, that finger's
// moves drag and its lift releases; further fingers are ignored. Controls keep one of these and hand
// it every event; it answers whether the event was a touch event (then accepted and handled).
class MRVKLN_SingleTouch
{
public:
    template <typename Press, typename Move, typename Release, typename Cancel>
    bool handle(QEvent* event, Press press, Move move, Release release, Cancel cancel)
    {
        switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            break;
        case QEvent::TouchCancel:
            m_touchId = -1;
            cancel();
            return true;
        default:
            return false;
        }
        for (const QEventPoint& point : static_cast<QTouchEvent*>(event)->points()) {
            if (m_touchId < 0 && point.state() == QEventPoint::Pressed) {
                m_touchId = point.id();
                press(point.position());
            } else if (point.id() == m_touchId && point.state() == QEventPoint::Updated) {
                move(point.position());
            } else if (point.id() == m_touchId && point.state() == QEventPoint::Released) {
                m_touchId = -1;
                release(point.position());
            }
        }
        event->accept();
        return true;
    }

    static bool isTouch(const QEvent* event)
    {
        const QEvent::Type type = event->type();
        return type == QEvent::TouchBegin || type == QEvent::TouchUpdate || type == QEvent::TouchEnd
               || type == QEvent::TouchCancel;
    }

private:
    int m_touchId = -1;
};
