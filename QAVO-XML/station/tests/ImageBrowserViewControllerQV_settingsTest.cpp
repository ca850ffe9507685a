// The browser's bulk settings commands driven as the images menu and the operator do (photos on
// disk, the popover's buttons, the confirmation alert, records read back from the files), and the
// favourite photo's selection.
#include "ImageBrowserViewControllerQV.h"

#include "ApplyImageSettings.h"
#include "Defaults.h"
#include "ImageBrowserGrid.h"
#include "ImageBrowserGridController.h"
#include "NSURL_QAVOXMP.h"
#include "NotificationCenter.h"
#include "QAVO_RegisteredDefaults.h"
#include "StationPhotos.h"
#include "StationPopovers.h"

#include <gtest/gtest.h>

using namespace StationTest;

namespace {

// SetUp and TearDown both remove these two keys, because the saved sets live in the shared
// defaults and a leftover would carry over into another test.
const QString kZSRFSavedKey = QStringLiteral("zsrfSavedSettings");
const QString kCKSavedKey = QStringLiteral("ckSavedSettings");
const QVariantMap kCrop{{"x", 0.1}, {"y", 0.2}};
const QVariantMap kMasking{{"areas", QVariantList{1, 2}}};

// The shown photo's record: every part, at the top and inside a per-layer dictionary.
QVariantMap shownRecord()
{
    // The nested values differ from the top-level ones on purpose: rotation is 90 at the top and
    // 10 in layer1, and opacity sits beside the layer's crop. A removal that skips the layer, or
    // drops the layer whole, then fails the comparison.
    return {
        {"crop", kCrop},
        {"rotation", 90},
        {"filters", QVariantList{"sepia"}},
        {"CKSettings", QVariantMap{{"inputMaskingMap", kMasking}, {"threshold", 0.4}}},
        {"CKZorvanta", QVariantMap{{"inputMaskingMap", kMasking}, {"spill", 0.3}}},
        {"layer1", QVariantMap{{"crop", kCrop}, {"rotation", 10}, {"opacity", 0.5}}},
        {"groupCode", "G7"},
    };
}

// Each test gets a fresh photo folder and its own browser. Tests follow one path: write records to
// files, run a command on the browser, operate the popover, then read the files again through
// recordOf, so the checks cover what reached the disk and not just the state in memory.
class BrowserSettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The defaults are prepared before the browser is constructed, so it never starts with a
        // saved set from an earlier test. The check that default settings cannot be applied yet
        // depends on this.
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        Defaults::standard().removeObjectForKey(kZSRFSavedKey);
        Defaults::standard().removeObjectForKey(kCKSavedKey);
        m_folder = freshFolderForCurrentTest();
        m_browser = std::make_unique<ImageBrowserViewControllerQV>();
        m_browser->resize(800, 300);
        m_browser->show();
    }

    void TearDown() override
    {
        // The browser goes first, so that it no longer exists when the saved sets are removed from
        // the defaults.
        m_browser.reset();
        Defaults::standard().removeObjectForKey(kZSRFSavedKey);
        Defaults::standard().removeObjectForKey(kCKSavedKey);
    }

    // `count` photos "A1_0001.jpg" ... in the browser, each holding `record`.
    QList<QAVO_ImageURLPtr> addPhotos(int count, const QVariantMap& record = {})
    {
        QList<QAVO_ImageURLPtr> photos;
        for (int i = 1; i <= count; ++i) {
            const QString path = makePhoto(m_folder, QStringLiteral("A1_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
            // The record is written before itemFor makes the item, and with an empty record
            // nothing is written here. A failed write is reported, but the loop goes on.
            if (!record.isEmpty())
                EXPECT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(path), record));
            photos.append(itemFor(path));
        }
        // The customer name matches the prefix of the file names. Photos of another customer are
        // not arranged, as the B2 photo in the last test shows.
        m_browser->itemStore()->setCustomerName(QStringLiteral("A1"));
        m_browser->itemStore()->insertItems(photos);
        return photos;
    }

    // The record as the record reader gives it, without the date the item writes when it is made.
    static QVariantMap recordOf(const QAVO_ImageURLPtr& item)
    {
        // A file without a record reads as an empty map, so isEmpty() on the result covers both a
        // missing record and one that holds nothing but the date.
        QVariantMap record = NSURL_QAVOXMP::qavoXMP(item->URL()).value_or(QVariantMap());
        record.remove(QAVO_ImageURL::kDateAddedFirstKey);
        return record;
    }

    // Tag 1 is the popover's confirming button; the cancel test clicks tag 0. The ASSERT leaves
    // only this helper, so after a failure the calling test still runs on.
    static void confirm(QWidget* editor)
    {
        QPushButton* button = taggedButton(editor, 1);
        ASSERT_NE(button, nullptr);
        button->click();
    }

    QString m_folder;
    std::unique_ptr<ImageBrowserViewControllerQV> m_browser;
};

} // namespace

