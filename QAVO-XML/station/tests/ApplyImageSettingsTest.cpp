// Applying and removing image settings: what each choice takes from the source or removes from the
// record (nested dictionaries too), read back from the photos' files, and the editors' own rules.
#include "ApplyImageSettings.h"

#include "MRVKLN_NSObjectOpenSave.h"
#include "NSURL_QAVOXMP.h"
#include "NotificationCenter.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

using namespace StationTest;

namespace {

const QVariantMap kSettingsCrop{{"x", 0.1}, {"y", 0.2}};
const QVariantMap kSettingsMasking{{"areas", QVariantList{1, 2}}};

// A record with every part at the top and inside a per-layer dictionary.
QVariantMap fullRecord()
{
    // The values in "layer1" differ in part from those at the top, such as rotation 10 against 90.
    // "opacity" and "groupCode" belong to none of the removable parts, and "note" is a list that a
    // walk through nested dictionaries has to pass over.
    return {
        {"crop", kSettingsCrop},
        {"rotation", 90},
        {"filters", QVariantList{"sepia"}},
        {"CKSettings", QVariantMap{{"inputMaskingMap", kSettingsMasking}, {"threshold", 0.4}}},
        {"CKZorvanta", QVariantMap{{"inputMaskingMap", kSettingsMasking}, {"spill", 0.3}}},
        {"layer1", QVariantMap{{"crop", kSettingsCrop}, {"rotation", 10}, {"filters", "x"}, {"opacity", 0.5}}},
        {"groupCode", "G7"},
        {"note", QVariantList{"not a dictionary"}},
    };
}

class ImageSettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = freshFolderForCurrentTest();
    }

    // Photos holding `record`.
    QList<QAVO_ImageURLPtr> photos(int count, const QVariantMap& record)
    {
        QList<QAVO_ImageURLPtr> items;
        for (int i = 1; i <= count; ++i) {
            // Numbers start at 1 on each call, so a second call in one test names the same files,
            // from A_0001.jpg on, and gives them a new record.
            const QString path = makePhoto(m_folder, QStringLiteral("A_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
            EXPECT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(path), record));
            items.append(itemFor(path));
        }
        return items;
    }

    static QList<QAVO_ImageURL*> raw(const QList<QAVO_ImageURLPtr>& items)
    {
        QList<QAVO_ImageURL*> result;
        for (const QAVO_ImageURLPtr& item : items)
            result.append(item.get());
        return result;
    }

    // The record without the item's own date, which the item writes when it is made.
    static QVariantMap recordOf(const QAVO_ImageURLPtr& item)
    {
        // Read from the file through the URL, so the tests see what was written and not what the
        // item may hold in memory. A file without a record counts as an empty one.
        QVariantMap record = NSURL_QAVOXMP::qavoXMP(item->URL()).value_or(QVariantMap());
        record.remove(QAVO_ImageURL::kDateAddedFirstKey);
        return record;
    }

    QString m_folder;
};

// One row of the removal table: the four switches of the editor, then what must be missing
// afterwards. Whatever a row does not name must still be there, since the whole record is
// compared.
struct RemovalCase
{
    const char* name;
    bool zoomShiftRotate, filters, chromaKey, overrides;
    QStringList goneTop;       // keys no longer at the top
    QStringList goneInLayer;   // keys no longer in "layer1"
    bool maskingGone;          // "inputMaskingMap" gone from both chroma-key dictionaries
};

} // namespace

