#pragma once

#include <QFrame>
#include <QPlainTextEdit>
#include <QPointer>

class QAVO_LayerViewController;
class QTableWidget;

// The text field of the text panel: a plain text edit that says when editing ends (focus leaves
// it), so a typed text becomes one change rather than one per key.
class TextboxTextField : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TextboxTextField(QWidget* parent = nullptr);

Q_SIGNALS:
    void editingFinished();

protected:
    void focusOutEvent(QFocusEvent* event) override;
};

// The text panel's cell view, which grows with its text: the row it wants is its laid-out height
// plus what the text needs beyond one line. A change of that height reaches the inspector 0.2
// seconds after the last one. Main thread only.
class TextboxTableCellView : public QFrame
{
    Q_OBJECT

public:
    explicit TextboxTableCellView(QWidget* parent = nullptr);
    ~TextboxTableCellView() override;

    TextboxTextField* textField() const { return m_textField; }
    // The cell's laid-out height (recorded once it is laid out).
    double heightDefault() const { return m_heightDefault; }
    void setHeightDefault(double height) { m_heightDefault = height; }
    // The row height wanted: the laid-out height plus the text's height beyond the base line.
    double rowHeight() const;
    // The last measured text height.
    double measuredHeight() const { return m_height; }
    void setMeasuredHeight(double height) { m_height = height; }
    QTableWidget* tableView() const;
    void setTableView(QTableWidget* table, QAVO_LayerViewController* delegate);
    // Measures the text (first character's font, the field's width less 10, plus 5) and, when the
    // height changed, tells the inspector a moment later.
    double heightTextField();
    // The height of one line of a small text field, fixed at the first call for the process.
    static double defaultHeightTextField(const QPlainTextEdit* field = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TextboxTextField* m_textField = nullptr;
    QPointer<QTableWidget> m_tableView;
    QPointer<QAVO_LayerViewController> m_delegate;
    double m_heightDefault = 0;
    double m_height = 0;
};
