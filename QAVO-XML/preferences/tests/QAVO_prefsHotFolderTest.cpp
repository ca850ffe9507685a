// The sitting tab: the dependent check boxes and their tooltips, the capture-program check, the
// folder choosers (a Ctrl-click reveals), the backup set saved on every change, the date-pattern
// menu, the example name and the wallpaper menu.
#include "QAVO_prefsHotFolder.h"

#include "PackagesPicker.h"
#include "PrefsTestSupport.h"
#include "QAVO_ImageMenu.h"
#include "QAVO_TokenField.h"

#include "CapturedStderr.h"
#include "ControlSnapshot.h"
#include "VisibleDialogs.h"

#include "QAVO.h"
#include "QAVO_SavedFolderPath.h"
#include "QAVO_Token.h"

#include "PartialPathControl.h"
#include "QAVOPackageButton.h"

#include "Defaults.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QWheelEvent>

#include <gtest/gtest.h>

using prefstest::ShownTab;

namespace {

// Runs the sitting tab against the shared defaults, in both directions: a written key must show in
// the controls, and a click or a chosen folder must end up stored. The defaults outlive a tab, so
// tests of the loaded state set or remove their keys before building it. Where a check follows a
// write directly, the tab has to react within the call; alerts, dialogs and thumbnails come later
// and are awaited with spinUntil(). The last tests turn to the wallpaper menu, the package
// button's key and the mouse wheel.
void setBool(const char* key, bool value)
{
    Defaults::standard().setBool(QLatin1String(key), value);
}

} // namespace