// ---- Applying settings

TEST_F(BrowserSettingsTest, CurrentSettingsGoToTheMarkedPhotos)
{
    auto photos = addPhotos(3);
    // The source of the settings is a fourth photo outside the returned list, left unmarked, so
    // the three targets start without any record.
    const QAVO_ImageURLPtr shown = itemFor(makePhoto(m_folder, QStringLiteral("A1_0009.jpg")));
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(shown->URL(), shownRecord()));
    m_browser->itemStore()->insertItems({shown});
    photos[0]->setMarked(true);
    photos[2]->setMarked(true);

    // The menu enables the command once the shown photo's record was read and holds settings.
    EXPECT_FALSE(m_browser->canApplyCurrentSettings());
    // The shown photo has to be set before the update, which is given no photo of its own and
    // reads the record of the current one.
    m_browser->setUrlImage(shown->URL());
    m_browser->updateCurrentImageSettings(nullptr);
    EXPECT_TRUE(m_browser->canApplyCurrentSettings());

    m_browser->applyCurrentSettings(nullptr);
    ApplyImageSettings* editor = openEditor<ApplyImageSettings>();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->useDefault());
    EXPECT_TRUE(editor->canSelectMarked());
    EXPECT_FALSE(editor->applyToAll());
    EXPECT_EQ(editor->host(), m_browser->collectionView());
    confirm(editor);

    // Every part chosen: the whole record, other keys included, in each marked photo only.
    QVariantMap expected = shownRecord();
    // The write is not finished when the click returns, so the file is polled. On a timeout the
    // message lists the keys that were found.
    ASSERT_TRUE(spinUntil([&] { return recordOf(photos[0]) == expected; })) << recordOf(photos[0]).keys().join(',').toStdString();
    EXPECT_EQ(recordOf(photos[2]), expected);
    EXPECT_TRUE(recordOf(photos[1]).isEmpty());
}

TEST_F(BrowserSettingsTest, DefaultSetsGoToAllPhotosWhenNoneIsMarked)
{
    // Saved sets: only the entry "Default" counts; the chroma-key set wins over the zoom/shift set.
    EXPECT_FALSE(m_browser->canApplyDefaultSettings());
    // Both sets carry a threshold, 0.1 here and 0.9 in the chroma-key set, so the result tells
    // which one won. The rotation of 180 under "Wide" must not turn up anywhere.
    Defaults::standard().setObject(kZSRFSavedKey,
                                   QVariantMap{{"Default", QVariantMap{{"crop", kCrop}, {"rotation", 5}, {"CKSettings", QVariantMap{{"threshold", 0.1}}}}},
                                               {"Wide", QVariantMap{{"rotation", 180}}}});
    Defaults::standard().setObject(kCKSavedKey, QVariantMap{{"Default", QVariantMap{{"CKSettings", QVariantMap{{"threshold", 0.9}, {"inputMaskingMap", kMasking}}}}}});
    // The browser picks up changed defaults with a delay. Waiting for the chroma-key set as well
    // matters, since the zoom/shift set alone could already enable the command.
    ASSERT_TRUE(spinUntil([&] { return m_browser->canApplyDefaultSettings() && !m_browser->defaultImageSettingsCK().isEmpty(); }));
    EXPECT_EQ(m_browser->defaultImageSettingsZSRF().value("rotation"), 5);

    // The photos start with values of their own, to show that applying merges: rotation 270 is
    // replaced, while groupCode, which neither set contains, has to survive.
    const auto photos = addPhotos(2, QVariantMap{{"groupCode", "G7"}, {"rotation", 270}});
    m_browser->applyDefaultSettingsTo(nullptr);
    ApplyImageSettings* editor = openEditor<ApplyImageSettings>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->useDefault());
    EXPECT_FALSE(editor->canSelectMarked());
    EXPECT_TRUE(editor->applyToAll());
    editor->setApplyChromaKeyOverrides(false);   // the override areas stay out
    confirm(editor);

    // Traced through: crop and rotation 5 come from the zoom/shift set, threshold 0.9 from the
    // chroma-key set, and groupCode from the photo. inputMaskingMap is missing because the
    // overrides were switched off.
    const QVariantMap expected{{"groupCode", "G7"},
                               {"crop", kCrop},
                               {"rotation", 5},
                               {"CKSettings", QVariantMap{{"threshold", 0.9}}}};
    ASSERT_TRUE(spinUntil([&] { return recordOf(photos[1]) == expected; })) << recordOf(photos[1]).keys().join(',').toStdString();
    EXPECT_EQ(recordOf(photos[0]), expected);
}

