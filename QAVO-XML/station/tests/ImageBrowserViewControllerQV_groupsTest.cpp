// Group codes against a group-code server on the loopback interface, and multi-code members.
#include "ImageBrowserViewControllerQV.h"

#include "Defaults.h"
#include "MRVKLN_Network.h"
#include "NewCustomerPanel.h"
#include "QAVO_RegisteredDefaults.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace StationTest;

namespace {

// Runs the browser controller against a small HTTP server inside the test process and checks both
// sides: the request targets that arrived and the group state the browser then reports. The
// fixture stores the server's address in the shared defaults before it builds the browser, and
// each test queues its replies before the action that asks for them. Requests and replies travel
// through the event loop, so the tests spin until a result shows, or spin for a fixed time when
// they expect nothing to happen. The defaults outlive a test, so the keys listed here are removed
// both before and after it; a test that stores another key must add it to this list.
const QStringList kGroupsKeysTouched = {
    MRVKLN_Network::kServerURLKey,       QStringLiteral("prefGroupCodesMode"), QStringLiteral("prefGroupCodeMode"),
    QStringLiteral("prefMultiCodeMode"), QStringLiteral("QAVO_currentCustomerName"),
};

// A group-code server on 127.0.0.1: answers each request with the XML reply set for its path and
// records the request targets (path and query as sent).
class GroupCodeServer : public QObject
{
public:
    GroupCodeServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Sockets are handed over to this object and stay until it is destroyed, so a
                // pointer used as a key in m_buffers is not reused by a later connection. Deleting
                // sockets earlier would mean removing their buffers too.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
        // Port 0 lets the system pick a free port, so test processes running side by side don't
        // collide; address() reads back the port that was given.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }

    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    void setReply(const QByteArray& path, const QByteArray& xml) { m_replies.insert(path, xml); }
    QList<QByteArray> targets() const { return m_targets; }

private:
    // A request may arrive in several pieces, so the bytes are gathered per socket and nothing is
    // answered until the blank line that ends the headers is there.
    void read(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // The target is the second word of the request line: "GET /transit/create?ids=a7,b12
        // HTTP/1.1" gives "/transit/create?ids=a7,b12". It is kept undecoded, so the tests can
        // check the escaping as well.
        const QByteArray target = buffer.left(buffer.indexOf("\r\n")).split(' ').value(1);
        m_targets.append(target);
        // Replies are found by path alone, without the query. A path with no reply set gets a bare
        // "ok" that carries no code.
        const QByteArray body = m_replies.value(target.left(target.indexOf('?')), "<response><status>ok</status></response>");
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + QByteArray::number(body.size())
                      + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the pending bytes are written, so the reply still goes out whole.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QMap<QByteArray, QByteArray> m_replies;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QByteArray> m_targets;
};

// The code goes into the XML unescaped, so it must not contain markup characters.
QByteArray codeReply(const QByteArray& code)
{
    return "<response><status>ok</status><code>" + code + "</code></response>";
}

class GroupCodeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kGroupsKeysTouched);
        m_folder = freshFolderForCurrentTest();
        // Has to come before the browser is built, so that an address read during loading is
        // already the test server's.
        Defaults::standard().setString(MRVKLN_Network::kServerURLKey, m_server.address());
        m_browser = std::make_unique<ImageBrowserViewControllerQV>();
    }

    void TearDown() override
    {
        // The browser goes first, while its defaults and the server still exist. Alerts still open
        // are then deleted through the event loop, which keeps the pointers in the window list
        // valid during the loop; the short spin gives those deletions time to run.
        m_browser.reset();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* alert = qobject_cast<QMessageBox*>(window))
                alert->deleteLater();
        spinFor(10);
        removeDefaults(kGroupsKeysTouched);
    }

    // Group-code mode in a sitting (the stored flag is switched off when the browser loads).
    void groupCodeModeInSitting()
    {
        Defaults::standard().setBool(QStringLiteral("prefGroupCodesMode"), true);
        Defaults::standard().setBool(QStringLiteral("prefGroupCodeMode"), true);
        m_browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
        m_browser->setUrlFolderImages(QUrl::fromLocalFile(m_folder));
        ASSERT_TRUE(m_browser->groupCodeMode());
    }

    GroupCodeServer m_server;
    QString m_folder;
    std::unique_ptr<ImageBrowserViewControllerQV> m_browser;
};

} // namespace

// The two keys differ by one letter, and the test walks through all four combinations: neither,
// prefGroupCodeMode alone, both, prefGroupCodesMode alone. Only both together turn the mode on.
TEST_F(GroupCodeTest, GroupCodeModeNeedsGroupCodesAndTheStoredFlag)
{
    Defaults& defaults = Defaults::standard();
    EXPECT_FALSE(m_browser->groupCodeMode());
    defaults.setBool(QStringLiteral("prefGroupCodeMode"), true);
    EXPECT_FALSE(m_browser->groupCodeMode());
    defaults.setBool(QStringLiteral("prefGroupCodesMode"), true);
    EXPECT_TRUE(m_browser->groupCodeMode());
    defaults.setBool(QStringLiteral("prefGroupCodesMode"), false);
    EXPECT_FALSE(m_browser->groupCodeMode());
}

