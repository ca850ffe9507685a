// Print-center folders and print-to-file sets: their fixed lists, options and preflight.
#include "QAVO_PrintCenterPath.h"
#include "QAVO_PrintToFileSet.h"

#include "Defaults.h"
#include "KeyedArchiver.h"
#include "SpinUntil.h"
#include "Uti.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

// Reduces a list of sets to its names in list order, so that one comparison checks names, count
// and order together.
template <class T>
QStringList namesOf(const QList<T>& sets)
{
    QStringList names;
    for (const T& set : sets)
        names << set.name();
    return names;
}

// The two class objects outlive a single test, and so do the stored defaults. The fixture
// therefore clears both before and after each test, so that none sees the sets of another.
class PrintSets : public testing::Test
{
protected:
    void SetUp() override { reset(); }
    void TearDown() override
    {
        // The wait outlasts the half-second save delay and has to come before reset(): a save
        // firing after the keys were removed would write them back.
        spinFor(700);   // saves queued by this test must not land in the next one
        reset();
    }

    static void reset()
    {
        // The list in memory and the stored data both have to go. With only one of them cleared,
        // folderSets() could still answer from the other.
        QAVO_PrintCenterPath::classObject()->forgetListForTesting();
        QAVO_PrintToFileSet::classObject()->forgetListForTesting();
        Defaults::standard().removeObjectForKey(QAVO_PrintCenterPath::keyForSavedFolderSets());
        Defaults::standard().removeObjectForKey(QAVO_PrintToFileSet::keyForSavedFolderSets());
        // The print-center folder is kept in a defaults domain of its own, so the standard() calls
        // above do not reach it.
        Defaults(QAVO_PrintCenterPath::kPrintCenterDomain).removeObjectForKey(QAVO_PrintCenterPath::kPrintCenterFolderKey);
    }

    // Stores a list as an earlier version would have left it.
    template <class T>
    static void store(const QList<T>& sets)
    {
        // The class is registered here because no folderSets() call need have run yet when a test
        // stores its list.
        T::classObject()->registerArchiveClass();
        QVariantList list;
        for (const T& set : sets)
            list << QVariant::fromValue(set);
        const QByteArray data = KeyedArchiver::archivedData(list);
        // A failed ASSERT returns from store() only, and the calling test goes on. It also
        // requires store() to return void.
        ASSERT_FALSE(data.isEmpty());
        Defaults::standard().setObject(T::keyForSavedFolderSets(), data);
        // Without this, folderSets() could answer from the list it already holds and never read
        // the data just stored.
        T::classObject()->forgetListForTesting();
    }
};

TEST_F(PrintSets, PrintCenterListHasTwoSets)
{
    QTemporaryDir folder;
    // The folder has to be stored before folderSets() is first called, as both sets take their URL
    // from it.
    Defaults(QAVO_PrintCenterPath::kPrintCenterDomain).setURL(QAVO_PrintCenterPath::kPrintCenterFolderKey, QUrl::fromLocalFile(folder.path()));

    const QList<QAVO_PrintCenterPath> sets = QAVO_PrintCenterPath::folderSets();
    EXPECT_EQ(namesOf(sets), QStringList({"QAVO-PrintCenter 1", "QAVO-PrintCenter 2"}));
    for (const QAVO_PrintCenterPath& set : sets)
        EXPECT_EQ(set.URL().toLocalFile(), folder.path());
    EXPECT_EQ(QAVO_PrintCenterPath::defaultFolder(), sets.first());
    EXPECT_EQ(QAVO_PrintCenterPath::qavoPrintCenter1(), sets.first());
    EXPECT_EQ(QAVO_PrintCenterPath::qavoPrintCenter2(), sets.last());

    // The pending folder is made below a local folder.
    const QUrl pending = sets.first().urlForJobsPending();
    EXPECT_EQ(pending.toLocalFile(), QDir(folder.path()).filePath("Jobs To Be Printed---NEW"));
    // Asking for the pending URL was enough to create the directory; the test makes none itself.
    EXPECT_TRUE(QFileInfo(pending.toLocalFile()).isDir());
}

