// The data-folder catalogues against the real folder watcher: what they list, how they follow
// files that come, change and go, and that readers on other threads always see whole lists.
#include "QAVO.h"

#include "MRVKLN_FileEvent.h"
#include "QAVO_TestDocuments.h"

#include "Defaults.h"
#include "SpinUntil.h"
#include "Uti.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using namespace testdocs;

namespace {

// Cleaning drops a trailing slash, so the result can be compared with a watched path and extended
// with "/name".
QString pathOf(const QUrl& folder)
{
    return QDir::cleanPath(folder.toLocalFile());
}

// Builds a one-element document: doc("output", "A") gives <output name="A" plucode=""/>. Nothing
// is escaped, so names and codes must not contain quotes, "<" or "&".
QByteArray doc(const char* root, const QString& name = {}, const QString& plu = {})
{
    return QStringLiteral("<%1 name=\"%2\" plucode=\"%3\"/>").arg(QLatin1String(root), name, plu).toUtf8();
}

// Keeps the order of the list, so it also serves to check sorting. A null entry shows up as
// "<null>" in a failed comparison instead of crashing the test.
QStringList names(const auto& objects)
{
    QStringList result;
    for (const auto& object : objects)
        result.append(object ? object->name() : QStringLiteral("<null>"));
    return result;
}

// For checks where only the content matters and not the order of the catalogue.
QStringList sortedNames(const auto& objects)
{
    QStringList result = names(objects);
    result.sort();
    return result;
}

// The folder a process-wide catalogue watches, as its registry entry shows.
QString watchedFolder(const QString& registryKey)
{
    const auto watcher = QAVO::fileEvents().objectForKey(registryKey);
    // Without a registered watcher, or with one that observes no path, this is an empty string, so
    // the tests check for that before they build paths from it.
    return watcher && !watcher->observedPaths().isEmpty() ? watcher->observedPaths().first() : QString();
}

// The cast is unchecked. It holds only for objects that came from outputMaker, so a container
// filled by hand with something else must not be passed through here.
std::shared_ptr<TestOutput> outputOf(const QAVO_Catalogue::Object& object)
{
    return std::static_pointer_cast<TestOutput>(object);
}

QStringList containerNames(const QAVO_CataloguePtr& container)
{
    QStringList result;
    for (const auto& object : container->entries())
        result.append(outputOf(object)->name());
    result.sort();
    return result;
}

// Each test gets a temporary folder for watches of its own. The catalogues of QAVO itself live as
// long as the process and watch the data folders, so tests that write there must remove their
// files and wait until the lists have followed.
class CatalogueTest : public testing::Test
{
protected:
    void SetUp() override
    {
        registerMakers();
        ASSERT_TRUE(m_temp.isValid());
    }

    // Uses EXPECT_TRUE because the fatal ASSERT macros work only in functions that return void.
    QString makeFolder(const QString& relative)
    {
        const QString path = m_temp.filePath(relative);
        EXPECT_TRUE(QDir().mkpath(path));
        return QDir::cleanPath(path);
    }

    // Goes through the shell's own entry point, so the objects come from the maker that
    // registerMakers installed and are TestOutput instances.
    static QAVO::CatalogueObjectInit outputMaker()
    {
        return [](const QUrl& url) -> QAVO_Catalogue::Object { return QAVO_Output::instanceWithXMLObject(url); };
    }

    // As a member it outlives the watchers a test holds as local variables, so the folder is
    // deleted only after those are gone.
    QTemporaryDir m_temp;
    // Ten minutes in the past, so m_base, m_base plus 5 or 30 seconds and the time of a file
    // written now are all different, and each gives its own entry key.
    const QDateTime m_base = QDateTime::currentDateTime().addSecs(-600);
};

// Takes one watch through a file's whole life. The scans run by themselves, so each step waits
// with spinUntil for the state it expects before the details are checked.
TEST_F(CatalogueTest, ListsItemsOfItsTypeAndFollowsThemAsTheyComeChangeAndGo)
{
    const QString folder = makeFolder(QStringLiteral("Outputs"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.xml"), doc("output", QStringLiteral("A")), m_base));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/notes.txt"), "not an output", m_base));
    ASSERT_TRUE(writeFile(makeFolder(QStringLiteral("Outputs/deeper")) + QStringLiteral("/c.xml"), doc("output", QStringLiteral("C"))));

