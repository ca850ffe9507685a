#pragma once

#include <QColor>
#include <QtGlobal>

#include <functional>

class QAbstractButton;
class QObject;
class QTableView;
class QWidget;
struct QMetaObject;

// Helpers on widgets used all over the application. Main thread only.
class MRVKLN_Extras_NSView
{
public:
    // The style that asks addCloseButtonForStyle for a small push button titled "Close".
    static constexpr quint64 kCloseButtonPushStyle = 0x400000;

    using SubviewBlock = std::function<void(QWidget* view, bool* stop)>;

    // Offers every descendant of the class (subclasses included) to the block: all direct subviews
    // of a view first, then each subview's own descendants in turn. The view itself is not offered;
    // separate windows are not subviews. Setting *stop ends the whole walk at once.
    static void enumerateSubviewsOfKind(QWidget* view, const QMetaObject* kind, const SubviewBlock& block);
    template <typename T>
    static void enumerateSubviewsOfKind(QWidget* view, const std::function<void(T* view, bool* stop)>& block)
    {
        enumerateSubviewsOfKind(view, &T::staticMetaObject,
                                [&block](QWidget* found, bool* stop) { block(static_cast<T*>(found), stop); });
    }

    // A close button added to the view and kept in place as the view resizes: with
    // kCloseButtonPushStyle a small push button "Close" centred at the bottom, otherwise the
    // platform's close button 3 points from the top and leading edges, its border shown on hover.
    // `action` runs in `target`'s context when clicked.
    static QAbstractButton* addCloseButtonForStyle(QWidget* view, quint64 style, QObject* target,
                                                   std::function<void()> action);

    // The controller set on the view or, else, on the nearest ancestor that has one; null at the top.
    static QObject* viewController(const QWidget* view);
    // Lets a view answer its controller (cleared when the controller goes).
    static void setViewController(QWidget* view, QObject* controller);

    // The view itself or its nearest ancestor that is a table view.
    static QTableView* enclosingTableView(QWidget* view);

    // A border drawn over the view's edge with rounded corners, and the view clipped to them.
    static void applyRoundedBorderWithRadius(QWidget* view, qreal radius, qreal width, const QColor& color);
    // Takes the border away; the view is clipped to its plain rectangle.
    static void removeRoundedBorder(QWidget* view);
};
