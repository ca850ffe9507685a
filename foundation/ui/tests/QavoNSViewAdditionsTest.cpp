/*
 * Drives the view animations of QavoNSViewAdditions on a real window and checks what they leave
 * behind. Stage supplies a shown window with one red label, and FlashCounter listens to the
 * label's layer to count blinks. The animation calls return before their work is done, so the
 * tests start one, run the event loop with spinUntil until a completion block or a layer value
 * shows progress, and then look at position, opacity or rotation. Where a block must run once,
 * some tests wait a little longer to catch a second call. The last two tests check the anchor
 * point and the view search directly.
 */
#include "QavoNSViewAdditions.h"

#include "ControlSnapshot.h"
#include "UiSpin.h"

#include <QAbstractAnimation>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A coloured square inside a window, to animate and to look at.
struct Stage
{
    // The window owns the label as its parent. A test may delete the label early, because a dying
    // QObject takes itself off its parent's child list and is not deleted again here.
    QWidget window;
    QLabel* view = nullptr;
    Stage()
    {
        window.resize(200, 200);
        window.setAutoFillBackground(true);
        window.setPalette(QPalette(Qt::white));
        view = new QLabel(QStringLiteral("REC"), &window);
        view->setAlignment(Qt::AlignCenter);
        view->setAutoFillBackground(true);
        QPalette red(QColor(200, 30, 30));
        red.setColor(QPalette::WindowText, Qt::white);
        view->setPalette(red);
        // The label's centre is at (100, 80) and its half diagonal is about 58 pixels, so it can
        // turn fully about its centre without leaving the 200 by 200 window.
        view->setGeometry(50, 50, 100, 60);
        window.show();
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // exposure is recorded and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QImage render()
    {
        QImage image(window.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        window.render(&image);
        return image;
    }
};

// Counts how often the layer's opacity reaches zero: one per flash.
struct FlashCounter
{
    int flashes = 0;
    QMetaObject::Connection connection;
    explicit FlashCounter(QWidget* view)
    {
        QavoViewLayer* layer = QavoNSViewAdditions::makeLayerBacked(view);
        // The lambda holds this and the connection has no context object, so nothing but the
        // destructor's disconnect ends it. The layer outlives the counter in the loop below, and a
        // signal after that would write to a dead counter.
        connection = QObject::connect(layer, &QavoViewLayer::opacityChanged, [this](qreal o) {
            // Only an exact zero counts, so a dip that stops just short of it is no flash.
            if (o == 0.0)
                ++flashes;
        });
    }
    ~FlashCounter() { QObject::disconnect(connection); }
};

} // namespace

TEST(QavoNSViewAdditions, NodMovesSidewaysAndBackThenCallsItsBlockOnce)
{
    Stage stage;
    const QPoint origin = stage.view->pos();
    // Both extremes start at the resting place, so with no movement at all they would stay at 50
    // and the checks for 60 and 40 would fail.
    int minX = origin.x(), maxX = origin.x();
    struct Watch : QObject {
        int* minX; int* maxX;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            // Qt sends the move event after the geometry has changed, so x() is already the new
            // position.
            if (e->type() == QEvent::Move) {
                const int x = static_cast<QWidget*>(o)->x();
                *minX = std::min(*minX, x);
                *maxX = std::max(*maxX, x);
            }
            // Returning false lets the label handle the event as usual; the filter only looks.
            return false;
        }
    } watch;
    watch.minX = &minX;
    watch.maxX = &maxX;
    stage.view->installEventFilter(&watch);
    int done = 0;
    QavoNSViewAdditions::nodLeftRightWithCompletionHandler(stage.view, [&] { ++done; });
    EXPECT_EQ(done, 0);   // the caller returns before the nod runs
    ASSERT_TRUE(spinUntil([&] { return done == 1; }));
    EXPECT_EQ(stage.view->pos(), origin);
    EXPECT_EQ(maxX, origin.x() + 10);
    EXPECT_EQ(minX, origin.x() - 10);
    // A further wait gives a wrongly repeated completion the chance to show up.
    spinFor(100);
    EXPECT_EQ(done, 1);
}