TEST_F(PrintSets, OneStoredPrintCenterSetIsRenamedAndJoined)
{
    QTemporaryDir folder;
    // A single stored set keeps its folder but loses its own name: "My printer" becomes
    // "QAVO-PrintCenter 1". The second set is added with the local print center as its folder,
    // since reset() left no folder in the print-center domain.
    store(QList<QAVO_PrintCenterPath>{QAVO_PrintCenterPath("My printer", QUrl::fromLocalFile(folder.path()))});
    const QList<QAVO_PrintCenterPath> sets = QAVO_PrintCenterPath::folderSets();
    ASSERT_EQ(namesOf(sets), QStringList({"QAVO-PrintCenter 1", "QAVO-PrintCenter 2"}));
    EXPECT_EQ(sets.first().URL().toLocalFile(), folder.path());
    EXPECT_EQ(sets.last().URL(), QAVO_PrintCenterPath::urlLocalPrintCenter());

    // Three stored sets stay as they are.
    store(QList<QAVO_PrintCenterPath>{QAVO_PrintCenterPath("a"), QAVO_PrintCenterPath("b"), QAVO_PrintCenterPath("c")});
    // The second store() in this test takes effect because it also makes the class forget the two
    // sets built above.
    EXPECT_EQ(namesOf(QAVO_PrintCenterPath::folderSets()), QStringList({"a", "b", "c"}));
}

TEST_F(PrintSets, PrintToFileListHoldsTheEightNames)
{
    const QList<QAVO_PrintToFileSet> fresh = QAVO_PrintToFileSet::folderSets();
    EXPECT_EQ(namesOf(fresh), QAVO_PrintToFileSet::fixedNames());
    // These are the values of a set nobody has configured. It is off, so its desktop folder and
    // JPEG format have no effect until a user enables it.
    for (const QAVO_PrintToFileSet& set : fresh) {
        EXPECT_FALSE(set.enabled());
        EXPECT_EQ(set.URL(), QAVO_FolderSet::desktopURL());
        EXPECT_EQ(set.fileFormat(), Uti::kJPEG);
        EXPECT_EQ(set.nameFormat(), "Original Image Name");
        EXPECT_TRUE(set.uploadFolder().isNull());
        EXPECT_DOUBLE_EQ(set.lossyCompressionQuality(), 0.85);
        EXPECT_FALSE(set.webUpload() || set.normalizeOrientation() || set.overwriteExisting());
    }

    struct Case
    {
        QStringList stored;
        QStringList expected;
    };
    // Known names come first in their stored order, and the missing ones follow in the fixed
    // order. In the first case "Old" and the second "Path 3" are dropped, which leaves "Path 3",
    // "Path 1", and then 2, 4, 5, 6, 7 and 8 are added.
    const Case cases[] = {
        {{"Path 3", "Old", "Path 1", "Path 3"},
         {"Path 3", "Path 1", "Path 2", "Path 4", "Path 5", "Path 6", "Path 7", "Path 8"}},
        // Names match exactly: a case variant is dropped, not merged.
        {{"Path 3", "path 3"}, {"Path 3", "Path 1", "Path 2", "Path 4", "Path 5", "Path 6", "Path 7", "Path 8"}},
    };
    for (const Case& c : cases) {
        QList<QAVO_PrintToFileSet> stored;
        for (const QString& name : c.stored)
            stored << QAVO_PrintToFileSet(name);
        // Enabling the first entry shows that its options survive the merge, because a set newly
        // made to fill the list is disabled.
        stored.first().setEnabled(true);
        store(stored);
        const QList<QAVO_PrintToFileSet> sets = QAVO_PrintToFileSet::folderSets();
        EXPECT_EQ(namesOf(sets), c.expected) << c.stored.join(",").toStdString();
        // The first stored "Path 3" is the one kept.
        EXPECT_TRUE(sets.first().enabled());
    }
}

