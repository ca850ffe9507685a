#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <memory>

#include <QAbstractButton>

// The model of the package button grid: an ordered list of groups, each a small grid of slots that
// are empty or hold a cell, a cell wrapping one push button (a package button) that may stretch over
// several columns of its row. The grid views draw it and follow its change signals; the bridge builds
// and drives it. Groups and cells are shared (the bridge's proxies hold the same objects). Main
// thread only.

// One filled slot. It owns its button: a view that shows the button gives it back before it goes.
class ButtonCell : public QObject
{
    Q_OBJECT
public:
    explicit ButtonCell(QAbstractButton* button, int columnSpan = 1, int rowSpan = 1, QUuid id = QUuid::createUuid());
    ~ButtonCell() override;

    QUuid id() const { return m_id; }
    QAbstractButton* button() const { return m_button; }
    int columnSpan() const { return m_columnSpan; }
    void setColumnSpan(int span);
    // Kept with the cell; cells never stretch over rows.
    int rowSpan() const { return m_rowSpan; }
    void setRowSpan(int span);

Q_SIGNALS:
    void columnSpanChanged();
    void rowSpanChanged();

private:
    const QUuid m_id;
    QPointer<QAbstractButton> m_button;
    int m_columnSpan;
    int m_rowSpan;
};
using ButtonCellPtr = std::shared_ptr<ButtonCell>;

