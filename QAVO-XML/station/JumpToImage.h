#pragma once

#include "PopoverHostedViewController.h"

class QLineEdit;

// The small popover that asks for an image number (counted from 1) to scroll the grid to. Jump
// (or Return) confirms and closes; the opener reads `index` once `didJump` is set. Main thread only.
class JumpToImage : public PopoverHostedViewController
{
    Q_OBJECT
    Q_PROPERTY(qint64 index READ index WRITE setIndex)
    Q_PROPERTY(bool didJump READ didJump)
public:
    Q_INVOKABLE explicit JumpToImage(QWidget* parent = nullptr);
    ~JumpToImage() override;

    // The typed number as a whole number (0 when nothing is typed).
    qint64 index() const;
    void setIndex(qint64 index);
    bool didJump() const { return m_didJump; }
    QLineEdit* indexField() const { return m_indexField; }

    // Confirms the typed number and closes the popover.
    void jump(QObject* sender);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_indexField = nullptr;
    bool m_didJump = false;
};