TEST_F(PrintSets, PrintToFileSetsByNameOrPosition)
{
    // A bare number is a position counted from one, so "3" finds the third set.
    EXPECT_EQ(QAVO_PrintToFileSet::folderSetWithName("3").name(), "Path 3");
    // Lookup by name ignores case, unlike the merge of a stored list, which matches names exactly.
    EXPECT_EQ(QAVO_PrintToFileSet::folderSetWithName("path 5").name(), "Path 5");
    EXPECT_TRUE(QAVO_PrintToFileSet::folderSetWithName("9").isNull());
    // With eight sets 9 and 10 are past the end. "10" also shows that the whole number is read, as
    // its first digit alone would find "Path 1".
    EXPECT_TRUE(QAVO_PrintToFileSet::folderSetWithName("10").isNull());
    EXPECT_TRUE(QAVO_PrintToFileSet::folderSetWithName("0").isNull());
    // Every kind answers the print-to-file names.
    EXPECT_EQ(QAVO_FolderSet::folderSetNames(), QAVO_PrintToFileSet::fixedNames());
    EXPECT_EQ(QAVO_PrintCenterPath::folderSetNames(), QAVO_PrintToFileSet::fixedNames());
}

TEST_F(PrintSets, FolderSetNamesFollowARenameAtOnce)
{
    // The value returned is a handle on the set in the list, so renaming it below changes what the
    // class methods answer.
    QAVO_PrintToFileSet first = QAVO_PrintToFileSet::folderSetWithName("Path 1");
    ASSERT_FALSE(first.isNull());
    // This call fills the cached names, so that the rename has something outdated to replace.
    EXPECT_EQ(QAVO_FolderSet::folderSetNames(), QAVO_PrintToFileSet::fixedNames());
    QStringList announced;
    // The connection ends with this object. It is declared after the list the lambda refers to, so
    // it is destroyed first.
    QObject context;
    QObject::connect(QAVO_PrintToFileSet::classObject(), &QAVO_FolderSetClass::didChangeValueForKey, &context,
                     [&announced](const QString& key) { announced << key; }, Qt::DirectConnection);

    first.setName("Studio Prints");
    QStringList expected = QAVO_PrintToFileSet::fixedNames();
    expected.first() = "Studio Prints";
    EXPECT_EQ(QAVO_FolderSet::folderSetNames(), expected);
    EXPECT_EQ(QAVO_PrintCenterPath::folderSetNames(), expected);
    EXPECT_TRUE(announced.contains("folderSetNames"));
    // Cached again until the next change.
    EXPECT_EQ(QAVO_FolderSet::folderSetNames(), expected);
    first.setName("Path 1");
    EXPECT_EQ(QAVO_FolderSet::folderSetNames(), QAVO_PrintToFileSet::fixedNames());
}