    auto container = std::make_shared<QAVO_Catalogue>();
    const QString key = QStringLiteral("testOutputsCatalogue");
    // The spies are connected before the watch starts, so the announcements of the first scan are
    // caught too.
    QSignalSpy willChange(QAVO::classObject(), &QAVO::willChangeValueForKey);
    QSignalSpy didChange(QAVO::classObject(), &QAVO::didChangeValueForKey);
    std::atomic<int> reloads{0};
    QAVO_Catalogue::Entries lastAdded;
    auto watcher = QAVO::configureFolder(QUrl::fromLocalFile(folder), true, container, key, Uti::kXML, outputMaker(),
                                         [&](const QAVO_Catalogue::Entries&, const QAVO_Catalogue::Entries& added) {
                                             ++reloads;
                                             lastAdded = added;
                                         });
    ASSERT_TRUE(watcher);

    // The first scan comes without any change on disk; the sub-folder and the text file stay out.
    ASSERT_TRUE(spinUntil([&] { return container->count() == 1; }));
    EXPECT_EQ(containerNames(container), QStringList{QStringLiteral("A")});
    const QString firstKey = container->entries().firstKey();
    // An entry key is made from path and modification date, which is how a rewritten file is told
    // from an unchanged one.
    EXPECT_EQ(firstKey, QAVO::catalogueEntryKey(folder + QStringLiteral("/a.xml"), m_base));
    EXPECT_TRUE(firstKey.startsWith(folder + QStringLiteral("/a.xml-")));
    EXPECT_TRUE(didChange.contains(QVariantList{key}));
    // Equal counts show that each announced change was also completed.
    EXPECT_EQ(willChange.count(), didChange.count());
    EXPECT_EQ(reloads.load(), 1);

    // A new file comes within the latency.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/b.xml"), doc("output", QStringLiteral("B"))));
    ASSERT_TRUE(spinUntil([&] { return container->count() == 2; }));
    // Only b.xml is reported as added. The unchanged a.xml keeps its key and is not made again.
    EXPECT_EQ(lastAdded.size(), 1);

    // A rewritten file (new modification date) gets a new object under a new key.
    const auto before = outputOf(container->entries().value(firstKey));
    // The path stays the same and only the date moves by 5 seconds, which is enough to give the
    // file a new key.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.xml"), doc("output", QStringLiteral("A2")), m_base.addSecs(5)));
    ASSERT_TRUE(spinUntil([&] { return containerNames(container).contains(QStringLiteral("A2")); }));
    // The old entry went when the new one came, leaving A2 and B. Had the old key stayed, there
    // would be three.
    EXPECT_EQ(container->count(), 2);
    EXPECT_FALSE(container->entries().contains(firstKey));
    EXPECT_EQ(before->name(), QStringLiteral("A"));   // the reader's object stays whole

    // A removed file leaves.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/b.xml")));
    ASSERT_TRUE(spinUntil([&] { return container->count() == 1; }));
    EXPECT_EQ(containerNames(container), QStringList{QStringLiteral("A2")});
}

