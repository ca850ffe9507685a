/*
 * Exercises marking in the image browser: mark limits, ranges, the hero photo, the check made
 * before an order, and removing or trashing with undo. Tests put real photo files from a fresh
 * folder into a browser, act on it or its items, then read the marks back from the items. Several
 * commands take effect only on a later turn of the event loop, so those checks spin until the
 * state arrives. Preference keys and the XDG_DATA_HOME variable are shared by the whole process
 * and are therefore put back after use.
 */
#include "ImageBrowserViewControllerQV.h"

#include "CustomerRecord.h"
#include "Defaults.h"
#include "Error.h"
#include "MRVKLN_RangeSlider.h"
#include "MarkImageRange.h"
#include "QAVO_OutputDocument.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_RegisteredDefaults.h"
#include "SpinUntil.h"
#include "StationPhotos.h"
#include "StationPopovers.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QUndoStack>

#include <gtest/gtest.h>

using namespace StationTest;

namespace {

// Cleared both before and after each test of the fixture. A test that writes another preference
// key has to add it here, or the value reaches the tests that follow.
const QStringList kMarkingKeysTouched = {QStringLiteral("prefQavoPreviewerMode"), QStringLiteral("prefQavoMarkedImagesMaximum"),
                                  QStringLiteral("prefEnforceMarkedImagesMaximum")};

// Gives each test its own folder and browser. The browser is built after the keys are cleared, so
// it doesn't start from the marking preferences of an earlier test.
class MarkingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kMarkingKeysTouched);
        m_folder = freshFolderForCurrentTest();
        m_browser = std::make_unique<ImageBrowserViewControllerQV>();
    }

    void TearDown() override
    {
        // The browser goes first, so no live browser sees the preference keys disappear.
        m_browser.reset();
        removeDefaults(kMarkingKeysTouched);
    }

    // `count` photos "A1_0001.jpg" ... in the browser.
    QList<QAVO_ImageURLPtr> addPhotos(int count)
    {
        QList<QAVO_ImageURLPtr> photos;
        // Numbering starts at 1 and is padded to four digits: i = 3 gives "A1_0003.jpg", which
        // sits at index 2 of the returned list.
        for (int i = 1; i <= count; ++i)
            photos.append(itemFor(makePhoto(m_folder, QStringLiteral("A1_%1.jpg").arg(i, 4, 10, QLatin1Char('0')))));
        m_browser->itemStore()->setCustomerName(QStringLiteral("A1"));
        m_browser->itemStore()->insertItems(photos);
        return photos;
    }

    // Sets both values through Qt properties by name. A misspelt name would still compile:
    // setProperty would add a dynamic property to the object and the limit would stay as it was.
    void limitMarks(qint64 limit)
    {
        m_browser->setProperty("limitMarkedImages", true);
        m_browser->setProperty("maxMarkedImages", limit);
    }

    // Writes every item, so it also clears marks past `count`; 0 unmarks all of them. It sets the
    // items directly and doesn't go through the browser's own marking commands, so no limit is
    // applied here.
    void markFirst(int count)
    {
        const auto all = m_browser->imageItemsAll();
        for (int i = 0; i < all.size(); ++i)
            all[i]->setMarked(i < count);
    }

    QString m_folder;
    std::unique_ptr<ImageBrowserViewControllerQV> m_browser;
};

// Builds a package with one output per index, in the given order. The order check looks at these
// indexes to decide whether marks matter at all.
QAVO_PackagePtr packagePrinting(QList<qint64> whatToPrintIndexes)
{
    auto package = QAVO_PackageDocument::make();
    QList<QAVO_OutputPtr> outputs;
    for (qint64 index : whatToPrintIndexes) {
        auto output = QAVO_OutputDocument::make();
        output->setIndexWhatToPrint(index);
        outputs.append(output);
    }
    package->addOutputs(outputs);
    return package;
}

// A missing or unreadable file gives an empty array, just as an empty file does.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesIn(const QString& folder)
{
    // Hidden files count too, so leftovers with a leading dot would show up in the size checks. A
    // folder that doesn't exist gives an empty list.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

} // namespace

// ---- Marks and their limit

