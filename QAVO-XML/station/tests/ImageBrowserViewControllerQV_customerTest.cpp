/*
 * Checks how the browser takes on, refuses and drops a customer's name, and what a change of name
 * does to the session, the lists, the notes and the contact details. The two table tests call
 * static functions and need no browser; the rest run on a fixture that gives each test a fresh
 * folder and a new browser. State passes through the shared Defaults as well as the browser, so
 * the touched keys are removed on both sides of a test. Work that the browser leaves to the event
 * loop is let through with spinFor or awaited with spinUntil before results are read.
 */
#include "ImageBrowserViewControllerQV.h"

#include "Base64.h"
#include "Defaults.h"
#include "Error.h"
#include "MRVKLN_Dispatch.h"
#include "QAVO_RegisteredDefaults.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

using namespace StationTest;

namespace {

// Taken out of the shared Defaults in SetUp and TearDown. A test that writes a further key,
// directly or through the browser, needs it added here, or the value stays for the tests that
// follow.
const QStringList kCustomerKeysTouched = {
    QStringLiteral("prefCustomerNameAllowsSpace"), QStringLiteral("QAVO_currentCustomerName"),
    QStringLiteral("prefQavoPreviewerMode"),       QStringLiteral("prefImageListUpdatesManually"),
    QStringLiteral("prefSavedFolderMainImages"),
};

// Builds a booking code as text: a fixed data-URL prefix, then the JSON in base64. Base64 is plain
// ASCII, so fromLatin1 loses nothing. For {"b":55501} the part after the comma is
// eyJiIjo1NTUwMX0=.
QString customerBookingCode(const QByteArray& json)
{
    return QStringLiteral("data:application/json;base64,") + QString::fromLatin1(json.toBase64());
}

// Alerts are looked up among the top-level widgets because the tests hold no pointers to them.
// deleteLater only queues the deletion, so the list stays valid during the loop and the spin at
// the end lets the deletions happen.
void closeCustomerAlerts()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* alert = qobject_cast<QMessageBox*>(window))
            alert->deleteLater();
    spinFor(10);
}

// Lists files and folders below the folder, hidden ones included, so that comparing two calls
// shows what was created or removed in between. QDirIterator promises no order, hence the sort.
// Contents of files are not compared.
QStringList treeOf(const QString& folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    paths.sort();
    return paths;
}

// Gives each test its own folder and browser, with the touched defaults back at their registered
// values.
class CustomerSessionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Defaults are registered and old values removed before the browser is built, so that
        // whatever it reads while being constructed is not left over from an earlier test.
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kCustomerKeysTouched);
        m_folder = freshFolderForCurrentTest();
        m_browser = std::make_unique<ImageBrowserViewControllerQV>();
    }

    void TearDown() override
    {
        // The browser goes first: while it lives it can still write the current customer's name or
        // raise an alert, which would undo the two steps after it.
        m_browser.reset();
        closeCustomerAlerts();
        removeDefaults(kCustomerKeysTouched);
    }

    QString m_folder;
    std::unique_ptr<ImageBrowserViewControllerQV> m_browser;
};

} // namespace

