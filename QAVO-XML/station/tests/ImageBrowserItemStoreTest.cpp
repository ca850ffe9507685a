/*
 * Checks how ImageBrowserItemStore turns the entries of a folder and a set of filter settings into
 * one arranged list of photos. The tests put real files into a fresh folder, make an item of each,
 * insert it, then change one setting at a time and compare the shown file names in order. The
 * fixture starts in customer order mode without a customer name, a state in which nothing is shown
 * until a test sets a name, leaves that mode or otherwise widens the choice. The last sections put
 * the n-up admission rule and the name folding to the test without inserting anything into a
 * store.
 */
#include "ImageBrowserItemStore.h"

#include "MRVKLN_FoldedMatch.h"

#include "StationPhotos.h"

#include <QScopeGuard>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <ctime>

using namespace StationTest;

namespace {

// A store as the browser has it in a sitting: customer order, first-underscore names, every image
// type, sorted by name.
class ItemStoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = freshFolderForCurrentTest();
        m_store.setCustomerOrderMode(true);
        m_store.setUseFirstUnderscoreSorting(true);
        // 0 lets JPEG, raw, HEIC and PNG files through; 1 and 2 narrow that down, as ViewableTypes
        // shows.
        m_store.setSelectedTagViewableImageType(0);
        // Sorting by name keeps the expected lists independent of the creation times of the files,
        // which lie close together.
        m_store.setSortOrderImages(ImageBrowserItemStore::SortByName);
    }

    // Makes the file, wraps it and inserts it in one go. `captured` takes effect for names ending
    // in .jpg alone, since the other branch passes no date on. The returned pointer lets a test
    // change the item later or hand its raw pointer to the whitelist or blacklist.
    QAVO_ImageURLPtr add(const QString& name, const QDateTime& captured = {})
    {
        const QString path = name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ? makePhoto(m_folder, name, captured)
                                                                                         : makeFile(m_folder, name);
        QAVO_ImageURLPtr item = itemFor(path);
        m_store.insertItem(item);
        return item;
    }

    QStringList arranged() const { return namesOf(m_store.arrangedObjects()); }

    QString m_folder;
    ImageBrowserItemStore m_store;
};

} // namespace

// One row of the table: the customer asked for, whether first-underscore sorting is on, the file's
// name and whether that file belongs to the customer. Both texts are read as UTF-8.
struct NameCase
{
    const char* customer;
    bool firstUnderscore;
    const char* file;
    bool shown;
};

class CustomerNames : public testing::TestWithParam<NameCase>
{
};

// Puts each row to the bare predicate first and then to a store holding that single item, so a
// difference between the two ways of filtering shows up as a failure.
TEST_P(CustomerNames, ShowTheCustomersPhotosOnly)
{
    const NameCase c = GetParam();
    const QString folder = freshFolder(QStringLiteral("names"));
    ImageBrowserItemStore store;
    store.setUseFirstUnderscoreSorting(c.firstUnderscore);
    const QString file = QString::fromUtf8(c.file);
    const QAVO_ImageURLPtr item = itemFor(file.endsWith(QLatin1String(".jpg")) ? makePhoto(folder, file) : makeFile(folder, file));
    const ImageBrowserItemStore::Predicate predicate = store.namePredicate(QString::fromUtf8(c.customer));
    // A predicate can be empty, and calling an empty one is an error, so this stops the test
    // before the call.
    ASSERT_TRUE(predicate);
    EXPECT_EQ(predicate(item.get()), c.shown) << c.customer << " / " << c.file;

    // The arranged list agrees with the predicate.
    store.setCustomerOrderMode(true);
    store.setSelectedTagViewableImageType(0);
    store.setCustomerName(QString::fromUtf8(c.customer));
    const QString jpeg = QString::fromUtf8(c.file);
    // A file without an image extension is put to the predicate alone. In the arranged list the
    // type filter has a say as well, so an empty list would not tell which filter refused it.
    if (jpeg.endsWith(QLatin1String(".jpg"))) {
        store.insertItem(item);
        // The store holds one item, so the count is either 1 or 0.
        EXPECT_EQ(store.countOfArrangedImages(), c.shown ? 1 : 0);
    }
}

