/*
 * Tests how the chroma-key editor stores, lists, replaces, deletes, exports and imports keying
 * settings. The fixture writes known settings into a fresh photo, opens the editor on it and waits
 * until the keyer is idle. The tests then drive the editor and answer its alerts by their text.
 * They compare two places: the store in Defaults, read by saved(), and the photo's own record,
 * read by photoSettings() or recordByTools(). Popovers and newly loaded photos arrive through the
 * event loop, so the tests wait for them before going on.
 */
#include "ChromaKeyEditor.h"

#include "ChromaKeyEditorTestSupport.h"

#include "CKSettingsSaver.h"
#include "QAVO_SavedSettings.h"
#include "SavedSettingsMenu.h"
#include "VisibleDialogs.h"

#include "MRVKLN_PropertyListText.h"
#include "Defaults.h"
#include "NSURL_QAVOXMP.h"
#include "TimeScale.h"

#include <QApplication>
#include <QMenu>

using namespace cktest;

namespace {

const QString kSavedCK = QStringLiteral("CKSettings");
const QString kSavedZ = QStringLiteral("CKZorvanta");

// Built once and handed out by reference. Both dictionaries carry inputMaskingMap, so a save
// without override areas can be checked in each of them.
const QVariantMap& keyedSettings()
{
    static const QVariantMap settings{
        {kSavedCK, QVariantMap{{QStringLiteral("inputColorAMax"), 0.2},
                          {QStringLiteral("inputMaskingMap"), QStringLiteral("FG.100.100.200.200")},
                          {QStringLiteral("useMultiStep"), true}}},
        {kSavedZ, QVariantMap{{QStringLiteral("inputMaskingMap"), QStringLiteral("FG.100.100.200.200")},
                         {QStringLiteral("defocusValue"), 3.0},
                         {QStringLiteral("fixcoef"), QVariantMap{{QStringLiteral("lut"), QVariantList{1, 2, 3}}, {QStringLiteral("flag"), 65552}}}}},
    };
    return settings;
}

// Separators become "---", so one list comparison checks the texts, their order and their
// grouping.
QStringList menuTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return texts;
}

// Finds a T inside a visible top-level window. findChild() looks at descendants only, so a T that
// is itself the window is not found. Returns null while nothing is shown, which lets spinUntil()
// poll it.
template <typename T>
T* shownPopover()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            if (auto* found = top->findChild<T*>())
                return found;
    return nullptr;
}

class SavedSettings : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loadChromaKeyFilter());
        // Defaults outlive a single test, so names saved by an earlier one would otherwise turn up
        // in this one's menu.
        Defaults::standard().removeObjectForKey(ChromaKeyEditor::kSavedSettingsKey);
        Defaults::standard().setBool(ChromaKeyEditor::kPrefSavedCKSettingsIncludeOverride, true);
        // The counter gives each test its own file (saved-1.jpg, saved-2.jpg), so no test meets a
        // record written by another.
        m_photo = makeGreenScreenPhoto(QStringLiteral("saved-%1.jpg").arg(++s_count));
        // The settings must be in the photo before the editor opens it, because the editor takes
        // its mode from them.
        ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(m_photo), keyedSettings()));
        m_editor = m_host.open(m_photo);
        ASSERT_TRUE(m_editor);
        // Opened in the multi-step mode, the photo is keyed: the service writes its coefficient records.
        ASSERT_TRUE(spinUntil([&] { return !m_editor->isKeyerBusy(); }, 60000));
    }
    // Reads the store afresh on each call, so it can be polled. An absent key gives an empty map.
    QVariantMap saved() const { return Defaults::standard().objectForKey(ChromaKeyEditor::kSavedSettingsKey).toMap(); }
    // The photo's two dictionaries as the record holds them now.
    QVariantMap photoSettings() const
    {
        // Both keys are present in the result even if the record lacks one; that one then holds an
        // invalid value.
        const QVariantMap record = recordByTools(m_photo);
        return {{kSavedCK, record.value(kSavedCK)}, {kSavedZ, record.value(kSavedZ)}};
    }

    KeyingService m_service;   // the photo is keyed step by step: made first, ended last
    QString m_photo;
    Host m_host;
    ChromaKeyEditor* m_editor = nullptr;
    // Static because the test framework makes a new fixture object for each test; a plain member
    // would start from zero each time.
    static inline int s_count = 0;
};

} // namespace