// Several watches feed one container, and each may remove only entries of its own folder. The
// folder names are chosen so that a plain comparison of path beginnings would go wrong.
TEST_F(CatalogueTest, WatchesSharingAContainerLeaveEachOthersEntriesAlone)
{
    const QString templates = makeFolder(QStringLiteral("Templates"));
    const QString templatesMore = makeFolder(QStringLiteral("TemplatesMore"));   // a prefix of the path, not inside it
    const QString nodes = makeFolder(QStringLiteral("Nodes/category"));
    ASSERT_TRUE(writeFile(templates + QStringLiteral("/t.xml"), doc("output", QStringLiteral("T"))));
    ASSERT_TRUE(writeFile(nodes + QStringLiteral("/n.xml"), doc("output", QStringLiteral("N"))));

    auto container = std::make_shared<QAVO_Catalogue>();
    const QString key = QStringLiteral("testSharedCatalogue");
    // The false after the URL takes in sub-folders as well, which the second watch needs because
    // n.xml lies in Nodes/category. The slash added to this path must make no difference.
    auto first = QAVO::configureFolder(QUrl::fromLocalFile(templates + u'/'), false, container, key, Uti::kXML, outputMaker(), {});
    // The false after the container keeps what is already in it; otherwise this call would clear
    // the entries of the first watch.
    auto second = QAVO::configureFolder(QUrl::fromLocalFile(m_temp.filePath(QStringLiteral("Nodes"))), false, container, false,
                                        key, Uti::kXML, outputMaker(), {});
    auto third = QAVO::configureFolder(QUrl::fromLocalFile(templatesMore), false, container, false, key, Uti::kXML, outputMaker(), {});
    ASSERT_TRUE(first && second && third);
    ASSERT_TRUE(spinUntil([&] { return container->count() == 2; }));

    ASSERT_TRUE(QFile::remove(nodes + QStringLiteral("/n.xml")));
    // The path of m.xml begins with the same letters as the Templates folder. If the first watch
    // took it for its own, its next scan would remove the entry as a file it cannot find.
    ASSERT_TRUE(writeFile(templatesMore + QStringLiteral("/m.xml"), doc("output", QStringLiteral("M"))));
    // Waits for the exact names and not for a count. There were two entries before and there are
    // two after, so a count of 2 would be met before either change had arrived.
    ASSERT_TRUE(spinUntil([&] { return containerNames(container) == QStringList{QStringLiteral("M"), QStringLiteral("T")}; }))
        << containerNames(container).join(u',').toStdString();
    ASSERT_TRUE(writeFile(nodes + QStringLiteral("/n2.xml"), doc("output", QStringLiteral("N2"))));
    ASSERT_TRUE(spinUntil([&] { return container->count() == 3; }));
    EXPECT_EQ(containerNames(container), (QStringList{QStringLiteral("M"), QStringLiteral("N2"), QStringLiteral("T")}));
}

TEST_F(CatalogueTest, ARejectedItemIsTriedAgainAtTheNextScan)
{
    const QString folder = makeFolder(QStringLiteral("Packages"));
    const QString rejected = folder + QStringLiteral("/late.xml");
    ASSERT_TRUE(writeFile(rejected, "<reject/>", m_base));
    // This XML breaks off in the middle of an attribute, so it is turned down as unreadable, while
    // late.xml is turned down for its root name.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/broken.xml"), "<output name=", m_base));

    auto container = std::make_shared<QAVO_Catalogue>();
    QSignalSpy didChange(QAVO::classObject(), &QAVO::didChangeValueForKey);
    // The counter is shared by the tests of this process, so only the difference from here on is
    // used.
    const int callsBefore = makerCalls().loadAcquire();
    auto watcher = QAVO::configureFolder(QUrl::fromLocalFile(folder), true, container, QStringLiteral("testRejects"), Uti::kXML,
                                         outputMaker(), {});
    ASSERT_TRUE(watcher);
    // Two or more calls mean that both files have had their turn, so the empty container below is
    // a result and not just a scan that has yet to run.
    ASSERT_TRUE(spinUntil([&] { return makerCalls().loadAcquire() - callsBefore >= 2; }));
    // That something does not happen cannot be waited for, so a wrong entry or announcement is
    // given some more time to appear.
    spinFor(300);
    EXPECT_EQ(container->count(), 0);
    EXPECT_FALSE(didChange.contains(QVariantList{QStringLiteral("testRejects")}));   // nothing changed, nothing announced

    // Any later change of the folder tries it again: by then it reads.
    ASSERT_TRUE(writeFile(rejected, doc("output", QStringLiteral("Late")), m_base));
    // The file was rewritten with the same modification date, so its path and date are what they
    // were when it was rejected. It can only be listed if rejections are not remembered under that
    // key.
    ASSERT_TRUE(spinUntil([&] { return container->count() == 1; }));
    EXPECT_EQ(containerNames(container), QStringList{QStringLiteral("Late")});
}