TEST(PrefsHotFolder, DisplayCheckBoxTurnsMixedWithItsTooltipWhenPreviewerModeGoesOff)
{
    // The three settings are written before the tab is built, so the first check covers loading
    // and the later ones cover live changes.
    setBool("prefDisplayImagesForFixedDuration", true);
    setBool("prefCustomerOrderMode", false);
    setBool("prefQavoPreviewerMode", true);
    ShownTab<QAVO_prefsHotFolder> shown;
    QCheckBox* display = shown.tab->buttonDisplayImagesForMinDuration();
    EXPECT_EQ(display->checkState(), Qt::Checked);
    EXPECT_EQ(display->toolTip(), QStringLiteral("Enabling this feature will ensure that each image added is displayed in the "
                                                 "visible zone for at least the specified number of seconds."));
    setBool("prefQavoPreviewerMode", false);
    // The display setting itself is still on; mixed means on but without effect while previewer
    // mode is off.
    EXPECT_EQ(display->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(display->toolTip(), QAVO_prefsHotFolder::kDisplayInactiveTooltip);
    EXPECT_FALSE(saveControlSnapshot(shown.window.get(), QStringLiteral("QAVO_prefsHotFolder")).isEmpty());

    // A click on the mixed box turns the setting off; the binding then shows it off.
    display->click();
    EXPECT_FALSE(Defaults::standard().boolForKey(QStringLiteral("prefDisplayImagesForFixedDuration")));
    // Qt's own cycle takes a mixed box to checked, so ending unchecked shows that the stored
    // setting decides.
    EXPECT_EQ(display->checkState(), Qt::Unchecked);

    // The queue box follows the order mode; the prompt box follows the reset at midnight.
    setBool("prefCustomerNameQueueMode", true);
    // The queue setting is on while order mode is still off from the start, which gives mixed;
    // turning order mode on gives checked.
    EXPECT_EQ(shown.tab->buttonCustomerQueueMode()->checkState(), Qt::PartiallyChecked);
    setBool("prefCustomerOrderMode", true);
    EXPECT_EQ(shown.tab->buttonCustomerQueueMode()->checkState(), Qt::Checked);
    EXPECT_EQ(shown.tab->buttonCustomerQueueMode()->toolTip(), QAVO_prefsHotFolder::kQueueActiveTooltip);
    // This setting is stored as a number, and 1 counts as on.
    Defaults::standard().setInteger(QAVO_prefsHotFolder::kPromptForSittingFolderNameKey, 1);
    setBool("prefResetTodaysFolderAtWorkingMidnight", true);
    // The dependency runs the other way round here: the prompt is mixed while the midnight reset
    // is on, and checked once it is off.
    EXPECT_EQ(shown.tab->buttonPromptForSittingFolderName()->checkState(), Qt::PartiallyChecked);
    setBool("prefResetTodaysFolderAtWorkingMidnight", false);
    EXPECT_EQ(shown.tab->buttonPromptForSittingFolderName()->checkState(), Qt::Checked);
    EXPECT_EQ(shown.tab->buttonPromptForSittingFolderName()->toolTip(), QAVO_prefsHotFolder::kPromptActiveTooltip);
}

TEST(PrefsHotFolder, MissingCaptureProgramAlertsOnceOnAChangeOfTypeAndNeverAtLoad)
{
    // A type whose program is not installed is already stored when the tab loads, which must stay
    // silent.
    Defaults::standard().setInteger(QAVO_prefsHotFolder::kHotFolderIndexKey, 1);
    const QString informative = QStringLiteral("Please install the QavoCanonCapture helper tool now");
    // Starts before the tab exists, so that a message logged during loading would be counted too.
    CapturedStderr captured;
    // Held by pointer so that the tab can be destroyed before the captured text is read.
    auto shown = std::make_unique<ShownTab<QAVO_prefsHotFolder>>();
    // Gives a late alert time to appear; checking at once could miss one.
    spinFor(100);
    EXPECT_TRUE(prefstest::visibleAlertsWith(informative).isEmpty());
    // The same type again, and a type without a program: nothing.
    Defaults::standard().setInteger(QAVO_prefsHotFolder::kHotFolderIndexKey, 1);
    // Also the step away from 1 that makes the next write a real change of type.
    Defaults::standard().setInteger(QAVO_prefsHotFolder::kHotFolderIndexKey, 3);
    spinFor(100);
    EXPECT_TRUE(prefstest::visibleAlertsWith(QStringLiteral("helper tool")).isEmpty());
    Defaults::standard().setInteger(QAVO_prefsHotFolder::kHotFolderIndexKey, 1);
    ASSERT_TRUE(spinUntil([&] { return !prefstest::visibleAlertsWith(informative).isEmpty(); }));
    const QList<QMessageBox*> alerts = prefstest::visibleAlertsWith(informative);
    // Exactly one alert, although the same type was stored three times in all.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first()->text(), QStringLiteral("There is a problem with this installation"));
    EXPECT_EQ(alerts.first()->icon(), QMessageBox::Critical);
    EXPECT_EQ(shown->tab->popupHotFolderType()->currentIndex(), 1);
    EXPECT_TRUE(QavoTest::answerAlert(QStringLiteral("There is a problem with this installation"), QStringLiteral("OK")));
    shown.reset();
    // The log agrees with the alerts: the load and the repeated write add nothing, and only the
    // change from 3 back to 1 is reported.
    EXPECT_EQ(captured.text().count(QStringLiteral("com.vantorel.QavoCanonCapture is not installed on this machine")), 1);
}

// On a fresh station the type has no stored value; the first change to a capture program still
// warns that the program is missing, through the tab's pop-up as the operator changes it.
TEST(PrefsHotFolder, TheFirstChangeOnAFreshStationWarnsOfAMissingCaptureProgram)
{
    Defaults::standard().removeObjectForKey(QAVO_prefsHotFolder::kHotFolderIndexKey);
    // Looks for the object rather than a number, since having no value is not the same as a stored
    // index 0.
    ASSERT_FALSE(Defaults::standard().objectForKey(QAVO_prefsHotFolder::kHotFolderIndexKey).isValid());
    const QString informative = QStringLiteral("Please install the QavoNikonCapture helper tool now");
    auto shown = std::make_unique<ShownTab<QAVO_prefsHotFolder>>();
    spinFor(100);
    EXPECT_TRUE(prefstest::visibleAlertsWith(QStringLiteral("helper tool")).isEmpty()) << "nothing at load";
    QComboBox* popup = shown->tab->popupHotFolderType();
    ASSERT_TRUE(popup);
    // Calling the signal plays the user's choice; setCurrentIndex() alone would not emit it.
    popup->activated(2);
    ASSERT_TRUE(spinUntil([&] { return !prefstest::visibleAlertsWith(informative).isEmpty(); }));
    // The warning does not undo the choice: the new type is stored although its program is absent.
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_prefsHotFolder::kHotFolderIndexKey), 2);
    EXPECT_TRUE(QavoTest::answerAlert(QStringLiteral("There is a problem with this installation"), QStringLiteral("OK")));
}