TEST(QavoNSViewAdditions, FlashEndsOpaqueAndRepeatsAsAsked)
{
    Stage stage;
    int done = 0;
    QavoNSViewAdditions::flashOnOffWithCompletionHandler(stage.view, [&] { ++done; });
    ASSERT_TRUE(spinUntil([&] { return done == 1; }));
    EXPECT_EQ(QavoNSViewAdditions::layer(stage.view)->opacity(), 1.0);

    struct Case { int count; int flashes; };
    // A count of -1 stands for leaving the argument out, which gives 5 flashes. An explicit 0
    // gives 3, and 2 gives 2.
    for (const Case& c : {Case{-1, 5}, Case{0, 3}, Case{2, 2}}) {
        // A new counter for each case starts again from zero, while the label and its layer are
        // shared by all the cases.
        FlashCounter counter(stage.view);
        if (c.count < 0)
            QavoNSViewAdditions::flashOnOff(stage.view);
        else
            QavoNSViewAdditions::flashOnOff(stage.view, c.count);
        ASSERT_TRUE(spinUntil([&] { return counter.flashes == c.flashes; })) << c.count;
        // The last flash is counted at zero opacity, when the label still has to come back, so the
        // end of the animation is awaited before opacity is checked.
        ASSERT_TRUE(spinUntil([&] { return !QavoNSViewAdditions::hasAnimations(stage.view); }));
        spinFor(300);
        EXPECT_EQ(counter.flashes, c.flashes) << c.count;
        EXPECT_EQ(QavoNSViewAdditions::layer(stage.view)->opacity(), 1.0);
    }
}

TEST(QavoNSViewAdditions, FadeRunsItsSequenceOnImageLabelsOnly)
{
    Stage stage;
    int done = 0;
    QavoNSViewAdditions::fadeImageWithCompletionHandler(stage.view, [&] { ++done; });
    ASSERT_TRUE(spinUntil([&] { return QavoNSViewAdditions::animationForKey(stage.view, QStringLiteral("fade")); }));
    // Waiting for a visibly lowered opacity makes the snapshot show the label in mid-fade.
    ASSERT_TRUE(spinUntil([&] { return QavoNSViewAdditions::layer(stage.view)->opacity() < 0.6; }));
    EXPECT_FALSE(saveControlSnapshot(stage.render(), QStringLiteral("QavoNSViewAdditions-fade")).isEmpty());
    ASSERT_TRUE(spinUntil([&] { return done == 1; }, 15000));
    EXPECT_EQ(QavoNSViewAdditions::layer(stage.view)->opacity(), 1.0);

    // Not an image label: nothing runs, nothing is called, and the repeating form does not hang.
    QPushButton button(QStringLiteral("not an image"));
    int called = 0;
    QavoNSViewAdditions::fadeImageWithCompletionHandler(&button, [&] { ++called; });
    QavoNSViewAdditions::fadeInOut(&button, 0);
    spinFor(100);
    EXPECT_EQ(called, 0);
    // The refused calls did not even give the button a layer.
    EXPECT_EQ(QavoNSViewAdditions::layer(&button), nullptr);
}

TEST(QavoNSViewAdditions, FadeCalledOffIsStillCompletedOnce)
{
    Stage stage;
    // Replaced by a second fade: the first one's block runs at once.
    int first = 0, second = 0;
    QavoNSViewAdditions::fadeImageWithCompletionHandler(stage.view, [&] { ++first; });
    // The first fade must be registered before the second is asked for, so that a running fade is
    // replaced and not one still waiting to start.
    ASSERT_TRUE(spinUntil([&] { return QavoNSViewAdditions::animationForKey(stage.view, QStringLiteral("fade")); }));
    QavoNSViewAdditions::fadeImageWithCompletionHandler(stage.view, [&] { ++second; });
    ASSERT_TRUE(spinUntil([&] { return first == 1; }));
    EXPECT_EQ(second, 0);

    // The label goes away mid-fade: the second block runs, once.
    delete stage.view;
    ASSERT_TRUE(spinUntil([&] { return second == 1; }));
    spinFor(100);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    // Deleted before the fade even started on the main queue.
    auto* label = new QLabel(&stage.window);
    int early = 0;
    QavoNSViewAdditions::fadeImageWithCompletionHandler(label, [&] { ++early; });
    // No events run between the request and this delete, so the start is still pending when the
    // label goes.
    delete label;
    ASSERT_TRUE(spinUntil([&] { return early == 1; }));

    // A repeating fade on a label that goes away stops repeating.
    auto* repeated = new QLabel(&stage.window);
    QavoNSViewAdditions::fadeInOut(repeated, 3);
    ASSERT_TRUE(spinUntil([&] { return QavoNSViewAdditions::animationForKey(repeated, QStringLiteral("fade")); }));
    delete repeated;
    spinFor(200);
}