TEST_F(MarkingTest, MarkAllStopsAtTheLimitAndUnmarksTheRest)
{
    addPhotos(10);
    limitMarks(6);
    const auto all = m_browser->imageItemsAll();
    ASSERT_EQ(all.size(), 10);
    all[8]->setMarked(true);   // marked before: ends up unmarked, being past the limit
    // Created after the direct setMarked above, so the spy counts only what follows from
    // markAllImages and the later calls.
    QSignalSpy bumps(m_browser.get(), &ImageBrowserViewControllerQV::bindingsHackMarkedImageItemsChanged);

    m_browser->markAllImages(nullptr);
    EXPECT_EQ(m_browser->imageItemsMarked().size(), 1);   // applied on a later turn of the main queue
    // Waiting for the signal, not for a fixed time, ensures that the marks have been applied
    // before they are read. Items 0 to 5 then carry the six permitted marks and item 8 has lost
    // its own.
    ASSERT_TRUE(spinUntil([&] { return bumps.size() == 1; }, 5000));
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i]->marked(), i < 6) << i;
    EXPECT_FALSE(m_browser->canMarkImages());

    // A burst of changes is one bump.
    for (int i = 0; i < 5; ++i)
        m_browser->observeQAVO_imageItems();
    // Five calls in one turn must add a single signal: one from marking all plus one from the
    // burst makes 2. The pause leaves time for surplus signals to arrive and be counted.
    spinFor(60);
    EXPECT_EQ(bumps.size(), 2);

    m_browser->unmarkAllImages(nullptr);
    ASSERT_TRUE(spinUntil([&] { return m_browser->imageItemsMarked().isEmpty(); }, 5000));
    EXPECT_TRUE(m_browser->canMarkImages());
}

// The second argument decides about photos outside the set: false leaves item 5 marked next to 1,
// 2 and 3, true clears everything but item 0.
TEST_F(MarkingTest, MarkByIndexKeepsOrClearsTheOthers)
{
    addPhotos(6);
    const auto available = m_browser->imagesAvailableForMarking();
    ASSERT_EQ(m_browser->countOfImageItems(), 6u);
    available[5]->setMarked(true);

    m_browser->markImagesInIndexSet({1, 2, 3}, false);
    // The marks are read only after the event loop has run, as the browser may apply them on a
    // later turn.
    spinFor(20);
    QList<bool> marks;
    for (const QAVO_ImageURL* item : available)
        marks.append(item->marked());
    EXPECT_EQ(marks, QList<bool>({false, true, true, true, false, true}));

    m_browser->markImagesInIndexSet({0}, true);
    spinFor(20);
    marks.clear();
    for (const QAVO_ImageURL* item : available)
        marks.append(item->marked());
    EXPECT_EQ(marks, QList<bool>({true, false, false, false, false, false}));
}

// Goes through the range editor as a user would: open it, check its starting values, change them,
// and click the confirm button.
TEST_F(MarkingTest, RangeSheetOnTheGridMarksTheChosenPositions)
{
    addPhotos(6);
    const auto available = m_browser->imagesAvailableForMarking();
    available[5]->setMarked(true);
    m_browser->resize(800, 300);
    m_browser->show();

    m_browser->markImageRange(nullptr);
    MarkImageRange* editor = openEditor<MarkImageRange>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->rangeSlider()->minValue(), 1);
    EXPECT_EQ(editor->rangeSlider()->maxValue(), 6);
    EXPECT_EQ(editor->lastIndex(), 6);
    EXPECT_TRUE(editor->unmarkOthers());
    // The slider counts positions from 1, while the revert set holds indexes from 0. The sixth
    // photo, marked above, is therefore position 6 on the slider but 5 in this set.
    EXPECT_EQ(editor->revertSet(), MarkImageRange::IndexSet({5}));

    // A range from 2 to 4 without unmarking the others marks the second to fourth photos.
    editor->setFirstIndex(2);
    editor->setLastIndex(4);
    editor->setUnmarkOthers(false);
    QPushButton* confirm = taggedButton(editor, 1);
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    // Positions 2 to 4 are indexes 1 to 3. Index 5 keeps its earlier mark because unmarkOthers was
    // switched off.
    const QList<bool> expected{false, true, true, true, false, true};
    EXPECT_TRUE(spinUntil([&] {
        QList<bool> marks;
        for (const QAVO_ImageURL* item : available)
            marks.append(item->marked());
        return marks == expected;
    }, 5000));
}