// Read together, the first-underscore rows accept a name followed by "." or by "_", a number and
// ".". "A_0001-2.jpg" fails for "A" because "-2" stands between number and dot, "A_B_0001.jpg"
// because "B_0001" is no number, and the bare "K1234" because no dot follows.
INSTANTIATE_TEST_SUITE_P(
    Table, CustomerNames,
    testing::Values(NameCase{"K1234", true, "k1234_0001.jpg", true}, NameCase{"K1234", true, "K1234.jpg", true},
                    NameCase{"K1234", true, "K1234X_0001.jpg", false}, NameCase{"K1234", true, "XK1234_0001.jpg", false},
                    NameCase{"K1234", true, "K1234", false},
                    // Names may hold "_": "A_B_0001" is customer "A_B"'s photo, never "A"'s.
                    NameCase{"A", true, "A_B_0001.jpg", false}, NameCase{"A_B", true, "A_B_0001.jpg", true},
                    NameCase{"A", true, "A_0001-2.jpg", false},
                    // Without first-underscore sorting only "<name>." counts.
                    NameCase{"K1234", false, "K1234.jpg", true}, NameCase{"K1234", false, "k1234_0001.jpg", false},
                    // Case and diacritics are folded on both sides.
                    NameCase{"Zoë", true, "ZOE_0001.jpg", true}, NameCase{"zoe", true, "Zoë_0002.jpg", true},
                    NameCase{"ÅSA", true, "asa.jpg", true},
                    // The name is literal text, not a pattern.
                    NameCase{"K.1", true, "KX1_0001.jpg", false}, NameCase{"K.1", true, "K.1_0001.jpg", true},
                    NameCase{"a*", true, "abc_0001.jpg", false}, NameCase{"[ab]", true, "a_0001.jpg", false},
                    NameCase{"a?c", false, "abc.jpg", false}));

// Sets the tag before the mode is switched, so the test also shows that the two settings are
// combined when asked for and not at the moment the tag is set.
TEST(ItemStoreNames, InCustomerOrderModeTheBaseNameTagStandsBetweenNameAndNumber)
{
    const QString folder = freshFolder(QStringLiteral("tagged"));
    ImageBrowserItemStore store;
    store.setUseFirstUnderscoreSorting(true);
    const QAVO_ImageURLPtr own = itemFor(makePhoto(folder, QStringLiteral("A_1030_0001.jpg")));
    const QAVO_ImageURLPtr other = itemFor(makePhoto(folder, QStringLiteral("A_B_1030_0001.jpg")));
    // The files carry "1030" while the tag is given as "10_30 ", so they match only when the
    // underscore and the space are dropped from the tag.
    store.setBaseNameTag(QStringLiteral("10_30 "));
    store.setCustomerOrderMode(false);
    EXPECT_FALSE(store.photoNamesCarryTag());
    // Without the tag in play, "A_1030_0001.jpg" reads as "A" followed by "1030_0001", which is
    // not a single number, so "A" does not get its own photo.
    EXPECT_FALSE(store.namePredicate(QStringLiteral("A"))(own.get()));
    store.setCustomerOrderMode(true);
    ASSERT_TRUE(store.photoNamesCarryTag());
    EXPECT_TRUE(store.namePredicate(QStringLiteral("A"))(own.get()));
    // After "A_" comes "B" and not the tag, so the photo stays with "A_B".
    EXPECT_FALSE(store.namePredicate(QStringLiteral("A"))(other.get()));
    EXPECT_TRUE(store.namePredicate(QStringLiteral("A_B"))(other.get()));
    // Nothing is left of this tag once its underscore and space are dropped, so the names count as
    // untagged although customer order mode is still on.
    store.setBaseNameTag(QStringLiteral("_ "));
    EXPECT_FALSE(store.photoNamesCarryTag());
}

// Without a name the returned predicate tests false, so a caller has to check it before calling
// it. A null string and an empty one count alike, and a new store starts without a customer name.
TEST(ItemStoreNames, EmptyNameGivesNoPredicate)
{
    ImageBrowserItemStore store;
    EXPECT_FALSE(store.namePredicate(QString()));
    EXPECT_FALSE(store.namePredicate(QStringLiteral("")));
    EXPECT_FALSE(store.predicateCustomerName());
}