// A table of texts run through the static filter. A refused text has to give a null name and an
// error; an accepted one has to leave the error null.
TEST(CustomerNameFilter, CleansScannedTextsAndRefusesAnythingButPlainNames)
{
    struct Case
    {
        const char* name;
        QString text;
        bool allowsSpace;
        QString expected;   // null: refused
    };
    // In the first row the empty piece after the last slash is passed over, so "AB/ 123456 /"
    // gives 123456. Tabs are trimmed at the ends but refused inside, even where spaces are
    // allowed. The length limit counts UTF-8 bytes, not characters: é takes two bytes, so 64 of
    // them make 128 and pass, and one x more makes 129 and is refused.
    const Case cases[] = {
        {"prefix, slash and spaces", QStringLiteral("AB/ 123456 /"), false, QStringLiteral("123456")},
        {"last piece", QStringLiteral("AB/CD"), false, QStringLiteral("CD")},
        {"surrounding blanks and line ends", QStringLiteral(" \t 4711\r\n"), false, QStringLiteral("4711")},
        {"spaces removed", QStringLiteral("Ann Lee"), false, QStringLiteral("AnnLee")},
        {"spaces kept where allowed", QStringLiteral("Ann Lee"), true, QStringLiteral("Ann Lee")},
        {"plus, underscore, dash, letters", QStringLiteral("Müller+Co_2-b"), false, QStringLiteral("Müller+Co_2-b")},
        {"booking id of a code", customerBookingCode(R"({"booking_id":"987654","x":1})"), false, QStringLiteral("987654")},
        {"short key of a code", customerBookingCode(R"({"b":55501})"), false, QStringLiteral("55501")},
        {"undecodable code", QStringLiteral("data:application/json;base64,%%%%"), false, QString()},
        {"text holding base64", QStringLiteral("mybase64name"), false, QString()},
        {"text holding json", QStringLiteral("JSONER"), false, QString()},
        {"path steps", QStringLiteral("../x"), false, QString()},
        {"hidden name", QStringLiteral(".x"), false, QString()},
        {"tab inside", QStringLiteral("A\tB"), false, QString()},
        {"tab inside, spaces allowed", QStringLiteral("A\tB"), true, QString()},
        {"wildcards", QStringLiteral("A*B?"), false, QString()},
        {"nothing left", QStringLiteral(" / "), false, QString()},
        {"NUL", QStringLiteral("A") + QChar(0) + QStringLiteral("B"), false, QString()},
        // Invisible format characters would make a name look like another one.
        {"direction override", QStringLiteral("C2041\u202Egpj"), false, QString()},
        {"isolate", QStringLiteral("\u2066C2041\u2069"), false, QString()},
        {"zero-width space", QStringLiteral("C20\u200B41"), false, QString()},
        {"byte-order mark", QStringLiteral("\uFEFFC2041"), false, QString()},
        {"128 bytes", QString(64, u'é'), false, QString(64, u'é')},
        {"129 bytes", QString(64, u'é') + u'x', false, QString()},
        {"very long text", QString(200000, u'7'), false, QString()},
    };
    for (const Case& c : cases) {
        // The expectations below are shared by the rows, so the row's name is added to a failure
        // to tell which text caused it.
        SCOPED_TRACE(c.name);
        Error error;
        const QString name = ImageBrowserViewControllerQV::filterCustomerName(c.text, c.allowsSpace, &error);
        EXPECT_EQ(name, c.expected);
        // QString's comparison treats null and empty as equal, so the null state is compared
        // separately: a refusal must be a null string, not just an empty one.
        EXPECT_EQ(name.isNull(), c.expected.isNull());
        if (c.expected.isNull()) {
            // Whatever the cause of the refusal, the code is 3 in the same domain and the operator
            // reads the same two sentences.
            EXPECT_TRUE(error.is(ImageBrowserViewControllerQV::kCustomerNameErrorDomain, 3)) << error.toLogString().toStdString();
            EXPECT_EQ(error.localizedDescription(), QStringLiteral("Oops - Glitch with scanning for ID ..."));
            EXPECT_EQ(error.localizedRecoverySuggestion(), QStringLiteral("Please scan again..."));
        } else {
            EXPECT_TRUE(error.isNull());
        }
    }
}

