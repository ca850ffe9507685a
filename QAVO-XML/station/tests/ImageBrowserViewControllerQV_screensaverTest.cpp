// The idle screen saver: the watch follows both settings, fires once per idle spell, moves on to
// the next customer and shows the Graphics folder until the next input, which reaches no window;
// no program is started for it.
#include "ImageBrowserViewControllerQV.h"

#include "Defaults.h"
#include "MRVKLN_UserIdleTime.h"
#include "QAVO.h"
#include "QAVO_RegisteredDefaults.h"
#include "QAVO_SlideShow.h"
#include "ScreenSaverSlideShow.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include <signal.h>

using namespace StationTest;

namespace {

const QStringList kScreensaverKeysTouched = {
    QStringLiteral("prefScreenSaverShouldActivate"), QStringLiteral("prefScreenSaverShouldActivateAfterSeconds"),
    QStringLiteral("QAVO_currentCustomerName"), QStringLiteral("prefTamberloNannyMode"),
};

// A session whose idle time the test sets.
struct FakeIdleSession
{
    std::atomic<double> idleSeconds{0};
    FakeIdleSession() { MRVKLN_UserIdleTime::setSource([this] { return idleSeconds.load(); }); }
    ~FakeIdleSession() { MRVKLN_UserIdleTime::setSource({}); }
};

// Notices every child process started while it lives: one that ended sent SIGCHLD, one still
// running is listed among the children of a thread of ours.
std::atomic<int> g_childSignals{0};
struct sigaction g_previousChildAction;

void countChildSignal(int signal, siginfo_t* info, void* context)
{
    ++g_childSignals;
    if (g_previousChildAction.sa_flags & SA_SIGINFO) {
        if (g_previousChildAction.sa_sigaction)
            g_previousChildAction.sa_sigaction(signal, info, context);
    } else if (g_previousChildAction.sa_handler != SIG_DFL && g_previousChildAction.sa_handler != SIG_IGN) {
        g_previousChildAction.sa_handler(signal);
    }
}

QSet<QString> runningChildren()
{
    QSet<QString> children;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + QStringLiteral("/children")));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& pid : file.readAll().simplified().split(' '))
                if (!pid.isEmpty())
                    children.insert(QString::fromLatin1(pid));
    }
    return children;
}

class ChildProcessWatch
{
public:
    ChildProcessWatch() : m_before(runningChildren())
    {
        g_childSignals = 0;
        struct sigaction action = {};
        action.sa_sigaction = countChildSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
        sigemptyset(&action.sa_mask);
        sigaction(SIGCHLD, &action, &g_previousChildAction);
    }
    ~ChildProcessWatch() { sigaction(SIGCHLD, &g_previousChildAction, nullptr); }
    bool noneStarted() const { return g_childSignals == 0 && runningChildren().subtract(m_before).isEmpty(); }

private:
    QSet<QString> m_before;
};

QString graphicsFolder()
{
    const QString folder = QDir::cleanPath(QAVO::qavoDirectoryGraphics().toLocalFile());
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

void makePicture(const QString& path, QColor color)
{
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(color);
    ASSERT_TRUE(picture.save(path)) << path.toStdString();
}

class ScreenSaverTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kScreensaverKeysTouched);
        graphics = graphicsFolder();
        browser = std::make_unique<ImageBrowserViewControllerQV>();
    }

    void TearDown() override
    {
        browser.reset();
        spinFor(10);
        removeDefaults(kScreensaverKeysTouched);
    }

    bool showsPictureOf(const QString& folder) const
    {
        const ScreenSaverSlideShow* show = browser->screenSaverSlideShow();
        const QAVO_SlideShow* view = show ? show->view() : nullptr;
        return view && view->isVisible() && view->isInFullScreenMode() && !view->image().isNull()
               && view->urlImage().toLocalFile().startsWith(folder + u'/');
    }

    std::string describe() const
    {
        const ScreenSaverSlideShow* show = browser->screenSaverSlideShow();
        const QAVO_SlideShow* view = show ? show->view() : nullptr;
        return (QStringLiteral("show %1 view %2 visible %3 full %4 image %5 url %6 graphics %7 pictures %8")
                    .arg(show != nullptr).arg(view != nullptr).arg(view && view->isVisible()).arg(view && view->isInFullScreenMode())
                    .arg(view && !view->image().isNull()).arg(view ? view->urlImage().toString() : QString(), graphics)
                    .arg(show ? show->pictures().size() : -1)).toStdString();
    }

    QString graphics;
    std::unique_ptr<ImageBrowserViewControllerQV> browser;
};

} // namespace