TEST_F(ImageSettingsTest, RemovesTheChosenPartsAtEveryLevel)
{
    // The chroma key row lists nothing for the layer because "layer1" holds no chroma-key
    // dictionary, and its maskingGone is false because the masking maps go with their whole
    // dictionaries. The last row keeps both dictionaries, with "threshold" and "spill", and loses
    // only the maps inside.
    const RemovalCase cases[] = {
        {"zoom/shift/rotate", true, false, false, false, {"crop", "rotation"}, {"crop", "rotation"}, false},
        {"adjustments", false, true, false, false, {"filters"}, {"filters"}, false},
        {"chroma key", false, false, true, true, {"CKSettings", "CKZorvanta"}, {}, false},
        {"override areas", false, false, false, true, {}, {}, true},
    };
    for (const RemovalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QAVO_ImageURLPtr> items = photos(2, fullRecord());
        RemoveImageSettings editor;
        editor.setApplyZoomShiftRotate(c.zoomShiftRotate);
        editor.setApplyImagefilters(c.filters);
        editor.setApplyChromaKey(c.chromaKey);
        editor.setApplyChromaKeyOverrides(c.overrides);

        QStringList posted;
        NotificationCenter::defaultCenter().addObserver(
            RemoveImageSettings::kDidUpdateFileXMPNotification, {}, {},
            [&posted](const Notification& n) { posted.append(n.object.toString()); }, &editor);
        EXPECT_EQ(editor.removeSettingsFromItems(raw(items)), 2);
        // Comparing the whole list demands one notification per photo, in the order of the items,
        // with the file's path as its object.
        EXPECT_EQ(posted, QStringList({items[0]->URL().toLocalFile(), items[1]->URL().toLocalFile()}));

        for (const QAVO_ImageURLPtr& item : items) {
            const QVariantMap record = recordOf(item);
            QVariantMap expected = fullRecord();
            QVariantMap layer = expected.value("layer1").toMap();
            for (const QString& key : c.goneTop)
                expected.remove(key);
            for (const QString& key : c.goneInLayer)
                layer.remove(key);
            // value() gave a copy, so the changed layer has to be put back; the same goes for the
            // chroma-key dictionaries below.
            expected.insert("layer1", layer);
            if (c.maskingGone)
                for (const char* key : {"CKSettings", "CKZorvanta"}) {
                    QVariantMap ck = expected.value(key).toMap();
                    ck.remove("inputMaskingMap");
                    expected.insert(key, ck);
                }
            EXPECT_EQ(record, expected);
        }
    }
}

TEST_F(ImageSettingsTest, AllThreePartsOrRemoveAllDropTheWholeRecord)
{
    for (const bool removeAll : {false, true}) {
        const QList<QAVO_ImageURLPtr> items = photos(2, fullRecord());
        RemoveImageSettings editor;
        editor.loadViewIfNeeded();   // the three parts on
        editor.setRemoveAllSettings(removeAll);
        EXPECT_EQ(editor.removeSettingsFromItems(raw(items)), 2);
        // Checked after the removal: with the three parts on, it answers true even in the round
        // that set it to false. So "groupCode" and "note" go too, which a partial removal keeps.
        EXPECT_TRUE(editor.removeAllSettings());
        for (const QAVO_ImageURLPtr& item : items)
            EXPECT_TRUE(recordOf(item).isEmpty()) << "removeAll " << removeAll;
    }
}

TEST_F(ImageSettingsTest, ConfirmationTexts)
{
    RemoveImageSettings editor;
    editor.loadViewIfNeeded();
    editor.setRemoveAllSettings(true);
    EXPECT_EQ(editor.confirmationMessage(3), "Really Remove Custom Settings from 3 items?");
    EXPECT_EQ(editor.confirmationInformativeText(),
              "All image adjustments and Zoom/Shift/Rotate and CK Settings will be deleted from these images."
              "\n\n(This operation CANNOT be undone)");
    editor.setRemoveAllSettings(false);
    // Although the three parts are on, the text names them one by one while remove-all is off. "CK
    // Settings" covers the areas too, so those are not listed separately.
    EXPECT_EQ(editor.confirmationInformativeText(),
              "These settings will be deleted:\n\nZoom, Shift and Rotate,\nImage Adjustments,\nCK Settings"
              "\n\n(This operation CANNOT be undone)");
    editor.setApplyChromaKey(false);
    editor.setApplyImagefilters(false);
    // With the chroma key off, its areas are still on and now get a line of their own.
    EXPECT_EQ(editor.confirmationInformativeText(),
              "These settings will be deleted:\n\nZoom, Shift and Rotate,\nCK Override Areas"
              "\n\n(This operation CANNOT be undone)");
}