TEST(PrefsHotFolder, CtrlClickRevealsTheClickedFolderAndAPlainClickAsksForOne)
{
    const QString folder = QDir::temp().filePath(QStringLiteral("hot/Camera"));
    // Made beforehand so that the path shown is a real folder.
    QDir().mkpath(folder);
    Defaults::standard().setInteger(QAVO_prefsHotFolder::kHotFolderIndexKey, 0);
    Defaults::standard().setURL(QAVO_prefsHotFolder::kHotFolderURLKey, QUrl::fromLocalFile(folder));
    // In place before the click, so that the reveal request is recorded.
    prefstest::RecordingOpener opener;
    ShownTab<QAVO_prefsHotFolder> shown;
    PartialPathControl* path = shown.tab->pathControlHotFolder();
    ASSERT_FALSE(path->pathItems().isEmpty());
    const QPoint onFirst(8, path->height() / 2);
    // Asks for the item at the very point that is clicked: the request must name the folder under
    // the pointer, which may be a parent of the hot folder.
    const PartialPathControl::PathItem clicked = path->pathItemAt(onFirst);
    ASSERT_FALSE(clicked.url.isEmpty());
    QTest::mouseClick(path, Qt::LeftButton, Qt::ControlModifier, onFirst);
    ASSERT_TRUE(spinUntil([&] { return !opener.calls().isEmpty(); }));
    // Compares the end only, leaving room for whatever the call has in front of the path.
    EXPECT_TRUE(opener.calls().first().endsWith(clicked.url.toLocalFile()));
    // A dialog could open late, so some time passes before the check that Ctrl-click brings up no
    // chooser.
    spinFor(100);
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QFileDialog*>(top) && top->isVisible());

    QTest::mouseClick(path, Qt::LeftButton, Qt::NoModifier, onFirst);
    QFileDialog* panel = QavoTest::waitForFileDialog();
    ASSERT_TRUE(panel);
    // Directory mode, so a plain file cannot be chosen as the hot folder.
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    const QString chosen = QDir::temp().filePath(QStringLiteral("hot/Other"));
    QDir().mkpath(chosen);
    panel->setDirectory(chosen);
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(spinUntil([&] { return shown.tab->urlHotFolder().toLocalFile() == chosen; }));
    EXPECT_EQ(path->objectValue().toLocalFile(), chosen);
}

TEST(PrefsHotFolder, BackupSetIsMadeEnabledAndStoredOnEveryChange)
{
    // With no stored set the tab starts with an empty optional, not with a disabled set.
    Defaults::standard().removeObjectForKey(QAVO_prefsHotFolder::kBackupIncomingKey);
    ShownTab<QAVO_prefsHotFolder> shown;
    EXPECT_FALSE(shown.tab->backupIncomingImages());
    shown.tab->setBackupIncoming(nullptr);
    QFileDialog* panel = QavoTest::waitForFileDialog();
    ASSERT_TRUE(panel);
    const QString folder = QDir::temp().filePath(QStringLiteral("backup"));
    QDir().mkpath(folder);
    panel->setDirectory(folder);
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(spinUntil([&] { return shown.tab->backupIncomingImages().has_value(); }));
    // Restored from the defaults instead of asked from the tab, which proves that the choice was
    // stored and not just held.
    QAVO_SavedFolderPath stored = QAVO_SavedFolderPath::restoreFromUserDefaultsWithKey(QAVO_prefsHotFolder::kBackupIncomingKey);
    ASSERT_FALSE(stored.isNull());
    EXPECT_EQ(stored.URL().toLocalFile(), folder);
    // Choosing a folder is enough; the new set is enabled without a further step.
    EXPECT_TRUE(stored.enabled());
    shown.tab->setBackupIncomingEnabled(false);
    // Read again from the defaults: changing only the flag has to store the whole set anew.
    stored = QAVO_SavedFolderPath::restoreFromUserDefaultsWithKey(QAVO_prefsHotFolder::kBackupIncomingKey);
    EXPECT_FALSE(stored.enabled());
}

