/*
 * Adds to plain widgets what a view toolkit would offer: a typed walk over descendants, a pinned
 * close button, a controller link, and a rounded border with clipping. No state is kept in the
 * class itself; it lives on the widgets, as a dynamic property for the controller and as a
 * specially named child for the border. The button and the border follow their view through event
 * filters, which react to its resizing and pass every event on.
 */
#include "MRVKLN_Extras_NSView.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QToolButton>

namespace {

constexpr char kViewControllerProperty[] = "MRVKLN_viewController";
// This name is the only mark of the border overlay: the walk skips children that bear it, and the
// apply and remove functions find the overlay by it.
const QString kRoundedBorderName = QStringLiteral("MRVKLN_roundedBorder");

QList<QWidget*> subviews(QWidget* view)
{
    QList<QWidget*> found;
    for (QObject* child : view->children())
        if (auto* widget = qobject_cast<QWidget*>(child);
            widget && !widget->isWindow() && widget->objectName() != kRoundedBorderName)   // the border is no subview
            found.append(widget);
    return found;
}

// True when the block asked to stop.
bool walk(QWidget* view, const QMetaObject* kind, const MRVKLN_Extras_NSView::SubviewBlock& block)
{
    // The list is taken once for both loops, so a widget the block adds directly to this view is
    // not offered, while one added below a child is met when the second loop descends.
    const QList<QWidget*> row = subviews(view);
    for (QWidget* child : row) {
        if (!child->metaObject()->inherits(kind))
            continue;
        bool stop = false;
        block(child, &stop);
        if (stop)
            return true;
    }
    // Children of another class were not offered above but are still entered here, so matches
    // nested below them are found.
    for (QWidget* child : row)
        if (walk(child, kind, block))
            return true;
    return false;
}

// Keeps a child in place whenever its view changes size.
class PinToView : public QObject
{
public:
    // The helper is a child of the pinned widget and is deleted with it, which also ends the event
    // filter. The first placing happens here, without waiting for a resize.
    PinToView(QWidget* view, QWidget* pinned, std::function<void(QWidget*, QWidget*)> place)
        : QObject(pinned), m_view(view), m_pinned(pinned), m_place(std::move(place))
    {
        view->installEventFilter(this);
        m_place(view, pinned);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A change of layout direction matters because a place function may measure from the
        // leading edge, which then swaps sides.
        if (watched == m_view && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange))
            m_place(m_view, m_pinned);
        return false;
    }

private:
    QWidget* m_view;
    QWidget* m_pinned;
    std::function<void(QWidget*, QWidget*)> m_place;
};