// Despite its name, clearHeroImage makes the given photo the hero and takes the role from the
// others. The flags are read without spinning, so the change must be complete when the call
// returns.
TEST_F(MarkingTest, HeroIsExclusiveBeforeTheCallReturns)
{
    const auto photos = addPhotos(3);
    photos[0]->setIsHero(true);
    m_browser->clearHeroImage(photos[2].get());
    EXPECT_FALSE(photos[0]->isHero());
    EXPECT_FALSE(photos[1]->isHero());
    EXPECT_TRUE(photos[2]->isHero());
    // With null there is no new hero, so no photo keeps the role.
    m_browser->clearHeroImage(nullptr);
    EXPECT_FALSE(photos[2]->isHero());
}

// Each row sets a mode, a number of marks and the outputs to print, then compares the verdict and
// the error texts. Marks matter only when an output prints the marked images (index 1).
TEST_F(MarkingTest, OrderCheckAppliesTheLimitAlsoInPreviewerMode)
{
    struct Case
    {
        const char* name;
        int marked;
        bool previewer;
        QList<qint64> whatToPrint;   // output indexes: 0 current, 1 marked, 2 all
        bool passes;
        QString description;
        QString suggestion;
    };
    const QString tooMany = QStringLiteral("tooManyMarkedImages");
    // Holds the actual numbers, so a row that expects this text has to mark exactly 7 photos while
    // the limit set below is 6.
    const QString suggestion = QStringLiteral("You have marked 7 but the limit is 6.");
    // The limit is inclusive: 6 marks pass and 7 fail. Nine marks pass with index 2, and no marks
    // pass with index 0, because neither output prints the marked images.
    const QList<Case> cases = {
        {"too many", 7, false, {0, 1}, false, tooMany, suggestion},
        {"too many in previewer mode", 7, true, {1}, false, tooMany, suggestion},
        {"none marked", 0, false, {1}, false, QStringLiteral("This package contains marked images. You must mark at least one image!"), {}},
        {"current image only", 0, false, {0}, true, {}, {}},
        {"all images", 9, false, {2}, true, {}, {}},
        {"at the limit", 6, false, {1}, true, {}, {}},
    };
    addPhotos(10);
    limitMarks(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The preference and the operation mode are changed together, and the assertion below
        // confirms that the browser really is in the mode the row asks for.
        Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), c.previewer);
        m_browser->setOperationMode(c.previewer ? ImageBrowserViewController::kOperationModeSitting
                                                : ImageBrowserViewController::kOperationModeMainScreen);
        ASSERT_EQ(m_browser->qavoPreviewerMode(), c.previewer);
        m_browser->itemStore()->setCustomerName(QStringLiteral("A1"));
        // Guards the row's premise: after the change of mode and customer, all ten photos must
        // still be listed, or the mark counts would mean nothing.
        ASSERT_EQ(m_browser->imageItemsAll().size(), 10);
        markFirst(c.marked);
        // A fresh object for each row, so a null error after a passing check can't be confused
        // with the state left by the row before.
        Error error;
        EXPECT_EQ(m_browser->verifyMarkedImagesForPackage(packagePrinting(c.whatToPrint), &error), c.passes);
        if (c.passes) {
            EXPECT_TRUE(error.isNull());
            continue;
        }
        EXPECT_EQ(error.domain(), QStringLiteral("User Error"));
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.localizedDescription(), c.description);
        EXPECT_EQ(error.localizedRecoverySuggestion(), c.suggestion);
        // Without a place for the error the answer is the same.
        EXPECT_FALSE(m_browser->verifyMarkedImagesForPackage(packagePrinting(c.whatToPrint), nullptr));
    }
    // The cells may still mark in previewer mode, past the limit.
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    m_browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    m_browser->itemStore()->setCustomerName(QStringLiteral("A1"));
    markFirst(7);
    // Seven marks exceed the limit of 6, yet marking stays possible here. Outside previewer mode,
    // the first test gets false with six marks.
    EXPECT_TRUE(m_browser->canMarkImages());
}

