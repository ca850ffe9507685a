#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;

// Hosts a push button, or none, filling the wrapper. Showing the same button again leaves it where
// it is; another button takes its place. The wrapper never deletes a button: the cell that owns it
// gets it back when the wrapper goes.
class NilableButtonWrapper : public QWidget
{
    Q_OBJECT
public:
    explicit NilableButtonWrapper(QAbstractButton* button = nullptr, QWidget* parent = nullptr);
    ~NilableButtonWrapper() override;

    QAbstractButton* installedButton() const { return m_installedButton; }
    void setButton(QAbstractButton* button);
    // How often a button was put in (a test of "unchanged is not reinstalled").
    int installCount() const { return m_installCount; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void install(QAbstractButton* button);
    void release();

    QPointer<QAbstractButton> m_installedButton;
    int m_installCount = 0;
};

// The button layer of a filled slot: the wrapper at a fixed height, the button's natural height but
// at least 28 points (28 without a button).
class NilSafeButtonLayer : public NilableButtonWrapper
{
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 28;
    explicit NilSafeButtonLayer(QAbstractButton* button = nullptr, QWidget* parent = nullptr);
    void setButton(QAbstractButton* button);
};
