/*
 * Tests the view helpers on small widget trees: walking descendants by kind, finding the enclosing
 * table or the controller set on an ancestor, pinning close buttons and drawing a rounded border.
 * The walk tests share a named tree and compare object names, so the expected lists read as the
 * visiting order. The button and border tests show their widgets and then check geometry, pixels
 * and masks, since the results depend on layout and painting.
 */
#include "MRVKLN_Extras_NSView.h"

#include "UiSpin.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>

namespace {

// root
// ├── a (QWidget)
// │   ├── a1 (QLineEdit)
// │   └── a2 (QWidget) ── a2x (QLineEdit)
// ├── b (QLineEdit)
// └── c (QWidget)
//     └── c1 (QWidget) ── c1x (QLineEdit)
struct Tree
{
    // Members are initialised in the order they are declared, so each parent has to stand above
    // its children. The root deletes the rest when the tree goes.
    QWidget root;
    QWidget* a = named(new QWidget(&root), "a");
    QLineEdit* a1 = named(new QLineEdit(a), "a1");
    QWidget* a2 = named(new QWidget(a), "a2");
    QLineEdit* a2x = named(new QLineEdit(a2), "a2x");
    QLineEdit* b = named(new QLineEdit(&root), "b");
    QWidget* c = named(new QWidget(&root), "c");
    QWidget* c1 = named(new QWidget(c), "c1");
    QLineEdit* c1x = named(new QLineEdit(c1), "c1x");

    template <typename T>
    static T* named(T* widget, const char* name)
    {
        widget->setObjectName(QLatin1String(name));
        return widget;
    }
};

QStringList offered(QWidget* root, const QMetaObject* kind, const QString& stopAt = {})
{
    QStringList names;
    // The callback writes the stop flag for every view offered, and a view's name is recorded
    // before the walk can end on it.
    MRVKLN_Extras_NSView::enumerateSubviewsOfKind(root, kind, [&](QWidget* view, bool* stop) {
        names.append(view->objectName());
        *stop = view->objectName() == stopAt;
    });
    return names;
}

} // namespace

TEST(MRVKLN_Extras_NSView, WalkOffersEachRowBeforeItsDescendants)
{
    Tree tree;
    // The row a, b, c yields only b; then the walk enters a, giving a1 and, below a2, a2x, before
    // it enters c and reaches c1x. A plain depth-first walk would give a1 first.
    EXPECT_EQ(offered(&tree.root, &QLineEdit::staticMetaObject),
              (QStringList{"b", "a1", "a2x", "c1x"}));
    EXPECT_EQ(offered(&tree.root, &QWidget::staticMetaObject),
              (QStringList{"a", "b", "c", "a1", "a2", "a2x", "c1", "c1x"}));
    // A stop deep in one branch ends the walk: the later branch is never entered.
    EXPECT_EQ(offered(&tree.root, &QLineEdit::staticMetaObject, QStringLiteral("a2x")),
              (QStringList{"b", "a1", "a2x"}));

    // The typed form.
    QList<QLineEdit*> edits;
    // The starting view is not offered itself, and b lies outside the branch of a.
    MRVKLN_Extras_NSView::enumerateSubviewsOfKind<QLineEdit>(tree.a, [&](QLineEdit* edit, bool*) { edits.append(edit); });
    EXPECT_EQ(edits, (QList<QLineEdit*>{tree.a1, tree.a2x}));
}

TEST(MRVKLN_Extras_NSView, EnclosingTableViewAndViewController)
{
    QWidget outside;
    QTableView table;
    QStandardItemModel model(2, 2);
    table.setModel(&model);
    auto* editor = new QLineEdit;
    // The table takes ownership of the editor and puts it inside its viewport, so the table is not
    // the editor's direct parent and the lookup has to climb.
    table.setIndexWidget(model.index(0, 0), editor);
    EXPECT_EQ(MRVKLN_Extras_NSView::enclosingTableView(&table), &table);
    EXPECT_EQ(MRVKLN_Extras_NSView::enclosingTableView(editor), &table);
    EXPECT_EQ(MRVKLN_Extras_NSView::enclosingTableView(&outside), nullptr);

    Tree tree;
    EXPECT_EQ(MRVKLN_Extras_NSView::viewController(tree.c1x), nullptr);
    {
        QObject controller;
        MRVKLN_Extras_NSView::setViewController(tree.c, &controller);
        // The controller is set on c and found from c1x by way of c1. The ancestors of a1 are a
        // and the root, which have none.
        EXPECT_EQ(MRVKLN_Extras_NSView::viewController(tree.c1x), &controller);
        EXPECT_EQ(MRVKLN_Extras_NSView::viewController(tree.a1), nullptr);
    }
    EXPECT_EQ(MRVKLN_Extras_NSView::viewController(tree.c1x), nullptr) << "a controller that went is not answered";
}

