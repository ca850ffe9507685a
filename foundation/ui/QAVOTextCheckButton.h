#pragma once

#include <QAbstractButton>
#include <QColor>

// A check button that draws its own check mark and a bold title in one colour, for dark kiosk
// screens. The check sits left of, above or below the title; a press toggles it at once.
class QAVOTextCheckButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum CheckPosition : qint64 { CheckLeft = 0, CheckAbove = 1, CheckBelow = 2 };
    static constexpr qreal kCheckSide = 15;
    static constexpr qreal kCheckGap = 4;

    explicit QAVOTextCheckButton(QWidget* parent = nullptr);
    explicit QAVOTextCheckButton(const QString& title, QWidget* parent = nullptr);

    QColor textColor() const { return m_textColor; }
    // An invalid colour stores white.
    void setTextColor(const QColor& color);
    // Invalid: the text colour is used.
    QColor checkColor() const { return m_checkColor; }
    void setCheckColor(const QColor& color);
    qint64 checkPosition() const { return m_checkPosition; }
    void setCheckPosition(qint64 position);
    // When valid, a 1-point frame around the bounds, for laying out screens.
    QColor debugBorderColor() const { return m_debugBorderColor; }
    void setDebugBorderColor(const QColor& color);

    // The title's font (bold, at the button's font size) and its colour at `alpha`.
    QFont titleFont() const;
    QColor titleColorForAlpha(qreal alpha) const;
    QSizeF titleSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Where the check square and the title go within the bounds.
    QRectF checkRect() const;
    QRectF titleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void drawCheckInRect(QPainter& painter, const QRectF& rect, qreal alpha) const;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    void commonInit();

    QColor m_textColor = Qt::white;
    QColor m_checkColor;
    QColor m_debugBorderColor;
    qint64 m_checkPosition = CheckLeft;
};
