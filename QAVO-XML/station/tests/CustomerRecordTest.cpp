/*
 * Takes a customer's record through its whole life: the browser writes it from its photos, a
 * reader applies it again, and files that cannot be a record are refused. Each test starts from a
 * fresh folder with three photos that sit in the item store of a browser for customer K1. A test
 * then puts a file at the record's path, through the browser or by hand, and has it read either
 * directly into a dictionary or by a reader on a background queue while the main thread keeps its
 * events running. The outcome is judged by the returned error, the flags on the shared photo
 * objects, the customer info items and the bytes left in the folder.
 */
#include "CustomerRecord.h"

#include "CustomerInfo.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "ImageBrowserViewControllerQV.h"
#include "NSURL_QAVOXMP.h"
#include "Plist.h"
#include "QAVO_RegisteredDefaults.h"
#include "RunProcess.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace StationTest;

namespace {

// What python's plistlib sees in a record: its keys with their python types, and each entry's.
const char* const kPlistlibScript = R"(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    record = plistlib.load(f)
kind = lambda v: type(v).__name__
print(json.dumps({'record': {k: kind(v) for k, v in record.items()},
                  'entries': [{k: kind(v) for k, v in e.items()} for e in record.get('imagelist', [])],
                  'values': record}))
)";

// deleteLater only queues the deletion, so the short spin at the end is what really destroys the
// alerts. Without it they would still be top-level widgets when the next test starts.
void closeCustomerRecordAlerts()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* alert = qobject_cast<QMessageBox*>(window))
            alert->deleteLater();
    spinFor(10);
}

// The photo objects in m_photos are the ones given to the store, so a test can set a flag on them
// before writing and look at the same object after reading.
class CustomerRecordTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The defaults are registered before the browser is built, so that a setting looked up
        // during its construction already has its registered value.
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        m_folder = freshFolderForCurrentTest();
        m_browser = std::make_unique<ImageBrowserViewControllerQV>();
        for (const QString& name : {QStringLiteral("K1_0001.jpg"), QStringLiteral("K1_0002.jpg"), QStringLiteral("K1_0003.jpg")})
            m_photos.append(itemFor(makePhoto(m_folder, name)));
        // The customer name has to agree with the K1 in recordPath(), because the tests expect the
        // browser's own writing to end up in that file.
        m_browser->itemStore()->setCustomerName(QStringLiteral("K1"));
        m_browser->itemStore()->insertItems(m_photos);
    }

    void TearDown() override
    {
        // The browser goes first and the alerts are swept afterwards, so an alert that is still
        // open when the browser is destroyed is caught as well.
        m_browser.reset();
        closeCustomerRecordAlerts();
    }

    // The record lies beside the photos and is named after the customer: K1 gives
    // K1_preview.plist, and an empty name would give _preview.plist.
    QString recordPath() const { return m_folder + QStringLiteral("/K1_preview.plist"); }

    void writeRecord(const QVariantMap& record, Plist::Format format = Plist::Format::Xml)
    {
        Error error;
        // A failed ASSERT leaves only this helper. The test is marked as failed, but its body runs
        // on after the call.
        ASSERT_TRUE(Plist::writeFile(recordPath(), record, format, &error)) << error.localizedDescription().toStdString();
    }

    // The three flags are easily swapped at the call: true, false, true means an add-on that is
    // also in the trash, not a favorite.
    static QVariantMap entry(const QString& path, bool addOn, bool favorite, bool trashMe)
    {
        return {{CustomerRecord::kPathKey, path}, {CustomerRecord::kAddOnKey, addOn}, {CustomerRecord::kFavoriteKey, favorite},
                {CustomerRecord::kTrashMeKey, trashMe}};
    }

    // Runs the reader as the browser does, off the main thread, and waits for it.
    Error read(double retrySeconds = 0.01)
    {
        CustomerRecord::Reader reader;
        reader.url = QUrl::fromLocalFile(recordPath());
        reader.customerName = QStringLiteral("K1");
        reader.browser = m_browser.get();
        reader.retrySeconds = retrySeconds;
        // The flag is set after the result has been stored, and being atomic it also makes the
        // finished result visible to the waiting thread. A plain bool would promise neither.
        std::atomic_bool done = false;
        Error result;
        DispatchQueue::global().async([&] {
            result = reader.run();
            done = true;
        });
        // Spinning instead of blocking keeps the main thread's event loop alive, so work that is
        // handed to that thread during the read can run. A plain wait here could hold up both
        // sides.
        EXPECT_TRUE(spinUntil([&] { return done.load(); }, 30000));
        return result;
    }

    QString m_folder;
    std::unique_ptr<ImageBrowserViewControllerQV> m_browser;
    QList<QAVO_ImageURLPtr> m_photos;
};

} // namespace