TEST(PrefsHotFolder, CustomDateFormatJoinsTheMenuOnce)
{
    ShownTab<QAVO_prefsHotFolder> shown;
    // Repeated updates must not add the custom entry again.
    for (int i = 0; i < 3; ++i)
        shown.tab->menuNeedsUpdate();
    QComboBox* popup = shown.tab->popupDateFormat();
    int found = 0;
    for (int i = 0; i < popup->count(); ++i)
        found += popup->itemText(i) == QAVO_prefsHotFolder::kCustomDateFormatTitle ? 1 : 0;
    EXPECT_EQ(found, 1);
    // Two entries come on top of the patterns, the custom one among them; five patterns would make
    // seven entries.
    EXPECT_EQ(popup->count(), QAVO_prefsHotFolder::dateFormatStrings().size() + 2);
    // A stored pattern that is no string reads as the default one.
    Defaults::standard().setInteger(QAVO_prefsHotFolder::kTodaysDateFormatKey, 7);
    // The stored 7 is a number, so the getter falls back to its default pattern.
    EXPECT_EQ(shown.tab->todaysDateFormat(), QStringLiteral("yyyyMMdd"));
    shown.tab->setCustomDateFormat();
    EXPECT_TRUE(shown.tab->isCustomTodaysDate());
    // Setting an explicit pattern ends the custom state.
    shown.tab->setTodaysDateFormat(QStringLiteral("yy-MM-dd"));
    EXPECT_FALSE(shown.tab->isCustomTodaysDate());
}

TEST(PrefsHotFolder, ExampleFollowsThePatternAndTheCustomerName)
{
    // The token is looked up by its editing text, and an unknown text would give an empty
    // optional, so this is checked before use.
    const std::optional<QAVO_Token> base = QAVO_Token::tokenForEditingString(QStringLiteral("Current Base Name"));
    ASSERT_TRUE(base);
    // A pattern is a list of tokens and literal texts: the name token followed by "_studio" gives
    // "Smith_studio".
    Defaults::standard().setObject(QStringLiteral("savedTokensSittingFolder"),
                                   QAVO_Token::archivedPattern({QVariant::fromValue(*base), QStringLiteral("_studio")}));
    Defaults::standard().setString(QStringLiteral("QAVO_currentCustomerName"), QStringLiteral("Smith"));
    ShownTab<QAVO_prefsHotFolder> shown;
    ASSERT_TRUE(spinUntil([&] { return shown.tab->textFieldExample()->text() == QStringLiteral("Smith_studio"); }));
    // One token and one literal text, so the field keeps the parts separate while the example
    // joins them.
    EXPECT_EQ(shown.tab->tokenFieldExample()->objectValue().size(), 2);
    Defaults::standard().setString(QStringLiteral("QAVO_currentCustomerName"), QStringLiteral("Jones"));
    // A new customer name shows at once, with no events processed in between; the changed pattern
    // further down is waited for.
    EXPECT_EQ(shown.tab->textFieldExample()->text(), QStringLiteral("Jones_studio"));
    Defaults::standard().setObject(QStringLiteral("savedTokensSittingFolder"),
                                   QAVO_Token::archivedPattern({QStringLiteral("day_"), QVariant::fromValue(*base)}));
    ASSERT_TRUE(spinUntil([&] { return shown.tab->textFieldExample()->text() == QStringLiteral("day_Jones"); }));
    Defaults::standard().removeObjectForKey(QStringLiteral("QAVO_currentCustomerName"));
    // Without a customer name the token appears as its placeholder in angle brackets, and the
    // literal part stays.
    EXPECT_EQ(shown.tab->textFieldExample()->text(), QStringLiteral("day_<CurrentBaseName>"));
}