TEST_F(ImageSettingsTest, ConfirmationRemovesOnlyOnRemove)
{
    // Both answers run over the same choices: zoom/shift/rotate and the adjustments stay on, the
    // chroma key is off. So "crop" must survive only after Cancel, and "CKSettings" after either
    // answer.
    for (const char* answer : {"Cancel", "REMOVE"}) {
        const QList<QAVO_ImageURLPtr> items = photos(1, fullRecord());
        QPointer<QMessageBox> alert;
        {
            // The block destroys the editor while the box is open, so the removal has to work from
            // choices that do not live in the editor.
            RemoveImageSettings editor;
            editor.loadViewIfNeeded();
            editor.setApplyChromaKey(false);
            editor.setApplyChromaKeyOverrides(false);
            alert = editor.confirmRemoval(nullptr, items);
        }   // the editor is gone before the answer, as after its popover closed
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text(), "Really Remove Custom Settings from 1 items?");
        EXPECT_EQ(alert->icon(), QMessageBox::Critical);
        const QList<QAbstractButton*> buttons = MRVKLN_NSObjectOpenSave::alertButtons(alert);
        ASSERT_EQ(buttons.size(), 2);
        EXPECT_EQ(alert->buttonRole(buttons[0]), QMessageBox::DestructiveRole);
        for (QAbstractButton* button : buttons)
            if (button->text() == QLatin1String(answer))
                button->click();
        // The record is read only after the box is gone, since the removal need not be finished
        // when click() returns.
        ASSERT_TRUE(spinUntil([&] { return alert.isNull(); }));
        const QVariantMap record = recordOf(items[0]);
        EXPECT_EQ(record.contains("crop"), QLatin1String(answer) == "Cancel") << answer;
        EXPECT_TRUE(record.contains("CKSettings")) << answer;
    }
}

TEST_F(ImageSettingsTest, AppliesTheChosenPartsOfTheSource)
{
    const QVariantMap current = fullRecord();
    const QVariantMap defaultZSRF{{"crop", kSettingsCrop}, {"rotation", 5}, {"CKSettings", QVariantMap{{"threshold", 0.1}}}};
    const QVariantMap defaultCK{{"CKSettings", QVariantMap{{"threshold", 0.9}, {"inputMaskingMap", kSettingsMasking}}}};

    ApplyImageSettings editor;
    editor.loadViewIfNeeded();
    EXPECT_TRUE(editor.applyChromaKeyOverrides()) << "switching the chroma key on switches its areas on";

    // Every part of the current settings: the whole record, other keys included.
    const QList<QAVO_ImageURLPtr> items = photos(2, QVariantMap{{"groupCode", "KEEP"}, {"rotation", 180}});
    // The source wins over what the photos hold: "groupCode" turns from KEEP to G7 and "rotation"
    // from 180 to 90.
    EXPECT_EQ(ApplyImageSettings::applySettingsToItems(editor.settingsToApply(current, {}, {}), raw(items)), 2);
    QVariantMap expected = current;
    EXPECT_EQ(recordOf(items[0]), expected);

    // The defaults without the override areas: chroma key over zoom/shift, no masking map.
    editor.setUseDefault(true);
    editor.setApplyChromaKeyOverrides(false);
    // The threshold 0.9 comes from the chroma-key set, which wins over the 0.1 of the other one;
    // "inputMaskingMap" is gone because the areas are off.
    EXPECT_EQ(editor.settingsToApply(current, defaultZSRF, defaultCK),
              QVariantMap({{"crop", kSettingsCrop}, {"rotation", 5}, {"CKSettings", QVariantMap{{"threshold", 0.9}}}}));

    // Without zoom/shift/rotate and chroma key only adjustments and other keys remain.
    editor.setUseDefault(false);
    editor.setApplyZoomShiftRotate(false);
    editor.setApplyChromaKey(false);
    const QVariantMap partial = editor.settingsToApply(current, {}, {});
    // A QVariantMap keeps its keys sorted, hence the alphabetical list. Only top-level keys are
    // compared here, not what is left inside "layer1".
    EXPECT_EQ(partial.keys(), QStringList({"filters", "groupCode", "layer1", "note"}));

    // Nothing chosen from an empty source writes nothing.
    const QList<QAVO_ImageURLPtr> untouched = photos(1, QVariantMap{{"rotation", 1}});
    EXPECT_EQ(ApplyImageSettings::applySettingsToItems({}, raw(untouched)), 0);
    EXPECT_EQ(recordOf(untouched[0]), QVariantMap({{"rotation", 1}}));
}

