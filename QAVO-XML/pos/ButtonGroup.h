#pragma once

#include "GridState.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;

// Makes the button of a cell that the grid creates while editing.
using MakeButton = std::function<QAbstractButton*()>;

class ButtonGroup : public QObject
{
    Q_OBJECT
public:
    ButtonGroup(std::optional<QString> label, int columns, int rows, QList<ButtonCellPtr> cells = {},
                QUuid id = QUuid::createUuid());

    QUuid id() const { return m_id; }
    std::optional<QString> label() const { return m_label; }
    void setLabel(std::optional<QString> label);
    GridState grid() const { return m_grid; }
    void setGrid(GridState grid);
    int rows() const { return m_grid.rows; }
    int columns() const { return m_grid.columns; }
    QList<ButtonCellPtr> cells() const { return m_grid.cells; }

    // The cell of a slot; null for an empty slot and any position outside the grid.
    ButtonCellPtr cellAt(int row, int column) const;
    // Fills (or, with null, empties) a slot; a position outside the grid changes nothing.
    void setCell(ButtonCellPtr cell, int row, int column);
    // A new size (each at least 1); cells keep their row and column, those outside are dropped,
    // new slots get a cell with a new button when makeButton is given.
    void resize(int rows, int columns, const MakeButton& makeButton = {});
    // Exchanges two slots; an index at or past the slot count changes nothing.
    void swapCells(int first, int second);

Q_SIGNALS:
    void labelChanged();
    void gridChanged();

private:
    const QUuid m_id;
    std::optional<QString> m_label;
    GridState m_grid;
};
using ButtonGroupPtr = std::shared_ptr<ButtonGroup>;