// ---- Removing and trashing with undo

TEST_F(MarkingTest, RemoveUnmarkedImagesUndoesAndRedoes)
{
    addPhotos(4);
    markFirst(1);
    QUndoStack* stack = m_browser->undoStack();
    // Three of the four photos are unmarked, so one stays. Undo must bring back four and redo must
    // return to one, under the same command text.
    m_browser->removeUnmarkedImages(nullptr);
    EXPECT_EQ(m_browser->arrangedObjects().size(), 1);
    EXPECT_EQ(stack->undoText(), QStringLiteral("Remove Unmarked Images"));
    stack->undo();
    EXPECT_EQ(m_browser->arrangedObjects().size(), 4);
    EXPECT_EQ(stack->redoText(), QStringLiteral("Remove Unmarked Images"));
    stack->redo();
    EXPECT_EQ(m_browser->arrangedObjects().size(), 1);
    // Nothing to remove: nothing to undo.
    markFirst(0);
    m_browser->removeMarkedImages(nullptr);
    // The one command is still the removal from above; a removal that finds no marked photo pushes
    // nothing onto the stack.
    EXPECT_EQ(stack->count(), 1);
}

TEST_F(MarkingTest, TrashMarkedImagesUndoBringsTheSameBytesBack)
{
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    const QString dataHome = freshFolder(QStringLiteral("TrashDataHome"));
    // Set before anything is trashed, because the freedesktop trash lives in the Trash folder
    // under this directory. The test can then count its files without touching the user's own
    // trash.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    // A scope guard also runs when an ASSERT leaves the test early, so later tests don't inherit
    // the redirected directory.
    const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", savedDataHome); });

    const auto photos = addPhotos(3);
    markFirst(2);
    // Maps each path to its contents. It has to be filled before trashing, since the files are
    // gone from these paths afterwards.
    QHash<QString, QByteArray> before;
    for (QAVO_ImageURL* item : m_browser->imageItemsMarked())
        before.insert(item->URL().toLocalFile(), bytesOf(item->URL().toLocalFile()));
    const QString trashFiles = dataHome + QStringLiteral("/Trash/files");
    const QString trashInfo = dataHome + QStringLiteral("/Trash/info");

    QUndoStack* stack = m_browser->undoStack();
    m_browser->trashMarkedImages(nullptr);
    EXPECT_EQ(stack->undoText(), QStringLiteral("Trash Marked Images"));
    for (const QString& path : before.keys())
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    EXPECT_EQ(filesIn(trashFiles).size(), 2);
    // Each trashed file has a companion entry in the info folder, so both folders hold two; undo
    // must empty both again.
    EXPECT_EQ(filesIn(trashInfo).size(), 2);

    stack->undo();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        EXPECT_EQ(bytesOf(it.key()), it.value()) << it.key().toStdString();
    EXPECT_TRUE(filesIn(trashFiles).isEmpty());
    EXPECT_TRUE(filesIn(trashInfo).isEmpty());

    stack->redo();
    for (const QString& path : before.keys())
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    EXPECT_EQ(filesIn(trashFiles).size(), 2);
    stack->undo();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        EXPECT_EQ(bytesOf(it.key()), it.value()) << it.key().toStdString();

    // A file that took the name meanwhile is never replaced by the undo.
    stack->redo();
    // QHash has no fixed order, so this may be either of the two trashed photos; the checks below
    // hold for both.
    const QString taken = before.keys().first();
    QFile file(taken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("newcomer");
    file.close();
    stack->undo();
    EXPECT_EQ(bytesOf(taken), QByteArray("newcomer"));
    // Of the two trashed files one returns to its place. The other finds its name occupied and
    // stays in the trash.
    EXPECT_EQ(filesIn(trashFiles).size(), 1);
}

// ---- Marks outlive their photo items

namespace {

// A sitting's folder shown as the station shows it: watched, the customer set, the record read.
std::unique_ptr<ImageBrowserViewControllerQV> browserOfSitting(const QString& folder, const QString& customer)
{
    auto browser = std::make_unique<ImageBrowserViewControllerQV>();
    browser->setUrlSittingFolderOverride(QUrl::fromLocalFile(folder));
    browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    // The spy has to exist before the folder is set, or a listing that finishes quickly would be
    // missed and the wait would time out.
    QSignalSpy listed(browser.get(), &ImageBrowserViewControllerQV::todaysFolderListed);
    browser->setUrlFolderImages(QUrl::fromLocalFile(folder));
    // An EXPECT, since gtest's ASSERT macros work only in functions that return void.
    EXPECT_TRUE(spinUntil([&] { return listed.count() > 0; }));
    browser->setCustomerName(customer);
    browser->resize(800, 400);
    browser->show();
    return browser;
}

QStringList markedNames(const ImageBrowserViewControllerQV& browser)
{
    QStringList names = namesOf(browser.imageItemsMarked());
    // Sorted so that comparisons depend on which photos are marked, not on the order the browser
    // lists them in.
    names.sort();
    return names;
}

} // namespace

// The customer's marks are written as they are made, so a station that ends (quit, crash) before
// the session ends finds them again; a photo trashed and brought back by the undo keeps its mark.
TEST_F(MarkingTest, MarksOutliveARestartAndAnUndoneTrash)
{
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(freshFolder(QStringLiteral("MarksTrashDataHome"))));
    // Declared before the browser, and so destroyed after it: the variable still points to the
    // test's folder while the browser goes away.
    const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", savedDataHome); });
    for (int i = 1; i <= 4; ++i)
        makePhoto(m_folder, QStringLiteral("C2041_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    const QString record = m_folder + QStringLiteral("/C2041_preview.plist");

    auto browser = browserOfSitting(m_folder, QStringLiteral("C2041"));
    ASSERT_TRUE(spinUntil([&] { return browser->imageItemsAll().size() == 4; }));
    // As the cells do: the mark, then the browser told.
    for (int index : {1, 3}) {
        // Indexes count from 0, so 1 and 3 are the photos numbered 0002 and 0004.
        browser->imageItemsAll().at(index)->setMarked(true);
        browser->observeQAVO_imageItems();
    }
    const QStringList marked{QStringLiteral("C2041_0002.jpg"), QStringLiteral("C2041_0004.jpg")};
    ASSERT_EQ(markedNames(*browser), marked);
    // Must be reached before the browser is destroyed below; otherwise the file could come from
    // the shutdown and wouldn't prove that marks are saved during the session.
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(record); }, 30000)) << "the record is written while the session runs";

    // Move to Trash and its undo: the photo leaves, comes back as a new item, and is marked again.
    QAVO_ImageURL* second = browser->imageItemsMarked().value(0);
    ASSERT_TRUE(second);
    // A weak pointer doesn't keep the item alive. Once it has expired, the photo that undo brought
    // back must be a new object, so its mark can't simply have survived on the old one.
    const std::weak_ptr<QAVO_ImageURL> before = browser->itemStore()->sharedItem(second);
    browser->trashImages({second}, QStringLiteral("Move to Trash"));
    ASSERT_TRUE(spinUntil([&] { return browser->imageItemsAll().size() == 3; }));
    browser->undoStack()->undo();
    ASSERT_TRUE(spinUntil([&] { return browser->imageItemsAll().size() == 4 && before.expired(); }));
    EXPECT_TRUE(spinUntil([&] { return markedNames(*browser) == marked; })) << markedNames(*browser).join(u' ').toStdString();

    // The station ends without ending the session; the next one shows the same marks.
    browser.reset();
    // Lets work still queued from the first browser run before the second opens the same folder.
    spinFor(50);
    browser = browserOfSitting(m_folder, QStringLiteral("C2041"));
    ASSERT_TRUE(spinUntil([&] { return browser->imageItemsAll().size() == 4; }));
    EXPECT_TRUE(spinUntil([&] { return markedNames(*browser) == marked; })) << markedNames(*browser).join(u' ').toStdString();
}
