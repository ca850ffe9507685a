/*
 * Feeds registration dictionaries to the browser and checks what comes out: the listed items, the
 * cart values in the user defaults and the QavoRegData.plist file. Defaults and file both outlive
 * a browser, so the fixture removes them before and after each test. The file is written only
 * while the backend setting selects MacPOS, so the tests that read it choose that backend first. A
 * registration notice takes the same path and can also set the customer name that stands for the
 * session. The last test covers when the customer table may be shown and how its cells and height
 * are worked out.
 */
#include "ImageBrowserViewControllerQV.h"

#include "Defaults.h"
#include "Plist.h"
#include "QAVO.h"
#include "QAVO_RegisteredDefaults.h"
#include "RunProcess.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

using namespace StationTest;

namespace {

// The cart values that customer information fills. A new one has to be added here as well, or it
// is neither reset between tests nor checked for removal when the information is cleared.
const QStringList kCartKeys = {
    QStringLiteral("varCustomerInfo_code"),     QStringLiteral("varCustomerInfo_prepaid"), QStringLiteral("varCustomerInfo_discount"),
    QStringLiteral("varCustomerInfo_fastpass"), QStringLiteral("varCustomerInfo_promoCode"), QStringLiteral("varCustomerInfo_name"),
    QStringLiteral("varCustomerInfo_email"),
};
// Settings changed by the tests, directly or through the browser. Once they are removed, reads
// fall back to the registered defaults. kCartKeys has to be defined above this list, since globals
// in one source file are initialised in order.
const QStringList kKeysTouched = QStringList{QStringLiteral("prefShoppingCartPOSBackend"), QStringLiteral("prefShowCustomerInfo"),
                                             QStringLiteral("QAVO_currentCustomerName"), QStringLiteral("prefBaseNameMode")}
                                 + kCartKeys;

// Setup and teardown delete whatever lies at this path, so the tests need a preferences folder of
// their own.
QString registrationFile()
{
    return QDir(QAVO::prefsFolderForMacPOS().toLocalFile()).filePath(QStringLiteral("QavoRegData.plist"));
}

// Keeps the list order, so comparing the result checks order and count as well as presence.
QStringList titlesOf(const QList<CustomerInfo>& items)
{
    QStringList titles;
    for (const CustomerInfo& item : items)
        titles.append(item.title());
    return titles;
}

class RegistrationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Defaults are registered and leftovers removed before the browser is built, so whatever
        // it reads while being constructed is already at its registered value.
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kKeysTouched);
        QFile::remove(registrationFile());
        m_browser = std::make_unique<ImageBrowserViewControllerQV>();
    }

    void TearDown() override
    {
        // The browser goes first, so it can no longer react when the defaults are removed below.
        m_browser.reset();
        // Alerts left open are top-level windows and would stay into the next test. deleteLater
        // only queues the deletion; the short spin afterwards lets the event loop carry it out.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* alert = qobject_cast<QMessageBox*>(window))
                alert->deleteLater();
        spinFor(10);
        removeDefaults(kKeysTouched);
        QFile::remove(registrationFile());
    }

    void useBackend(qint64 backend) { Defaults::standard().setInteger(QStringLiteral("prefShoppingCartPOSBackend"), backend); }

    std::unique_ptr<ImageBrowserViewControllerQV> m_browser;
};

} // namespace

TEST_F(RegistrationTest, TheSampleFillsTheItemsAndTheCartValuesAndClearingRemovesThem)
{
    Defaults& defaults = Defaults::standard();
    m_browser->setCustomerInfo(ImageBrowserViewControllerQV::customerInfoSample());
    // The titles are the entry keys without QAVO-REG-. Their order is the browser's own: a
    // QVariantMap sorted by key would put CHILDNAME ahead of CUSTOMERNAME.
    EXPECT_EQ(titlesOf(m_browser->customerInfoItems()),
              (QStringList{"CUSTOMERNAME", "EMAIL", "PACKAGES", "CODE", "QUESTION", "RESPONSE", "NOTES", "ORDERTEXT", "TOTAL",
                           "CHILDNAME", "DISCOUNT", "PROMOCODE"}));
    EXPECT_EQ(defaults.objectForKey(QStringLiteral("varCustomerInfo_code")), QVariant(QStringLiteral("123456")));
    EXPECT_EQ(defaults.doubleForKey(QStringLiteral("varCustomerInfo_prepaid")), 25.0);
    EXPECT_EQ(defaults.doubleForKey(QStringLiteral("varCustomerInfo_discount")), 5.0);
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("varCustomerInfo_fastpass")));
    // The text NULL counts as no value for the cart, although PROMOCODE is still listed among the
    // items above.
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("varCustomerInfo_promoCode")).isValid());   // "NULL"
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("varCustomerInfo_name")), QStringLiteral("Jane Sample"));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("varCustomerInfo_email")), QStringLiteral("jane.sample@example.com"));
    // The browser keeps the dictionary with upper-cased keys.
    EXPECT_TRUE(m_browser->customerInfo().contains(QStringLiteral("SENDERAPP")));

    // The sample as a URL carries the same values.
    const QUrl url = ImageBrowserViewControllerQV::sampleInfoURL();
    EXPECT_EQ(url.scheme(), QStringLiteral("qavovantorel"));
    EXPECT_EQ(url.host(), QStringLiteral("customerinfo"));
    EXPECT_TRUE(url.query(QUrl::FullyDecoded).contains(QStringLiteral("QAVO-REG-CODE=123456")));

    m_browser->setCustomerInfo({});
    EXPECT_TRUE(m_browser->customerInfoItems().isEmpty());
    // An invalid variant means the key is absent, not merely zero or empty. This also relies on
    // none of the cart keys having a registered default.
    for (const QString& key : kCartKeys)
        EXPECT_FALSE(defaults.objectForKey(key).isValid()) << key.toStdString();
}