// Follows the ways in which photos of other customers get in beside those of the set name. Each
// step clears or replaces what the step before added, so the order of the calls matters to the
// expected lists.
TEST_F(ItemStoreTest, WhitelistGroupCodesAndMembersJoinTheCustomer)
{
    add(QStringLiteral("K1234_0001.jpg"));
    const QAVO_ImageURLPtr other = add(QStringLiteral("Z9_0001.jpg"));
    add(QStringLiteral("A1_0001.jpg"));
    add(QStringLiteral("B2_0001.jpg"));
    add(QStringLiteral("C3_0001.jpg"));
    m_store.setCustomerName(QStringLiteral("K1234"));
    EXPECT_EQ(arranged(), QStringList({"K1234_0001.jpg"}));

    // The whitelist takes raw pointers; `other` keeps its item alive for the length of the test.
    m_store.setImagesWhitelist({other.get()});
    EXPECT_EQ(arranged(), QStringList({"K1234_0001.jpg", "Z9_0001.jpg"}));
    m_store.setImagesWhitelist({});

    // Group codes count only in group-code mode; they win over multi-code members.
    m_store.setGroupCodesCurrent({QStringLiteral("A1"), QStringLiteral("B2")});
    // The codes are set but the mode is still off, so A1 and B2 stay out.
    EXPECT_EQ(arranged(), QStringList({"K1234_0001.jpg"}));
    m_store.setGroupCodeMode(true);
    EXPECT_EQ(arranged(), QStringList({"A1_0001.jpg", "B2_0001.jpg", "K1234_0001.jpg"}));
    m_store.setMultiCodeMode(true);
    m_store.setMultiCodeMembers({QStringLiteral("C3")});
    // Both modes are on here and C3 is still left out, because the list of group codes is not
    // empty.
    EXPECT_EQ(arranged(), QStringList({"A1_0001.jpg", "B2_0001.jpg", "K1234_0001.jpg"}));
    // Group-code mode stays on, yet the members now count: what decides between the two is whether
    // there are group codes, not the mode alone.
    m_store.setGroupCodesCurrent({});
    EXPECT_EQ(arranged(), QStringList({"C3_0001.jpg", "K1234_0001.jpg"}));

    // The same through the public predicate.
    const ImageBrowserItemStore::Predicate customer = m_store.predicateCustomerName();
    ASSERT_TRUE(customer);
    // With no predicates to apply, the call gives back the arranged list itself, customer filter
    // included.
    EXPECT_EQ(namesOf(m_store.imageItemsFilteredByPredicates({})), arranged());
    // Z9 got in through the whitelist, which has been emptied since, so the customer predicate
    // refuses it.
    EXPECT_FALSE(customer(other.get()));
}

// An empty customer name hides everything only while customer order mode is on and preview mode is
// off. The two steps below lift one of these conditions at a time.
TEST_F(ItemStoreTest, WithoutCustomerASittingShowsNothingAndPreviewShowsAll)
{
    add(QStringLiteral("K1_0001.jpg"));
    add(QStringLiteral("K2_0001.jpg"));
    EXPECT_TRUE(arranged().isEmpty());
    m_store.setPreviewImagesMode(true);
    EXPECT_EQ(arranged().size(), 2);
    m_store.setPreviewImagesMode(false);
    m_store.setCustomerOrderMode(false);
    EXPECT_EQ(arranged().size(), 2);
}

