/*
 * Checks the presets of the controller: the menu that lists them, their removal with a
 * confirmation and undo, and the import of settings files. The presets live in the shared Defaults
 * store under one key, so the tests that write them there remove the key again at the end. Alerts
 * do not block the calls that raise them. A test makes the call first and then runs the event loop
 * through alertsShownWithin, which answers the boxes and returns their texts.
 */
#include "ZoomShiftViewController.h"

#include "QAVO_SavedSettings.h"

#include "ControlSnapshot.h"
#include "Defaults.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "SpinUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

// The Defaults key that holds all presets as one map from the preset's name to its settings.
const QString kSaved = QStringLiteral("zsrfSavedSettings");

// Separators are written as "---", so that one comparison covers the names, their order and the
// grouping.
QStringList menuTexts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    return texts;
}

// The alerts that appear within the time, each answered with the button titled `answer` (else the
// first).
QStringList alertsShownWithin(int milliseconds, const QString& answer = {})
{
    // The loop runs for the whole time even after an alert was found, so that a surplus alert
    // shows up in the list too.
    QStringList shown;
    // A box can stay visible over several rounds of the loop. Remembering it keeps its text from
    // being listed twice and its button from being clicked twice.
    QList<QMessageBox*> seen;
    QElapsedTimer clock;
    clock.start();
    spinUntil([&] {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* alert = qobject_cast<QMessageBox*>(widget);
            if (!alert || !alert->isVisible() || seen.contains(alert))
                continue;
            seen.append(alert);
            shown.append(alert->text());
            // The click is queued and so happens in the event loop, not while the list of widgets
            // is being walked, because closing a box may destroy widgets. The alert is the context
            // object, so the call is dropped if the box is gone by then.
            QMetaObject::invokeMethod(alert, [alert, answer] {
                    const QList<QAbstractButton*> buttons = MRVKLN_NSObjectOpenSave::alertButtons(alert);
                    for (QAbstractButton* button : buttons) {
                        if (button->text() == answer) {
                            button->click();
                            return;
                        }
                    }
                    buttons.first()->click();
                }, Qt::QueuedConnection);
        }
        // Only the elapsed time ends the wait. The limit passed to spinUntil is 5 seconds longer
        // and is just an outer bound.
        return clock.elapsed() >= milliseconds;
    }, milliseconds + 5000);
    return shown;
}

// Settings with a single value, so that presets can be told apart by their rotation.
QVariantMap setting(double rotation)
{
    return {{QStringLiteral("rotation"), rotation}};
}

} // namespace

TEST(ZoomShiftViewControllerPresets, TheMenuListsDefaultThenTheNamesInNumericOrder)
{
    Defaults& defaults = Defaults::standard();
    // The names are chosen for the order: "A" before "b" must not depend on case, "a9" must come
    // before "a10" although "1" sorts before "9" as text, and "Default" must be lifted out of the
    // list to the top.
    defaults.setObject(kSaved, QVariantMap{{QStringLiteral("Default"), setting(0)}, {QStringLiteral("b"), setting(1)},
                                           {QStringLiteral("A"), setting(2)}, {QStringLiteral("a10"), setting(3)},
                                           {QStringLiteral("a9"), setting(4)}});
    ZoomShiftViewController controller;
    QMenu* menu = controller.presetsMenu();
    ASSERT_TRUE(menu);
    // Fills the menu from Defaults. A change of the stored presets shows up only after another
    // call, as at the end of this test.
    controller.menuNeedsUpdate(menu);
    EXPECT_EQ(menuTexts(*menu), (QStringList{"Default", "---", "A", "a9", "a10", "b", "---", "Save as…", "---", "Save to File…",
                                             "Load from File…"}));
    EXPECT_TRUE(menu->actions().first()->isEnabled());
    // With Alt held each name offers its removal.
    controller.setShowsRemoveAlternates(true);
    // The four entries after "Default" and its separator. The labels change with the switch alone,
    // without the menu being filled again.
    EXPECT_EQ(menuTexts(*menu).mid(2, 4), (QStringList{"Remove this item → A", "Remove this item → a9", "Remove this item → a10",
                                                       "Remove this item → b"}));
    // The menu is never popped up here, so it has to be given its size by hand before the
    // snapshot.
    menu->resize(menu->sizeHint());
    EXPECT_FALSE(saveControlSnapshot(menu, QStringLiteral("ZoomShiftViewController_presetsRemoving")).isEmpty());
    controller.setShowsRemoveAlternates(false);
    EXPECT_FALSE(saveControlSnapshot(menu, QStringLiteral("ZoomShiftViewController_presets")).isEmpty());

    // Without a "Default" entry the item stays, disabled.
    defaults.setObject(kSaved, QVariantMap{{QStringLiteral("b"), setting(1)}});
    controller.menuNeedsUpdate(menu);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Default"));
    EXPECT_FALSE(menu->actions().first()->isEnabled());
    defaults.removeObjectForKey(kSaved);
}