TEST(QavoNSViewAdditions, EndlessTurnStartsOnceAndSingleTurnEnds)
{
    Stage stage;
    std::vector<bool> answers;
    QavoNSViewAdditions::rotateViewWithCompletionBlock2(stage.view, [&](bool started) { answers.push_back(started); });
    QavoNSViewAdditions::rotateViewWithCompletionBlock2(stage.view, [&](bool started) { answers.push_back(started); });
    ASSERT_TRUE(spinUntil([&] { return answers.size() == 2; }));
    // The first request starts the turn and answers true; the second finds it running and answers
    // false.
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    QAbstractAnimation* turn = QavoNSViewAdditions::animationForKey(stage.view, QStringLiteral("rotation"));
    ASSERT_NE(turn, nullptr);
    EXPECT_EQ(turn->loopCount(), -1);
    // The animation is a child of the view, so a single child shows that the refused request left
    // no second one.
    EXPECT_EQ(stage.view->findChildren<QAbstractAnimation*>().size(), 1);
    // Rotation is in radians and the endless turn runs negative; -0.5 is about 29 degrees.
    ASSERT_TRUE(spinUntil([&] { return QavoNSViewAdditions::layer(stage.view)->rotation() < -0.5; }));
    EXPECT_FALSE(saveControlSnapshot(stage.render(), QStringLiteral("QavoNSViewAdditions-turning")).isEmpty());
    int plain = 0;
    QavoNSViewAdditions::rotateViewWithCompletionBlock(stage.view, [&] { ++plain; });
    spinFor(50);
    EXPECT_EQ(plain, 0);   // already turning
    // Deleting the animation ends the endless turn, which would otherwise never finish, before the
    // single turn is tried.
    delete turn;

    int ended = 0;
    QavoNSViewAdditions::rotateNSViewWithCompletionHandler(stage.view, [&] { ++ended; });
    ASSERT_TRUE(spinUntil([&] { return ended == 1; }));
    // The layer keeps the full turn as its value and is not set back to zero.
    EXPECT_NEAR(QavoNSViewAdditions::layer(stage.view)->rotation(), 2 * M_PI, 1e-9);
    EXPECT_EQ(QavoNSViewAdditions::layer(stage.view)->anchorPoint(), QPointF(0.5, 0.5));
}

TEST(QavoNSViewAdditions, AnchorPointMovesWithoutMovingTheDrawing)
{
    Stage stage;
    QPushButton plain(QStringLiteral("no layer"));
    // A view without a layer is left alone: setting the anchor does not create one.
    QavoNSViewAdditions::setAnchorPoint(&plain, QPointF(0, 0));
    EXPECT_EQ(QavoNSViewAdditions::layer(&plain), nullptr);

    QavoViewLayer* layer = QavoNSViewAdditions::makeLayerBacked(stage.view);
    // The 30 degree turn makes the anchor matter. Turning about the corner instead of the centre
    // would by itself shift this label by about 30 pixels, which setAnchorPoint has to make up
    // for.
    layer->setRotation(M_PI / 6);
    spinFor(20);
    const QRect frame = stage.view->geometry();
    const QImage before = stage.render();
    for (const QPointF& anchor : {QPointF(0, 0), QPointF(1, 0.25), QPointF(0.5, 0.5)}) {
        QavoNSViewAdditions::setAnchorPoint(stage.view, anchor);
        EXPECT_EQ(layer->anchorPoint(), anchor);
        // The widget itself must not move, so any correction has to happen within the layer.
        EXPECT_EQ(stage.view->geometry(), frame);
        const QImage after = stage.render();
        // Same picture, up to antialiasing of the edges.
        int differing = 0;
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x)
                differing += qAbs(qRed(before.pixel(x, y)) - qRed(after.pixel(x, y))) > 60 ? 1 : 0;
        EXPECT_LT(differing, 40) << anchor.x() << "," << anchor.y();
    }
    EXPECT_FALSE(saveControlSnapshot(before, QStringLiteral("QavoNSViewAdditions-turned")).isEmpty());
}

TEST(QavoNSViewAdditions, FindViewWithIdentifierSkipsInsideNonMatchingViewsOfTheClass)
{
    QWidget root;
    auto* other = new QFrame(&root);
    other->setObjectName(QStringLiteral("other"));
    auto* hidden = new QFrame(other);
    hidden->setObjectName(QStringLiteral("target"));
    // A plain QWidget is not a QFrame, so the search goes on into its children, whereas it does
    // not enter the frame named "other".
    auto* plain = new QWidget(&root);
    auto* found = new QFrame(plain);
    found->setObjectName(QStringLiteral("TARGET"));

    // The match ignores case: "target" finds "TARGET", and the exactly named frame inside "other"
    // is passed over.
    EXPECT_EQ(QavoNSViewAdditions::findViewWithIdentifier(&root, QStringLiteral("target"), &QFrame::staticMetaObject), found);
    EXPECT_EQ(QavoNSViewAdditions::findViewWithIdentifier(&root, QStringLiteral("nothing"), &QFrame::staticMetaObject), nullptr);
    EXPECT_EQ(QavoNSViewAdditions::findViewWithIdentifier(&root, QStringLiteral("target"), &QLabel::staticMetaObject), nullptr);
}