TEST_F(CatalogueTest, UnfitArgumentsWatchNothingAndEmptyFirstClearsTheContainer)
{
    const QUrl folder = QUrl::fromLocalFile(makeFolder(QStringLiteral("Any")));
    auto container = std::make_shared<QAVO_Catalogue>();
    const QString key = QStringLiteral("testUnfit");
    // The five calls each spoil one argument: no URL, a URL that is not a local file, no
    // container, an empty key and no maker.
    EXPECT_FALSE(QAVO::configureFolder(QUrl(), true, container, key, Uti::kXML, outputMaker(), {}));
    EXPECT_FALSE(QAVO::configureFolder(QUrl(QStringLiteral("https://example.invalid/x")), true, container, key, Uti::kXML, outputMaker(), {}));
    EXPECT_FALSE(QAVO::configureFolder(folder, true, nullptr, key, Uti::kXML, outputMaker(), {}));
    EXPECT_FALSE(QAVO::configureFolder(folder, true, container, QString(), Uti::kXML, outputMaker(), {}));
    EXPECT_FALSE(QAVO::configureFolder(folder, true, container, key, Uti::kXML, {}, {}));

    // The value is a plain int, as this test only looks at counts and never at the object.
    container->addAndRemove({{QStringLiteral("/elsewhere/x.xml-1"), std::make_shared<int>(1)}}, {});
    QSignalSpy didChange(QAVO::classObject(), &QAVO::didChangeValueForKey);
    auto kept = QAVO::configureFolder(folder, true, container, false, key, Uti::kXML, outputMaker(), {});
    EXPECT_EQ(container->count(), 1);   // not emptied, and an entry of another folder is never this watch's to remove
    // Ends the first watch before a second one starts on the same folder and key.
    kept.reset();
    auto emptied = QAVO::configureFolder(folder, true, container, key, Uti::kXML, outputMaker(), {});
    // Checked without waiting, since the container must already be empty when configureFolder
    // returns.
    EXPECT_EQ(container->count(), 0);
    EXPECT_TRUE(didChange.contains(QVariantList{key}));
}

// Writing into the Outputs folder updates the outputs catalogue while another thread keeps reading
// it: every list it gets is whole and sorted by path.
TEST_F(CatalogueTest, OutputsCatalogueFollowsTheFolderWhileOtherThreadsReadIt)
{
    // Called for its effect: the catalogue has to be set up before its registry entry can tell
    // which folder it watches.
    QAVO::outputsInQavoDirectory();
    const QString folder = watchedFolder(QStringLiteral("outputsInQavoDirectory"));
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_TRUE(QFileInfo(folder).isDir());
    // The folder belongs to the process and not to this test, so the end state is compared with
    // this size and not with zero.
    const qsizetype start = QAVO::outputsInQavoDirectory().size();

    // These three are shared with the reader thread and are atomic for that reason; the thread
    // touches no other variable of the test.
    std::atomic<bool> stop{false};
    std::atomic<qint64> reads{0};
    std::atomic<bool> unsorted{false};
    std::thread reader([&] {
        while (!stop.load()) {
            const QList<QAVO_OutputPtr> outputs = QAVO::outputsInQavoDirectory();
            QString previous;
            for (const QAVO_OutputPtr& output : outputs) {
                const QString path = output->documentURL().toLocalFile();
                // Compares neighbours without regard to case. Equal paths pass, and only a step
                // backwards counts as unsorted.
                if (!previous.isEmpty() && previous.compare(path, Qt::CaseInsensitive) > 0)
                    unsorted = true;
                previous = path;
            }
            ++reads;
        }
    });

    QStringList written;
    for (int i = 0; i < 12; ++i) {
        // The names run backwards, from out-11 down to out-00, so each new file belongs in front
        // of the earlier ones and a list that merely appended would be caught.
        const QString name = QStringLiteral("out-%1").arg(11 - i, 2, 10, QLatin1Char('0'));
        const QString path = folder + u'/' + name + QStringLiteral(".xml");
        ASSERT_TRUE(writeFile(path, doc("output", name)));
        written.append(name);
        ASSERT_TRUE(spinUntil([&] { return names(QAVO::outputsInQavoDirectory()).contains(name); })) << name.toStdString();
    }
    // The removals also run while the reader is busy, so shrinking lists are tested as well as
    // growing ones.
    for (const QString& name : std::as_const(written))
        QFile::remove(folder + u'/' + name + QStringLiteral(".xml"));
    ASSERT_TRUE(spinUntil([&] { return QAVO::outputsInQavoDirectory().size() == start; }));
    stop = true;
    // Joined before the results are read, so both values are final.
    reader.join();
    // Guards against an empty success: had the reader never finished a pass, "never unsorted"
    // would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_FALSE(unsorted.load());
}

