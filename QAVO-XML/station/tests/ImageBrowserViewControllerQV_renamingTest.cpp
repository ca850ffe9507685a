/*
 * Renames real photo files, first by calling the browser directly and then through its popovers,
 * and compares the folder with what the browser has recorded. Photos are created in the test's
 * folder and put into the item store; a successful rename shows up in the listing, among the
 * renamed items and in the whitelist. A refused name or a batch that fails must leave the old file
 * names and add nothing to those records, with an error that names the photo concerned. In the
 * popover tests an editor is opened, typed into and closed by a button before alerts or files are
 * examined.
 */
#include "ImageBrowserViewControllerQV.h"

#include "AddPrefixToCustomerName.h"
#include "Defaults.h"
#include "Error.h"
#include "FileRenamer.h"
#include "ImageBrowserGrid.h"
#include "QAVO_RegisteredDefaults.h"
#include "StationPhotos.h"
#include "StationPopovers.h"

#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace StationTest;

namespace {

class RenamingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        // Starting from an empty folder lets the tests compare the complete listing instead of
        // looking for single names.
        m_folder = freshFolderForCurrentTest();
        m_browser = std::make_unique<ImageBrowserViewControllerQV>();
    }

    // Puts the files on disk before their items enter the store. Callers keep the returned list,
    // because raw() hands out plain pointers to the same items.
    QList<QAVO_ImageURLPtr> addPhotos(const QStringList& names)
    {
        QList<QAVO_ImageURLPtr> photos;
        for (const QString& name : names)
            photos.append(itemFor(makePhoto(m_folder, name)));
        m_browser->itemStore()->setCustomerName(QStringLiteral("A1"));
        m_browser->itemStore()->insertItems(photos);
        return photos;
    }

    // Hidden files are included so that a stray dot file shows up as a difference. The sort
    // compares character codes, so expected lists have to be written in that order, with A1_
    // before PARTY_.
    QStringList files() const
    {
        QStringList names = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }

    QString m_folder;
    std::unique_ptr<ImageBrowserViewControllerQV> m_browser;
};

// The pointers own nothing; the list passed in has to outlive their use.
ImageBrowserItemStore::ItemList raw(const QList<QAVO_ImageURLPtr>& items)
{
    ImageBrowserItemStore::ItemList list;
    for (const QAVO_ImageURLPtr& item : items)
        list.append(item.get());
    return list;
}

} // namespace

TEST_F(RenamingTest, PrefixDropsItsTrailingUnderscores)
{
    // Trailing underscores are stripped and a single one is put back as separator, so PARTY__ and
    // PARTY give the same name. A prefix of underscores alone shrinks to nothing and leaves only
    // the separator in front.
    EXPECT_EQ(ImageBrowserViewControllerQV::prefixedName(QStringLiteral("PARTY__"), QStringLiteral("A1_0001.jpg")),
              QStringLiteral("PARTY_A1_0001.jpg"));
    EXPECT_EQ(ImageBrowserViewControllerQV::prefixedName(QStringLiteral("PARTY"), QStringLiteral("A1_0001.jpg")),
              QStringLiteral("PARTY_A1_0001.jpg"));
    EXPECT_EQ(ImageBrowserViewControllerQV::prefixedName(QStringLiteral("___"), QStringLiteral("A1_0001.jpg")),
              QStringLiteral("_A1_0001.jpg"));
}

TEST_F(RenamingTest, RenamedItemsAreListedAndWhitelisted)
{
    const auto photos = addPhotos({QStringLiteral("A1_0001.jpg"), QStringLiteral("A1_0002.jpg")});
    // Only the first photo is marked, so the mark found on the first new item must have come from
    // its predecessor.
    photos[0]->setMarked(true);
    Error error;
    // The callback is given an item and returns the complete new file name, extension included.
    const auto renamed = m_browser->renameImages(
        raw(photos), [](const QAVO_ImageURL& item) { return ImageBrowserViewControllerQV::prefixedName(QStringLiteral("PARTY__"), item.URL().fileName()); },
        &error);
    EXPECT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
    EXPECT_EQ(files(), QStringList({"PARTY_A1_0001.jpg", "PARTY_A1_0002.jpg"}));
    ASSERT_EQ(renamed.size(), 2);
    EXPECT_TRUE(renamed[0]->marked());   // the new item takes over the old one's marks
    EXPECT_EQ(m_browser->imageItemsRenamed().size(), 2);
    EXPECT_TRUE(m_browser->itemStore()->imagesWhitelist().contains(renamed[1].get()));
}

