// Opening URLs and files: scheme URLs to the point-of-sale replies, files to the image preview, and
// URLs given to a later instance of the real station forwarded to the running one.
#include "StationProcess.h"
#include "WorkflowFakes.h"

#include "MRVKLN_NSBundle.h"

#include "Defaults.h"
#include "RunProcess.h"

#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using QavoStation::PrivateBus;
using QavoStation::Station;

// Covers URL opening at two levels. The in-process tests call applicationOpenURLs on the delegate
// and look at what the installed handler was handed, which message box is on screen and what the
// workflow's browser was asked to preview. The process tests start real stations and can only
// follow them through their log and exit codes, so they wait for the kFullyUp line before they
// judge anything else. The last one goes a step further out and lets the desktop's own tools find
// and start the program.
QMessageBox* urlsVisibleAlert()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* alert = qobject_cast<QMessageBox*>(window); alert && alert->isVisible())
            return alert;
    return nullptr;
}

// Puts a recording handler in the place where replies leave the delegate, so a test sees each URL
// that was offered and the delegate sees a plain accept or refuse.
class OpeningURLs : public WorkflowWindowTest
{
protected:
    void SetUp() override
    {
        // Defaults are shared between tests, so the alert preference is cleared before and after
        // each one; a value left behind would make the "no alert" test fail.
        Defaults::standard().removeObjectForKey(QStringLiteral("prefDebugAlertOnInboundURL"));
        WorkflowWindowTest::SetUp();
        AppDelegate::setInboundURLHandler([this](const QUrl& url) {
            // The URL is recorded before the answer is worked out, so handed also holds the URLs
            // that the handler refuses.
            handed.append(url);
            // The sibling program's backend takes replies by their host.
            return url.host().compare(QLatin1String("release"), Qt::CaseInsensitive) == 0
                   || url.host().compare(QLatin1String("browse"), Qt::CaseInsensitive) == 0;
        });
    }
    void TearDown() override
    {
        // The handler captures this fixture, so it has to be taken out before the fixture is
        // destroyed.
        AppDelegate::setInboundURLHandler({});
        Defaults::standard().removeObjectForKey(QStringLiteral("prefDebugAlertOnInboundURL"));
        WorkflowWindowTest::TearDown();
    }

    QList<QUrl> handed;
};

TEST_F(OpeningURLs, ReplyInCapitalsGoesToThePointOfSaleWithoutAnAlert)
{
    // QUrl keeps schemes in lower case, so QAVOVANTOREL and qavovantorel arrive at the delegate as
    // the same scheme.
    const QUrl reply(QStringLiteral("QAVOVANTOREL://release?x=1&order=17"));
    delegate->applicationOpenURLs({reply});
    EXPECT_EQ(handed, QList<QUrl>{reply});
    // An alert that never comes can't be waited for, so the event loop gets 200 ms in which one
    // could appear.
    spinFor(200);
    EXPECT_EQ(urlsVisibleAlert(), nullptr);
}

TEST_F(OpeningURLs, ReplyAlertOnlyWhenAskedFor)
{
    Defaults::standard().setBool(QStringLiteral("prefDebugAlertOnInboundURL"), true);
    delegate->applicationOpenURLs({QUrl(QStringLiteral("qavovantorel://release?x=1&order=17"))});
    // applicationOpenURLs returns while the box is still open, which is what lets the test read it
    // and close it from here.
    ASSERT_TRUE(spinUntil([] { return urlsVisibleAlert() != nullptr; }));
    QMessageBox* alert = urlsVisibleAlert();
    EXPECT_EQ(alert->text(), QStringLiteral("Received POS reply"));
    // The query has x before order, but the text lists order first: the keys come out sorted, one
    // to a line.
    EXPECT_EQ(alert->informativeText(), QStringLiteral("{\n    order = 17;\n    x = 1;\n}"));
    EXPECT_EQ(alert->icon(), QMessageBox::Critical);
    alert->close();
}

TEST_F(OpeningURLs, OtherHostsAndNoHostShowTheCustomURLAlert)
{
    // The first URL has a host the handler refuses, the second has no "//" and so an empty host.
    // Both must still have their query read.
    for (const QString& text : {QStringLiteral("qavovantorel://somewhere?name=a%20b"), QStringLiteral("qavovantorel:?name=a%20b")}) {
        delegate->applicationOpenURLs({QUrl(text)});
        ASSERT_TRUE(spinUntil([] { return urlsVisibleAlert() != nullptr; })) << text.toStdString();
        QMessageBox* alert = urlsVisibleAlert();
        EXPECT_EQ(alert->text(), QStringLiteral("Received custom URL"));
        // The value is shown decoded, "a%20b" as "a b", and in quotes because of the space; the
        // plain 17 and 1 of a reply stand without them.
        EXPECT_EQ(alert->informativeText(), QStringLiteral("{\n    name = \"a b\";\n}"));
        alert->close();
        // The first alert must be gone before the next pass, or the search would find it again and
        // take it for the second one.
        ASSERT_TRUE(spinUntil([] { return urlsVisibleAlert() == nullptr; }));
    }
    // Both URLs were offered to the handler first; the alert is what follows a refusal.
    EXPECT_EQ(handed.size(), 2);
}

