// Folder sets: names, the per-class list with its storage and observers, copies and equality.
#include "QAVO_CustomName.h"
#include "QAVO_FolderSet.h"
#include "QAVO_JobFolders.h"

#include "Defaults.h"
#include "KeyedArchiver.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

// The lists and their stored copies are shared by the whole process, so both SetUp and TearDown
// clear them to keep tests independent of each other.
class FolderSets : public testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("QAVO_BUNDLE_IDENTIFIER", "com.vantorel.QAVO-Vantorel");
        resetLists();
    }

    void TearDown() override
    {
        // Saves still queued from this test must not land in the next one.
        spinFor(700);
        // Must follow the wait: a save still queued after the reset would write the removed key
        // back.
        resetLists();
        qunsetenv("QAVO_BUNDLE_IDENTIFIER");
    }

    // Memory and storage both have to be cleared. With the stored key left in place, the next
    // folderSets() call would load the old list again.
    static void resetLists()
    {
        QAVO_JobFolders::resetForTesting();
        QAVO_CustomName::classObject()->forgetListForTesting();
        Defaults::standard().removeObjectForKey(QAVO_CustomName::keyForSavedFolderSets());
        Defaults::standard().removeObjectForKey(QAVO_JobFolders::keyForSavedFolderSets());
    }

    // Keeps the list order, so the comparisons check the position of the sets as well as their
    // names.
    static QStringList names(const QList<QAVO_CustomName>& sets)
    {
        QStringList list;
        for (const QAVO_CustomName& set : sets)
            list << set.name();
        return list;
    }

    // Adding is asynchronous on the guard queue; a read after it waits for it.
    static void addCustomNames(const QStringList& list)
    {
        for (const QString& name : list)
            QAVO_CustomName::addFolderSet(QAVO_CustomName(name));
    }
};

TEST_F(FolderSets, NamesAreMadeUniqueIgnoringCase)
{
    EXPECT_TRUE(QAVO_CustomName::folderSets().isEmpty());
    // Adding to an empty list keeps the name.
    addCustomNames({"folder"});
    EXPECT_EQ(names(QAVO_CustomName::folderSets()), QStringList({"folder"}));
    addCustomNames({"Folder 3"});

    struct Case { QString candidate; QString expected; };
    // The list now holds "folder" and "Folder 3". A clash ignores case but the candidate's own
    // spelling is kept: "FOLDER 3" meets "Folder 3" and becomes "FOLDER 4". A free name such as
    // "Folder 9" and a null name come back unchanged.
    const Case cases[] = {
        {"Folder", "Folder 1"},      // beside "folder"
        {"FOLDER 3", "FOLDER 4"},    // a number is counted on
        {"Other", "Other"},
        {"Folder 9", "Folder 9"},
        {QString(), QString()},
    };
    // Validating a name does not add it to the list, so the cases do not influence each other.
    for (const Case& c : cases)
        EXPECT_EQ(QAVO_CustomName::validateName(c.candidate), c.expected) << c.candidate.toStdString();

    // An added set is renamed before it enters the list; walking restarts after each renaming.
    addCustomNames({"FOLDER", "folder 1"});
    // "FOLDER" clashes with "folder" and becomes "FOLDER 1". Then "folder 1" clashes with that new
    // entry and becomes "folder 2".
    EXPECT_EQ(names(QAVO_CustomName::folderSets()), QStringList({"folder", "Folder 3", "FOLDER 1", "folder 2"}));
}

TEST_F(FolderSets, RenamingASetToItsOwnNameKeepsIt)
{
    addCustomNames({"Alpha", "Beta"});
    // The lookup ignores case too, and answers the set that is in the list, so the renamings below
    // must not count the set as its own rival.
    QAVO_CustomName alpha = QAVO_CustomName::folderSetWithName("alpha");
    ASSERT_FALSE(alpha.isNull());
    alpha.setName("Alpha");
    EXPECT_EQ(alpha.name(), "Alpha");
    alpha.setName("ALPHA");
    EXPECT_EQ(alpha.name(), "ALPHA");
    // Another set's name still counts.
    alpha.setName("beta");
    // "Beta" is taken by the other set, so "beta" gets a number while keeping its lower-case
    // spelling.
    EXPECT_EQ(alpha.name(), "beta 1");
}

TEST_F(FolderSets, CopyKeepsNameAndOptionsAndIsEqual)
{
    QTemporaryDir temp;
    QAVO_JobFolders set("Drop Box", QUrl::fromLocalFile(temp.path()));
    set.setJobFileUTType("public.xml");
    set.setAddJobsPendingPathComponents(true);
    // The cast gives back the job-folder type; a null result would mean that the copy lost its
    // kind.
    const QAVO_JobFolders copy = QAVO_JobFolders::cast(set.copy());
    ASSERT_FALSE(copy.isNull());
    // Equal contents in a separate object: later changes to one are not meant to show in the
    // other.
    EXPECT_FALSE(copy.isSameObject(set));
    EXPECT_EQ(copy.name(), "Drop Box");
    EXPECT_EQ(copy.properties(), set.properties());
    EXPECT_EQ(copy.URLWithoutResolving(), set.URLWithoutResolving());
    EXPECT_TRUE(copy == set);
    // The hash ignores case and depends on neither path nor options, since the set it is compared
    // with has only a name in common.
    EXPECT_EQ(qHash(copy), qHash(QAVO_JobFolders("DROP BOX")));

    // A set of another kind with the same name is not equal to a job folder.
    EXPECT_FALSE(QAVO_CustomName("Drop Box") == set);
    EXPECT_TRUE(set.description().startsWith("QAVO_JobFolders{name='Drop Box';path='"));
}

