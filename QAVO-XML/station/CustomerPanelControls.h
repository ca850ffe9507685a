#pragma once

#include "PopoverHostedViewController.h"

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;

// The small controls of the customer information panel, all built in code. Main thread only.

namespace CustomerPanel {
// The application's font at a point size, bold or regular.
QFont systemFont(double pointSize, bool bold);
// The colour that stands in for a missing accent or fill.
QColor systemRed();
} // namespace CustomerPanel

// A row of the panel: a symbol icon, a bold label and a wrapping value, either stacked (label above
// value, 28-point icon) or side by side (22-point icon). With an onClick block the whole row is one
// button: a press anywhere on it runs the block.
class KVZLabeledRowCell : public QWidget
{
    Q_OBJECT
public:
    KVZLabeledRowCell(const QString& symbolName, const QString& label, bool stacked, QWidget* parent = nullptr);

    bool isStacked() const { return m_stacked; }
    QLabel* iconView() const { return m_iconView; }
    QLabel* labelField() const { return m_labelField; }
    QLabel* valueField() const { return m_valueField; }

    // A null string shows the empty string.
    void setValue(const QString& value);
    QString value() const;
    void applyTint(const QColor& tint);
    QColor tint() const { return m_tint; }
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor& color);
    std::function<void()> onClick() const { return m_onClick; }
    void setOnClick(std::function<void()> onClick);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void applyClickability();

    bool m_stacked;
    QString m_symbolName;
    double m_iconSide;
    QLabel* m_iconView;
    QLabel* m_labelField;
    QLabel* m_valueField;
    QColor m_tint;
    QColor m_textColor;
    std::function<void()> m_onClick;
};

// A box with a rounded, coloured border (width 3 and radius 8 unless told otherwise).
class KVZBorderedBoxView : public QWidget
{
    Q_OBJECT
public:
    explicit KVZBorderedBoxView(QWidget* parent = nullptr);

    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QColor m_borderColor;
    double m_borderWidth = 3;
    double m_cornerRadius = 8;
};

// A borderless push button filled with a colour (red when none), corner radius 8, whose title is
// black on light fills and white on dark ones; drawn at opacity 0.55 while pressed.
class KVZFilledButton : public QPushButton
{
    Q_OBJECT
public:
    // Fills of a relative luminance above this get a black title.
    static constexpr double kDarkTitleLuminance = 0.6;
    static constexpr double kPressedOpacity = 0.55;

    explicit KVZFilledButton(QWidget* parent = nullptr);

    // The fill in use: the set colour, or red.
    QColor fillColor() const;
    void setFillColor(const QColor& color);
    void setTitle(const QString& title);
    QString title() const { return text(); }
    QColor titleColor() const { return m_titleColor; }
    double opacity() const { return m_opacity; }
    // Pressed: drawn at kPressedOpacity; released: opaque.
    void highlight(bool pressed);

    // Relative luminance of the colour in sRGB (0.2126 R + 0.7152 G + 0.0722 B); a colour outside
    // the sRGB range (extended) is measured as it stands.
    static double luminance(const QColor& color);
    static QColor titleColorForFill(const QColor& fill);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyStyle();

    QColor m_fillColor;
    QColor m_titleColor = Qt::white;
    double m_opacity = 1.0;
    bool m_applyingStyle = false;
};

// The notes editor shown in a popover: a plain-text editor with Save (Ctrl+Return) and Cancel
// (Escape). Return alone breaks the line. It reports through onSave and onCancel and never closes
// itself; its owner does.
class KVZNotesEditorViewController : public PopoverHostedViewController
{
    Q_OBJECT
public:
    static constexpr int kWidth = 460;
    static constexpr int kHeight = 300;

    Q_INVOKABLE explicit KVZNotesEditorViewController(QWidget* parent = nullptr);
    // A null text opens an empty editor.
    explicit KVZNotesEditorViewController(const QString& text, QWidget* parent = nullptr);

    QString initialText() const { return m_initialText; }
    // Replaces the editor's text (a null text empties it).
    void setInitialText(const QString& text);
    QPlainTextEdit* textView() const { return m_textView; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

    std::function<void(const QString& text)> onSave() const { return m_onSave; }
    void setOnSave(std::function<void(const QString& text)> block) { m_onSave = std::move(block); }
    std::function<void()> onCancel() const { return m_onCancel; }
    void setOnCancel(std::function<void()> block) { m_onCancel = std::move(block); }

    // Gives the text the keyboard (only in a window), the insertion point at the end, in view.
    void focusTextView();
    void saveAction();
    void cancelAction();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadView();
    void endEditing();

    QString m_initialText;
    QPlainTextEdit* m_textView = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    std::function<void(const QString&)> m_onSave;
    std::function<void()> m_onCancel;
};
