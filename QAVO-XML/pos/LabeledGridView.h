#pragma once

#include <QPointer>
#include <QWidget>

class GridView;
class QLineEdit;

// One group of package buttons laid out in a grid view: a title over the grid. The title is the
// group's label; while editable it is a field the user types the label into. The grid starts with
// three sample rows that the owners replace with their buttons. The "+ Row" and "- Row" buttons of
// the group aim at the view, which hands their requests on to its delegate. Main thread only.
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

    // The object that adds and deletes the group's rows: any object with the invokable methods
    // addRowForGroup(qulonglong) and deleteRowForGroup(qulonglong); it is not owned.
    QObject* delegate() const { return m_delegate; }
    void setDelegate(QObject* delegate) { m_delegate = delegate; }

    // Three rows of two labels ("Row A" ... followed by a dash).
    static QList<QList<QWidget*>> buildSampleGridRows();

    QSize sizeHint() const override;

public Q_SLOTS:
    // The row buttons' actions: the sender's "tag" property is the group number, passed on to the
    // delegate when it has the matching method; without one they only log.
    void addRow(QObject* sender);
    void deleteRow(QObject* sender);
    // The view's own answers, for a delegate that has none: they only log.
    void addRowForGroup(qulonglong group);
    void deleteRowForGroup(qulonglong group);
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void installLayout() const;
    int gridTop() const;
    void layoutSubviews();

    void forwardRowRequest(const char* operation, const char* method, QObject* sender);

    QLineEdit* m_label = nullptr;
    QPointer<QObject> m_delegate;
    GridView* m_gridView = nullptr;
    bool m_hideLabel = false;
    bool m_editable = false;
    mutable bool m_didSetupConstraints = false;
    mutable bool m_gridBelowTitle = true;
};