// Puts one template in each kind of place and checks which lists show it. The full list has all
// four, while the others each show only their part.
TEST_F(CatalogueTest, TemplateCataloguesSplitPrintTemplatesFromTheirCategoryFolders)
{
    QAVO::initialize();
    const QString templates = pathOf(QAVO::qavoDirectoryTemplates());
    // This catalogue is registered under its own name, whereas the watch on the nodes is
    // registered under its folder path, as the next lookup shows.
    ASSERT_EQ(watchedFolder(QStringLiteral("allTemplatesInQavoDirectory")), templates);
    const QString nodes = watchedFolder(pathOf(QAVO::qavoDirectoryNodes()));
    ASSERT_FALSE(nodes.isEmpty());
    const QString preview = pathOf(QAVO::qavoDirectoryTemplatesPreviewTemplates());
    const QString print = pathOf(QAVO::qavoDirectoryTemplatesPrintTemplates());
    ASSERT_TRUE(QDir().mkpath(print + QStringLiteral("/Category")));

    const QStringList files{preview + QStringLiteral("/pv.xml"), print + QStringLiteral("/pr.xml"),
                            print + QStringLiteral("/Category/cat.xml"), nodes + QStringLiteral("/node.xml")};
    // Matches the list of files by index, so files.at(3) is the template named NODE.
    const QStringList docNames{QStringLiteral("PV"), QStringLiteral("PR"), QStringLiteral("CAT"), QStringLiteral("NODE")};
    for (int i = 0; i < files.size(); ++i)
        ASSERT_TRUE(writeFile(files.at(i), doc("template", docNames.at(i))));

    ASSERT_TRUE(spinUntil([&] { return QAVO::allTemplatesInQavoDirectory().size() >= 4; }));
    QAVO::printTemplatesInQavoDirectory1();
    QAVO::previewTemplatesInQavoDirectory();
    ASSERT_TRUE(spinUntil([&] { return QAVO::printTemplatesInQavoDirectory1().size() == 2; }));
    ASSERT_TRUE(spinUntil([&] { return QAVO::previewTemplatesInQavoDirectory().size() == 1; }));

    EXPECT_EQ(sortedNames(QAVO::allTemplatesInQavoDirectory()),
              (QStringList{QStringLiteral("CAT"), QStringLiteral("NODE"), QStringLiteral("PR"), QStringLiteral("PV")}));
    // This list includes the template in the category folder, while the one below has only what
    // lies directly in the print folder. The names are not sorted here, so the order is tested
    // too.
    EXPECT_EQ(names(QAVO::printTemplatesInQavoDirectory1()), (QStringList{QStringLiteral("CAT"), QStringLiteral("PR")}));
    EXPECT_EQ(names(QAVO::printTemplatesInQavoDirectory()), QStringList{QStringLiteral("PR")});
    EXPECT_EQ(names(QAVO::previewTemplatesInQavoDirectory()), QStringList{QStringLiteral("PV")});

    // A change among the nodes leaves the templates alone, and the reverse.
    ASSERT_TRUE(QFile::remove(files.at(3)));
    ASSERT_TRUE(spinUntil([&] { return !names(QAVO::allTemplatesInQavoDirectory()).contains(QStringLiteral("NODE")); }));
    // Only the node has left; CAT, PR and PV are still there.
    EXPECT_EQ(QAVO::allTemplatesInQavoDirectory().size(), 3);
    ASSERT_TRUE(writeFile(nodes + QStringLiteral("/node2.xml"), doc("template", QStringLiteral("NODE2"))));
    ASSERT_TRUE(QFile::remove(files.at(0)));
    // Both changes are asked for in one condition, because they come from two watches and may
    // arrive in either order.
    ASSERT_TRUE(spinUntil([&] {
        const QStringList now = names(QAVO::allTemplatesInQavoDirectory());
        return now.contains(QStringLiteral("NODE2")) && !now.contains(QStringLiteral("PV"));
    }));
    EXPECT_EQ(sortedNames(QAVO::allTemplatesInQavoDirectory()),
              (QStringList{QStringLiteral("CAT"), QStringLiteral("NODE2"), QStringLiteral("PR")}));

    // The files at 0 and 3 were removed along the way, so these three are what is left.
    for (const QString& file : QStringList{files.at(1), files.at(2), nodes + QStringLiteral("/node2.xml")})
        QFile::remove(file);
    QDir(print + QStringLiteral("/Category")).removeRecursively();
    ASSERT_TRUE(spinUntil([&] { return QAVO::allTemplatesInQavoDirectory().isEmpty(); }));
}