// Tag 0 shows all four image types, 1 leaves out the raw file and 2 keeps the JPEG alone. The text
// file is held by the store but appears under none of them.
TEST_F(ItemStoreTest, ViewableTypes)
{
    m_store.setCustomerOrderMode(false);
    add(QStringLiteral("a.jpg"));
    add(QStringLiteral("b.NEF"));
    add(QStringLiteral("c.heic"));
    add(QStringLiteral("d.png"));
    add(QStringLiteral("e.txt"));
    EXPECT_EQ(arranged(), QStringList({"a.jpg", "b.NEF", "c.heic", "d.png"}));
    m_store.setSelectedTagViewableImageType(1);
    EXPECT_EQ(arranged(), QStringList({"a.jpg", "c.heic", "d.png"}));
    m_store.setSelectedTagViewableImageType(2);
    EXPECT_EQ(arranged(), QStringList({"a.jpg"}));
    // Another number is kept but changes nothing.
    m_store.setSelectedTagViewableImageType(7);
    // The getter now says 7 while the filter is still the one set by 2, so the number alone does
    // not tell which types are shown.
    EXPECT_EQ(m_store.selectedTagViewableImageType(), 7);
    EXPECT_EQ(arranged(), QStringList({"a.jpg"}));
    EXPECT_EQ(m_store.allowedFileTypes(), QStringList({QStringLiteral("public.jpeg")}));
}

TEST_F(ItemStoreTest, NameFilterBlacklistAndCameraCardGroup)
{
    m_store.setCustomerOrderMode(false);
    const QAVO_ImageURLPtr a = add(QStringLiteral("Party_Ünë_1.jpg"));
    const QAVO_ImageURLPtr b = add(QStringLiteral("party_two_2.jpg"));
    const QAVO_ImageURLPtr c = add(QStringLiteral("other_3.jpg"));

    m_store.setFilterImages(QStringLiteral("PARTY"));
    // Both names begin with "party_" once folded, and then "t" sorts before the folded "Ü", which
    // counts as "u".
    EXPECT_EQ(arranged(), QStringList({"party_two_2.jpg", "Party_Ünë_1.jpg"}));
    m_store.setFilterImages(QStringLiteral("une"));
    EXPECT_EQ(arranged(), QStringList({"Party_Ünë_1.jpg"}));
    // "*" stands for a run of characters, and the match may end before the name does: here it
    // covers "party_two_2" and leaves ".jpg" over.
    m_store.setFilterImages(QStringLiteral("p*2"));
    EXPECT_EQ(arranged(), QStringList({"party_two_2.jpg"}));
    // "?" does not stand for a run: both party names have three characters between their
    // underscores, so nothing matches.
    m_store.setFilterImages(QStringLiteral("_?_"));
    EXPECT_TRUE(arranged().isEmpty());
    m_store.setFilterImages(QString());

    m_store.setImagesBlacklist({b.get()});
    EXPECT_EQ(arranged(), QStringList({"other_3.jpg", "Party_Ünë_1.jpg"}));
    m_store.setImagesBlacklist({});

    // The groups are set on items the store already holds; `b` keeps none of its own and so drops
    // out with `c` once the group filter applies.
    a->setCameraCardImportGroup(2);
    c->setCameraCardImportGroup(3);
    m_store.setCameraCardImportGroup(2);
    EXPECT_EQ(arranged().size(), 3);   // only for camera-card hot folders
    m_store.setHotFolderIndex(ImageBrowserItemStore::kHotFolderIndexCameraCard);
    EXPECT_EQ(arranged(), QStringList({"Party_Ünë_1.jpg"}));
}

TEST_F(ItemStoreTest, DateRangeIncludesBothEndsAndNeedsBoth)
{
    add(QStringLiteral("K1_0001.jpg"));
    const QAVO_ImageURLPtr item = add(QStringLiteral("K2_0001.jpg"));
    m_store.setCustomerName(QStringLiteral("K1"));
    // The boundary is taken from the item itself, so both ends can be tested to the millisecond.
    const QDateTime created = item->dateCreated();
    ASSERT_TRUE(created.isValid());

    // A range shows every customer's photos of the range.
    m_store.setDateRange(created.addSecs(-3600), created);
    // The range ends exactly at K2's creation, and K1's file was made just before, so both are
    // inside.
    EXPECT_EQ(arranged(), QStringList({"K1_0001.jpg", "K2_0001.jpg"}));
    // One millisecond less drops K2. K1 is not asserted here, since it may have been created in
    // that same millisecond.
    m_store.setDateRange(created.addSecs(-3600), created.addMSecs(-1));
    EXPECT_FALSE(arranged().contains(QStringLiteral("K2_0001.jpg")));
    // Now the range starts exactly at K2's creation; K1 may lie just before it, so again K2 alone
    // is checked.
    m_store.setDateRange(created, created.addSecs(60));
    EXPECT_TRUE(arranged().contains(QStringLiteral("K2_0001.jpg")));
    // One end alone is no range: the customer filter applies again.
    m_store.setDateRange(created, QDateTime());
    EXPECT_FALSE(m_store.predicateDateRange());
    EXPECT_EQ(arranged(), QStringList({"K1_0001.jpg"}));
}