// Bound as the browser binds them (the switch before the time), the watch is armed only once the
// time is known; a new time re-arms it while on and is only stored while off; times that are no
// positive number arm nothing.
TEST_F(ScreenSaverTest, TheWatchFollowsBothSettings)
{
    // The registered defaults: off, 300 seconds.
    EXPECT_EQ(browser->screenSaverObserver(), nullptr);
    EXPECT_EQ(browser->screenSaverShouldActivateAfter().toDouble(), 300);

    ImageBrowserViewControllerQV fresh;
    fresh.setScreenSaverShouldActivateAfter(QVariant());
    fresh.setScreenSaverShouldActivate(true);
    EXPECT_EQ(fresh.screenSaverObserver(), nullptr);
    fresh.setScreenSaverShouldActivateAfter(120);
    const QPointer<QObject> first = fresh.screenSaverObserver();
    ASSERT_NE(first, nullptr);
    fresh.setScreenSaverShouldActivateAfter(60);
    EXPECT_EQ(first, nullptr);   // the old watch ended with its owner
    EXPECT_NE(fresh.screenSaverObserver(), nullptr);

    fresh.setScreenSaverShouldActivate(false);
    EXPECT_EQ(fresh.screenSaverObserver(), nullptr);
    fresh.setScreenSaverShouldActivateAfter(30);
    EXPECT_EQ(fresh.screenSaverObserver(), nullptr);
    EXPECT_EQ(fresh.screenSaverShouldActivateAfter().toDouble(), 30);
    fresh.setScreenSaverShouldActivate(QVariant());
    EXPECT_EQ(fresh.screenSaverObserver(), nullptr);

    for (const QVariant& unusable : {QVariant(0), QVariant(-5), QVariant(std::numeric_limits<double>::quiet_NaN()),
                                     QVariant(QStringLiteral("soon"))}) {
        SCOPED_TRACE(unusable.toString().toStdString());
        fresh.setScreenSaverShouldActivate(true);
        fresh.setScreenSaverShouldActivateAfter(unusable);
        EXPECT_EQ(fresh.screenSaverObserver(), nullptr);
    }

    // Through the user defaults, as the station sets them.
    Defaults::standard().setDouble(QStringLiteral("prefScreenSaverShouldActivateAfterSeconds"), 90);
    Defaults::standard().setBool(QStringLiteral("prefScreenSaverShouldActivate"), true);
    EXPECT_TRUE(spinUntil([&] { return browser->screenSaverObserver() != nullptr; }));
    Defaults::standard().setBool(QStringLiteral("prefScreenSaverShouldActivate"), false);
    EXPECT_TRUE(spinUntil([&] { return browser->screenSaverObserver() == nullptr; }));
}

// Not before the idle time; then once per idle spell: the next customer is started and the slide
// show shows the Graphics folder; a key press ends it without reaching the window under it, and only
// input followed by another idle spell starts it again. No program is started along the way.
TEST_F(ScreenSaverTest, EachIdleSpellStartsTheNextCustomerAndTheGraphicsSlideShowOnce)
{
    makePicture(graphics + QStringLiteral("/a.png"), Qt::red);
    makePicture(graphics + QStringLiteral("/b.png"), Qt::blue);
    QWidget window;
    auto* field = new QLineEdit(&window);
    window.show();
    field->setFocus();

    const ChildProcessWatch children;
    FakeIdleSession session;
    browser->setCustomerName(QStringLiteral("C2041"));
    ASSERT_EQ(browser->customerName(), QStringLiteral("C2041"));
    browser->setScreenSaverShouldActivate(true);
    browser->setScreenSaverShouldActivateAfter(0.2);

    spinFor(400);   // input keeps coming: nothing starts
    EXPECT_EQ(browser->screenSaverSlideShow(), nullptr);
    EXPECT_EQ(browser->customerName(), QStringLiteral("C2041"));

    session.idleSeconds = 1;
    ASSERT_TRUE(spinUntil([&] { return showsPictureOf(graphics); })) << describe();
    EXPECT_TRUE(spinUntil([&] { return browser->customerName().isEmpty(); }));
    const QPointer<ScreenSaverSlideShow> show = browser->screenSaverSlideShow();
    EXPECT_EQ(show->pictures(), (QList<QUrl>{QUrl::fromLocalFile(graphics + QStringLiteral("/a.png")),
                                             QUrl::fromLocalFile(graphics + QStringLiteral("/b.png"))}));

    // Still the same idle spell: the watch does not fire again.
    browser->setCustomerName(QStringLiteral("C2042"));
    spinFor(600);
    EXPECT_EQ(browser->customerName(), QStringLiteral("C2042"));
    EXPECT_EQ(browser->screenSaverSlideShow(), show.data());

    // The waking key press ends the show and types nothing.
    QTest::keyClick(field, Qt::Key_X);
    EXPECT_TRUE(spinUntil([&] { return show.isNull() && browser->screenSaverSlideShow() == nullptr; }));
    EXPECT_TRUE(field->text().isEmpty());

    session.idleSeconds = 0;   // input seen
    spinFor(300);
    EXPECT_EQ(browser->screenSaverSlideShow(), nullptr);
    session.idleSeconds = 1;   // a new idle spell
    ASSERT_TRUE(spinUntil([&] { return showsPictureOf(graphics); }));
    EXPECT_TRUE(spinUntil([&] { return browser->customerName().isEmpty(); }));

    // Switched off, the watch ends; the showing slide show stays until input.
    browser->setScreenSaverShouldActivate(false);
    EXPECT_EQ(browser->screenSaverObserver(), nullptr);
    EXPECT_TRUE(children.noneStarted());
}