TEST_F(RenamingTest, UnsafeOrTakenNamesLeaveTheFilesAlone)
{
    const auto photos = addPhotos({QStringLiteral("A1_0001.jpg"), QStringLiteral("A1_0002.jpg")});
    // The contents are kept because a listing alone would not reveal a file that had been
    // overwritten by another.
    const QByteArray first = QavoTest::fileBytes(photos[0]->URL().toLocalFile());
    const QByteArray second = QavoTest::fileBytes(photos[1]->URL().toLocalFile());
    // In order: the two directory names, a hidden file, a path separator, a name beyond the usual
    // 255-byte limit, a control character, and the name the second photo already has.
    const QStringList refused = {QStringLiteral(".."), QStringLiteral("."), QStringLiteral(".x"), QStringLiteral("a/b"),
                                 QString(300, u'n'), QStringLiteral("tab\there"), QStringLiteral("A1_0002.jpg")};
    for (const QString& name : refused) {
        SCOPED_TRACE(name.left(20).toStdString());
        Error error;
        const auto renamed =
            m_browser->renameImages({photos[0].get()}, [&](const QAVO_ImageURL&) { return name; }, &error);
        EXPECT_TRUE(renamed.isEmpty());
        EXPECT_FALSE(error.isNull());
        // The message names the photo that kept its name, not the name that was refused.
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("A1_0001.jpg")));
        EXPECT_EQ(files(), QStringList({"A1_0001.jpg", "A1_0002.jpg"}));
        // The same message again within half a second would be folded into the one shown.
        spinFor(600);
    }
    EXPECT_EQ(QavoTest::fileBytes(photos[0]->URL().toLocalFile()), first);
    EXPECT_EQ(QavoTest::fileBytes(photos[1]->URL().toLocalFile()), second);
    EXPECT_TRUE(m_browser->imageItemsRenamed().isEmpty());
    EXPECT_TRUE(m_browser->itemStore()->imagesWhitelist().isEmpty());
}

TEST_F(RenamingTest, BatchThatFailsPartWayPutsEveryNameBack)
{
    // The first is an extra item: its entry must stay as it was.
    QAVO_ImageURLPtr extra = itemFor(makePhoto(m_folder, QStringLiteral("A1_0001.jpg")));
    // Goes in separately from the photos added below, so it is listed among the extra items, whose
    // keys are compared after the failure.
    m_browser->itemStore()->insertExtraItem(extra);
    auto photos = addPhotos({QStringLiteral("A1_0002.jpg"), QStringLiteral("A1_0003.jpg"), QStringLiteral("A1_0004.jpg"),
                             QStringLiteral("A1_0005.jpg")});
    // Puts the extra item at the head of the batch, so it belongs to the part that has to be
    // undone.
    photos.prepend(extra);
    // P_A1_0001.jpg and P_A1_0002.jpg are free and P_A1_0003.jpg is not, so renames already made
    // for the first two photos have to be reversed. The blocking file is part of the listing taken
    // next and must survive too.
    makeFile(m_folder, QStringLiteral("P_A1_0003.jpg"));   // the third target is taken
    const auto extraBefore = m_browser->imageItemsExtra();
    const QStringList before = files();

    Error error;
    const auto renamed = m_browser->renameImages(
        raw(photos), [](const QAVO_ImageURL& item) -> QString { return QStringLiteral("P_") + item.URL().fileName(); }, &error);
    EXPECT_TRUE(renamed.isEmpty());
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("A1_0003.jpg"))) << error.localizedDescription().toStdString();
    EXPECT_EQ(m_browser->imageItemsExtra().keys(), extraBefore.keys());
    EXPECT_TRUE(m_browser->imageItemsRenamed().isEmpty());
    EXPECT_TRUE(m_browser->itemStore()->imagesWhitelist().isEmpty());
}