TEST_F(RegistrationTest, ValuesThatCannotBeTrustedAreDroppedBeforeAnythingUsesThem)
{
    Defaults& defaults = Defaults::standard();
    // Without this backend no file would be written and the check of its keys inside the loop
    // would fail.
    useBackend(ImageBrowserViewControllerQV::kPOSBackendMacPOS);
    // One refused entry, together with the cart value it would otherwise have filled.
    struct Case { const char* key; QVariant value; const char* cartKey; };
    // The amounts cover text that is no number, a negative, infinity, one that is too large and
    // one with three decimals. The codes contain a slash or a space, while A-7_b further down is
    // accepted.
    const Case cases[] = {
        {"QAVO-REG-TOTAL", QStringLiteral("abc"), "varCustomerInfo_prepaid"},
        {"QAVO-REG-TOTAL", QStringLiteral("-5"), "varCustomerInfo_prepaid"},
        {"QAVO-REG-TOTAL", std::numeric_limits<double>::infinity(), "varCustomerInfo_prepaid"},
        {"QAVO-REG-DISCOUNT", QStringLiteral("1e9"), "varCustomerInfo_discount"},
        {"QAVO-REG-DISCOUNT", QStringLiteral("3.999"), "varCustomerInfo_discount"},
        {"QAVO-REG-CODE", QStringLiteral("../x"), "varCustomerInfo_code"},
        {"QAVO-REG-CODE", QStringLiteral("a/b"), "varCustomerInfo_code"},
        {"QAVO-REG-CODE", QStringLiteral("12 34"), "varCustomerInfo_code"},
    };
    for (const Case& c : cases) {
        // A stale 1 is planted first, so the check proves that a refused value clears the old cart
        // value and not just that nothing new was stored.
        defaults.setDouble(QString::fromLatin1(c.cartKey), 1);
        // The valid e-mail entry shows that only the bad entry is dropped, not the whole
        // dictionary. It also gives MacPOS something to receive, since a dictionary without
        // registration entries leaves the file untouched.
        m_browser->setCustomerInfo({{QString::fromLatin1(c.key), c.value}, {QStringLiteral("QAVO-REG-EMAIL"), QStringLiteral("a@b.c")}});
        EXPECT_FALSE(defaults.objectForKey(QString::fromLatin1(c.cartKey)).isValid()) << c.key << " " << c.value.toString().toStdString();
        EXPECT_EQ(titlesOf(m_browser->customerInfoItems()), QStringList{"EMAIL"}) << c.key;
        EXPECT_FALSE(m_browser->customerInfo().contains(QString::fromLatin1(c.key))) << c.key;
        // MacPOS never sees the value either.
        const QVariantMap written = Plist::readFile(registrationFile()).toMap();
        EXPECT_EQ(written.keys(), QStringList{"QAVO-REG-EMAIL"}) << c.key;
    }

    // Good values pass as they are.
    m_browser->setCustomerInfo({{QStringLiteral("QAVO-REG-TOTAL"), QStringLiteral("12.50")},
                                {QStringLiteral("QAVO-REG-DISCOUNT"), 2.5},
                                {QStringLiteral("QAVO-REG-CODE"), QStringLiteral("A-7_b")}});
    // Amounts are accepted both as text and as numbers: "12.50" is read as 12.5, and the double
    // 2.5 stays 2.5.
    EXPECT_EQ(defaults.doubleForKey(QStringLiteral("varCustomerInfo_prepaid")), 12.5);
    EXPECT_EQ(defaults.doubleForKey(QStringLiteral("varCustomerInfo_discount")), 2.5);
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("varCustomerInfo_code")), QStringLiteral("A-7_b"));
}