// The listing keeps the image files directly in the folder, by name, within its bounds; a file that
// gives no picture is skipped when its turn comes.
TEST_F(ScreenSaverTest, TheSlideShowListsBoundedAndSkipsFilesWithoutAPicture)
{
    const QString folder = freshFolderForCurrentTest();
    makePicture(folder + QStringLiteral("/B.png"), Qt::green);
    makePicture(folder + QStringLiteral("/c.png"), Qt::green);
    makePicture(folder + QStringLiteral("/.hidden.png"), Qt::green);
    makeFile(folder, QStringLiteral("notes.txt"));
    makeFile(folder, QStringLiteral("a-broken.jpg"));
    QDir().mkpath(folder + QStringLiteral("/inner"));
    makePicture(folder + QStringLiteral("/inner/d.png"), Qt::green);

    const QUrl broken = QUrl::fromLocalFile(folder + QStringLiteral("/a-broken.jpg"));
    const QUrl b = QUrl::fromLocalFile(folder + QStringLiteral("/B.png"));
    const QUrl c = QUrl::fromLocalFile(folder + QStringLiteral("/c.png"));
    EXPECT_EQ(ScreenSaverSlideShow::picturesInFolder(QUrl::fromLocalFile(folder)), (QList<QUrl>{broken, b, c}));
    EXPECT_EQ(ScreenSaverSlideShow::picturesInFolder(QUrl::fromLocalFile(folder), 100, 2), (QList<QUrl>{broken, b}));
    EXPECT_LE(ScreenSaverSlideShow::picturesInFolder(QUrl::fromLocalFile(folder), 2, 100).size(), 2);
    EXPECT_TRUE(ScreenSaverSlideShow::picturesInFolder(QUrl::fromLocalFile(folder + QStringLiteral("/missing"))).isEmpty());
    EXPECT_TRUE(ScreenSaverSlideShow::picturesInFolder(QUrl(QStringLiteral("https://example.invalid/graphics"))).isEmpty());

    ScreenSaverSlideShow show(QUrl::fromLocalFile(folder));
    show.start();
    ASSERT_TRUE(spinUntil([&] { return show.view() && !show.view()->image().isNull(); }));
    EXPECT_EQ(show.view()->urlImage(), b);

    // Nothing but broken files: the show keeps its background and does not spin.
    const QString onlyBroken = freshFolder(QStringLiteral("onlyBroken"));
    makeFile(onlyBroken, QStringLiteral("x.jpg"));
    ScreenSaverSlideShow dark(QUrl::fromLocalFile(onlyBroken));
    dark.start();
    ASSERT_TRUE(spinUntil([&] { return dark.isListed(); }));
    spinFor(100);
    EXPECT_TRUE(dark.view()->image().isNull());
    dark.stop();
    EXPECT_FALSE(dark.isRunning());
}

// The pointer wakes the station only when it really moves (a window appearing under it gets a move
// on the spot); a click wakes it and presses nothing.
TEST_F(ScreenSaverTest, PointerMovesAndClicksWakeTheStation)
{
    const auto moveTo = [](QWidget* view, QPointF global) {
        QMouseEvent move(QEvent::MouseMove, view->mapFromGlobal(global), global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    };
    ScreenSaverSlideShow show(QUrl::fromLocalFile(graphics));
    show.start();
    ASSERT_NE(show.view(), nullptr);
    moveTo(show.view(), {200, 200});   // where the pointer is
    moveTo(show.view(), {202, 201});   // jitter
    EXPECT_TRUE(show.isRunning());
    moveTo(show.view(), {240, 200});
    EXPECT_FALSE(show.isRunning());

    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Next"), &window);
    window.show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    spinFor(10);
    show.start();
    EXPECT_TRUE(show.isRunning());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(show.isRunning());
    spinFor(20);
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(button, Qt::LeftButton);   // awake: clicks count again
    EXPECT_EQ(clicks, 1);
}
