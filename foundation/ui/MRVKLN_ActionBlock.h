#pragma once

#include <QImage>
#include <QKeySequence>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QObject;
class QPushButton;
class QWidget;

// Controls and menu items that run a block instead of a target and action. The block gets the
// control (or menu item) that sent the action, on the main thread. A control's action is its
// natural one: a button's click, a slider's or spin box's value change, a line edit's return, a
// combo box's choice; a menu item's action is its triggering.
class MRVKLN_ActionBlock
{
public:
    using Block = std::function<void(QObject* sender)>;

    // Keeps the block with the control (replacing an earlier one); an empty block removes the
    // action, leaving the control's other connections as they were.
    static void setActionBlock(QObject* control, Block block);
    static Block actionBlock(const QObject* control);
    // Runs the kept block, if any, with the control.
    static void performActionBlock(QObject* control);

    // A menu item with the title, the key equivalent and the block.
    static QAction* menuItemWithTitle(const QString& title, const QKeySequence& keyEquivalent, Block block,
                                      QObject* parent = nullptr);
    // Makes such an item and adds it to the menu.
    static QAction* addItemWithTitle(QMenu* menu, const QString& title, const QKeySequence& keyEquivalent, Block block);
    // A push button with the title and the image, the image alone, or the title alone ("Untitled
    // Button" for a null title).
    static QPushButton* buttonWithTitle(const QString& title, const QImage& image, Block block, QWidget* parent = nullptr);
};