// The record is checked with python's plistlib and not with the station's own reader, so an error
// shared by writer and reader cannot hide. Python also names the types strictly: a flag written as
// a number would show up as int, not bool.
TEST_F(CustomerRecordTest, WrittenRecordHasExactlyItsKeysAndTypes)
{
    // Each photo gets a different flag, so a mix-up of keys or of the order of entries shows:
    // marked becomes fAddOn, hero becomes fFavorite and trash becomes fTrashMe.
    m_photos[0]->setMarked(true);
    m_photos[1]->setIsHero(true);
    m_photos[2]->setIsTrash(true);
    const ImageBrowserItemStore::ItemList items{m_photos[0].get(), m_photos[1].get(), m_photos[2].get()};

    // The second pass writes over the record of the first, so it also shows that an existing
    // record is replaced. Null notes must leave the key out entirely.
    for (const QString& notes : {QString(), QStringLiteral("Likes the blue background")}) {
        SCOPED_TRACE(notes.toStdString());
        ASSERT_TRUE(m_browser->writePreviewPlistWithNotes(notes, items));
        const QavoTest::ProcessResult python =
            QavoTest::runProcess(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(kPlistlibScript), recordPath()});
        ASSERT_TRUE(python.succeeded()) << python.standardError.toStdString();
        const QJsonObject seen = QJsonDocument::fromJson(python.standardOutput).object();

        // Whole objects are compared, so a key too many fails just like a missing one or a wrong
        // type. The order of keys does not matter.
        QJsonObject record{{"customerid", "str"}, {"imagelist", "list"}};
        if (!notes.isEmpty())
            record.insert("notes", "str");
        EXPECT_EQ(seen.value("record").toObject(), record);
        const QJsonObject types{{"fAddOn", "bool"}, {"fFavorite", "bool"}, {"fTrashMe", "bool"}, {"mPath", "str"}};
        const QVariantList entries = seen.value("entries").toArray().toVariantList();
        ASSERT_EQ(entries.size(), 3);
        for (const QVariant& one : entries)
            EXPECT_EQ(QJsonObject::fromVariantMap(one.toMap()), types);

        const QJsonObject values = seen.value("values").toObject();
        EXPECT_EQ(values.value("customerid").toString(), QStringLiteral("K1"));
        // In the pass without notes the key is missing, and toString() of a missing value is
        // empty, which compares equal to the null string.
        EXPECT_EQ(values.value("notes").toString(), notes);
        const QJsonArray list = values.value("imagelist").toArray();
        EXPECT_EQ(list.at(0).toObject().value("mPath").toString(), m_folder + QStringLiteral("/K1_0001.jpg"));
        EXPECT_TRUE(list.at(0).toObject().value("fAddOn").toBool());
        EXPECT_TRUE(list.at(1).toObject().value("fFavorite").toBool());
        EXPECT_TRUE(list.at(2).toObject().value("fTrashMe").toBool());
        EXPECT_FALSE(list.at(2).toObject().value("fAddOn").toBool());
    }
}

