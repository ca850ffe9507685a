#pragma once

#include "ButtonGroup.h"

#include <QFrame>
#include <QMap>
#include <QPointer>

class ButtonGridViewModel;
class QLabel;
class QMimeData;
class QLineEdit;
class QSpinBox;
class QToolButton;
class QVBoxLayout;
class QWidget;
class RowCellsView;

// The box of one group: its title (a field while editing), the drag handle and the delete button,
// the column and row steppers, and its rows. While selling, rows without a package are hidden and an
// empty title shows nothing. Groups dropped on the box while editing take its place.
class ButtonGroupView : public QFrame
{
    Q_OBJECT
public:
    static const QString kLabelPlaceholder;   // "Group Label (optional)"
    static constexpr int kMaxColumns = 3;
    static constexpr int kMaxRows = 20;

    ButtonGroupView(const ButtonGroupPtr& group, ButtonGridViewModel* model, QWidget* parent = nullptr);

    ButtonGroupPtr group() const { return m_group; }
    bool isGroupDropTarget() const { return m_isGroupDropTarget; }
    // The numbers of the rows shown.
    QList<int> shownRows() const;
    RowCellsView* rowView(int row) const { return m_rowViews.value(row); }

    QLineEdit* labelField() const { return m_labelField; }
    QLabel* titleLabel() const { return m_title; }
    QSpinBox* columnsStepper() const { return m_columns; }
    QSpinBox* rowsStepper() const { return m_rows; }
    QLabel* columnsTitle() const { return m_columnsTitle; }
    QLabel* rowsTitle() const { return m_rowsTitle; }
    QToolButton* deleteButton() const { return m_delete; }
    QWidget* dragHandle() const { return m_handle; }

    // "1 column", "2 columns"; "1 row", "20 rows".
    static QString stepperTitle(int count, const QString& word);
    // Whether a row is shown: always while editing, else when one of its slots sells a package.
    static bool isRowShown(const GridState& snapshot, int row, bool isEditing);

    void refresh();
    // What a drop of the data does here: a group dropped while editing takes this group's place.
    bool performDrop(const QMimeData* data);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setGroupDropTarget(bool target);

    ButtonGroupPtr m_group;
    QPointer<ButtonGridViewModel> m_model;
    bool m_isGroupDropTarget = false;
    QWidget* m_editingHeader = nullptr;
    QLineEdit* m_labelField = nullptr;
    QWidget* m_handle = nullptr;
    QToolButton* m_delete = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_steppers = nullptr;
    QSpinBox* m_columns = nullptr;
    QSpinBox* m_rows = nullptr;
    QLabel* m_columnsTitle = nullptr;
    QLabel* m_rowsTitle = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QMap<int, RowCellsView*> m_rowViews;
    QPoint m_handlePressedAt;
};