TEST_F(GroupCodeTest, IdsWithoutAGroupMakeOneAndStartASessionUnderItsCode)
{
    groupCodeModeInSitting();
    m_server.setReply("/transit/create", codeReply("G42"));
    // Commas and spaces both separate ids. The repeated b12 is dropped and the rest sorted, so the
    // request carries "a7,b12".
    m_browser->addUserIdToCurrentGroup(QStringLiteral("b12, a7 b12"));
    ASSERT_TRUE(spinUntil([&] { return m_browser->customerName() == u"G42"; }));
    EXPECT_EQ(m_server.targets(), QList<QByteArray>{"/transit/create?ids=a7,b12"});
    EXPECT_EQ(m_browser->groupCodeCurrent(), QStringLiteral("G42"));
    EXPECT_EQ(m_browser->groupCodeMembers(), (QStringList{"a7", "b12"}));
    // The photos of the sitting are tagged with the group and its members.
    const HotFolderIntake::Inputs inputs = m_browser->hotFolderIntakeInputs();
    EXPECT_EQ(inputs.groupCodeCurrent, QStringLiteral("G42"));
    EXPECT_EQ(inputs.groupCodeMembers.toStringList(), (QStringList{"a7", "b12"}));

    // More ids join the group: the text goes as typed, only new ids are added, in order.
    m_server.setReply("/transit/add", codeReply("G42"));
    m_browser->addUserIdToCurrentGroup(QStringLiteral("c3 a7 a10"));
    // Two members plus three typed ids make four, because a7 is already in the group.
    ASSERT_TRUE(spinUntil([&] { return m_browser->groupCodeMembers().size() == 4; }));
    EXPECT_EQ(m_server.targets().value(1), QByteArray("/transit/add?code=G42&ids=c3%20a7%20a10"));
    // Numbers inside ids are compared by value: a7 comes before a10, where plain text order would
    // put a10 first.
    EXPECT_EQ(m_browser->groupCodeMembers(), (QStringList{"a7", "a10", "b12", "c3"}));
    EXPECT_EQ(m_browser->customerName(), QStringLiteral("G42"));

    // The quiet time after the last photo ends the group.
    m_browser->resetGroupCode();
    EXPECT_TRUE(m_browser->groupCodeCurrent().isEmpty());
    EXPECT_TRUE(m_browser->groupCodeMembers().isEmpty());
}

TEST_F(GroupCodeTest, ACodeThatCannotNameASessionOrAFailedReplyStartsNothing)
{
    groupCodeModeInSitting();
    // Three codes unfit as a session name (a parent path, a slash, a space), then an error status,
    // then an "ok" without a code. Each must leave the browser without a group, which is also why
    // every round asks for /transit/create again.
    for (const QByteArray& reply : {codeReply("../x"), codeReply("a/b"), codeReply("x y"), QByteArray("<response><status>ERROR</status>"
                                                                                                        "<message>full</message></response>"),
                                    QByteArray("<response><status>ok</status></response>")}) {
        const qsizetype asked = m_server.targets().size();
        m_server.setReply("/transit/create", reply);
        m_browser->addUserIdToCurrentGroup(QStringLiteral("a7"));
        ASSERT_TRUE(spinUntil([&] { return m_server.targets().size() == asked + 1; }));
        // The server notes a request before its answer reaches the browser, so the count alone
        // doesn't show that the reply was handled. This wait gives a wrong session time to appear.
        spinFor(200);
        EXPECT_TRUE(m_browser->customerName().isEmpty()) << reply.toStdString();
        EXPECT_TRUE(m_browser->groupCodeCurrent().isEmpty()) << reply.toStdString();
        EXPECT_TRUE(m_browser->groupCodeMembers().isEmpty()) << reply.toStdString();
    }
    // A text without ids asks nothing.
    const qsizetype asked = m_server.targets().size();
    m_browser->addUserIdToCurrentGroup(QStringLiteral(" ,;"));
    spinFor(100);
    EXPECT_EQ(m_server.targets().size(), asked);
}