TEST_F(ImageSettingsTest, EditorRules)
{
    ApplyImageSettings apply;
    EXPECT_EQ(apply.titleBox(), QStringLiteral("Apply Current Settings\u2026                   to\u2026"));
    apply.setUseDefault(true);
    EXPECT_EQ(apply.titleBox(), QStringLiteral("Apply Default Settings\u2026                   to\u2026"));
    // Both variants have the same length: 23 characters up to and including the ellipsis, 19
    // spaces and 3 for the end make 45, each ellipsis counting as one.
    EXPECT_EQ(apply.titleBox().size(), 45);
    RemoveImageSettings remove;
    EXPECT_EQ(remove.titleBox(), QStringLiteral("Remove Settings\u2026") + QString(30, u' ') + QStringLiteral("from\u2026"));

    // Switching the chroma key off leaves its areas as they are.
    apply.setApplyChromaKey(true);
    apply.setApplyChromaKey(false);
    EXPECT_TRUE(apply.applyChromaKeyOverrides());

    // Tag 0 cancels; another tag or none confirms.
    QObject cancel, ok, none;
    cancel.setProperty("tag", 0);
    ok.setProperty("tag", 1);
    apply.applySettings(&cancel);
    EXPECT_TRUE(apply.didCancel());
    apply.applySettings(&ok);
    EXPECT_FALSE(apply.didCancel());
    // Cancels again first, so the false expected below cannot be left over from the tag 1 before
    // it. A missing property reads as an invalid QVariant whose toInt() is 0, so it has to be told
    // apart from a real tag 0.
    apply.applySettings(&cancel);
    apply.applySettings(&none);
    EXPECT_FALSE(apply.didCancel());

    // The marked photos cannot be chosen when none are marked: "LOL!", then all again.
    apply.setCanSelectMarked(false);
    // Goes to true first, so that the next call is a real change to the marked photos, the one
    // that brings up the alert.
    apply.setApplyToAll(true);
    apply.setApplyToAll(false);
    ASSERT_TRUE(apply.alertNoMarkedImages());
    EXPECT_EQ(apply.alertNoMarkedImages()->text(), "LOL!");
    EXPECT_EQ(apply.alertNoMarkedImages()->informativeText(), "There are no marked images");
    MRVKLN_NSObjectOpenSave::alertButtons(apply.alertNoMarkedImages()).value(0)->click();
    ASSERT_TRUE(spinUntil([&] { return apply.applyToAll() && !apply.alertNoMarkedImages(); }));

    apply.setCanSelectMarked(true);
    apply.setApplyToAll(false);
    EXPECT_FALSE(apply.alertNoMarkedImages());
    EXPECT_FALSE(apply.applyToAll());
}

TEST_F(ImageSettingsTest, DefaultSetIsTheDefaultEntry)
{
    const QVariantMap set{{"crop", kSettingsCrop}};
    EXPECT_EQ(ApplyImageSettings::defaultSetOf(QVariantMap{{"Default", set}, {"Other", QVariantMap{{"x", 1}}}}), set);
    // Another set is not taken in place of a missing "Default", and an invalid value gives an
    // empty set instead of failing.
    EXPECT_TRUE(ApplyImageSettings::defaultSetOf(QVariantMap{{"Other", set}}).isEmpty());
    EXPECT_TRUE(ApplyImageSettings::defaultSetOf(QVariant()).isEmpty());
}

TEST_F(ImageSettingsTest, PhotoThatCannotBeWrittenIsSkippedAndTheOthersChange)
{
    const QList<QAVO_ImageURLPtr> good = photos(2, QVariantMap{{"rotation", 1}});
    const QAVO_ImageURLPtr broken = itemFor(makeFile(m_folder, QStringLiteral("B_0001.jpg")));
    // The unwritable file stands in the middle, so the change in good[1] shows that the loop goes
    // on after the failure.
    const QList<QAVO_ImageURL*> targets{good[0].get(), broken.get(), good[1].get()};

    EXPECT_EQ(ApplyImageSettings::applySettingsToItems(QVariantMap{{"filters", "x"}}, targets), 2);
    // Applying merges into the record: "rotation" stays although the source has only "filters".
    EXPECT_EQ(recordOf(good[1]), QVariantMap({{"rotation", 1}, {"filters", "x"}}));

    RemoveImageSettings remove;
    remove.setApplyZoomShiftRotate(true);
    EXPECT_EQ(remove.removeSettingsFromItems(targets), 2);
    EXPECT_EQ(recordOf(good[1]), QVariantMap({{"filters", "x"}}));
    // Neither the apply nor the removal may have touched the file that could not take a record.
    EXPECT_EQ(QavoTest::fileBytes(broken->URL().toLocalFile()), QByteArray("not a picture"));
}