TEST_F(SavedSettings, TheMenuListsNamesInNaturalOrderWithRemoveAlternates)
{
    m_editor->menuNeedsUpdate();
    // With nothing saved, the two neighbouring separators enclose the empty place where the saved
    // names go.
    EXPECT_EQ(menuTexts(m_editor->settingsMenu()),
              (QStringList{QStringLiteral("Default"), QStringLiteral("---"), QStringLiteral("---"), QStringLiteral("Save Current Settings…"),
                           QStringLiteral("---"), QStringLiteral("Export Current Settings…"), QStringLiteral("Import Settings…")}));
    EXPECT_FALSE(m_editor->settingsMenu()->actions().first()->isEnabled());

    // Saved out of order on purpose. The flags mean: not as the default, and with the override
    // areas.
    for (const char* name : {"Setting 10", "setting 2", "Setting 1"})
        m_editor->saveCurrentSettingsNamed(QString::fromLatin1(name), false, true);
    m_editor->menuNeedsUpdate();
    const QStringList texts = menuTexts(m_editor->settingsMenu());
    // mid(2, 3) skips "Default" and the first separator. A plain character sort would give
    // "Setting 1", "Setting 10", "setting 2"; natural order ignores case and compares 2 with 10 as
    // numbers.
    EXPECT_EQ(texts.mid(2, 3), (QStringList{QStringLiteral("Setting 1"), QStringLiteral("setting 2"), QStringLiteral("Setting 10")}));
    auto* menu = m_editor->findChild<SavedSettingsMenu*>();
    ASSERT_TRUE(menu);
    // There is no menuNeedsUpdate() after this: the switch itself has to change the texts of the
    // existing menu.
    menu->setShowsRemoveAlternates(true);
    EXPECT_EQ(menuTexts(m_editor->settingsMenu()).at(2), QStringLiteral("Remove this item → Setting 1"));
}

TEST_F(SavedSettings, ADeletionAsksAndIsUndoable)
{
    m_editor->saveCurrentSettingsNamed(QStringLiteral("Backdrop"), false, true);
    ASSERT_TRUE(saved().contains(QStringLiteral("Backdrop")));
    m_editor->deleteSavedSetting(QStringLiteral("Backdrop"));
    // The call above returns with the question still open; the setting goes only once "Remove" is
    // chosen.
    ASSERT_TRUE(QavoTest::answerAlert(QStringLiteral("Really Remove Saved Setting 'Backdrop'?"), QStringLiteral("Remove")));
    EXPECT_FALSE(saved().contains(QStringLiteral("Backdrop")));
    EXPECT_EQ(m_host.stack->undoText(), QStringLiteral("Remove 'Backdrop'?"));
    m_host.stack->undo();
    // The setting was saved with its areas, so undo must bring back exactly what the photo holds.
    EXPECT_EQ(saved().value(QStringLiteral("Backdrop")).toMap(), photoSettings());
}