// Both refusals must leave the folder as it was. The record written first carries an extra key
// that the browser does not write, so even a rewrite with the same customer would change its
// bytes.
TEST_F(CustomerRecordTest, NothingIsWrittenWithoutPhotosOrCustomer)
{
    writeRecord({{CustomerRecord::kCustomerIdKey, QStringLiteral("K1")}, {QStringLiteral("earlier"), true}});
    const QByteArray before = QavoTest::fileBytes(recordPath());
    EXPECT_FALSE(m_browser->writePreviewPlistWithNotes(QStringLiteral("notes"), {}));
    EXPECT_EQ(QavoTest::fileBytes(recordPath()), before);

    Error error;
    // The entry itself is valid, which leaves the empty customer name as the only ground for
    // refusing.
    EXPECT_FALSE(CustomerRecord::write(QString(), QString(), {CustomerRecord::entryForItem(*m_photos[0])}, &error));
    EXPECT_FALSE(QFile::exists(m_folder + QStringLiteral("/_preview.plist")));
    EXPECT_EQ(QavoTest::fileBytes(recordPath()), before);
}

TEST_F(CustomerRecordTest, RecordIsAppliedWhateverTheCaseOfItsIdAndTheFolderItWasWrittenIn)
{
    // The id differs from K1 only in case, and the folder of every path is foreign, so entries can
    // be matched by file name alone. The fourth names a photo that does not exist, which is no
    // error because it is marked as trash.
    writeRecord({{CustomerRecord::kCustomerIdKey, QStringLiteral("k1")},
                 {CustomerRecord::kImageListKey,
                  QVariantList{entry(QStringLiteral("/elsewhere/K1_0001.jpg"), true, false, false),
                               entry(QStringLiteral("/elsewhere/K1_0002.jpg"), false, true, false),
                               entry(QStringLiteral("/elsewhere/K1_0003.jpg"), true, false, true),
                               entry(QStringLiteral("/elsewhere/K1_0004.jpg"), false, false, true)}}});
    const Error error = read();
    EXPECT_TRUE(error.isNull()) << error.toLogString().toStdString();

    EXPECT_TRUE(m_photos[0]->marked());
    EXPECT_FALSE(m_photos[0]->isHero());
    EXPECT_TRUE(m_photos[1]->isHero());
    EXPECT_TRUE(m_photos[1]->marked()) << "a hero is always marked";
    EXPECT_EQ(m_browser->itemFavorite().get(), m_photos[1].get());
    EXPECT_TRUE(m_photos[2]->isTrash());
    EXPECT_TRUE(m_browser->itemStore()->imagesBlacklist().contains(m_photos[2].get()));
    EXPECT_FALSE(m_browser->itemStore()->imagesBlacklist().contains(m_photos[0].get()));
    // Trash is also noted in the photo's own metadata, not just in the object. If that is missing,
    // the empty map yields an invalid QVariant, which is not equal to true.
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(m_photos[2]->URL()).value_or(QVariantMap()).value(CustomerRecord::kIsTrashKey), QVariant(true));

    // Missing notes are no notes, and stay none when the record is written again.
    EXPECT_EQ(m_browser->currentCustomerNotes(), QStringLiteral(""));
    // Reading a record without notes still adds a NOTES item, with an empty value.
    ASSERT_EQ(m_browser->customerInfoItems().size(), 1);
    EXPECT_EQ(m_browser->customerInfoItems().first().title(), QStringLiteral("NOTES"));
    ASSERT_TRUE(m_browser->writePreviewPlistWithNotes(m_browser->currentCustomerNotes()));
    EXPECT_FALSE(Plist::readFile(recordPath()).toMap().contains(CustomerRecord::kNotesKey));
}

TEST_F(CustomerRecordTest, NotesOfTheRecordTakeTheirPlaceAmongTheRegistrationItems)
{
    // The notes item stands in the middle, so replacing it in place can be told from removing it
    // and appending a new one: the count stays at three and the new text is at index 1.
    m_browser->setCustomerInfoItems({*CustomerInfo::initWithKeyAndValue(QStringLiteral("QAVO-REG-EMAIL"), QStringLiteral("a@b.c")),
                                     *CustomerInfo::initWithKeyAndValue(QStringLiteral("QAVO-REG-NOTES"), QStringLiteral("old")),
                                     *CustomerInfo::initWithKeyAndValue(QStringLiteral("QAVO-REG-TOTAL"), QStringLiteral("12"))});
    writeRecord({{CustomerRecord::kCustomerIdKey, QStringLiteral("K1")},
                 {CustomerRecord::kNotesKey, QStringLiteral("Wants prints by Friday")},
                 {CustomerRecord::kImageListKey, QVariantList{}}});
    EXPECT_TRUE(read().isNull());
    const QList<CustomerInfo> items = m_browser->customerInfoItems();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items.at(1).stringValue(), QStringLiteral("Wants prints by Friday"));
    EXPECT_EQ(m_browser->currentCustomerNotes(), QStringLiteral("Wants prints by Friday"));
}