TEST_F(CatalogueTest, FoldersMadeAfterTheWatchStartedAreFollowed)
{
    QAVO::initialize();
    const QString preview = pathOf(QAVO::qavoDirectoryTemplatesPreviewTemplates());
    // Asked for before the folder exists, so that the folder is found by a running watch and not
    // by a first scan.
    QAVO::subfoldersInTemplatesPreview();
    const QString fresh = preview + QStringLiteral("/Made Later");
    ASSERT_TRUE(QDir().mkpath(fresh));
    // Listed folder URLs end in a slash, and QUrl comparison takes that into account, so the
    // expected URL needs one too.
    ASSERT_TRUE(spinUntil([&] { return QAVO::subfoldersInTemplatesPreview().contains(QUrl::fromLocalFile(fresh + u'/')); }));
    // Well after the folder's own event: a file saved into it, and one into a folder below it.
    spinFor(700);
    ASSERT_TRUE(writeFile(fresh + QStringLiteral("/later.xml"), doc("template", QStringLiteral("LATER"))));
    ASSERT_TRUE(QDir().mkpath(fresh + QStringLiteral("/deeper")));
    // Again leaves time between making the folder and saving into it. Otherwise the scan set off
    // by the new folder could pick up the file, and the test would not show that the folder itself
    // is followed.
    spinFor(700);
    ASSERT_TRUE(writeFile(fresh + QStringLiteral("/deeper/deepest.xml"), doc("template", QStringLiteral("DEEPEST"))));
    // An EXPECT and not an ASSERT, so that the folder is still removed below when this fails.
    EXPECT_TRUE(spinUntil([&] {
        const QStringList listed = names(QAVO::allTemplatesInQavoDirectory());
        return listed.contains(QStringLiteral("LATER")) && listed.contains(QStringLiteral("DEEPEST"));
    })) << names(QAVO::allTemplatesInQavoDirectory()).join(u',').toStdString();

    QDir(fresh).removeRecursively();
    ASSERT_TRUE(spinUntil([&] { return !names(QAVO::allTemplatesInQavoDirectory()).contains(QStringLiteral("LATER")); }));
    // Waits for the empty list, because the test of the category order starts out by expecting
    // one.
    ASSERT_TRUE(spinUntil([&] { return QAVO::subfoldersInTemplatesPreview().isEmpty(); }));
}

TEST_F(CatalogueTest, PreviewCategoryFoldersComeInNumericNameOrder)
{
    const QString preview = pathOf(QAVO::qavoDirectoryTemplatesPreviewTemplates());
    // With no category folder no scan changes anything, so nothing was ever sorted.
    EXPECT_TRUE(QAVO::subfoldersInTemplatesPreview().isEmpty());
    // The second look after a pause shows that the list stays empty once scans have had time to
    // run.
    spinFor(1000);
    EXPECT_TRUE(QAVO::subfoldersInTemplatesPreview().isEmpty());

    // Made out of order and in mixed case, so that neither the order of creation nor a plain text
    // sort gives the expected result.
    for (const char* name : {"Item 10", "item 9", "Item 1", "b"})
        ASSERT_TRUE(QDir().mkpath(preview + u'/' + QLatin1String(name)));
    ASSERT_TRUE(spinUntil([&] { return QAVO::subfoldersInTemplatesPreview().size() == 4; }));
    QStringList order;
    // The URL ends in a slash, for which fileName would be empty; cleaning the path first gives
    // the folder's own name.
    for (const QUrl& url : QAVO::subfoldersInTemplatesPreview())
        order.append(QFileInfo(QDir::cleanPath(url.toLocalFile())).fileName());
    // Numbers count by value and case is ignored. Compared by character, "Item 10" would come
    // before "item 9", and with case "Item 1" would come before "b".
    EXPECT_EQ(order, (QStringList{QStringLiteral("b"), QStringLiteral("Item 1"), QStringLiteral("item 9"), QStringLiteral("Item 10")}));
    EXPECT_TRUE(QAVO::subfoldersInTemplatesPreview().first().toLocalFile().endsWith(QStringLiteral("/b/")));

    for (const char* name : {"Item 10", "item 9", "Item 1", "b"})
        QDir(preview + u'/' + QLatin1String(name)).removeRecursively();
    ASSERT_TRUE(spinUntil([&] { return QAVO::subfoldersInTemplatesPreview().isEmpty(); }));
}