TEST_F(SavedSettings, OnlyTheSaveButtonSavesAndAnExistingNameIsReplacedOnlyWhenConfirmed)
{
    // Closed without Save (a click elsewhere closes it the same way): nothing stored.
    m_editor->saveCurrentSettings();
    CKSettingsSaver* saver = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (saver = shownPopover<CKSettingsSaver>()) != nullptr; }));
    saver->setName(QStringLiteral("Studio"));
    saver->closePopover();
    // Gives the event loop time to deliver a late save, so that the check below would notice one.
    spinFor(50);
    EXPECT_FALSE(saved().contains(QStringLiteral("Studio")));

    m_editor->saveCurrentSettings();
    // The saver is looked up again, since the pointer from the first round belongs to the popover
    // that was closed.
    ASSERT_TRUE(spinUntil([&] { return (saver = shownPopover<CKSettingsSaver>()) != nullptr; }));
    saver->setName(QStringLiteral("Studio"));
    saver->saveButton()->click();
    EXPECT_TRUE(spinUntil([&] { return saved().contains(QStringLiteral("Studio")); }));
    // Without override areas the map is left out of both dictionaries.
    EXPECT_FALSE(saved().value(QStringLiteral("Studio")).toMap().value(kSavedCK).toMap().contains(QStringLiteral("inputMaskingMap")));
    EXPECT_FALSE(saved().value(QStringLiteral("Studio")).toMap().value(kSavedZ).toMap().contains(QStringLiteral("inputMaskingMap")));

    // The same name again: asked; Cancel keeps the old setting, Replace takes the new one.
    m_editor->saveCurrentSettingsNamed(QStringLiteral("Studio"), false, true);
    ASSERT_TRUE(QavoTest::answerAlert(QStringLiteral("Replace Saved Setting 'Studio'?"), QStringLiteral("Cancel")));
    // The stored setting was saved without areas and the new one has them, so the presence of
    // inputMaskingMap tells which of the two is in the store.
    EXPECT_FALSE(saved().value(QStringLiteral("Studio")).toMap().value(kSavedCK).toMap().contains(QStringLiteral("inputMaskingMap")));
    m_editor->saveCurrentSettingsNamed(QStringLiteral("Studio"), false, true);
    ASSERT_TRUE(QavoTest::answerAlert(QStringLiteral("Replace Saved Setting 'Studio'?"), QStringLiteral("Replace")));
    EXPECT_EQ(saved().value(QStringLiteral("Studio")).toMap(), photoSettings());

    // As the default: stored under "Default" whatever the name, replacing the old default.
    m_editor->saveCurrentSettingsNamed(QStringLiteral("ignored"), true, false);
    // The first default lacks the areas and the second has them, so equality with the photo's
    // settings shows that the second took its place. No alert is answered in between.
    m_editor->saveCurrentSettingsNamed(QStringLiteral("ignored"), true, true);
    EXPECT_EQ(saved().value(QStringLiteral("Default")).toMap(), photoSettings());
    EXPECT_FALSE(saved().contains(QStringLiteral("ignored")));
}

TEST_F(SavedSettings, ExportedSettingsImportOntoAnotherPhotoUnchanged)
{
    const QUrl file = QUrl::fromLocalFile(QavoTest::tempPath(QStringLiteral("settings.plist")));
    ASSERT_TRUE(m_editor->exportSettingsToURL(file));
    const QString other = makeGreenScreenPhoto(QStringLiteral("other.jpg"));
    m_editor->setUrlImage(QUrl::fromLocalFile(other));
    // wait() counts only signals that arrive while it runs, so this relies on the new photo being
    // applied from the event loop and not inside setUrlImage().
    QSignalSpy applied(m_editor, &ChromaKeyEditor::settingsApplied);
    ASSERT_TRUE(applied.wait(scaledTimeoutMs(5000)));
    ASSERT_TRUE(m_editor->importSettingsFromURL(file));
    // Shown in the multi-step mode, the settings go to the keying service, which then writes the
    // coefficient records it made from the imported ones: the rest must be as exported.
    ASSERT_TRUE(spinUntil([&] { return !m_editor->isKeyerBusy(); }, 60000));
    const QVariantMap record = recordByTools(other);
    EXPECT_EQ(record.value(kSavedCK), keyedSettings().value(kSavedCK));
    QVariantMap keyer = record.value(kSavedZ).toMap();
    QVariantMap exported = keyedSettings().value(kSavedZ).toMap();
    EXPECT_TRUE(keyer.contains(QStringLiteral("fixcoef")));
    // The coefficient records are dropped from both sides, as the keyer writes its own. What
    // remains to compare is inputMaskingMap and defocusValue.
    for (const char* key : {"fixcoef", "bodyCoef", "edgeCoef"}) {
        keyer.remove(QLatin1String(key));
        exported.remove(QLatin1String(key));
    }
    EXPECT_EQ(keyer, exported);
    // The mode travels with the settings: useMultiStep is true in the exported dictionary.
    EXPECT_EQ(m_editor->identifierCKMode(), ChromaKeyEditor::kModeMultiStepCK);
    EXPECT_EQ(m_host.stack->undoText(), ChromaKeyEditor::kChangeActionName);
    m_host.stack->undo();
    // This photo had no settings before the import, so one undo must leave it without CKSettings.
    EXPECT_FALSE(recordByTools(other).contains(kSavedCK));
}

