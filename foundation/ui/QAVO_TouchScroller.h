#pragma once

#include "MRVKLN_SingleTouch.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

class QScrollBar;

// A tall, finger-sized vertical scroller for touch screens: a large up button at the top, a large
// down button at the bottom and a track with a thumb between them. It stands beside a scroll area,
// follows its vertical scroll bar, and scrolls it by pages (the buttons repeat while held) or by
// dragging the thumb. Rectangles are in the widget's own coordinates (origin top-left). A page is
// the scroll bar's page step (the viewport's height in a QScrollArea).
class QAVO_TouchScroller : public QWidget
{
    Q_OBJECT
public:
    enum Hit : qint64 { None = 0, UpButton = 1, DownButton = 2, Thumb = 3, TrackAbove = 4, TrackBelow = 5 };
    using PageAction = void (QAVO_TouchScroller::*)();

    static constexpr int kAutoRepeatIntervalMs = 180;

    explicit QAVO_TouchScroller(QWidget* parent = nullptr);
    ~QAVO_TouchScroller() override;

    // Setting a colour or a size stores it; the owner asks for redisplay.
    QColor trackColor() const { return m_trackColor; }
    void setTrackColor(const QColor& color) { m_trackColor = color; }
    QColor thumbColor() const { return m_thumbColor; }
    void setThumbColor(const QColor& color) { m_thumbColor = color; }
    QColor buttonColor() const { return m_buttonColor; }
    void setButtonColor(const QColor& color) { m_buttonColor = color; }
    QColor arrowColor() const { return m_arrowColor; }
    void setArrowColor(const QColor& color) { m_arrowColor = color; }
    // Invalid: nothing is filled behind the parts.
    QColor backgroundFillColor() const { return m_backgroundFillColor; }
    void setBackgroundFillColor(const QColor& color) { m_backgroundFillColor = color; }
    double buttonHeight() const { return m_buttonHeight; }
    void setButtonHeight(double height) { m_buttonHeight = height; }
    double thumbHeight() const { return m_thumbHeight; }
    void setThumbHeight(double height) { m_thumbHeight = height; }
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius) { m_cornerRadius = radius; }

    QAbstractScrollArea* attachedScrollView() const { return m_attachedScrollView; }
    // Follows the scroll area from now on (null detaches); the thumb tracks scrolling done elsewhere.
    void attachToScrollView(QAbstractScrollArea* scrollView);
    void detach();

    QTimer* autoRepeatTimer() const { return m_autoRepeatTimer; }
    qint64 activeHit() const { return m_activeHit; }
    double dragOffsetInThumb() const { return m_dragOffsetInThumb; }

    void pageUp() { pageByPages(-0.9); }
    void pageDown() { pageByPages(0.9); }
    void pageByPages(double pages);
    // 0 is the top of the document, 1 the bottom.
    void setScrollNormalized(double value);
    double normalizedScrollValue() const;

    // Runs `action` every 0.18 s until stopAutoRepeat.
    void startAutoRepeat(PageAction action);
    void stopAutoRepeat();

    QRectF upButtonRect() const;
    QRectF downButtonRect() const;
    QRectF trackRect() const;
    QRectF thumbRect() const;   // null when the thumb does not fit the track
    qint64 hitTestAtPoint(const QPointF& point) const;
    void drawArrowInRect(QPainter& painter, const QRectF& rect, bool pointingUp) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void followScrollBar(QScrollBar* bar);
    void press(const QPointF& point);
    void drag(const QPointF& point);
    void release();

    QColor m_trackColor;
    QColor m_thumbColor;
    QColor m_buttonColor;
    QColor m_arrowColor;
    QColor m_backgroundFillColor;
    double m_buttonHeight = 60;
    double m_thumbHeight = 80;
    double m_cornerRadius = 10;
    QPointer<QAbstractScrollArea> m_attachedScrollView;
    QList<QMetaObject::Connection> m_scrollConnections;
    QPointer<QTimer> m_autoRepeatTimer;
    qint64 m_activeHit = None;
    double m_dragOffsetInThumb = 0;
    MRVKLN_SingleTouch m_touch;   // the one finger that works the control
};