// IMG_10 and img_2 share one moment, so their order rests on the name, where case is ignored and 2
// comes before 10.
TEST_F(ItemStoreTest, SortsByDateThenNameWithNumbersByValue)
{
    m_store.setCustomerOrderMode(false);
    const QDateTime moment(QDate(2026, 5, 1), QTime(14, 30, 0));
    add(QStringLiteral("IMG_10.jpg"), moment);
    add(QStringLiteral("img_2.jpg"), moment);
    add(QStringLiteral("IMG_9.jpg"), moment.addSecs(-5));
    add(QStringLiteral("IMG_1.jpg"), moment.addSecs(5));

    m_store.setSortOrderImages(ImageBrowserItemStore::SortByDateCaptured);
    // In time these are 14:29:55, twice 14:30:00, and 14:30:05.
    EXPECT_EQ(arranged(), QStringList({"IMG_9.jpg", "img_2.jpg", "IMG_10.jpg", "IMG_1.jpg"}));
    m_store.setIsAscendingSortImages(false);
    // Descending order is the exact reverse: the two photos of the same moment change places as
    // well.
    EXPECT_EQ(arranged(), QStringList({"IMG_1.jpg", "IMG_10.jpg", "img_2.jpg", "IMG_9.jpg"}));
    m_store.setIsAscendingSortImages(true);
    m_store.setSortOrderImages(ImageBrowserItemStore::SortByName);
    EXPECT_EQ(arranged(), QStringList({"IMG_1.jpg", "img_2.jpg", "IMG_9.jpg", "IMG_10.jpg"}));
    // Unknown orders sort by name.
    m_store.setSortOrderImages(9);
    EXPECT_EQ(arranged(), QStringList({"IMG_1.jpg", "img_2.jpg", "IMG_9.jpg", "IMG_10.jpg"}));
}

// A whole folder at once: its entries are made side by side, each from its own photo's date.
TEST_F(ItemStoreTest, AFolderInsertedAtOnceSortsByEachPhotosCaptureDate)
{
    m_store.setCustomerOrderMode(false);
    m_store.setSortOrderImages(ImageBrowserItemStore::SortByDateCaptured);
    const QDateTime first(QDate(2026, 5, 1), QTime(9, 0, 0));
    constexpr int kPhotos = 80;
    QList<QAVO_ImageURLPtr> items;
    QStringList newestFirstByName;
    for (int i = 0; i < kPhotos; ++i) {
        // IMG_0 gets 9:01:20 and IMG_79 gets 9:00:01, so capture order is the reverse of name
        // order. An entry given another photo's date, or a sort that fell back to names, would
        // show in the result.
        const QString name = QStringLiteral("IMG_%1.jpg").arg(i);
        // Later names were taken earlier.
        items.append(itemFor(makePhoto(m_folder, name, first.addSecs(kPhotos - i))));
        // Prepending builds IMG_79 down to IMG_0, which is the order from the earliest capture to
        // the latest.
        newestFirstByName.prepend(name);
    }
    // The null entry has to be skipped and the text file kept but not shown: 82 entries go in, 81
    // are held and 80 are arranged.
    items.insert(7, nullptr);
    items.append(itemFor(makeFile(m_folder, QStringLiteral("notes.txt"))));

    m_store.insertItems(items);
    EXPECT_EQ(m_store.countOfItems(), kPhotos + 1);
    EXPECT_EQ(arranged(), newestFirstByName);
}