TEST_F(CatalogueTest, NodeAndPrintCategoryFoldersAreListed)
{
    const QString nodes = pathOf(QAVO::qavoDirectoryNodes());
    const QString print = pathOf(QAVO::qavoDirectoryTemplatesPrintTemplates());
    QAVO::subfoldersInNodes();
    QAVO::subfoldersInTemplatesOutput();
    // One call makes two folders, Frames and Gold inside it, and both are listed, hence the size
    // of 2 below.
    ASSERT_TRUE(QDir().mkpath(nodes + QStringLiteral("/Frames/Gold")));
    ASSERT_TRUE(QDir().mkpath(print + QStringLiteral("/4x6")));
    ASSERT_TRUE(spinUntil([&] { return QAVO::subfoldersInNodes().size() == 2 && QAVO::subfoldersInTemplatesOutput().size() == 1; }));
    EXPECT_TRUE(QAVO::subfoldersInNodes().contains(QUrl::fromLocalFile(nodes + QStringLiteral("/Frames/Gold/"))));
    // Takes Gold along with it, so both node entries must go.
    QDir(nodes + QStringLiteral("/Frames")).removeRecursively();
    QDir(print + QStringLiteral("/4x6")).removeRecursively();
    ASSERT_TRUE(spinUntil([&] { return QAVO::subfoldersInNodes().isEmpty() && QAVO::subfoldersInTemplatesOutput().isEmpty(); }));
}

TEST_F(CatalogueTest, PackagesAreParsedFoundByCodeAndReplacedWhenSavedAgain)
{
    QAVO::packagesInQavoDirectory();
    // The package watch is registered under the path of its folder and not under the name of the
    // function.
    const QString folder = watchedFolder(pathOf(QAVO::qavoDirectoryPackages()));
    ASSERT_FALSE(folder.isEmpty());
    const QString file = folder + QStringLiteral("/photo.xml");
    ASSERT_TRUE(writeFile(file, doc("package", QStringLiteral("Photo"), QStringLiteral("P-100")), m_base));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/other.txt"), doc("package", QStringLiteral("Text"), QStringLiteral("T-1"))));
    ASSERT_TRUE(spinUntil([] { return QAVO::packageForPLU(QStringLiteral("P-100")) != nullptr; }));

    const QAVO_PackagePtr first = QAVO::packageForPLU(QStringLiteral("P-100"));
    // TestPackage sets this mark only in parseXML, so the catalogue must have had the package
    // parsed before it could be found here.
    EXPECT_TRUE(std::static_pointer_cast<TestPackage>(first)->isParsed());
    EXPECT_EQ(QAVO::packageForPLU(QStringLiteral("p-100")), nullptr);   // codes match exactly
    EXPECT_EQ(QAVO::packageForPLU(QString()), nullptr);
    EXPECT_EQ(QAVO::packageForPLU(QStringLiteral("T-1")), nullptr);     // not an XML file

    // The saved keys: the registered "" finds nothing; a stored code finds its package.
    Defaults& defaults = Defaults::standard();
    defaults.registerDefaults({{QStringLiteral("packagePLUCodeForSendOnAddNewImage"), QString()}});
    EXPECT_EQ(QAVO::packageForSendOnAddNewImage(), nullptr);
    defaults.setString(QStringLiteral("packagePLUCodeForSendOnReturnToMain"), QStringLiteral("P-100"));
    EXPECT_EQ(QAVO::packageForSendOnReturnToMain(), first);
    // Stored defaults outlast this test, so the code is taken out again.
    defaults.removeObjectForKey(QStringLiteral("packagePLUCodeForSendOnReturnToMain"));

    // Saved again: a freshly parsed package takes its place.
    ASSERT_TRUE(writeFile(file, doc("package", QStringLiteral("Photo 2"), QStringLiteral("P-100")), m_base.addSecs(30)));
    // The old package has the same code, so finding one is not enough: the wait is for a different
    // object. The check for null covers a moment in which neither is listed.
    ASSERT_TRUE(spinUntil([&] {
        const QAVO_PackagePtr now = QAVO::packageForPLU(QStringLiteral("P-100"));
        return now && now != first;
    }));
    EXPECT_EQ(QAVO::packageForPLU(QStringLiteral("P-100"))->name(), QStringLiteral("Photo 2"));
    EXPECT_TRUE(std::static_pointer_cast<TestPackage>(QAVO::packageForPLU(QStringLiteral("P-100")))->isParsed());

    // Removed so that later tests start without this package; the wait below makes sure that the
    // catalogue has noticed.
    QFile::remove(file);
    QFile::remove(folder + QStringLiteral("/other.txt"));
    ASSERT_TRUE(spinUntil([] { return QAVO::packageForPLU(QStringLiteral("P-100")) == nullptr; }));
}