TEST_F(GroupCodeTest, APreviewedCustomerGetsTheGroupsTheServerKnows)
{
    Defaults::standard().setBool(QStringLiteral("prefGroupCodesMode"), true);
    Defaults::standard().setBool(QStringLiteral("prefGroupCodeMode"), true);
    m_browser->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    m_browser->setUrlFolderImages(QUrl::fromLocalFile(m_folder));

    // The groups may come as plain text or as a list of items, and a code element takes precedence
    // over groupcodes: the third reply holds both G3 and G7 and yields only G3.
    struct Case { QByteArray reply; QStringList codes; };
    const Case cases[] = {
        {"<response><status>ok</status><groupcodes>G7</groupcodes></response>", {"G7"}},
        {"<response><status>ok</status><groupcodes><item>G7</item><item>G9</item></groupcodes></response>", {"G7", "G9"}},
        {"<response><status>ok</status><code>G3</code><groupcodes>G7</groupcodes></response>", {"G3"}},
    };
    int customer = 0;
    for (const Case& c : cases) {
        m_server.setReply("/transit/search", c.reply);
        const QString name = QStringLiteral("A%1").arg(++customer);
        m_browser->setCustomerName(name);
        // Neighbouring cases expect different lists, so a list left over from the previous
        // customer can't end the wait early.
        EXPECT_TRUE(spinUntil([&] { return m_browser->groupCodesCurrent() == c.codes; }, 5000)) << c.reply.toStdString();
        EXPECT_EQ(m_server.targets().constLast(), QByteArray("/transit/search?id=") + name.toLatin1());
    }
    // No groups, or outside group-code mode: nothing, and no request.
    m_server.setReply("/transit/search", "<response><status>ok</status></response>");
    // The last case left G3 behind, so an empty list here shows that the groups of the previous
    // customer are dropped.
    m_browser->setCustomerName(QStringLiteral("B1"));
    spinFor(200);
    EXPECT_TRUE(m_browser->groupCodesCurrent().isEmpty());
    // Counted after the search for B1, so that any further request could only come from B2.
    const qsizetype asked = m_server.targets().size();
    Defaults::standard().setBool(QStringLiteral("prefGroupCodeMode"), false);
    m_browser->setCustomerName(QStringLiteral("B2"));
    spinFor(100);
    EXPECT_EQ(m_server.targets().size(), asked);
}

TEST_F(GroupCodeTest, ReturnInTheGroupFieldAddsTheIdsOnlyInGroupCodeMode)
{
    // Outside group-code mode the group view is hidden and Return is left to the field.
    m_browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    // Hidden means a width of 2 here, and shown means 175; the panel's own view has to agree with
    // the width the browser reports.
    EXPECT_EQ(m_browser->panelNewCustomerGroupCodeViewWidth(), 2);
    NewCustomerPanel* panel = m_browser->panelNewCustomer();
    EXPECT_EQ(panel->groupCodeView()->width(), 2);
    EXPECT_FALSE(panel->groupCodeField()->isEnabled());
    panel->groupCodeField()->setText(QStringLiteral("a7"));
    // A false result means the browser did not take the command, so the typed text must still be
    // in the field.
    EXPECT_FALSE(m_browser->controlTextViewDoCommandBySelector(panel->groupCodeField(), QStringLiteral("insertNewline:")));
    EXPECT_EQ(panel->groupCodeField()->text(), QStringLiteral("a7"));

    groupCodeModeInSitting();
    EXPECT_EQ(m_browser->panelNewCustomerGroupCodeViewWidth(), 175);
    panel = m_browser->panelNewCustomer();
    EXPECT_EQ(panel->groupCodeView()->width(), 175);
    ASSERT_TRUE(panel->groupCodeField()->isEnabled());
    // Other commands are not the group field's.
    EXPECT_FALSE(m_browser->controlTextViewDoCommandBySelector(panel->groupCodeField(), QStringLiteral("cancelOperation:")));

    m_server.setReply("/transit/create", codeReply("G5"));
    panel->groupCodeField()->setText(QStringLiteral("b12, a7 b12"));
    // Sends a real key press instead of calling the handler, which also covers the link from the
    // field to the browser. The field is checked right after it, without waiting for the server's
    // reply.
    QTest::keyClick(panel->groupCodeField(), Qt::Key_Return);
    EXPECT_TRUE(panel->groupCodeField()->text().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return m_browser->customerName() == u"G5"; }));
    // Exactly one request in the whole test: neither the Return outside group-code mode nor the
    // cancel command sent anything.
    EXPECT_EQ(m_server.targets(), QList<QByteArray>{"/transit/create?ids=a7,b12"});

    // In preview-images mode the view is hidden again.
    m_browser->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    EXPECT_FALSE(m_browser->panelNewCustomerShowsGroupCodeView());
    EXPECT_EQ(m_browser->panelNewCustomer()->groupCodeView()->width(), 2);
}

// No server reply is involved: members come straight from the panel, gather over several calls,
// and a repeated B7 is kept once. B7 sorts before B10 because the numbers are compared by value.
TEST_F(GroupCodeTest, NamesFromThePanelBecomeSortedMembers)
{
    Defaults::standard().setBool(QStringLiteral("prefMultiCodeMode"), true);
    m_browser->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    EXPECT_TRUE(m_browser->canAddMoreCustomers());
    m_browser->addMultiCodeMembers({QStringLiteral("D9"), QStringLiteral("B10"), QStringLiteral("B7")});
    m_browser->addMultiCodeMembers({QStringLiteral("B7")});
    EXPECT_EQ(m_browser->multiCodeMembers(), (QStringList{"B7", "B10", "D9"}));
    // In multi-code mode the group members are the same list.
    EXPECT_EQ(m_browser->groupCodeMembers(), (QStringList{"B7", "B10", "D9"}));
    m_browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    // The preference is still on from the start of the test, so it is the sitting mode that rules
    // out further customers.
    EXPECT_FALSE(m_browser->canAddMoreCustomers());
}