// A capture date is the photo's local time: it sorts against a file date (UTC) by the moment it
// names, in a zone far from UTC, for dates in the same and in other hours.
TEST_F(ItemStoreTest, LocalCaptureDatesSortAgainstFileDatesByTheirMoment)
{
    const QByteArray zone = qgetenv("TZ");
    // qgetenv gives an empty array both for an unset variable and for an empty one, so a separate
    // flag is needed to restore the right state.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // The time zone belongs to the whole process. The guard puts it back however the test ends,
    // and tzset makes the C library read the variable again.
    const auto restore = qScopeGuard([&] {
        if (hadZone)
            qputenv("TZ", zone);
        else
            qunsetenv("TZ");
        ::tzset();
    });
    // A capture date misread as UTC would land 20,700 seconds late, which would move even the
    // photo from three hours ago behind the one without a capture date.
    qputenv("TZ", "Asia/Kathmandu");   // five hours and 45 minutes ahead, all year
    ::tzset();
    m_store.setCustomerOrderMode(false);
    m_store.setSortOrderImages(ImageBrowserItemStore::SortByDateCaptured);
    // Taken after the zone is changed, so the capture times are written in that zone. The nearest
    // photos are ten minutes away on either side, which leaves room for the time that passes
    // before c-now.jpg is created.
    const QDateTime now = QDateTime::currentDateTime();
    add(QStringLiteral("a-earlier.jpg"), now.addSecs(-3 * 3600));
    add(QStringLiteral("e-later.jpg"), now.addSecs(2 * 3600));
    add(QStringLiteral("b-before.jpg"), now.addSecs(-600));
    add(QStringLiteral("c-now.jpg"));   // no capture date: its file's creation, now
    add(QStringLiteral("d-after.jpg"), now.addSecs(600));
    EXPECT_EQ(arranged(), QStringList({"a-earlier.jpg", "b-before.jpg", "c-now.jpg", "d-after.jpg", "e-later.jpg"}));
}

TEST_F(ItemStoreTest, ExtraItemsJoinImagesAllSortedOnce)
{
    m_store.setCustomerName(QStringLiteral("K1"));
    const QAVO_ImageURLPtr k2 = add(QStringLiteral("K1_0002.jpg"));
    add(QStringLiteral("K1_0001.jpg"));
    // Neither photo belongs to K1; extra items are not held to the customer filter.
    const QAVO_ImageURLPtr x = itemFor(makePhoto(m_folder, QStringLiteral("X_0001.jpg")));
    const QAVO_ImageURLPtr y = itemFor(makePhoto(m_folder, QStringLiteral("A_0001.jpg")));

    EXPECT_EQ(namesOf(m_store.imagesAll()), arranged());
    m_store.insertExtraItem(x);
    m_store.insertExtraItem(y);
    m_store.insertExtraItem(k2);   // also a main item: listed once
    EXPECT_EQ(namesOf(m_store.imagesExtra()), QStringList({"A_0001.jpg", "K1_0002.jpg", "X_0001.jpg"}));
    EXPECT_EQ(namesOf(m_store.imagesAll()), QStringList({"A_0001.jpg", "K1_0001.jpg", "K1_0002.jpg", "X_0001.jpg"}));

    // An empty main list: the extra items alone, in any order.
    m_store.setCustomerName(QStringLiteral("nobody"));
    QStringList all = namesOf(m_store.imagesAll());
    all.sort();
    EXPECT_EQ(all, QStringList({"A_0001.jpg", "K1_0002.jpg", "X_0001.jpg"}));

    // Removing the extra entry of an item that is also a main item keeps it held.
    EXPECT_TRUE(m_store.removeExtraItemForPath(k2->URL().toLocalFile()));
    EXPECT_TRUE(m_store.holds(k2.get()));
    m_store.removeAllItems();
    EXPECT_FALSE(m_store.holds(k2.get()));
    EXPECT_TRUE(m_store.holds(x.get()));
    // X_0001.jpg and A_0001.jpg remain: clearing the main items does not touch the extra ones.
    EXPECT_EQ(m_store.imagesAllUnfiltered().size(), 2);
    m_store.removeAllExtraItems();
    EXPECT_FALSE(m_store.holds(x.get()));
}