// The messages speak of digits, but the rule counts characters: ABCDEF passes an exact length of
// 6.
TEST(CustomerNameFilter, DigitRulesTestTheLengthOnly)
{
    using Rules = ImageBrowserViewControllerQV::DigitRules;
    struct Case
    {
        const char* name;
        // In order: whether the exact rule is on, its length, whether the maximum is on, its
        // length.
        Rules rules;
        QString customer;
        QString refusal;   // empty: accepted
    };
    const QString exact6 = QStringLiteral("Customer name must be exactly 6 digits");
    // An exact rule that is on shuts out the maximum: {true, 3, true, 1} accepts ABC although it
    // is longer than 1. A length of 0 means different things in the two rules: as an exact length
    // it accepts anything, as a maximum it refuses even a single character.
    const Case cases[] = {
        {"exact 6, five", {true, 6, false, 10}, QStringLiteral("ABCDE"), exact6},
        {"exact 6, six letters", {true, 6, false, 10}, QStringLiteral("ABCDEF"), QString()},
        {"exact 6, seven", {true, 6, false, 10}, QStringLiteral("1234567"), exact6},
        {"exact 0 accepts any length and skips the maximum", {true, 0, true, 2}, QStringLiteral("ABCDEFGHIJKL"), QString()},
        {"exact rule on hides the maximum", {true, 3, true, 1}, QStringLiteral("ABC"), QString()},
        {"maximum 10, eleven", {false, 6, true, 10}, QStringLiteral("12345678901"),
         QStringLiteral("Customer name '12345678901' is too long (must not be longer than 10 digits)")},
        {"maximum 10, ten", {false, 6, true, 10}, QStringLiteral("1234567890"), QString()},
        {"maximum 0", {false, 6, true, 0}, QStringLiteral("1"),
         QStringLiteral("Customer name '1' is too long (must not be longer than 0 digits)")},
        {"no rules", {false, 6, false, 10}, QStringLiteral("12345678901234"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Error error = ImageBrowserViewControllerQV::digitRuleError(c.customer, c.rules);
        // An accepted name has an empty description, so this one comparison covers both outcomes
        // and the code is looked at only for refusals.
        EXPECT_EQ(error.localizedDescription(), c.refusal);
        if (!c.refusal.isEmpty()) {
            EXPECT_EQ(error.code(), 3);
        }
    }
}

// Setting the same name again, or a null name, starts a new session too: three sets have to give
// three different IDs.
TEST_F(CustomerSessionTest, EverySetStartsANewSession)
{
    // Anchored at both ends, so nothing may surround the ID, and lower-case hex digits do not
    // match.
    const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QStringList sessions;

    m_browser->setCustomerName(QStringLiteral("AB/ 123456 /"));
    EXPECT_EQ(m_browser->customerName(), QStringLiteral("123456"));
    EXPECT_EQ(m_browser->customerCode(), QStringLiteral("123456"));
    EXPECT_EQ(Defaults::standard().stringForKey(QStringLiteral("QAVO_currentCustomerName")), QStringLiteral("123456"));
    // Detection is off directly after a set and must come back by itself; the last wait of the
    // test allows five seconds for that.
    EXPECT_TRUE(m_browser->disableBarcodeDetection());
    sessions.append(m_browser->sessionID());

    m_browser->setCustomerName(QStringLiteral("123456"));
    sessions.append(m_browser->sessionID());
    EXPECT_EQ(m_browser->customerNameMostRecent(), QStringLiteral("123456"));

    m_browser->setCustomerName(QString());
    EXPECT_TRUE(m_browser->customerName().isNull());
    // Clearing the name must remove the key itself; a stored empty string would still be a valid
    // value.
    EXPECT_FALSE(Defaults::standard().objectForKey(QStringLiteral("QAVO_currentCustomerName")).isValid());
    sessions.append(m_browser->sessionID());

    for (const QString& session : sessions)
        EXPECT_TRUE(uuid.match(session).hasMatch()) << session.toStdString();
    // Equal IDs would collapse into one here, so a size of 3 proves that they all differ.
    sessions.removeDuplicates();
    EXPECT_EQ(sessions.size(), 3);

    EXPECT_TRUE(spinUntil([&] { return !m_browser->disableBarcodeDetection(); }, 5000));
}

// Fills the lists before there is a customer, then expects setting a name to empty them.
TEST_F(CustomerSessionTest, NameChangeResetsTheCustomersLists)
{
    // The lists take raw item pointers, so this pointer is held for the whole test to keep the
    // item alive.
    QAVO_ImageURLPtr photo = itemFor(makePhoto(m_folder, QStringLiteral("K1_0001.jpg")));
    m_browser->itemStore()->insertItem(photo);
    m_browser->setImagesWhitelist({photo.get()});
    m_browser->setImagesDidAutoMark({photo.get()});
    m_browser->setGroupCodesCurrent({QStringLiteral("G1")});
    m_browser->setItemFavorite(photo);

    m_browser->setCustomerName(QStringLiteral("K1"));
    EXPECT_TRUE(m_browser->itemStore()->imagesWhitelist().isEmpty());
    EXPECT_TRUE(m_browser->itemStore()->imagesBlacklist().isEmpty());
    EXPECT_TRUE(m_browser->imagesDidAutoMark().isEmpty());
    EXPECT_TRUE(m_browser->groupCodesCurrent().isEmpty());
}

// A name the filter refuses ends the running customer's session and leaves nothing on disk.
TEST_F(CustomerSessionTest, RefusedNamesClearTheCustomerAndCreateNothing)
{
    // Points the main image folder at the test's own folder, so that anything made there for a
    // name shows up in treeOf.
    Defaults::standard().setString(QStringLiteral("prefSavedFolderMainImages"), m_folder);
    m_browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    // Taken before GOOD1 is ever set, so the accepted name may not leave anything behind either.
    const QStringList before = treeOf(m_folder);
    // The last name hides its path steps inside a booking code, so the decoded ID has to pass the
    // same checks as plain text.
    for (const QString& name : {QStringLiteral("../x"), QStringLiteral(".x"), QStringLiteral("A\tB"),
                                customerBookingCode(R"({"booking_id":"../../etc"})")}) {
        SCOPED_TRACE(name.toStdString());
        // Each round starts from an accepted name. Otherwise the second round would begin with a
        // null name and could not show that the refusal cleared it.
        m_browser->setCustomerName(QStringLiteral("GOOD1"));
        ASSERT_EQ(m_browser->customerName(), QStringLiteral("GOOD1"));
        const QString session = m_browser->sessionID();
        m_browser->setCustomerName(name);
        EXPECT_TRUE(m_browser->customerName().isNull());
        EXPECT_NE(m_browser->sessionID(), session);
        EXPECT_FALSE(Defaults::standard().objectForKey(QStringLiteral("QAVO_currentCustomerName")).isValid());
        // Lets queued work run, so that a file created late is still caught by the comparison
        // after the loop.
        spinFor(20);
    }
    EXPECT_EQ(treeOf(m_folder), before);
    // This path lies beside m_folder, where treeOf does not look.
    EXPECT_FALSE(QFile::exists(QDir(m_folder).filePath(QStringLiteral("../x"))));
}

// Unlike a name refused by the filter, one refused by the digit rule leaves the running customer,
// the session and the most recent name as they were.
TEST_F(CustomerSessionTest, DigitRuleRefusalKeepsTheSession)
{
    // setProperty finds the property by its text: a misspelt name would compile, add a dynamic
    // property and leave the rule off.
    m_browser->setProperty("requireExactDigitCount", true);
    m_browser->setProperty("exactDigitCount", 6);
    m_browser->setCustomerName(QStringLiteral("123456"));
    const QString session = m_browser->sessionID();

    m_browser->setCustomerName(QStringLiteral("12345"));
    EXPECT_EQ(m_browser->customerName(), QStringLiteral("123456"));
    EXPECT_EQ(m_browser->sessionID(), session);
    EXPECT_EQ(m_browser->customerNameMostRecent(), QStringLiteral("123456"));

    // A generated name is not held to the rules.
    m_browser->setAssigningGeneratedCustomerName(true);
    // Eleven characters, which the exact length of 6 would refuse without the flag.
    m_browser->setCustomerName(QStringLiteral("GEN12345678"));
    EXPECT_EQ(m_browser->customerName(), QStringLiteral("GEN12345678"));
}

// With manual list updates a set is put off: the name stays null and the browser holds a callback
// that sets it once the rescan is done.
TEST_F(CustomerSessionTest, ManualListUpdatesSetTheNameOnceAfterTheRescan)
{
    m_browser->setProperty("manualImageListUpdatesOnly", true);
    m_browser->setCustomerName(QStringLiteral("K7"));
    EXPECT_TRUE(m_browser->customerName().isNull());
    // Kept as a copy and called by hand in place of a real rescan. The copy stays valid while the
    // browser drops its own during the call.
    const std::function<void()> afterRescan = m_browser->block_afterRescanTodaysFolder();
    ASSERT_TRUE(afterRescan);

    afterRescan();
    EXPECT_EQ(m_browser->customerName(), QStringLiteral("K7"));
    // With the callback gone, a later rescan cannot set K7 a second time.
    EXPECT_FALSE(m_browser->block_afterRescanTodaysFolder());
}

// Goes from A1 to B2 and back, so that details have to be stored under the name and not merely
// kept until the next change.
TEST_F(CustomerSessionTest, ContactDetailsAreKeptPerCustomer)
{
    m_browser->setCustomerName(QStringLiteral("A1"));
    EXPECT_TRUE(m_browser->customerEmail().isNull());
    m_browser->setCustomerPhone(QStringLiteral("555-0100"));
    m_browser->setCustomerEmail(QStringLiteral("a1@example.com"));
    m_browser->setCustomerName(QStringLiteral("B2"));
    // A1's phone is stored at this point, but B2 must not see it.
    EXPECT_TRUE(m_browser->customerPhone().isNull());
    m_browser->setCustomerEmail(QStringLiteral("b2@example.com"));
    m_browser->setCustomerName(QStringLiteral("A1"));
    EXPECT_EQ(m_browser->customerEmail(), QStringLiteral("a1@example.com"));
    EXPECT_EQ(m_browser->customerPhone(), QStringLiteral("555-0100"));
    EXPECT_EQ(m_browser->customerContactInfo().size(), 2);
}

TEST_F(CustomerSessionTest, BeginningACustomerDropsTheEarlierNotes)
{
    m_browser->setCustomerName(QStringLiteral("A1"));
    m_browser->updateCustomerNotes(QStringLiteral("A1's notes"));
    ASSERT_EQ(m_browser->currentCustomerNotes(), QStringLiteral("A1's notes"));
    m_browser->beginCustomer(QStringLiteral("B2"));
    EXPECT_EQ(m_browser->customerName(), QStringLiteral("B2"));
    EXPECT_EQ(m_browser->currentCustomerNotes(), QStringLiteral(""));
    // A null name is accepted here and leaves the browser without a customer.
    m_browser->beginCustomer(QString());
    EXPECT_TRUE(m_browser->customerName().isNull());
}

TEST_F(CustomerSessionTest, PreviewerHidesMoviePostersOfTheCustomer)
{
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    m_browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    // Both the default and the sitting are set by now; if they did not bring up previewer mode,
    // the blacklist check would say nothing about it.
    ASSERT_TRUE(m_browser->qavoPreviewerMode());
    m_browser->setUrlFolderImages(QUrl::fromLocalFile(m_folder));
    const QAVO_ImageURLPtr photo = itemFor(makePhoto(m_folder, QStringLiteral("C2041_0002.jpg")));
    const QAVO_ImageURLPtr poster = itemFor(makePhoto(m_folder, QStringLiteral("C2041_0001.mp4.jpg")));
    m_browser->itemStore()->insertItems({photo, poster});
    m_browser->setCustomerName(QStringLiteral("C2041"));
    // Only the picture with .mp4 before its .jpg is hidden, not the customer's plain photo. The
    // set compares pointers, so it must hold the very item that was inserted.
    EXPECT_EQ(m_browser->itemStore()->imagesBlacklist(), (QSet<const QAVO_ImageURL*>{poster.get()}));
}

// The record of a customer may be retried for seconds; the station must keep answering meanwhile.
TEST_F(CustomerSessionTest, UnreadableRecordDoesNotHoldTheMainQueue)
{
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    m_browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    m_browser->setUrlFolderImages(QUrl::fromLocalFile(m_folder));
    // The record lies in the shown folder and is named after the customer, so setting K1 leads to
    // this file, whose content cannot be parsed as a property list.
    QFile record(m_folder + QStringLiteral("/K1_preview.plist"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write("not a property list");
    record.close();

    QElapsedTimer waited;
    // Started before the name is set, so that time spent blocking inside setCustomerName counts as
    // well as time during which the queue is held.
    waited.start();
    m_browser->setCustomerName(QStringLiteral("K1"));
    bool ran = false;
    MRVKLN_Dispatch::performAsyncOnMainQueue([&ran] { ran = true; });
    // Waits much longer than the bound below, so that a held queue is reported with its measured
    // time and not just as a timeout.
    ASSERT_TRUE(spinUntil([&] { return ran; }, 10000));
    // Six reads a second apart take five seconds; a generous bound still tells them apart.
    EXPECT_LT(waited.elapsed(), 1000);
}