TEST_F(FolderSets, RemovingTakesEverySetOfThatName)
{
    addCustomNames({"One", "Two"});
    // Two sets in the new list differ only in the case of their name. The removal below passes a
    // new object in a third spelling, so matching must go by name and not by identity.
    QAVO_CustomName::setFolderSets({QAVO_CustomName("One"), QAVO_CustomName("Two"), QAVO_CustomName("one")});
    QAVO_CustomName::removeFolderSet(QAVO_CustomName("ONE"));
    EXPECT_EQ(names(QAVO_CustomName::folderSets()), QStringList({"Two"}));
}

TEST_F(FolderSets, ListsOfTwoClassesChangedTogetherAreBothStored)
{
    QTemporaryDir temp;
    addCustomNames({"Custom"});
    // With nothing stored, the job-folder list still has one set, while the custom-name list
    // starts empty.
    QList<QAVO_JobFolders> jobFolders = QAVO_JobFolders::folderSets();
    ASSERT_EQ(jobFolders.size(), 1);
    // Waiting for the first save means that the URLs checked later can come only from a second
    // one.
    ASSERT_TRUE(spinUntil([] { return !Defaults::standard().dataForKey("QAVO_CustomName").isEmpty(); }));

    const QUrl customFolder = QUrl::fromLocalFile(temp.filePath("custom"));
    const QUrl jobFolder = QUrl::fromLocalFile(temp.filePath("jobs"));
    QAVO_CustomName custom = QAVO_CustomName::folderSetWithName("Custom");
    // Both lists are changed back to back, so their saves are pending at the same time; neither
    // may push the other out.
    custom.setURL(customFolder);
    jobFolders[0].setURL(jobFolder);

    // Decodes the stored bytes and not the list in memory. An empty URL stands for "nothing stored
    // yet", so polling can go on.
    const auto storedAsCustom = [&] {
        const QVariantList list = KeyedUnarchiver::unarchivedObject(Defaults::standard().dataForKey("QAVO_CustomName"),
                                                                    {"NSArray", "QAVO_CustomName"}).toList();
        return list.isEmpty() ? QUrl() : list.first().value<QAVO_CustomName>().URLWithoutResolving();
    };
    // The same check under the job folders' own key, with their own class among the permitted
    // types.
    const auto storedAsJobFolder = [&] {
        const QVariantList list = KeyedUnarchiver::unarchivedObject(Defaults::standard().dataForKey("QAVO_savedJobFolders"),
                                                                    {"NSArray", "QAVO_JobFolders"}).toList();
        return list.isEmpty() ? QUrl() : list.first().value<QAVO_JobFolders>().URLWithoutResolving();
    };
    EXPECT_TRUE(spinUntil([&] { return storedAsCustom() == customFolder && storedAsJobFolder() == jobFolder; }))
        << storedAsCustom().toString().toStdString() << " " << storedAsJobFolder().toString().toStdString();
}

TEST_F(FolderSets, StoredListComesBackWithItsOptions)
{
    QTemporaryDir temp;
    addCustomNames({"Kept"});
    QAVO_CustomName kept = QAVO_CustomName::folderSetWithName("Kept");
    kept.setURL(QUrl::fromLocalFile(temp.path()));
    // Set by its property name here and read back through destinationType() after the reload.
    kept.setPropertyValue("destinationType", "public.volume");
    kept.setEnabled(true);
    ASSERT_TRUE(spinUntil([] { return !Defaults::standard().dataForKey("QAVO_CustomName").isEmpty(); }));
    // The stored data can be non-empty from the first save alone, so this leaves time for the URL
    // and option changes to be stored as well.
    spinFor(700);

    // Dropping the list from memory forces the next read to come from storage; the isSameObject
    // check confirms that the set was built anew.
    QAVO_CustomName::classObject()->forgetListForTesting();
    const QList<QAVO_CustomName> restored = QAVO_CustomName::folderSets();
    ASSERT_EQ(restored.size(), 1);
    EXPECT_FALSE(restored.first().isSameObject(kept));
    EXPECT_EQ(restored.first().name(), "Kept");
    EXPECT_EQ(restored.first().URLWithoutResolving(), QUrl::fromLocalFile(temp.path()));
    EXPECT_EQ(restored.first().destinationType(), "public.volume");
    EXPECT_TRUE(restored.first().enabled());
}

TEST_F(FolderSets, ObserversAreHeldWeaklyAndHearOfStoredChanges)
{
    int liveCalls = 0;
    QList<QAVO_CustomName> seen;
    // Declared after the variables its callback writes to, so it is destroyed before them.
    QObject live;
    auto* gone = new QObject;
    int goneCalls = 0;
    QAVO_CustomName::addObserver(&live, [&](const QList<QAVO_CustomName>& sets) { ++liveCalls; seen = sets; });
    QAVO_CustomName::addObserver(gone, [&](const QList<QAVO_CustomName>&) { ++goneCalls; });
    // Deleted without being removed as an observer first; its callback must then never run.
    delete gone;

    addCustomNames({"Heard"});
    // The save changes the stored key, and observers hear of it shortly after.
    ASSERT_TRUE(spinUntil([&] { return liveCalls > 0; }));
    EXPECT_EQ(goneCalls, 0);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.first().name(), "Heard");

    QAVO_CustomName::removeObserver(&live);
    // The count is taken after the removal, and an update is forced, so a callback still attached
    // would raise it within the wait.
    const int before = liveCalls;
    QAVO_CustomName::updateFolderSets();
    spinFor(300);
    EXPECT_EQ(liveCalls, before);
}

} // namespace