TEST(MRVKLN_Extras_NSView, CloseButtonsStayPinnedAndRunTheirAction)
{
    QWidget view;
    view.resize(200, 100);
    int clicks = 0;
    QAbstractButton* push = MRVKLN_Extras_NSView::addCloseButtonForStyle(&view, MRVKLN_Extras_NSView::kCloseButtonPushStyle,
                                                                         &view, [&] { ++clicks; });
    ASSERT_TRUE(qobject_cast<QPushButton*>(push));
    EXPECT_EQ(push->text(), QStringLiteral("Close"));
    QAbstractButton* corner = MRVKLN_Extras_NSView::addCloseButtonForStyle(&view, 0x7, &view, [&] { clicks += 10; });
    ASSERT_TRUE(qobject_cast<QToolButton*>(corner));
    EXPECT_TRUE(static_cast<QToolButton*>(corner)->autoRaise());
    view.show();

    view.resize(300, 160);
    // The new position may come only with later events, so wait for it. In a view 160 high the
    // last row is 159, which puts the button at the bottom edge.
    spinUntil([&] { return push->geometry().bottom() == 159; }, 2000);
    EXPECT_EQ(push->geometry().bottom(), 159);
    // Half of the width of 300, with one pixel allowed for rounding.
    EXPECT_NEAR(push->geometry().center().x(), 150, 1);
    EXPECT_EQ(corner->geometry().topLeft(), QPoint(3, 3));

    push->click();
    corner->click();
    // The actions add 1 and 10, so 11 shows that each ran once; a mixed-up or doubled action would
    // give another sum.
    EXPECT_EQ(clicks, 11);
}

TEST(MRVKLN_Extras_NSView, RoundedBorderIsDrawnOverTheViewAndRemoved)
{
    QWidget host;   // a child view: masks of top-level windows are the window system's business
    host.resize(120, 80);
    QWidget& view = *new QWidget(&host);
    view.setAutoFillBackground(true);
    QPalette palette = view.palette();
    palette.setColor(QPalette::Window, Qt::white);
    view.setPalette(palette);
    view.resize(100, 60);
    auto* child = new QLabel(&view);   // children stay under the border
    child->setAutoFillBackground(true);
    child->setGeometry(0, 0, 100, 60);

    MRVKLN_Extras_NSView::applyRoundedBorderWithRadius(&view, 10, 4, Qt::blue);
    host.show();
    QImage shot = view.grab().toImage();
    // Halfway down the left side, clear of the corners of radius 10 and within the 4 pixel border.
    // The label fills the whole view, so blue here also proves that the border is painted over
    // children.
    EXPECT_EQ(shot.pixelColor(1, 30), QColor(Qt::blue)) << "the border lies inside the left edge";
    EXPECT_EQ(shot.pixelColor(50, 1), QColor(Qt::blue));
    EXPECT_FALSE(view.mask().isEmpty());
    EXPECT_FALSE(view.mask().contains(QPoint(0, 0))) << "clipped at the corner";
    // The border is not a subview of the view.
    int offered = 0;
    MRVKLN_Extras_NSView::enumerateSubviewsOfKind(&view, &QWidget::staticMetaObject, [&](QWidget*, bool*) { ++offered; });
    // Only the label is counted; a border widget offered by the walk would make it 2.
    EXPECT_EQ(offered, 1);

    MRVKLN_Extras_NSView::removeRoundedBorder(&view);
    shot = view.grab().toImage();
    EXPECT_NE(shot.pixelColor(1, 30), QColor(Qt::blue));
    EXPECT_TRUE(view.mask().isEmpty());
}