TEST_F(SavedSettings, ForeignAndMalformedFilesAreRefusedAndChangeNothing)
{
    const QString target = makeGreenScreenPhoto(QStringLiteral("target.jpg"));
    m_editor->setUrlImage(QUrl::fromLocalFile(target));
    QSignalSpy applied(m_editor, &ChromaKeyEditor::settingsApplied);
    ASSERT_TRUE(applied.wait(scaledTimeoutMs(5000)));
    const QString horrible = QStringLiteral("Something has gone horribly wrong ... the imported settings could not be restored!");

    // Another application's file: its refusal, then the editor's.
    const QUrl foreign = QUrl::fromLocalFile(QavoTest::tempPath(QStringLiteral("foreign.plist")));
    // Starts from a well-formed file and changes only the application's identifier, so that
    // nothing else can be the cause of the refusal.
    ASSERT_TRUE(QAVO_SavedSettings::saveDictionary(keyedSettings(), ChromaKeyEditor::kSettingsFileClass, foreign));
    QVariantMap file = Plist::readFile(foreign.toLocalFile()).toMap();
    // The meta entry is a property list held as base64 text, so it has to be decoded, changed and
    // encoded again.
    QVariantMap meta = MRVKLN_PropertyListText::fromBase64EncodedString(file.value(QStringLiteral("meta"))).value_or(QVariantMap());
    meta.insert(QStringLiteral("bundleID"), QStringLiteral("com.example.other"));
    file.insert(QStringLiteral("meta"), MRVKLN_PropertyListText::asBase64EncodedString(meta));
    ASSERT_TRUE(Plist::writeFile(foreign.toLocalFile(), file, Plist::Format::Xml));
    EXPECT_FALSE(m_editor->importSettingsFromURL(foreign));
    EXPECT_TRUE(QavoTest::answerAlert(QStringLiteral("Cannot load file for other application ('other')"), QStringLiteral("OK")));
    EXPECT_TRUE(QavoTest::answerAlert(horrible, QStringLiteral("OK")));
    spinFor(600);   // the same alert again is shown only after a pause

    // Files of this application whose contents do not fit the table.
    const QList<QVariantMap> malformed{
        {{QStringLiteral("filters"), QVariantMap()}},
        {{kSavedCK, QVariantMap{{QStringLiteral("inputColorAMax"), QStringLiteral("0.2")}}}},
        {{kSavedCK, QVariantMap{{QStringLiteral("anything"), 1}}}},
        {{kSavedZ, QVariantList{1}}},
        {{kSavedZ, QVariantMap{{QStringLiteral("fixcoef"), QVariantMap{{QStringLiteral("huge"), QByteArray(5 * 1024 * 1024, 'x')}}}}}},
        {{kSavedZ, QVariantMap{{QStringLiteral("colorMatchPoint"), QString(QStringLiteral("{0.5, 0.5}") + QString(300, u' '))}}}},
    };
    // In order, the cases are an unknown top-level key, text in place of the number 0.2, an
    // unknown inner key, a list in place of a dictionary, a 5 MiB data value and a point padded
    // with 300 spaces to 310 characters.
    for (qsizetype i = 0; i < malformed.size(); ++i) {
        SCOPED_TRACE(i);
        const QUrl url = QUrl::fromLocalFile(QavoTest::tempPath(QStringLiteral("bad-%1.plist").arg(i)));
        // Saved with the editor's own file class, so the refusal must come from the contents.
        ASSERT_TRUE(QAVO_SavedSettings::saveDictionary(malformed[i], ChromaKeyEditor::kSettingsFileClass, url));
        EXPECT_FALSE(m_editor->importSettingsFromURL(url));
        EXPECT_TRUE(QavoTest::answerAlert(horrible, QStringLiteral("OK")));
        spinFor(600);   // the same alert again is shown only after a pause
    }
    // Checked after all the refusals: the photo has no record and there is no undo step.
    EXPECT_TRUE(recordByTools(target).isEmpty());
    EXPECT_EQ(m_host.stack->count(), 0);
}