TEST_F(CatalogueTest, CartListsJobBundlesByPathUntilTheyAreMovedAway)
{
    QAVO::jobsInQavoShoppingCart();
    const QString cart = watchedFolder(pathOf(QAVO::qavoDirectoryJobsCart()));
    ASSERT_FALSE(cart.isEmpty());
    for (const char* name : {"B-job.qavojob", "a-job.qavojob"}) {
        // A job bundle is a folder. Until job.xml is written in the next step, the job maker
        // answers null for it.
        ASSERT_TRUE(QDir().mkpath(cart + u'/' + QLatin1String(name)));
        ASSERT_TRUE(writeFile(cart + u'/' + QLatin1String(name) + QStringLiteral("/job.xml"), "<job/>"));
    }
    // A folder without job.xml must stay out, so the count remains at 2 with three folders in the
    // cart.
    ASSERT_TRUE(QDir().mkpath(cart + QStringLiteral("/not-a-job")));
    ASSERT_TRUE(spinUntil([] { return QAVO::jobsInQavoShoppingCart().size() == 2; }));
    const QList<QAVO_JobPtr> jobs = QAVO::jobsInQavoShoppingCart();
    // The order ignores case. By character code "B" (66) would come before "a" (97) and the two
    // jobs would change places.
    EXPECT_TRUE(jobs.at(0)->urlJobContainer().toLocalFile().endsWith(QStringLiteral("/a-job.qavojob")));
    EXPECT_TRUE(jobs.at(1)->urlJobContainer().toLocalFile().endsWith(QStringLiteral("/B-job.qavojob")));

    const QString away = m_temp.filePath(QStringLiteral("a-job.qavojob"));
    // The bundle is moved out whole and not deleted, so the cart has to notice that a folder has
    // left even though its content still exists elsewhere.
    ASSERT_TRUE(QDir().rename(cart + QStringLiteral("/a-job.qavojob"), away));
    ASSERT_TRUE(spinUntil([] { return QAVO::jobsInQavoShoppingCart().size() == 1; }));
    EXPECT_TRUE(QAVO::jobsInQavoShoppingCart().first()->urlJobContainer().toLocalFile().endsWith(QStringLiteral("/B-job.qavojob")));

    // Both folders go, even the one that was never listed, so that the shared cart is left empty.
    QDir(cart + QStringLiteral("/B-job.qavojob")).removeRecursively();
    QDir(cart + QStringLiteral("/not-a-job")).removeRecursively();
    ASSERT_TRUE(spinUntil([] { return QAVO::jobsInQavoShoppingCart().isEmpty(); }));
}

} // namespace