TEST_F(BrowserSettingsTest, CancelledPopoverWritesNothing)
{
    const auto photos = addPhotos(2);
    m_browser->setUrlImage(photos[0]->URL());
    // The record is written after the photo became the shown one, so the update that follows is
    // what makes the browser read it.
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(photos[0]->URL(), shownRecord()));
    m_browser->updateCurrentImageSettings(nullptr);
    m_browser->applyCurrentSettings(nullptr);
    ApplyImageSettings* editor = openEditor<ApplyImageSettings>();
    ASSERT_NE(editor, nullptr);
    // The guard turns null when the popover is destroyed, which makes it possible to wait for the
    // real end of the popover without touching a dangling pointer.
    QPointer<ApplyImageSettings> guard(editor);
    taggedButton(editor, 0)->click();
    ASSERT_TRUE(spinUntil([&] { return guard.isNull(); }));
    // Nothing signals that a write did not happen, so the test allows 100 ms for a late one before
    // looking at the other photo.
    spinFor(100);
    EXPECT_TRUE(recordOf(photos[1]).isEmpty());
}

// ---- Removing settings

TEST_F(BrowserSettingsTest, RemovingZoomShiftRotateFromTheMarkedPhotosKeepsTheRest)
{
    const auto photos = addPhotos(2, shownRecord());
    photos[1]->setMarked(true);
    // The observer's callback appends to this list by reference, so the list is declared first and
    // outlives the observer object.
    QStringList posted;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(
        RemoveImageSettings::kDidUpdateFileXMPNotification, QVariant(), DispatchQueue(),
        [&posted](const Notification& note) { posted.append(note.object.toString()); }, &observer);

    EXPECT_TRUE(m_browser->canRemoveImageSettings());
    m_browser->removeImageSettings(nullptr);
    RemoveImageSettings* editor = openEditor<RemoveImageSettings>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->removeAllSettings());
    EXPECT_FALSE(editor->applyToAll());
    // With "all" off, the separate choices count. Three of them are switched off, which leaves
    // zoom, shift and rotate, the single line the alert then names.
    editor->setRemoveAllSettings(false);
    editor->setApplyImagefilters(false);
    editor->setApplyChromaKey(false);
    editor->setApplyChromaKeyOverrides(false);
    confirm(editor);

    const std::optional<AnsweredAlert> alert = answerAlert(QStringLiteral("REMOVE"));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text, "Really Remove Custom Settings from 1 items?");
    EXPECT_EQ(alert->informativeText, "These settings will be deleted:\n\nZoom, Shift and Rotate\n\n(This operation CANNOT be undone)");

    QVariantMap expected = shownRecord();
    expected.remove("crop");
    expected.remove("rotation");
    // insert() replaces the whole layer1 value: crop and rotation 10 are gone and opacity 0.5
    // stays. Filters and both chroma-key dictionaries remain untouched.
    expected.insert("layer1", QVariantMap{{"opacity", 0.5}});
    ASSERT_TRUE(spinUntil([&] { return recordOf(photos[1]) == expected; })) << recordOf(photos[1]).keys().join(',').toStdString();
    EXPECT_EQ(recordOf(photos[0]), shownRecord());
    // Comparing the whole list proves that exactly one notification came, for the marked photo,
    // with its local path as the object.
    EXPECT_EQ(posted, QStringList{photos[1]->URL().toLocalFile()});
}

TEST_F(BrowserSettingsTest, RemovingEverythingFromAllPhotosDropsTheRecords)
{
    const auto photos = addPhotos(2, shownRecord());
    m_browser->removeImageSettings(nullptr);
    RemoveImageSettings* editor = openEditor<RemoveImageSettings>();
    ASSERT_NE(editor, nullptr);
    // No photo is marked, so the popover starts on all photos, and the alert counts 2 items
    // instead of 1.
    EXPECT_TRUE(editor->applyToAll());
    confirm(editor);
    const std::optional<AnsweredAlert> alert = answerAlert(QStringLiteral("REMOVE"));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text, "Really Remove Custom Settings from 2 items?");
    ASSERT_TRUE(spinUntil([&] { return recordOf(photos[0]).isEmpty() && recordOf(photos[1]).isEmpty(); }));
}

