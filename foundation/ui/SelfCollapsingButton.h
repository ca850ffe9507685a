#pragma once

#include <QPushButton>

// A button that gives up its width when hidden, so that the controls beside it close the gap, and
// takes the same width back when shown again.
class SelfCollapsingButton : public QPushButton
{
    Q_OBJECT
public:
    explicit SelfCollapsingButton(QWidget* parent = nullptr);
    explicit SelfCollapsingButton(const QString& title, QWidget* parent = nullptr);

    // The width constraint that collapses: -1 until one is set.
    int collapsingWidth() const { return m_collapsingWidth; }
    void setCollapsingWidth(int width);

    void setVisible(bool visible) override;

private:
    void applyWidth(int width);

    int m_collapsingWidth = -1;
    int m_savedWidth = -1;   // the width to take back when shown
};