TEST_F(PrintSets, OptionsReadBackAsTheChoicesAllow)
{
    QAVO_PrintToFileSet set = QAVO_PrintToFileSet::folderSetWithName("Path 1");
    // A name format that is not among the choices reads back as the default one.
    set.setNameFormat("Image + Retired Scheme");
    EXPECT_EQ(set.nameFormat(), "Original Image Name");
    set.setNameFormat("Image + Template");
    EXPECT_EQ(set.nameFormat(), "Image + Template");

    // The option is set while no upload folder is chosen. It reads false until there is one, yet
    // the value is kept: choosing "bq5" makes it true without setting it again.
    set.setWebUploadPrependsGroupcode(true);
    // This menu text stands for no upload and reads back as a null folder, not as a folder of that
    // name.
    set.setUploadFolder("Do NOT upload to Web");
    EXPECT_TRUE(set.uploadFolder().isNull());
    EXPECT_FALSE(set.webUploadPrependsGroupcode());
    set.setUploadFolder("bq5");
    EXPECT_TRUE(set.webUploadPrependsGroupcode());

    set.setFileFormat(Uti::kPNG);
    EXPECT_FALSE(set.isCompressibleFileFormat());
    set.setFileFormat(Uti::kJPEG);
    EXPECT_TRUE(set.isCompressibleFileFormat());

    // The options travel with the stored list.
    spinUntil([] { return !Defaults::standard().dataForKey(QAVO_PrintToFileSet::keyForSavedFolderSets()).isEmpty(); }, 3000);
    // With the list in memory dropped, the next lookup has to read the stored data. The wait above
    // gives the delayed save time to write it.
    QAVO_PrintToFileSet::classObject()->forgetListForTesting();
    const QAVO_PrintToFileSet reread = QAVO_PrintToFileSet::folderSetWithName("Path 1");
    EXPECT_EQ(reread.nameFormat(), "Image + Template");
    EXPECT_EQ(reread.uploadFolder(), "bq5");
}

TEST_F(PrintSets, AChangeJustBeforeQuittingIsStored)
{
    QAVO_PrintToFileSet set = QAVO_PrintToFileSet::folderSetWithName("Path 4");
    set.setNameFormat("Image + CK Template");
    // What quitting does before the half-second save is due.
    QAVO_FolderSetClass::saveAllPendingNow();
    // Nothing waits between the change and this read, so the delayed save has had no time to run
    // and the data comes from saveAllPendingNow().
    const QByteArray stored = Defaults::standard().dataForKey(QAVO_PrintToFileSet::keyForSavedFolderSets());
    ASSERT_FALSE(stored.isEmpty());
    QAVO_PrintToFileSet::classObject()->forgetListForTesting();
    EXPECT_EQ(QAVO_PrintToFileSet::folderSetWithName("Path 4").nameFormat(), "Image + CK Template");
}

TEST_F(PrintSets, ValueTransformers)
{
    EXPECT_EQ(MRVKLN_UTTypeToPathExtension::transformedValue(QString(Uti::kJPEG)).toString(), "JPEG");
    // An unknown type is left out of a list without a gap: three entries go in and two come out.
    EXPECT_EQ(MRVKLN_UTTypeToPathExtension::transformedValue(QVariantList{Uti::kPNG, "no.such.type", Uti::kTIFF}).toStringList(),
              QStringList({"PNG", "TIFF"}));
    // A value that is neither text nor a list passes through unchanged.
    EXPECT_EQ(MRVKLN_UTTypeToPathExtension::transformedValue(42).toInt(), 42);
    // The way back accepts lower case, although the forward direction gives upper case.
    EXPECT_EQ(MRVKLN_UTTypeToPathExtension::reverseTransformedValue(QString("png")).toString(), Uti::kPNG);
    EXPECT_EQ(QAVO_WebUploadFolder::transformedValue(QVariant()).toString(), "Do NOT upload to Web");
    EXPECT_EQ(QAVO_WebUploadFolder::transformedValue(QString("fyp")).toString(), "fyp");
    // The menu text turns back into an invalid value, the same one that produced it above, so "no
    // folder" survives the round trip.
    EXPECT_FALSE(QAVO_WebUploadFolder::reverseTransformedValue(QString("Do NOT upload to Web")).isValid());
}

TEST_F(PrintSets, PreflightWithLocalFoldersProbesNothing)
{
    QTemporaryDir folder;
    QAVO_PrintToFileSet set = QAVO_PrintToFileSet::folderSetWithName("Path 2");
    set.setURL(QUrl::fromLocalFile(folder.path()));
    // Only this set is enabled. The other seven were freshly built and are off, so the result
    // rests on one existing local folder.
    set.setEnabled(true);
    EXPECT_TRUE(QAVO_PrintToFileSet::preflightCheck());
}

} // namespace