TEST_F(OpeningURLs, OtherSchemesAloneAreIgnored)
{
    // The host is one the handler would accept, so an empty handed list shows that the scheme is
    // checked before the handler is asked.
    delegate->applicationOpenURLs({QUrl(QStringLiteral("https://example.com/release?x=1"))});
    spinFor(200);
    EXPECT_TRUE(handed.isEmpty());
    EXPECT_EQ(urlsVisibleAlert(), nullptr);
    EXPECT_FALSE(delegate->windowControllerWorkflow()->isVisible());
}

TEST_F(OpeningURLs, FilesAndSeveralURLsArePreviewedTogether)
{
    const QList<QUrl> photos{QUrl::fromLocalFile(QStringLiteral("/srv/photos/a.jpg")),
                             QUrl::fromLocalFile(QStringLiteral("/srv/photos/b.jpg"))};
    delegate->applicationOpenURLs(photos);
    EXPECT_TRUE(delegate->windowControllerWorkflow()->isVisible());
    EXPECT_EQ(workflow->browser.operationModes, QList<int>{1});
    // Two files make one preview request holding both, in the order given, not one request for
    // each file.
    EXPECT_EQ(workflow->browser.previewed, QList<QList<QUrl>>{photos});

    // A scheme URL that comes with others is no reply.
    const QList<QUrl> mixed{QUrl(QStringLiteral("qavovantorel://release?x=1")), photos.first()};
    // The same reply URL alone would go to the handler. In a list of two it is passed on to the
    // preview with the file, and the list stays unchanged.
    delegate->applicationOpenURLs(mixed);
    EXPECT_TRUE(handed.isEmpty());
    EXPECT_EQ(workflow->browser.previewed.last(), mixed);
}

TEST(NSBundleURLArguments, OptionsAreLeftOutAndPathsBecomeFileURLs)
{
    // A relative path is resolved against the working directory, so the expected URL is built from
    // it.
    const QString cwd = QDir::currentPath();
    // The first argument is the program itself, and those starting with dashes are options; the
    // remaining four keep their order.
    const QList<QUrl> urls = MRVKLN_NSBundle::urlsInArguments(
        {QStringLiteral("/usr/bin/qavo-vantorel"), QStringLiteral("--autorelaunched"), QStringLiteral("--lauchedByQavoVantorel"),
         QStringLiteral("qavovantorel://release?x=1"), QStringLiteral("photo one.jpg"), QStringLiteral("/srv/a.jpg"),
         QStringLiteral("file:///srv/b.jpg")});
    EXPECT_EQ(urls, (QList<QUrl>{QUrl(QStringLiteral("qavovantorel://release?x=1")),
                                 QUrl::fromLocalFile(cwd + QStringLiteral("/photo one.jpg")),
                                 QUrl::fromLocalFile(QStringLiteral("/srv/a.jpg")), QUrl(QStringLiteral("file:///srv/b.jpg"))}));
    // A bare program name would pass for a relative path, so this shows that the first argument is
    // skipped by position.
    EXPECT_TRUE(MRVKLN_NSBundle::urlsInArguments({QStringLiteral("qavo-vantorel")}).isEmpty());
}

// The real station: a second run with a URL hands it to the running one, which logs it.
class ForwardedURL : public testing::TestWithParam<bool>
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no station is started without
    // a bus to talk to.
    void SetUp() override { ASSERT_FALSE(m_bus.address().isEmpty()) << "no dbus-daemon"; }
    // With the parameter true the station gets an empty bus address, so the URL has to reach the
    // running instance without the session bus.
    QString busAddress() const { return GetParam() ? QString() : m_bus.address(); }

    // Declared before the bus, so it is in place when the bus starts and outlives it at the end.
    std::unique_ptr<QavoTest::TestEnvironment> m_environment = std::make_unique<QavoTest::TestEnvironment>();
    PrivateBus m_bus;
};

TEST_P(ForwardedURL, ReachesTheRunningStationsHandler)
{
    Station first(busAddress());
    // Without this wait the second start could come before the first is ready to take a URL.
    ASSERT_TRUE(Station::waitForLog(QavoStation::kFullyUp)) << first.standardError().toStdString();
    Station second(busAddress(), {QStringLiteral("qavovantorel://release?x=1")});
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_TRUE(Station::waitForLog(QStringLiteral("received custom scheme URL qavovantorel://release?x=1")))
        << Station::logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Station::waitForLog(QStringLiteral("parsed query as  {")));
    EXPECT_TRUE(first.isRunning());
    // The log is read without naming a station, so one kFullyUp line for two runs means the second
    // never came up as a station of its own.
    EXPECT_EQ(Station::logLines().filter(QavoStation::kFullyUp).size(), 1);
    first.signal(SIGTERM);
    EXPECT_TRUE(first.waitForExit());
}

