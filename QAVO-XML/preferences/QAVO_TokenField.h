#pragma once

#include <QObject>
#include <QRect>
#include <QStringList>
#include <QVariantList>
#include <QWidget>

class QCompleter;
class QLineEdit;
class QStringListModel;

// A field that shows a naming pattern as its elements: tokens (QAVO_Token) drawn as rounded chips,
// literal text as plain text, wrapped by words. When editable, text typed at its end becomes a
// token when it is a token's display string (completions offered as it is typed) and literal text
// otherwise; a selected element goes with Delete or Backspace; a click on a token with a menu shows
// its format menu. Display strings, styles and menus come from the shared token delegate of the
// naming patterns; the field's `delegate` hears of a token's menu choice (updateTokenizedString()).
// Main thread only.
class QAVO_TokenField : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QObject* delegate READ delegate WRITE setDelegate)
    Q_PROPERTY(QVariantList objectValue READ objectValue WRITE setObjectValue NOTIFY objectValueChanged)
public:
    explicit QAVO_TokenField(QWidget* parent = nullptr);
    ~QAVO_TokenField() override;

    QObject* delegate() const { return m_delegate; }
    void setDelegate(QObject* delegate) { m_delegate = delegate; }
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable);

    // The pattern: tokens and strings, in order. Text still being typed is not part of it until
    // committed (Return, a comma, leaving the field, or commitTypedText()).
    QVariantList objectValue() const { return m_value; }
    void setObjectValue(const QVariantList& value);
    void commitTypedText();
    QLineEdit* editor() const { return m_editor; }

    // The wrapping width the field lays its elements out in (0: its own width).
    int preferredMaxLayoutWidth() const { return m_preferredMaxLayoutWidth; }
    void setPreferredMaxLayoutWidth(int width);

    // The display strings of all tokens that begin with the text (case and diacritics ignored),
    // in case-insensitive order with numbers by value; all of them for an empty text.
    static QStringList completionsForSubstring(const QString& substring);
    // The element that typed text stands for: a token of that display string, else the text.
    QVariant representedObjectForEditingString(const QString& text);
    QString displayStringForElement(const QVariant& element) const;
    bool isToken(const QVariant& element) const;

    // Where each element is drawn, and the element at a point (-1 for none).
    QList<QRect> elementRects() const;
    int elementAt(const QPoint& point) const;
    int selectedElement() const { return m_selected; }
    void setSelectedElement(int index);
    // Shows the format menu of the element's token; false when it has none.
    bool showMenuForElement(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    // The pattern changed by the operator (controlTextDidChange).
    void objectValueChanged();
    void textDidChange();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Lays the elements out in `width`; the rects and the editor's place after them.
    QList<QRect> layoutElements(int width, QRect* editorRect, int* height) const;
    void placeEditor();
    void removeElement(int index);
    void updateCompletions(const QString& text);
    void changed();

    QObject* m_delegate = nullptr;
    QVariantList m_value;
    QLineEdit* m_editor = nullptr;
    QCompleter* m_completer = nullptr;
    QStringListModel* m_completions = nullptr;
    bool m_editable = true;
    int m_selected = -1;
    int m_preferredMaxLayoutWidth = 0;
};
