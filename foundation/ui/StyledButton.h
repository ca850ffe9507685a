#pragma once

#include <QAbstractButton>
#include <QColor>

class QTextLayout;

// A push button drawn from a few style values (fill, border colour and width, corner radius, title
// colour), with its own press and hover feedback: pressed it dims, hovered it glows, and it sends
// its action only when released over itself.
class StyledButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr qreal kDisabledOpacity = 0.3;
    static constexpr qreal kPressedOpacity = 0.5;

    explicit StyledButton(QWidget* parent = nullptr);
    explicit StyledButton(const QString& title, QWidget* parent = nullptr);

    // Invalid: the appearance's default.
    QColor backgroundColor() const { return m_backgroundColor; }
    virtual void setBackgroundColor(const QColor& color);
    QColor borderColor() const { return m_borderColor; }
    virtual void setBorderColor(const QColor& color);
    qreal borderWidth() const { return m_borderWidth; }
    virtual void setBorderWidth(qreal width);
    // Invalid leaves the title's colour as it was.
    QColor textColor() const { return m_textColor; }
    virtual void setTextColor(const QColor& color);
    qreal cornerRadius() const { return m_cornerRadius; }
    virtual void setCornerRadius(qreal radius);

    // The default look: the appearance's fill, radius 3, border 1 light grey, the header text colour,
    // 13 points.
    void resetBackground();

    // Feedback state, as drawn.
    qreal layerOpacity() const;
    qreal glowOpacity() const { return m_glowOpacity; }
    bool isMouseDown() const { return m_mouseDown; }
    bool isMouseEntered() const { return m_mouseEntered; }
    bool isDark() const;
    // The fill and border as drawn (the defaults of the appearance when none is set).
    QColor effectiveBackgroundColor() const;
    QColor effectiveBorderColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The title inside the button; subclasses may colour it differently.
    virtual void drawTitle(QPainter& painter, const QRectF& rect);
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

    // The press, drag and release of a mouse or a finger, in the button's coordinates.
    void pressAt(const QPointF& point);
    void dragTo(const QPointF& point);
    void releaseAt(const QPointF& point);
    void pointerEntered();
    void pointerExited();
    bool isInside(const QPointF& point) const { return QRectF(rect()).contains(point); }
    QRectF backgroundRect() const;

private:
    void basicSetup();

    QColor m_backgroundColor;
    QColor m_borderColor;
    QColor m_textColor;
    qreal m_borderWidth = 1;
    qreal m_cornerRadius = 3;
    qreal m_opacity = 1.0;
    qreal m_glowOpacity = 0;
    bool m_mouseDown = false;
    bool m_mouseEntered = false;
};