// Started by a URL with no station running, the station handles it once it is up.
TEST_P(ForwardedURL, FirstInstanceHandlesItsOwnURL)
{
    Station station(busAddress(), {QStringLiteral("qavovantorel://browse?code=ABC")});
    ASSERT_TRUE(Station::waitForLog(QavoStation::kFullyUp)) << station.standardError().toStdString();
    EXPECT_TRUE(Station::waitForLog(QStringLiteral("received custom scheme URL qavovantorel://browse?code=ABC")));
    const QStringList lines = Station::logLines();
    // -1 means not seen yet, so each index keeps the first matching line. If the URL was never
    // handled, handled stays at -1 and the comparison below fails as it should.
    qsizetype up = -1, handled = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (up < 0 && lines[i].contains(QavoStation::kFullyUp))
            up = i;
        if (handled < 0 && lines[i].contains(QLatin1String("received custom scheme URL")))
            handled = i;
    }
    EXPECT_GT(handled, up);
    station.signal(SIGTERM);
    EXPECT_TRUE(station.waitForExit());
}

// The generator turns the parameter into the end of the test's name, so a failure tells which
// channel broke.
INSTANTIATE_TEST_SUITE_P(Channels, ForwardedURL, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "WithoutBus" : "OverSessionBus"; });

// The desktop's own opener finds the station through its desktop entry as the scheme's handler.
TEST(ForwardedURLByDesktop, XdgOpenReachesTheRunningStation)
{
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgOpen.isEmpty() || xdgMime.isEmpty())
        GTEST_SKIP() << "xdg-utils is not installed";
    QavoTest::TestEnvironment environment;
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());

    // The shipped entry, with the staged program in place of the installed one.
    QFile shipped(QavoTest::sourcePath(QStringLiteral("resources/share/applications/com.vantorel.QAVO-Vantorel.desktop")));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    QString entry = QString::fromUtf8(shipped.readAll());
    // QString::replace changes nothing when the text is absent, so the wording is checked first;
    // otherwise the entry could go on pointing at an installed program.
    ASSERT_TRUE(entry.contains(QLatin1String("MimeType=x-scheme-handler/qavovantorel;")));
    ASSERT_TRUE(entry.contains(QLatin1String("Exec=qavo-vantorel %U")));
    // A TryExec program that can't be found makes the entry count as not installed, so this path
    // is replaced as well as Exec.
    entry.replace(QLatin1String("TryExec=qavo-vantorel"), QStringLiteral("TryExec=") + QavoStation::stationPath());
    entry.replace(QLatin1String("Exec=qavo-vantorel %U"), QStringLiteral("Exec=") + QavoStation::stationPath() + QStringLiteral(" %U"));
    const QString applications = environment.dataHome() + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    QFile installed(applications + QStringLiteral("/com.vantorel.QAVO-Vantorel.desktop"));
    ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
    installed.write(entry.toUtf8());
    // Closing writes the buffered text out before other processes read the file.
    installed.close();

    // xdg-utils takes the plain, desktop-less road: it needs a display to be named, not to exist.
    QProcessEnvironment env = QavoStation::stationEnvironment(bus.address());
    // These variables would steer xdg-open to a particular desktop's opener or to a browser
    // instead of the desktop entry.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "BROWSER"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    // Only the test's own data directory is searched, so an entry installed on the machine can't
    // answer in its place.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), environment.dataHome());
    // Gives the exit code and the combined output. A program that doesn't start, crashes or runs
    // past 30 seconds gives -1, which no check here accepts.
    auto run = [&env](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        const bool finished = process.waitForFinished(30000);
        return std::make_pair(finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                              QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()));
    };
    ASSERT_EQ(run(xdgMime, {QStringLiteral("default"), QStringLiteral("com.vantorel.QAVO-Vantorel.desktop"),
                            QStringLiteral("x-scheme-handler/qavovantorel")}).first, 0);
    EXPECT_EQ(run(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/qavovantorel")}).second.trimmed(),
              QStringLiteral("com.vantorel.QAVO-Vantorel.desktop"));

    Station first(bus.address());
    ASSERT_TRUE(Station::waitForLog(QavoStation::kFullyUp)) << first.standardError().toStdString();
    // xdg-open starts the entry's program with the URL in place of %U, so this is a second station
    // run that must forward to the first.
    const auto [status, output] = run(xdgOpen, {QStringLiteral("qavovantorel://release?x=2")});
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_TRUE(Station::waitForLog(QStringLiteral("received custom scheme URL qavovantorel://release?x=2")))
        << Station::logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(Station::logLines().filter(QavoStation::kFullyUp).size(), 1);
    first.signal(SIGTERM);
    EXPECT_TRUE(first.waitForExit());
}

} // namespace