TEST(PrefsHotFolder, WallpaperMenuListsPicturesInFinderOrderWithRemoveOnlyForAFile)
{
    const QString folder = QAVO::qavoDirectoryWallpaper().toLocalFile();
    // One small picture serves for all three files, since only their names matter here.
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    // Saved out of order, and chosen so that digits must compare as numbers: plain text order
    // would put a10 before a2.
    for (const char* name : {"b.png", "a10.png", "a2.png"})
        ASSERT_TRUE(picture.save(QDir(folder).filePath(QLatin1String(name))));
    // Writes a separator as a dash, so the comparison covers where the separators stand as well.
    const auto titles = [](QMenu* menu) {
        QStringList found;
        for (QAction* action : menu->actions())
            found.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return found;
    };
    // With no wallpaper stored, the menu has no remove entry and no current one.
    Defaults::standard().removeObjectForKey(QAVO_ImageMenu::kWallpaperKey);
    QAVO_ImageMenu::Built built = QAVO_ImageMenu::wallpaperMenu(nullptr);
    ASSERT_TRUE(built.menu);
    EXPECT_EQ(titles(built.menu), QStringList({"a2", "a10", "b", "-", "Reveal Wallpaper Folder"}));
    EXPECT_FALSE(built.current);
    // The thumbnails arrive from the decoding queue.
    ASSERT_TRUE(spinUntil([&] { return !built.menu->actions().first()->icon().isNull(); }));
    // Index 1 is a10 in the order a2, a10, b.
    built.menu->actions().at(1)->trigger();
    // The test deletes the menu itself, before the variable is assigned again and the pointer
    // lost.
    delete built.menu;
    EXPECT_EQ(Defaults::standard().urlForKey(QAVO_ImageMenu::kWallpaperKey).fileName(), QStringLiteral("a10.png"));

    built = QAVO_ImageMenu::wallpaperMenu(nullptr);
    ASSERT_TRUE(built.menu);
    // A stored file puts two entries in front, so a10 moves from index 1 to index 3.
    EXPECT_EQ(titles(built.menu), QStringList({"Remove Wallpaper", "-", "a2", "a10", "b", "-", "Reveal Wallpaper Folder"}));
    ASSERT_TRUE(built.current);
    EXPECT_EQ(built.current->text(), QStringLiteral("a10"));
    built.menu->actions().first()->trigger();
    delete built.menu;
    // Looks into the stored domain itself, because a normal lookup could answer from a fallback;
    // removing must delete the key, not blank it.
    EXPECT_FALSE(Defaults::standard().persistentDomainForName(Defaults::standard().domainName()).contains(QAVO_ImageMenu::kWallpaperKey));
}

TEST(PrefsHotFolder, PackageButtonWithoutAnIdentifierReadsTheMissingIdKey)
{
    QAVOPackageButton named;
    named.setObjectName(QStringLiteral("EveryImportedImage"));
    QAVOPackageButton unnamed;
    // The key is a fixed beginning plus the button's object name, so renaming a button changes
    // where its setting is stored.
    EXPECT_EQ(PackagesPicker::sendOnKeyForButton(&named), QStringLiteral("packagePLUCodeForSendOnEveryImportedImage"));
    EXPECT_EQ(PackagesPicker::sendOnKeyForButton(&unnamed), QStringLiteral("packagePLUCodeForSendOnmissingID!"));
}

TEST(PrefsHotFolder, WheelOverAnUnfocusedNumberScrollsTheTabInsteadOfChangingIt)
{
    // A known start value, so that a single step is easy to recognise.
    Defaults::standard().setInteger(QStringLiteral("prefTimeSinceLastPhotoDequeueNextCustomer"), 15);
    ShownTab<QAVO_prefsHotFolder> shown;
    auto* seconds = shown.tab->findChild<QSpinBox*>(QStringLiteral("fieldDequeueSeconds"));
    ASSERT_TRUE(seconds);
    // Sends the event straight to the spin box, independent of where the pointer is. An angle of
    // 120 is one notch of a common wheel, and the minus sign turns it downwards.
    const auto wheel = [seconds] {
        QWheelEvent event(QPointF(5, 5), seconds->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(seconds, &event);
    };
    wheel();
    EXPECT_EQ(seconds->value(), 15);
    seconds->setFocus();
    // Focus may be granted only after some events are processed, so it is awaited before the
    // second turn.
    ASSERT_TRUE(spinUntil([&] { return seconds->hasFocus(); }));
    wheel();
    // One notch down takes one step off: 15 becomes 14.
    EXPECT_EQ(seconds->value(), 14);
}