TEST_F(CustomerRecordTest, RecordThatDoesNotFitTheCustomerIsReportedAsCorrupted)
{
    // One row is one record and what reading it must lead to. firstMarked tells whether the entry
    // for the first photo was still applied despite the error.
    struct Case
    {
        const char* name;
        QString id;
        QVariantList list;
        QString suggestion;   // empty: no error
        bool firstMarked;
    };
    // The message names the place where the photo was looked for, the current folder, and not the
    // /x/ path that the record holds.
    const QString missing = m_folder + QStringLiteral("/K1_0009.jpg");
    // A wrong customer stops everything, so the first photo stays unmarked. An entry without a
    // path is reported, but the valid one after it is still applied. A path ending in '..' counts
    // as having no path. A missing photo matters only while it is not trashed.
    const Case cases[] = {
        {"another customer", QStringLiteral("K2"), {entry(QStringLiteral("/x/K1_0001.jpg"), true, false, false)},
         QStringLiteral("customerid 'K2' ≠ K1"), false},
        {"entry without a path", QStringLiteral("K1"),
         {QVariantMap{{CustomerRecord::kAddOnKey, true}}, entry(QStringLiteral("/x/K1_0001.jpg"), true, false, false)},
         QStringLiteral("encountered an item with no path"), true},
        {"path that leaves the folder", QStringLiteral("K1"), {entry(QStringLiteral("/x/.."), true, false, false)},
         QStringLiteral("encountered an item with no path"), false},
        {"photo gone but not trashed", QStringLiteral("K1"), {entry(QStringLiteral("/x/K1_0009.jpg"), true, false, false)},
         QStringLiteral("no current image at ") + missing, false},
        {"trashed photo gone", QStringLiteral("K1"), {entry(QStringLiteral("/x/K1_0009.jpg"), false, false, true)}, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The photos are shared by all cases, and the second one marks the first photo. Without
        // this reset that mark would leak into the cases after it.
        m_photos[0]->setMarked(false);
        writeRecord({{CustomerRecord::kCustomerIdKey, c.id}, {CustomerRecord::kImageListKey, c.list}});
        const Error error = read();
        if (c.suggestion.isEmpty()) {
            EXPECT_TRUE(error.isNull()) << error.toLogString().toStdString();
        } else {
            EXPECT_TRUE(error.is(CustomerRecord::kErrorDomain, CustomerRecord::kCorruptedErrorCode)) << error.toLogString().toStdString();
            EXPECT_EQ(error.localizedDescription(), QStringLiteral("The 'preview' file for customer 'K1' is corrupted."));
            EXPECT_EQ(error.localizedRecoverySuggestion(), c.suggestion);
        }
        EXPECT_EQ(m_photos[0]->marked(), c.firstMarked);
    }
}

TEST_F(CustomerRecordTest, UnreadableRecordIsRetriedThenReported)
{
    QFile file(recordPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The XML breaks off right after a key, like a record caught in the middle of being written.
    file.write("<?xml version=\"1.0\"?><plist><dict><key>customerid</key>");
    file.close();
    const Error error = read();
    EXPECT_FALSE(error.isNull());
    // A file that cannot be parsed keeps the error of the layer that failed. The record's own
    // domain is for files that parse but do not fit.
    EXPECT_NE(error.domain(), CustomerRecord::kErrorDomain);
    // A read that succeeds would have left a NOTES item here, so the empty list shows that nothing
    // was applied.
    EXPECT_TRUE(m_browser->customerInfoItems().isEmpty());

    // No record at all is nothing to report.
    QFile::remove(recordPath());
    EXPECT_TRUE(read().isNull());
}

TEST_F(CustomerRecordTest, HostileRecordsAreRefusedBeforeTheyCost)
{
    Error error;
    // Size: a file far beyond any record.
    {
        QFile file(recordPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing sets the length without writing any data. One byte over the limit is the
        // smallest size that must be refused.
        ASSERT_TRUE(file.resize(CustomerRecord::kMaximumFileBytes + 1));
    }
    EXPECT_FALSE(CustomerRecord::readDictionary(recordPath(), &error).has_value());
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("too large"))) << error.toLogString().toStdString();

    // Depth: nesting beyond what the reader follows.
    {
        QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
        // 100000 opening and closing tags of 7 and 8 bytes make about 1.5 million bytes. A parser
        // that recursed once per level could run out of stack here.
        xml += QByteArray("<array>").repeated(100000) + QByteArray("</array>").repeated(100000) + "</plist>";
        QFile file(recordPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(xml);
    }
    EXPECT_FALSE(CustomerRecord::readDictionary(recordPath(), &error).has_value());

    // Count: more photos than any record lists.
    QVariantList many;
    const QVariantMap one = entry(QStringLiteral("/x/K1_0001.jpg"), true, false, false);
    // The <= is deliberate: it appends kMaximumEntries + 1 entries, the smallest count that is too
    // many.
    for (qsizetype i = 0; i <= CustomerRecord::kMaximumEntries; ++i)
        many.append(one);
    writeRecord({{CustomerRecord::kCustomerIdKey, QStringLiteral("K1")}, {CustomerRecord::kImageListKey, many}}, Plist::Format::Binary);
    error = read();
    EXPECT_TRUE(error.is(CustomerRecord::kErrorDomain, CustomerRecord::kCorruptedErrorCode)) << error.toLogString().toStdString();
    // Every entry would mark the first photo, so its being unmarked shows that the count is
    // checked before any entry is applied.
    EXPECT_FALSE(m_photos[0]->marked());
}

// The sitting folder is written by other users too: a link planted at the record's name is
// replaced by the record, never written through, and a link or a FIFO there is refused on reading
// without a wait.
TEST_F(CustomerRecordTest, ALinkOrAFifoAtTheRecordsNameIsNeverFollowed)
{
    // The file lies in the parent of the test's folder, out of reach of anything that works only
    // there. The process id keeps runs at the same time apart.
    const QString own = QFileInfo(m_folder).path() + QStringLiteral("/own-%1.plist").arg(::getpid());
    {
        QFile file(own);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("the station user's own file");
    }
    ASSERT_TRUE(QFile::link(own, recordPath()));
    Error error;
    EXPECT_FALSE(CustomerRecord::readDictionary(recordPath(), &error).has_value());
    EXPECT_FALSE(error.isNull());

    const ImageBrowserItemStore::ItemList items{m_photos[0].get()};
    ASSERT_TRUE(m_browser->writePreviewPlistWithNotes(QStringLiteral("notes"), items));
    // Two things together prove that the record replaced the link: the link's target still has its
    // old bytes, and the name is no longer a link.
    EXPECT_EQ(QavoTest::fileBytes(own), QByteArray("the station user's own file"));
    EXPECT_FALSE(QFileInfo(recordPath()).isSymLink());
    // The error still holds the refusal from the read before, so it is cleared to make sure that
    // what is seen next comes from the next call.
    error = Error();
    EXPECT_TRUE(CustomerRecord::readDictionary(recordPath(), &error).has_value()) << error.toLogString().toStdString();

    ASSERT_TRUE(QFile::remove(recordPath()));
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a reader that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(recordPath()).constData(), 0600), 0);
    error = Error();
    EXPECT_FALSE(CustomerRecord::readDictionary(recordPath(), &error).has_value());   // returns: no writer is waited for
    EXPECT_FALSE(error.isNull());
    QFile::remove(recordPath());
    QFile::remove(own);
}
