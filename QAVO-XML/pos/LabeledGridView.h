#pragma once

#include <QWidget>

class GridView;
class QLineEdit;

// One group of package buttons laid out in a grid view: a title over the grid. The title is the
// group's label; while editable it is a field the user types the label into. The grid starts with
// three sample rows that the owners replace with their buttons. Main thread only.
class LabeledGridView : public QWidget
{
    Q_OBJECT
public:
    static const QString kSampleTitle;       // "Grid Title"
    static const QString kTitlePlaceholder;  // "title"
    static constexpr int kMargin = 8;        // above the title, and between the title and the grid
    static constexpr int kTitleInset = 16;   // leading and trailing, around the title

    // A view with the label as its title ("Grid Title" for a null label).
    explicit LabeledGridView(const QString& label = QString(), QWidget* parent = nullptr);
    ~LabeledGridView() override;

    QLineEdit* label() const { return m_label; }
    GridView* gridView() const { return m_gridView; }
    // Replaces the grid (the old one is deleted); the view takes the new one.
    void setGridView(GridView* gridView);

    // With hideLabel on and an empty title when the view is first laid out, the grid moves up to
    // the title's place; later changes of either do not move it again.
    bool hideLabel() const { return m_hideLabel; }
    void setHideLabel(bool hideLabel);
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable);

    // Three rows of two labels ("Row A" ... followed by a dash).
    static QList<QList<QWidget*>> buildSampleGridRows();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void installLayout() const;
    int gridTop() const;
    void layoutSubviews();

    QLineEdit* m_label = nullptr;
    GridView* m_gridView = nullptr;
    bool m_hideLabel = false;
    bool m_editable = false;
    mutable bool m_didSetupConstraints = false;
    mutable bool m_gridBelowTitle = true;
};