QPainterPath roundedPath(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Draws the border above the view's children, the way a layer border sits above its sublayers.
class RoundedBorderOverlay : public QWidget
{
public:
    RoundedBorderOverlay(QWidget* view, qreal radius, qreal width, const QColor& color)
        : QWidget(view), m_radius(radius), m_width(width), m_color(color)
    {
        setObjectName(kRoundedBorderName);
        // The overlay covers the whole view, so without this it would take the clicks meant for
        // the widgets beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        view->installEventFilter(this);
        follow(view);
        show();
    }

    void set(qreal radius, qreal width, const QColor& color)
    {
        m_radius = radius, m_width = width, m_color = color;
        follow(parentWidget());
        update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A newly added child would be stacked above the overlay, so follow() raises the border
        // again.
        if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
            follow(parentWidget());
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        if (m_width <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The border lies inside the bounds, as a layer's border does.
        const qreal half = m_width / 2;
        // The pen is centred on its path, so the path is drawn half a width further in. With
        // radius 8 and width 2 it is inset by 1 and has radius 7, which puts the outer edge of the
        // stroke on the radius 8 curve used for the mask.
        painter.setPen(QPen(m_color, m_width));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(roundedPath(QRectF(rect()).adjusted(half, half, -half, -half), std::max<qreal>(0, m_radius - half)));
    }

private:
    void follow(QWidget* view)
    {
        setGeometry(view->rect());
        raise();
        // The mask is built from the current size and has to be rebuilt at each resize; a radius
        // of 0 or less removes it.
        if (m_radius > 0)
            view->setMask(QRegion(roundedPath(QRectF(view->rect()), m_radius).toFillPolygon().toPolygon()));
        else
            view->clearMask();
    }

    qreal m_radius;
    qreal m_width;
    QColor m_color;
};

} // namespace

void MRVKLN_Extras_NSView::enumerateSubviewsOfKind(QWidget* view, const QMetaObject* kind, const SubviewBlock& block)
{
    if (view && kind && block)
        walk(view, kind, block);
}

QAbstractButton* MRVKLN_Extras_NSView::addCloseButtonForStyle(QWidget* view, quint64 style, QObject* target,
                                                              std::function<void()> action)
{
    QAbstractButton* button;
    std::function<void(QWidget*, QWidget*)> place;
    if (style == kCloseButtonPushStyle) {
        auto* push = new QPushButton(QStringLiteral("Close"), view);
        QFont font = push->font();
        font.setPointSizeF(font.pointSizeF() * 0.75);   // the mini control size
        push->setFont(font);
        button = push;
        place = [](QWidget* parent, QWidget* pinned) {
            const QSize size = pinned->sizeHint();
            // Centred on the bottom edge: a 60 wide button in a 200 wide view starts at x = 70.
            pinned->setGeometry((parent->width() - size.width()) / 2, parent->height() - size.height(), size.width(),
                                size.height());
        };
    } else {
        auto* close = new QToolButton(view);
        close->setIcon(view->style()->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, view));
        close->setAutoRaise(true);   // border only while the mouse is inside
        close->setToolTip(QStringLiteral("Close"));
        button = close;
        place = [](QWidget* parent, QWidget* pinned) {
            const QSize size = pinned->sizeHint();
            // From right to left the leading edge is the right one: a 20 wide button in a 200 wide
            // view starts at 200 - 3 - 20 = 177.
            const int x = parent->layoutDirection() == Qt::RightToLeft ? parent->width() - 3 - size.width() : 3;
            pinned->setGeometry(x, 3, size.width(), size.height());
        };
    }
    // With the target as context the connection ends when the target is destroyed; without a
    // target the button takes that part.
    if (action)
        QObject::connect(button, &QAbstractButton::clicked, target ? target : button, [action] { action(); });
    new PinToView(view, button, place);
    button->show();
    button->raise();
    return button;
}

QObject* MRVKLN_Extras_NSView::viewController(const QWidget* view)
{
    for (const QWidget* current = view; current; current = current->parentWidget())
        if (auto* controller = current->property(kViewControllerProperty).value<QObject*>())
            return controller;
    return nullptr;
}

void MRVKLN_Extras_NSView::setViewController(QWidget* view, QObject* controller)
{
    view->setProperty(kViewControllerProperty, QVariant::fromValue(controller));
    if (controller)
        QObject::connect(controller, &QObject::destroyed, view, [view, controller] {
            // The view may have been given another controller since, and the end of the earlier
            // one must not clear it.
            if (view->property(kViewControllerProperty).value<QObject*>() == controller)
                view->setProperty(kViewControllerProperty, QVariant());
        });
}

QTableView* MRVKLN_Extras_NSView::enclosingTableView(QWidget* view)
{
    // A widget placed in a cell reaches its table by way of the table's viewport.
    for (QWidget* current = view; current; current = current->parentWidget())
        if (auto* table = qobject_cast<QTableView*>(current))
            return table;
    return nullptr;
}

void MRVKLN_Extras_NSView::applyRoundedBorderWithRadius(QWidget* view, qreal radius, qreal width, const QColor& color)
{
    // The cast relies on the reserved name. Looking only at direct children keeps the border of a
    // nested view from being taken for this one.
    auto* overlay = static_cast<RoundedBorderOverlay*>(view->findChild<QWidget*>(kRoundedBorderName, Qt::FindDirectChildrenOnly));
    if (overlay)
        overlay->set(radius, width, color);
    else
        new RoundedBorderOverlay(view, radius, width, color);
}

void MRVKLN_Extras_NSView::removeRoundedBorder(QWidget* view)
{
    // Deleting null does nothing, so a view without a border is accepted; its mask is cleared all
    // the same.
    delete view->findChild<QWidget*>(kRoundedBorderName, Qt::FindDirectChildrenOnly);
    view->clearMask();
}