TEST(ZoomShiftViewControllerPresets, ARemovalIsConfirmedAndUndoneWhole)
{
    Defaults& defaults = Defaults::standard();
    defaults.setObject(kSaved, QVariantMap{{QStringLiteral("a"), setting(1)}, {QStringLiteral("b"), setting(2)}});
    ZoomShiftViewController controller;
    QUndoStack stack;
    controller.setUndoStack(&stack);

    // Cancelled: nothing changes.
    controller.deleteSavedSetting(QStringLiteral("b"));
    // deleteSavedSetting only raises the question and returns. Nothing is decided until this call
    // runs the event loop and clicks the button.
    EXPECT_EQ(alertsShownWithin(500, QStringLiteral("Cancel")), QStringList{"Really Remove Saved Setting 'b'?"});
    EXPECT_TRUE(defaults.objectForKey(kSaved).toMap().contains(QStringLiteral("b")));

    controller.deleteSavedSetting(QStringLiteral("b"));
    EXPECT_EQ(alertsShownWithin(500, QStringLiteral("Remove")).size(), 1);
    EXPECT_EQ(defaults.objectForKey(kSaved).toMap().keys(), QStringList{"a"});
    EXPECT_EQ(stack.undoText(), QStringLiteral("Remove 'b'?"));

    // A setting saved in between goes when the removal is undone.
    controller.saveCurrentSettingsNamed(QStringLiteral("c"), false);
    // With true as the second argument the name is not used and the settings are stored as
    // "Default", as the keys on the next line show.
    controller.saveCurrentSettingsNamed(QStringLiteral("ignored"), true);
    EXPECT_EQ(defaults.objectForKey(kSaved).toMap().keys(), (QStringList{"Default", "a", "c"}));
    // Undo puts back the whole map as it was before the removal and not just the removed entry. So
    // "b" returns with its old rotation of 2, while "c" and "Default" disappear.
    stack.undo();
    EXPECT_EQ(defaults.objectForKey(kSaved).toMap().keys(), (QStringList{"a", "b"}));
    EXPECT_EQ(defaults.objectForKey(kSaved).toMap().value(QStringLiteral("b")).toMap(), setting(2));
    defaults.removeObjectForKey(kSaved);
}

TEST(ZoomShiftViewControllerPresets, FilesOfAnotherClassOrApplicationAreRefused)
{
    QTemporaryDir dir;
    ZoomShiftViewController controller;
    const QUrl otherClass = QUrl::fromLocalFile(dir.filePath(QStringLiteral("class.plist")));
    // Saved under the class name of another kind of settings, which is the only thing wrong with
    // this file.
    ASSERT_TRUE(QAVO_SavedSettings::saveDictionary(setting(1), QStringLiteral("QAVO_EditableText"), otherClass));
    EXPECT_FALSE(controller.importSettingsFromURL(otherClass));
    EXPECT_EQ(alertsShownWithin(800),
              QStringList{"Something has gone horribly wrong ... the imported settings could not be restored!"});

    const QUrl otherApplication = QUrl::fromLocalFile(dir.filePath(QStringLiteral("app.plist")));
    // The application's identifier is taken from the environment while the file is saved. It is
    // swapped only for that one write, so that the import afterwards runs under the usual
    // identifier and sees a stranger's file.
    const QByteArray before = qgetenv("QAVO_BUNDLE_IDENTIFIER");
    qputenv("QAVO_BUNDLE_IDENTIFIER", "com.vantorel.Stranger");
    ASSERT_TRUE(QAVO_SavedSettings::saveDictionary(setting(1), ZoomShiftViewController::kSettingsFileClass, otherApplication));
    // A null result means the variable was not set, which differs from set but empty. Each case is
    // restored in its own way.
    if (before.isNull())
        qunsetenv("QAVO_BUNDLE_IDENTIFIER");
    else
        qputenv("QAVO_BUNDLE_IDENTIFIER", before);
    EXPECT_FALSE(controller.importSettingsFromURL(otherApplication));
    const QStringList shown = alertsShownWithin(1200);
    // Only the presence of this text is checked, since other alerts may come with it. The name in
    // it is the last part of the identifier.
    EXPECT_TRUE(shown.contains(QStringLiteral("Cannot load file for other application ('Stranger')"))) << shown.join('|').toStdString();

    // A file of this class and application is taken; a missing name shows the 734 alert too.
    const QUrl good = QUrl::fromLocalFile(dir.filePath(QStringLiteral("good.plist")));
    ASSERT_TRUE(QAVO_SavedSettings::saveDictionary(
        {{QStringLiteral("filters"), QVariantMap{{QStringLiteral("CISepiaTone"), QVariantMap{}}}}},
        ZoomShiftViewController::kSettingsFileClass, good));
    EXPECT_TRUE(controller.importSettingsFromURL(good));
    EXPECT_EQ(controller.filtersEnabled().size(), 1);
    controller.loadSavedSettingNamed(QStringLiteral("nothing saved so"));
    EXPECT_EQ(alertsShownWithin(800), QStringList{"Something has gone horribly wrong ... the saved settings could not be restored!"});
}
