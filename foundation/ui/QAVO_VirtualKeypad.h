#pragma once

#include "MRVKLN_SingleTouch.h"

#include <QAbstractButton>
#include <QColor>
#include <QLineEdit>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QWidget>

// An on-screen keypad for touch screens, drawn by itself. It types into a target field without ever
// taking the keyboard focus, and its submit and cancel keys click buttons of the screen that hosts
// it. Three layouts: digits only; digits with a few symbols and a switch to letters (the default);
// letters. A key counts when it is released over the key where the press began. Rectangles are in
// the widget's own coordinates (origin top-left, row 0 at the top).
class QAVO_VirtualKeypad : public QWidget
{
    Q_OBJECT
public:
    // Keys are known by these strings, whatever titles are drawn on them.
    static const QString kSubmitKey;      // "FIND MY PHOTOS"
    static const QString kCancelKey;      // "Cancel"
    static const QString kDeleteKey;      // "⌫"
    static const QString kLettersKey;     // "ABC"
    static const QString kDigitsKey;      // "123"

    explicit QAVO_VirtualKeypad(QWidget* parent = nullptr);

    bool digitsOnly() const { return m_digitsOnly; }
    // On also leaves the letters layout.
    void setDigitsOnly(bool digitsOnly);
    bool showsLetters() const { return m_showsLetters; }
    void setShowsLetters(bool showsLetters) { m_showsLetters = showsLetters; }

    QLineEdit* targetTextField() const { return m_targetTextField; }
    void setTargetTextField(QLineEdit* field) { m_targetTextField = field; }
    QAbstractButton* submitButton() const { return m_submitButton; }
    void setSubmitButton(QAbstractButton* button) { m_submitButton = button; }
    QAbstractButton* cancelButton() const { return m_cancelButton; }
    void setCancelButton(QAbstractButton* button) { m_cancelButton = button; }

    // Colour and size setters only store the value.
    QColor backgroundFillColor() const { return m_backgroundFillColor; }   // invalid: no fill
    void setBackgroundFillColor(const QColor& color) { m_backgroundFillColor = color; }
    QColor keyColor() const { return m_keyColor; }
    void setKeyColor(const QColor& color) { m_keyColor = color; }
    QColor keyPressedColor() const { return m_keyPressedColor; }
    void setKeyPressedColor(const QColor& color) { m_keyPressedColor = color; }
    QColor keyBorderColor() const { return m_keyBorderColor; }
    void setKeyBorderColor(const QColor& color) { m_keyBorderColor = color; }
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor& color) { m_textColor = color; }
    QColor accentColor() const { return m_accentColor; }
    void setAccentColor(const QColor& color) { m_accentColor = color; }
    QColor accentTextColor() const { return m_accentTextColor; }
    void setAccentTextColor(const QColor& color) { m_accentTextColor = color; }
    double keyCornerRadius() const { return m_keyCornerRadius; }
    void setKeyCornerRadius(double radius) { m_keyCornerRadius = radius; }
    double maxKeyAreaWidth() const { return m_maxKeyAreaWidth; }
    void setMaxKeyAreaWidth(double width) { m_maxKeyAreaWidth = width; }

    // Null titles draw as "FIND MY PHOTOS" and "Cancel".
    QString submitTitle() const { return m_submitTitle.isNull() ? kSubmitKey : m_submitTitle; }
    void setSubmitTitle(const QString& title) { m_submitTitle = title; }
    QString cancelTitle() const { return m_cancelTitle.isNull() ? kCancelKey : m_cancelTitle; }
    void setCancelTitle(const QString& title) { m_cancelTitle = title; }

    qint64 pressedRow() const { return m_pressedRow; }
    qint64 pressedCol() const { return m_pressedCol; }
    qint64 downRow() const { return m_downRow; }
    qint64 downCol() const { return m_downCol; }

    // The layout in force, top row first.
    QList<QStringList> rows() const;
    double unitsForKey(const QString& key) const;
    QRectF keyAreaRect() const;
    // Null for a row or column outside the layout.
    QRectF rectForKeyAtRow(qint64 row, qint64 col) const;
    // The first key (top row first, left to right) whose rectangle holds the point.
    bool key(QString* key, qint64* row, qint64* col, const QPointF& point) const;
    void fireKey(const QString& key);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void press(const QPointF& point);
    void drag(const QPointF& point);
    void release(const QPointF& point, bool fire);
    void typeKey(const QString& key);

    bool m_digitsOnly = false;
    bool m_showsLetters = false;
    QPointer<QLineEdit> m_targetTextField;
    QPointer<QAbstractButton> m_submitButton;
    QPointer<QAbstractButton> m_cancelButton;
    QColor m_backgroundFillColor;
    QColor m_keyColor;
    QColor m_keyPressedColor;
    QColor m_keyBorderColor;
    QColor m_textColor;
    QColor m_accentColor;
    QColor m_accentTextColor;
    double m_keyCornerRadius = 8;
    double m_maxKeyAreaWidth = 420;
    QString m_submitTitle;
    QString m_cancelTitle;
    qint64 m_pressedRow = -1;
    qint64 m_pressedCol = -1;
    qint64 m_downRow = -1;
    qint64 m_downCol = -1;
    MRVKLN_SingleTouch m_touch;   // the one finger that works the control
};