TEST_F(ItemStoreTest, MarkedAndForURLsFollowTheGridOrder)
{
    m_store.setCustomerOrderMode(false);
    const QAVO_ImageURLPtr b = add(QStringLiteral("b.jpg"));
    const QAVO_ImageURLPtr a = add(QStringLiteral("a.jpg"));
    add(QStringLiteral("c.jpg"));
    // The URLs are asked for as b, a and one the store does not have. The answer comes in grid
    // order, and the unknown one is left out without an error.
    EXPECT_EQ(namesOf(m_store.imageItemsForURLs({b->URL(), a->URL(), QUrl::fromLocalFile(QStringLiteral("/none.jpg"))})),
              QStringList({"a.jpg", "b.jpg"}));
    b->setMarked(true);
    a->setMarked(true);
    // The marks are set after insertion, so the predicate has to look at the items when it is
    // asked.
    const ImageBrowserItemStore::Predicate marked = [](const QAVO_ImageURL* item) { return item->marked(); };
    EXPECT_EQ(namesOf(m_store.imageItemsFilteredByPredicates({marked})), QStringList({"a.jpg", "b.jpg"}));
}

TEST_F(ItemStoreTest, ArrangementChangesOnlyWhenAnInputDoes)
{
    m_store.setCustomerOrderMode(false);
    add(QStringLiteral("a_1.jpg"));
    add(QStringLiteral("b_1.jpg"));
    // The spy starts after the two photos are in, so that their signals are not counted.
    QSignalSpy changes(&m_store, &ImageBrowserItemStore::arrangementChanged);
    // The address tells whether the same list is still handed out, the copy in `before` whether
    // its contents stayed the same.
    const std::vector<QAVO_ImageURL*>* first = &m_store.arranged();
    const auto before = m_store.arranged();
    // Each of these four calls sets the value already in force and so must not raise the signal.
    m_store.setFilterImages(QString());
    m_store.setCustomerOrderMode(false);
    m_store.setSortOrderImages(ImageBrowserItemStore::SortByName);
    m_store.setSelectedTagViewableImageType(0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(&m_store.arranged(), first);
    EXPECT_EQ(m_store.arranged(), before);

    m_store.setFilterImages(QStringLiteral("b"));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(arranged(), QStringList({"b_1.jpg"}));
    // A new item that passes the filter counts as one change, as the filter itself did.
    add(QStringLiteral("bb_1.jpg"));
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(arranged(), QStringList({"b_1.jpg", "bb_1.jpg"}));
    EXPECT_TRUE(m_store.removeItemForPath(m_folder + QStringLiteral("/b_1.jpg")));
    EXPECT_EQ(arranged(), QStringList({"bb_1.jpg"}));
    // The entry is already gone, and the return value says so.
    EXPECT_FALSE(m_store.removeItemForPath(m_folder + QStringLiteral("/b_1.jpg")));
}

// ---- The n-up display

namespace {

// Counts down, so photo_10 stands first and photo_1 last. The admission rule is given this order
// as it is; no dates are set on the photos.
QList<QAVO_ImageURLPtr> newestFirstPhotos(const QString& folder, int count)
{
    QList<QAVO_ImageURLPtr> items;
    for (int i = count; i >= 1; --i)
        items.append(itemFor(makePhoto(folder, QStringLiteral("photo_%1.jpg").arg(i))));
    return items;
}

QStringList storeTitles(const QList<QAVO_ImageURLPtr>& items)
{
    QStringList names;
    for (const QAVO_ImageURLPtr& item : items)
        names.append(item->URL().fileName());
    return names;
}

} // namespace

TEST(ItemStoreNUp, RowsAndColumnsOfZeroCountAsOne)
{
    // Each side is raised to 1 before multiplying: 0 by 0 gives 1, and 0 by 3 gives 3.
    EXPECT_EQ(ImageBrowserItemStore::countOfNUpImages(0, 0), 1u);
    EXPECT_EQ(ImageBrowserItemStore::countOfNUpImages(0, 3), 3u);
    EXPECT_EQ(ImageBrowserItemStore::countOfNUpImages(2, 2), 4u);
}

// `display` goes into each call and comes out of it, so every step builds on the list left by the
// one before. The return value tells whether the list changed.
TEST(ItemStoreNUp, OldestFirstThenOneMoreForEachLongShownPhoto)
{
    const QList<QAVO_ImageURLPtr> items = newestFirstPhotos(freshFolder(QStringLiteral("nup")), 10);
    QHash<QAVO_ImageURL*, double> shown;
    // A photo not yet in the hash counts as shown for 0 seconds.
    const auto shownTime = [&shown](QAVO_ImageURL* item) { return shown.value(item); };
    std::optional<QList<QAVO_ImageURLPtr>> display;

    EXPECT_TRUE(ImageBrowserItemStore::admitNUpImages(items, 4, 60, shownTime, display));
    ASSERT_TRUE(display);
    // The four places go to the end of the list, where the oldest photos are, and keep the order
    // of the list.
    EXPECT_EQ(storeTitles(*display), QStringList({"photo_4.jpg", "photo_3.jpg", "photo_2.jpg", "photo_1.jpg"}));

    // Shown exactly the duration is not longer than it.
    shown[display->at(3).get()] = 60;
    EXPECT_FALSE(ImageBrowserItemStore::admitNUpImages(items, 4, 60, shownTime, display));
    EXPECT_EQ(display->size(), 4);

    // One photo is now over the limit, so the display may hold 4 + 1 photos. The next older one in
    // line, photo_5, joins at the front, and photo_1 stays although it was shown long enough.
    shown[display->at(3).get()] = 60.5;
    EXPECT_TRUE(ImageBrowserItemStore::admitNUpImages(items, 4, 60, shownTime, display));
    EXPECT_EQ(storeTitles(*display).first(), QStringLiteral("photo_5.jpg"));
    EXPECT_EQ(display->size(), 5);

    // Nothing to show makes no list.
    std::optional<QList<QAVO_ImageURLPtr>> none;
    // The optional stays unset instead of holding an empty list, so a caller can tell that no
    // display was begun.
    EXPECT_FALSE(ImageBrowserItemStore::admitNUpImages({}, 4, 60, shownTime, none));
    EXPECT_FALSE(none);
}

// ---- Hostile names

TEST(ItemStoreFolding, OddNamesFoldSafely)
{
    // Combining marks alone vanish; characters outside the basic plane survive; a name of the
    // longest kind a file system allows folds in one piece.
    EXPECT_EQ(MRVKLN_FoldedMatch::folded(QString(255, QChar(0x0301))), QString());
    // This character takes two UTF-16 units in a QString, and folding must not treat them
    // separately.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xB7_0001.JPG");
    EXPECT_EQ(MRVKLN_FoldedMatch::folded(emoji), QString::fromUtf8("\xF0\x9F\x93\xB7_0001.jpg"));
    // The literal is split because "e" is a hex digit and would otherwise be read as part of the
    // escape. The folded text is one character longer than the name, so lengths before and after
    // folding must not be mixed.
    EXPECT_EQ(MRVKLN_FoldedMatch::folded(QString::fromUtf8("Stra\xC3\x9F" "e")), QStringLiteral("strasse"));
    const QString longName = QString(250, QChar(0x00C9)) + QStringLiteral(".jpg");
    EXPECT_EQ(MRVKLN_FoldedMatch::folded(longName), QString(250, u'e') + QStringLiteral(".jpg"));
    // A lone surrogate is kept as it is rather than dropped or joined.
    const QString lone = QString(QChar(0xD800)) + QStringLiteral("A");
    EXPECT_EQ(MRVKLN_FoldedMatch::folded(lone).size(), 2);

    ImageBrowserItemStore store;
    store.setUseFirstUnderscoreSorting(true);
    const QString folder = freshFolder(QStringLiteral("odd"));
    const QAVO_ImageURLPtr item = itemFor(makePhoto(folder, QString::fromUtf8("Stra\xC3\x9F" "e_0001.jpg")));
    // The sharp s meets "SS" here, so a match has to compare the folded forms of both name and
    // file.
    EXPECT_TRUE(store.namePredicate(QStringLiteral("STRASSE"))(item.get()));
    const QAVO_ImageURLPtr underscored = itemFor(makePhoto(folder, QStringLiteral("_0001.jpg")));
    // This name is not empty, so there is a predicate to call, but it folds to nothing. It must
    // not take "_0001.jpg", where nothing stands before the underscore, as its photo.
    EXPECT_FALSE(store.namePredicate(QString(255, QChar(0x0301)))(underscored.get()));
}