// ---- The favourite

TEST_F(BrowserSettingsTest, FavouriteIsSelectedNowAndAfterEachReload)
{
    const auto photos = addPhotos(4);
    ImageBrowserGrid* grid = m_browser->collectionView();
    m_browser->reloadCollectionViewImages();
    // The grid fills after the reload call has returned, and the favourite can only be selected
    // once its item is there.
    ASSERT_TRUE(spinUntil([&] { return grid->numberOfItemsInSection(0) == 4; }));
    // The position is looked up in the arranged photos instead of being assumed from the insertion
    // order. The search compares raw pointers, hence get().
    const int favourite = int(std::find(m_browser->itemStore()->arranged().begin(), m_browser->itemStore()->arranged().end(),
                                        photos[2].get()) -
                              m_browser->itemStore()->arranged().begin());

    m_browser->setItemFavorite(photos[2]);
    EXPECT_EQ(grid->selectionIndexPaths(), ImageBrowserIndexPathSet({{0, favourite}}));
    EXPECT_EQ(m_browser->urlImage(), photos[2]->URL());
    EXPECT_TRUE(m_browser->gridController()->hasBlockSelectMostRecentlyAdded());

    // The next reload with a customer selects it again (once).
    grid->selectItems({{0, (favourite + 1) % 4}});
    // The selection is moved to a neighbour first; the modulo wraps it, so favourite 3 gives item
    // 0. Otherwise the check after the reload would pass on the old selection.
    grid->deselectItems({{0, favourite}});
    m_browser->reloadCollectionViewImages();
    // The waiting block disappears once it has run, which marks the moment when the selection can
    // be checked. The neighbour must be deselected by then too.
    ASSERT_TRUE(spinUntil([&] { return !m_browser->gridController()->hasBlockSelectMostRecentlyAdded(); }));
    EXPECT_EQ(grid->selectionIndexPaths(), ImageBrowserIndexPathSet({{0, favourite}}));

    // None: the waiting selection is dropped.
    m_browser->setItemFavorite(photos[1]);
    // The call before this one left a new selection waiting for photos[1], so there is something
    // to drop here.
    m_browser->setItemFavorite(nullptr);
    EXPECT_FALSE(m_browser->gridController()->hasBlockSelectMostRecentlyAdded());
    EXPECT_EQ(m_browser->itemFavorite(), nullptr);
}

TEST_F(BrowserSettingsTest, FavouriteThatIsNotShownSelectsNothing)
{
    const auto photos = addPhotos(2);
    ImageBrowserGrid* grid = m_browser->collectionView();
    m_browser->reloadCollectionViewImages();
    ASSERT_TRUE(spinUntil([&] { return grid->numberOfItemsInSection(0) == 2; }));
    // Item 0 is selected beforehand so that a selection wrongly cleared shows up as well as one
    // wrongly moved.
    grid->selectItems({{0, 0}});

    // Another customer's photo is not among the arranged photos.
    const QAVO_ImageURLPtr other = itemFor(makePhoto(m_folder, QStringLiteral("B2_0001.jpg")));
    m_browser->itemStore()->insertItems({other});
    m_browser->setItemFavorite(other);
    EXPECT_EQ(grid->selectionIndexPaths(), ImageBrowserIndexPathSet({{0, 0}}));

    // Arranged but not yet in the grid's content.
    const QAVO_ImageURLPtr late = itemFor(makePhoto(m_folder, QStringLiteral("A1_0003.jpg")));
    m_browser->itemStore()->insertItems({late});
    // These two checks establish the case: three A1 photos are arranged, the B2 photo not counted,
    // while the grid still shows 2 because no reload ran. An index taken from the arranged photos
    // may therefore lie beyond the grid's items.
    ASSERT_EQ(m_browser->itemStore()->arranged().size(), 3u);
    ASSERT_EQ(grid->numberOfItemsInSection(0), 2);
    m_browser->setItemFavorite(late);
    EXPECT_EQ(grid->selectionIndexPaths(), ImageBrowserIndexPathSet({{0, 0}}));
    EXPECT_NE(m_browser->urlImage(), late->URL());
}
