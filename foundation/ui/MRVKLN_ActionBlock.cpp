/*
 * Attaches a block to a QObject through a hidden child that is found again by its object name. The
 * child is also the context of the signal connection, so block and connection end together, on
 * replacement or with the control. A signal looks the block up when it fires, and the factory
 * functions go through the same setter.
 */
#include "MRVKLN_ActionBlock.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>

namespace {

const char* const kHolderName = "mrvkln_actionBlock";

// Owns the block and, as the context of the connection, the connection itself: deleting the holder
// removes exactly this action.
class ActionBlockHolder : public QObject
{
public:
    // Being a child of the control, the holder is deleted with it.
    ActionBlockHolder(QObject* control, MRVKLN_ActionBlock::Block block) : QObject(control), m_block(std::move(block))
    {
        setObjectName(QLatin1String(kHolderName));
    }
    const MRVKLN_ActionBlock::Block& block() const { return m_block; }

private:
    MRVKLN_ActionBlock::Block m_block;
};

ActionBlockHolder* holderOf(const QObject* control)
{
    // Direct children only: a panel's search must not return the holder of a button inside it. The
    // holder class declares no meta-object of its own, so the name is what sets it apart from
    // other children.
    return control ? control->findChild<ActionBlockHolder*>(QLatin1String(kHolderName), Qt::FindDirectChildrenOnly)
                   : nullptr;
}

void connectAction(QObject* control, ActionBlockHolder* holder)
{
    // Captures the control and not the block, so the holder's copy is the one looked up at each
    // signal. The bare pointer holds because the connection's context is a child of the control.
    const auto perform = [control] { MRVKLN_ActionBlock::performActionBlock(control); };
    // The first matching type decides the signal, and its arguments are dropped. A valueChanged
    // signal also comes when code sets a different value, while a combo box's activated comes from
    // the user's choice.
    if (auto* action = qobject_cast<QAction*>(control))
        QObject::connect(action, &QAction::triggered, holder, perform);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        QObject::connect(button, &QAbstractButton::clicked, holder, perform);
    else if (auto* slider = qobject_cast<QAbstractSlider*>(control))
        QObject::connect(slider, &QAbstractSlider::valueChanged, holder, perform);
    else if (auto* spinBox = qobject_cast<QSpinBox*>(control))
        QObject::connect(spinBox, &QSpinBox::valueChanged, holder, perform);
    else if (auto* doubleSpinBox = qobject_cast<QDoubleSpinBox*>(control))
        QObject::connect(doubleSpinBox, &QDoubleSpinBox::valueChanged, holder, perform);
    else if (auto* lineEdit = qobject_cast<QLineEdit*>(control))
        QObject::connect(lineEdit, &QLineEdit::returnPressed, holder, perform);
    else if (auto* comboBox = qobject_cast<QComboBox*>(control))
        QObject::connect(comboBox, &QComboBox::activated, holder, perform);
    // Other objects keep the block for performActionBlock alone.
}

} // namespace

void MRVKLN_ActionBlock::setActionBlock(QObject* control, Block block)
{
    if (!control)
        return;
    // Done before the empty check, so an empty block removes the action. Without it the old
    // connection would remain, and one click would run the new block twice.
    delete holderOf(control);
    if (!block)
        return;
    auto* holder = new ActionBlockHolder(control, std::move(block));
    connectAction(control, holder);
}

MRVKLN_ActionBlock::Block MRVKLN_ActionBlock::actionBlock(const QObject* control)
{
    // The block is returned by value, so it stays usable after its holder is deleted. Without a
    // holder the result is empty.
    const ActionBlockHolder* holder = holderOf(control);
    return holder ? holder->block() : Block();
}

void MRVKLN_ActionBlock::performActionBlock(QObject* control)
{
    // A copy: the block may replace itself while it runs.
    const Block block = actionBlock(control);
    // Empty when the control is null or keeps no block; the call is then skipped, since calling an
    // empty std::function throws.
    if (block)
        block(control);
}

QAction* MRVKLN_ActionBlock::menuItemWithTitle(const QString& title, const QKeySequence& keyEquivalent, Block block,
                                               QObject* parent)
{
    auto* item = new QAction(title, parent);
    item->setShortcut(keyEquivalent);
    setActionBlock(item, std::move(block));
    return item;
}

QAction* MRVKLN_ActionBlock::addItemWithTitle(QMenu* menu, const QString& title, const QKeySequence& keyEquivalent,
                                              Block block)
{
    // The menu becomes the parent and deletes the item with itself. With a null menu the item has
    // no parent and belongs to the caller.
    QAction* item = menuItemWithTitle(title, keyEquivalent, std::move(block), menu);
    if (menu)
        menu->addAction(item);
    return item;
}

QPushButton* MRVKLN_ActionBlock::buttonWithTitle(const QString& title, const QImage& image, Block block, QWidget* parent)
{
    QPushButton* button = nullptr;
    // Tests for null, not for empty: an empty but non-null title still counts as a title and
    // yields a button without text.
    if (!title.isNull() && !image.isNull()) {
        button = new QPushButton(QIcon(QPixmap::fromImage(image)), title, parent);
    } else if (!image.isNull()) {
        button = new QPushButton(parent);
        button->setIcon(QIcon(QPixmap::fromImage(image)));
        // Without this the icon would be held to the style's default size instead of the image's
        // own.
        button->setIconSize(image.size());
        button->setFlat(true);
    } else {
        button = new QPushButton(title.isNull() ? QStringLiteral("Untitled Button") : title, parent);
    }
    setActionBlock(button, std::move(block));
    return button;
}