TEST_F(RegistrationTest, AHostileDictionaryIsBoundedInCountSizeAndDepth)
{
    QVariantMap info;
    // The number is padded to five digits, so 7 gives QAVO-REG-K00007.
    for (int i = 0; i < 5000; ++i)
        info.insert(QStringLiteral("QAVO-REG-K%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("v"));
    // This key and the next sort before the K entries, so a count limit that keeps the first
    // entries cannot be what removes them; they have to fail on depth and size.
    info.insert(QStringLiteral("QAVO-REG-A-NESTED"), QVariantList{QVariantMap{{QStringLiteral("x"), QVariantList{1, 2}}}});
    // One character over the limit, at one byte per character in UTF-8, so a limit that is off by
    // one would show.
    info.insert(QStringLiteral("QAVO-REG-A-HUGE"), QString(ImageBrowserViewControllerQV::kMaximumRegistrationValueBytes + 1, u'x'));
    const QVariantMap checked = ImageBrowserViewControllerQV::checkedRegistrationInfo(info);
    EXPECT_LE(checked.size(), ImageBrowserViewControllerQV::kMaximumRegistrationEntries);
    EXPECT_FALSE(checked.contains(QStringLiteral("QAVO-REG-A-NESTED")));
    EXPECT_FALSE(checked.contains(QStringLiteral("QAVO-REG-A-HUGE")));
    // The same input through the normal entry point, to show that the item list is bounded too and
    // not only the result of the static check.
    m_browser->setCustomerInfo(info);
    EXPECT_LE(m_browser->customerInfoItems().size(), ImageBrowserViewControllerQV::kMaximumRegistrationEntries);
}

TEST_F(RegistrationTest, MacPOSGetsExactlyTheRegistrationEntriesOwnerOnly)
{
    const QString path = registrationFile();
    QVariantMap info = ImageBrowserViewControllerQV::customerInfoSample();

    // Another backend: nothing is written.
    useBackend(0);
    m_browser->setCustomerInfo(info);
    EXPECT_FALSE(QFile::exists(path));

    // An earlier file readable by others is replaced by an owner-only one.
    useBackend(ImageBrowserViewControllerQV::kPOSBackendMacPOS);
    {
        // The inner block closes the file, so its content is on disk before the mode is changed.
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
    }
    // The mode is set explicitly because the one a new file gets depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    m_browser->setCustomerInfo(info);
    struct stat status{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type bits and keeps the permission and special bits; 0600 is read
    // and write for the owner alone.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // The sample also holds entries without the QAVO-REG- prefix, which must not reach the file.
    // Keys and values are compared as the caller passed them.
    QVariantMap expected;
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        if (it.key().startsWith(QStringLiteral("QAVO-REG-")))
            expected.insert(it.key(), it.value());
    EXPECT_EQ(Plist::readFile(path).toMap(), expected);
    // Hidden files are listed too, because a temporary file may have a name that starts with a
    // dot.
    const QStringList folder = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(folder.filter(QStringLiteral("QavoRegData")), QStringList{"QavoRegData.plist"}) << "no temporary file left";

    // As another program reads it: every registration key and nothing else.
    const QString plistutil = QStandardPaths::findExecutable(QStringLiteral("plistutil"));
    // Where plistutil is not installed, this part is skipped without a failure.
    if (!plistutil.isEmpty()) {
        const QavoTest::ProcessResult list = QavoTest::runProcess(plistutil, {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml")});
        ASSERT_TRUE(list.succeeded()) << list.standardError.toStdString();
        QStringList keys;
        const QString text = QString::fromUtf8(list.standardOutput);
        // The 5 is the length of the opening tag. With the tag at 10 and a two-letter key, the
        // closing tag is at 17, and 17 - 10 - 5 gives the length 2.
        for (qsizetype at = text.indexOf(QStringLiteral("<key>")); at >= 0; at = text.indexOf(QStringLiteral("<key>"), at + 1))
            keys.append(text.mid(at + 5, text.indexOf(QStringLiteral("</key>"), at) - at - 5));
        // QVariantMap returns its keys sorted, so the file has to list them in ascending order as
        // well.
        EXPECT_EQ(keys, expected.keys());
        EXPECT_TRUE(text.contains(QStringLiteral("<string>Digital Package,19.99,DP1;Print Set,9.99,PS2</string>")));
    }

    // No registration entries: the earlier file stays as it was.
    m_browser->setCustomerInfo({{QStringLiteral("status"), QStringLiteral("registered")}});
    EXPECT_EQ(Plist::readFile(path).toMap(), expected);
}

TEST_F(RegistrationTest, ARegisteredNoticeStartsTheSessionUnderItsCode)
{
    QVariantMap notice = ImageBrowserViewControllerQV::customerInfoSample();
    // Spelled with a capital here, so the status has to be recognised in this form too.
    notice.insert(QStringLiteral("status"), QStringLiteral("Registered"));
    m_browser->applyRegistrationNotice(notice);
    // The session is named after the registration code, not after the customer's name in the
    // sample.
    EXPECT_EQ(m_browser->customerName(), QStringLiteral("123456"));
    EXPECT_EQ(Defaults::standard().stringForKey(QStringLiteral("varCustomerInfo_code")), QStringLiteral("123456"));
    EXPECT_FALSE(m_browser->customerInfoItems().isEmpty());

    // Not registered: the information is cleared and the session stays.
    notice.insert(QStringLiteral("status"), QStringLiteral("pending"));
    m_browser->applyRegistrationNotice(notice);
    EXPECT_TRUE(m_browser->customerInfoItems().isEmpty());
    EXPECT_FALSE(Defaults::standard().objectForKey(QStringLiteral("varCustomerInfo_prepaid")).isValid());
    EXPECT_EQ(m_browser->customerName(), QStringLiteral("123456"));

    // A code that cannot name a session starts none.
    notice.insert(QStringLiteral("status"), QStringLiteral("registered"));
    notice.insert(QStringLiteral("QAVO-REG-CODE"), QStringLiteral("../etc"));
    m_browser->applyRegistrationNotice(notice);
    // The refused code leaves the running session alone, and its cart value is absent as for any
    // dropped entry.
    EXPECT_EQ(m_browser->customerName(), QStringLiteral("123456"));
    EXPECT_FALSE(Defaults::standard().objectForKey(QStringLiteral("varCustomerInfo_code")).isValid());
}

TEST_F(RegistrationTest, SwitchesAndTheOlderTable)
{
    // Shown only where it can be: base-name mode 3 or the previewer.
    Defaults::standard().setInteger(QStringLiteral("prefBaseNameMode"), 1);
    EXPECT_FALSE(m_browser->canShowCustomerInfo());
    EXPECT_TRUE(m_browser->hiddenCustomerInfo());
    EXPECT_EQ(m_browser->customerInfoWidth(), 0);
    Defaults::standard().setInteger(QStringLiteral("prefBaseNameMode"), 3);
    EXPECT_TRUE(m_browser->canShowCustomerInfo());
    EXPECT_EQ(m_browser->customerInfoWidth(), 250);
    EXPECT_EQ(m_browser->constraintCustomerInfoWidth(), 250);
    // Setup removed the setting, so the toggle starts from its registered value, which has to be
    // on for the result to be off.
    m_browser->toggleCustomerInfo(nullptr);
    EXPECT_FALSE(Defaults::standard().boolForKey(QStringLiteral("prefShowCustomerInfo")));
    EXPECT_FALSE(m_browser->showCustomerInfo());
    EXPECT_TRUE(m_browser->hiddenCustomerInfo());

    // Five items over two columns: three rows, the last one half full.
    QVariantMap info;
    for (const char* key : {"EMAIL", "CODE", "NOTES", "TOTAL", "PROMOCODE"})
        info.insert(QStringLiteral("QAVO-REG-") + QLatin1String(key), QStringLiteral("1"));
    m_browser->setCustomerInfo(info);
    m_browser->setCountCustomerInfoColumns(2);
    // A row takes 20 plus 2.5, so three rows come to 67.5.
    EXPECT_DOUBLE_EQ(m_browser->customerInfoTableHeight(), 3 * (20 + 2.5));
    // The arguments are column, then row, and cells fill row by row. With two columns, (1, 0) is
    // index 1, (0, 2) is index 4 and (1, 2) is index 5, one past the five items.
    EXPECT_EQ(m_browser->customerInfoTableItem(1, 0).title(), QStringLiteral("CODE"));
    EXPECT_EQ(m_browser->customerInfoTableItem(0, 2).title(), QStringLiteral("PROMOCODE"));
    EXPECT_TRUE(m_browser->customerInfoTableItem(1, 2).title().isEmpty());   // past the end
    // The height may follow only once events have run, so it is polled for up to two seconds. The
    // result is not checked here; after a timeout the comparison below fails.
    spinUntil([&] { return m_browser->constraintCustomerInfoHeight() > 0; }, 2000);
    EXPECT_DOUBLE_EQ(m_browser->constraintCustomerInfoHeight(), 3 * (20 + 2.5));
}