// ---- The popovers, driven as the operator does

namespace {

class RenamingPopoverTest : public RenamingTest
{
protected:
    void SetUp() override
    {
        RenamingTest::SetUp();
        // The popovers are attached to the collection view, so the browser is given a size and
        // shown before one is opened.
        m_browser->resize(800, 300);
        m_browser->show();
    }

    // Clears and fills the field through key events, so the editor reacts as it would to real
    // typing, which setting the text directly would not ensure.
    static void type(QLineEdit* field, const QString& text)
    {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    // Presses the button and waits for the popover to go.
    template <typename T>
    static void press(T* editor, QPushButton* button)
    {
        // The editor may be deleted while its popover closes. The guard then becomes null instead
        // of dangling, and either outcome ends the wait. A failed assertion in here leaves only
        // this helper; the calling test carries on.
        QPointer<T> guard(editor);
        button->click();
        ASSERT_TRUE(spinUntil([&] { return guard.isNull() || !guard->popover(); }));
    }
};

} // namespace

TEST_F(RenamingPopoverTest, OneFileTypedNameCancelAndRename)
{
    const auto photos = addPhotos({QStringLiteral("A1_0001.jpg"), QStringLiteral("A1_0002.jpg")});

    // Cancel leaves the file alone, whatever was typed.
    m_browser->renameFile(photos[0], m_browser->collectionView());
    FileRenamer* renamer = openEditor<FileRenamer>();
    ASSERT_NE(renamer, nullptr);
    EXPECT_EQ(renamer->behavior(), PopoverHostedViewController::Behavior::ApplicationDefined);
    // The field offers the name without its extension.
    EXPECT_EQ(renamer->nameField()->text(), "A1_0001");
    type(renamer->nameField(), QStringLiteral("A1_0007"));
    press(renamer, renamer->cancelButton());
    // Leaves time for a rename that was wrongly started to reach the disk before the listing is
    // checked.
    spinFor(100);
    EXPECT_EQ(files(), QStringList({"A1_0001.jpg", "A1_0002.jpg"}));

    // Rename keeps the extension and lists the new item.
    m_browser->renameFile(photos[0], m_browser->collectionView());
    renamer = openEditor<FileRenamer>();
    ASSERT_NE(renamer, nullptr);
    type(renamer->nameField(), QStringLiteral("A1_0007"));
    press(renamer, renamer->renameButton());
    // The popover can be gone before the file has its new name, so the listing is polled.
    ASSERT_TRUE(spinUntil([&] { return files() == QStringList({"A1_0002.jpg", "A1_0007.jpg"}); }));
    const QString renamedPath = QDir(m_folder).filePath(QStringLiteral("A1_0007.jpg"));
    // Renamed items are stored under their full path, not their file name.
    ASSERT_TRUE(m_browser->imageItemsRenamed().contains(renamedPath));
    EXPECT_TRUE(m_browser->itemStore()->imagesWhitelist().contains(m_browser->imageItemsRenamed().value(renamedPath).get()));
}

TEST_F(RenamingPopoverTest, RefusedOneFileNameShowsItsErrorAndLeavesTheFiles)
{
    const auto photos = addPhotos({QStringLiteral("A1_0001.jpg"), QStringLiteral("A1_0002.jpg")});
    const QByteArray first = QavoTest::fileBytes(photos[0]->URL().toLocalFile());
    // These are typed without an extension: A1_0002 collides because it becomes A1_0002.jpg, the
    // second photo.
    for (const QString& name : {QStringLiteral(".."), QStringLiteral(".x"), QStringLiteral("a/b"), QString(300, u'n'),
                                QStringLiteral("A1_0002")}) {
        SCOPED_TRACE(name.left(20).toStdString());
        m_browser->renameFile(photos[0], m_browser->collectionView());
        FileRenamer* renamer = openEditor<FileRenamer>();
        ASSERT_NE(renamer, nullptr);
        type(renamer->nameField(), name);
        press(renamer, renamer->renameButton());
        // Answering also closes the alert, so the next name starts without one on screen. The
        // result is empty if no alert appeared, hence the assertion before it is read.
        const std::optional<AnsweredAlert> alert = answerAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text, "The file \"A1_0001.jpg\" could not be renamed.");
        EXPECT_FALSE(alert->informativeText.isEmpty());
        EXPECT_EQ(files(), QStringList({"A1_0001.jpg", "A1_0002.jpg"}));
        // The same message again within half a second would be folded into the one shown.
        spinFor(600);
    }
    EXPECT_EQ(QavoTest::fileBytes(photos[0]->URL().toLocalFile()), first);
    EXPECT_TRUE(m_browser->imageItemsRenamed().isEmpty());
}

