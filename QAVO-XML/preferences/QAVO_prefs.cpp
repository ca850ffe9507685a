/*
 * Gives preference tabs a tie between a pop-up's index and a stored default, a scroll area around
 * their content, and a lookup of the window holding a view. Scrolled content must be complete
 * before it is wrapped, because the wheel filter goes only onto number fields and pop-ups present
 * at that moment. The filter belongs to the scroll area and dies with it.
 */
#include "QAVO_prefs_p.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollArea>

namespace {

// Passes the wheel over unfocused number fields and pop-ups on to the scroll area.
class WheelGuard : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel) {
            auto* control = qobject_cast<QWidget*>(watched);
            if (control && !control->hasFocus() && (qobject_cast<QAbstractSpinBox*>(control) || qobject_cast<QComboBox*>(control))) {
                // Returning true keeps the control's value unchanged, while the ignored event lets
                // Qt offer the wheel to the parent.
                event->ignore();
                return true;
            }
        }
        return false;
    }

public:
    void guardChildren(QWidget* widget)
    {
        for (QWidget* child : widget->findChildren<QWidget*>()) {
            if (qobject_cast<QAbstractSpinBox*>(child) || qobject_cast<QComboBox*>(child)) {
                // Without wheel focus, turning the wheel cannot first focus the control and so
                // slip past the hasFocus test.
                child->setFocusPolicy(Qt::StrongFocus);
                child->installEventFilter(this);
            }
        }
    }
};

} // namespace

namespace QAVO_prefs {

void bindSelectedIndex(QComboBox* popup, const QString& key)
{
    follow(key, popup, [popup](const QVariant& value) {
        bool ok = false;
        const qint64 index = value.toLongLong(&ok);
        // With three items a stored 2 selects the third; 3, -1 or a non-number selects nothing.
        popup->setCurrentIndex(ok && index >= 0 && index < popup->count() ? int(index) : -1);
    });
    // Only a user's choice emits activated, so the setCurrentIndex above writes nothing back.
    QObject::connect(popup, &QComboBox::activated, popup, [key](int index) { Defaults::standard().setInteger(key, index); });
}

QWidget* scrolled(QWidget* content, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(content);
    // Called once the tab's controls exist; the guard lives with the scroll area.
    auto* guard = new WheelGuard(area);
    guard->guardChildren(content);
    return area;
}

QWidget* windowOf(QWidget* view)
{
    QWidget* window = view ? view->window() : nullptr;
    return window && window != view ? window : (view && view->isWindow() ? view : nullptr);
}

} // namespace QAVO_prefs
