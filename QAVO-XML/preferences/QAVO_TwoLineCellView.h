#pragma once

#include <QLabel>
#include <QWidget>

// A one-line label that ends its text in an ellipsis when the text is wider than the label.
class QAVO_ElidingLabel : public QLabel
{
    Q_OBJECT
public:
    explicit QAVO_ElidingLabel(QWidget* parent = nullptr);
    // The text as drawn in the label's present width.
    QString displayedText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A table cell of two lines: the title (textField) over a smaller, dimmer subtitle. No behaviour of
// its own; the table's owner fills and colours it.
class QAVO_TwoLineCellView : public QWidget
{
    Q_OBJECT
public:
    explicit QAVO_TwoLineCellView(QWidget* parent = nullptr);

    QAVO_ElidingLabel* textField() const { return m_textField; }
    QAVO_ElidingLabel* subtitleField() const { return m_subtitleField; }

private:
    QAVO_ElidingLabel* m_textField = nullptr;
    QAVO_ElidingLabel* m_subtitleField = nullptr;
};