TEST_F(RenamingPopoverTest, PrefixTypedForTheMarkedPhotos)
{
    const auto photos = addPhotos({QStringLiteral("A1_0001.jpg"), QStringLiteral("A1_0002.jpg")});
    // The second photo stays unmarked and has to keep its name when the prefix is applied.
    photos[0]->setMarked(true);

    m_browser->renameMarkedImages(nullptr);
    AddPrefixToCustomerName* editor = openEditor<AddPrefixToCustomerName>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->host(), m_browser->collectionView());
    type(editor->prefixField(), QStringLiteral("PARTY__"));
    press(editor, editor->cancelButton());
    spinFor(100);
    EXPECT_EQ(files(), QStringList({"A1_0001.jpg", "A1_0002.jpg"}));

    m_browser->renameMarkedImages(nullptr);
    editor = openEditor<AddPrefixToCustomerName>();
    ASSERT_NE(editor, nullptr);
    type(editor->prefixField(), QStringLiteral("PARTY__"));
    press(editor, editor->renameButton());
    // Both trailing underscores are dropped here too, so PARTY__ gives PARTY_A1_0001.jpg.
    ASSERT_TRUE(spinUntil([&] { return files() == QStringList({"A1_0002.jpg", "PARTY_A1_0001.jpg"}); })) << files().join(',').toStdString();
}

TEST_F(RenamingPopoverTest, PrefixRefusedOrNothingMarkedShowsTheError)
{
    const auto photos = addPhotos({QStringLiteral("A1_0001.jpg"), QStringLiteral("A1_0002.jpg"), QStringLiteral("A1_0003.jpg")});

    // Nothing marked: the error, and no popover.
    m_browser->renameMarkedImages(nullptr);
    std::optional<AnsweredAlert> alert = answerAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text, "You must first mark some images");
    EXPECT_EQ(alert->informativeText, "(before you can rename marked images)");
    // No editor is expected, so the wait is limited to 200 ms.
    EXPECT_EQ(openEditor<AddPrefixToCustomerName>(200), nullptr);

    // The second photo's new name is taken: every photo keeps its name, the error names it.
    makeFile(m_folder, QStringLiteral("P_A1_0002.jpg"));
    const QStringList before = files();
    // Nothing is marked, so this takes in the three photos.
    m_browser->renameUnmarkedImages(nullptr);
    AddPrefixToCustomerName* editor = openEditor<AddPrefixToCustomerName>();
    ASSERT_NE(editor, nullptr);
    // The separator is added to the typed P, so the second photo would become P_A1_0002.jpg, the
    // name taken above. The first photo's target is free, yet it has to end up with its old name
    // as well.
    type(editor->prefixField(), QStringLiteral("P"));
    press(editor, editor->renameButton());
    alert = answerAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text, "The file \"A1_0002.jpg\" could not be renamed.");
    EXPECT_EQ(files(), before);

    // A prefix that would make a hidden file is refused the same way.
    m_browser->renameUnmarkedImages(nullptr);
    editor = openEditor<AddPrefixToCustomerName>();
    ASSERT_NE(editor, nullptr);
    // The new name would be ._A1_0001.jpg, which starts with a dot. That already rules out the
    // first photo, so the error names A1_0001.jpg this time.
    type(editor->prefixField(), QStringLiteral("."));
    press(editor, editor->renameButton());
    alert = answerAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text, "The file \"A1_0001.jpg\" could not be renamed.");
    EXPECT_EQ(files(), before);
}
