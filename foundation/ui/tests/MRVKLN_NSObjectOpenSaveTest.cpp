/*
 * Opens message boxes and file dialogs from option dictionaries, answers them by code, and checks
 * their looks, modality and reply. The opening calls return while the panel is still on screen,
 * and the answer arrives later through a callback, so the tests run the event loop until it has
 * come. Panels go away by themselves after the reply, which is why they are held in `QPointer`s.
 * The window found from the caller or the options decides whether a panel is a sheet or
 * application-modal.
 */
#include "MRVKLN_NSObjectOpenSave.h"

#include "UiSpin.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include <optional>

using K = MRVKLN_NSObjectOpenSave;

namespace {

// Callbacks write here by reference, so it has to outlive the panel. The count tells a missing
// answer from a repeated one, and -1 marks a response that was never written.
struct Reply
{
    int calls = 0;
    qint64 response = -1;
};

// Stores the pointer as a plain `QWidget*` whatever the widget's real class, so every caller puts
// the same type into the options.
QVariant widgetValue(QWidget* widget)
{
    return QVariant::fromValue<QWidget*>(widget);
}

} // namespace

// The map itself sorts by title, giving Cancel, OK, Remove. The buttons come out by descending
// number instead: 2, 1, 0. The highest number becomes the default button, and here 0 is the one
// Escape presses.
TEST(MRVKLN_NSObjectOpenSave, ButtonsDictionaryOrdersByNumberAndAnswersTheTag)
{
    Reply reply;
    QPointer<QMessageBox> alert = K::alertPanelWithOptions(
        nullptr,
        {{K::kMessageTextKey, QStringLiteral("Remove the folder set?")},
         {K::kInformativeTextKey, QStringLiteral("It cannot be undone.")},
         {K::kAlertStyleKey, K::kAlertStyleCritical},
         {K::kButtonsKey, QVariantMap{{QStringLiteral("Cancel"), 0}, {QStringLiteral("OK"), 1}, {QStringLiteral("Remove"), 2}}}},
        [&](QMessageBox*, qint64 response) {
            ++reply.calls;
            reply.response = response;
        });
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->isVisible());
    // Neither a caller nor a window is given, so there is nothing to attach to and the alert
    // blocks the whole application.
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(alert->text(), QStringLiteral("Remove the folder set?"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("It cannot be undone."));
    EXPECT_EQ(alert->icon(), QMessageBox::Critical);

    const QList<QAbstractButton*> buttons = K::alertButtons(alert);
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Remove"));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("OK"));
    EXPECT_EQ(buttons[2]->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(alert->buttonRole(buttons[0]), QMessageBox::DestructiveRole);
    EXPECT_EQ(alert->defaultButton(), buttons[0]);
    EXPECT_EQ(alert->escapeButton(), buttons[2]);

    buttons[1]->click();
    ASSERT_TRUE(spinUntil([&] { return reply.calls > 0; }));
    EXPECT_EQ(reply.response, 1);
    ASSERT_TRUE(spinUntil([&] { return alert.isNull(); })) << "the alert goes after its reply";
    // Checked again once the alert is gone, since its closing must not send a second reply.
    EXPECT_EQ(reply.calls, 1);
}

// A plain list of titles keeps its own order and has no numbers, so the answer is
// `kAlertFirstButtonReturn` plus the position: the second button gives + 1.
TEST(MRVKLN_NSObjectOpenSave, ButtonTitlesCountFromTheFirstButtonReturn)
{
    Reply reply;
    QPointer<QMessageBox> alert = K::alertPanelWithOptions(
        nullptr, {{K::kButtonTitlesKey, QStringList{QStringLiteral("Save"), QStringLiteral("Don't Save")}}},
        [&](QMessageBox*, qint64 response) { reply.response = response, ++reply.calls; });
    ASSERT_TRUE(alert);
    const QList<QAbstractButton*> buttons = K::alertButtons(alert);
    ASSERT_EQ(buttons.size(), 2);
    buttons[1]->click();
    ASSERT_TRUE(spinUntil([&] { return reply.calls > 0; }));
    EXPECT_EQ(reply.response, K::kAlertFirstButtonReturn + 1);
}

// Covers the emptiest call: no caller, no options and no reply block. The alert still gets one
// button, so it can be dismissed.
TEST(MRVKLN_NSObjectOpenSave, AlertWithoutButtonsGetsOK)
{
    QPointer<QMessageBox> alert = K::alertPanelWithOptions(nullptr, {}, nullptr);
    ASSERT_TRUE(alert);
    const QList<QAbstractButton*> buttons = K::alertButtons(alert);
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("OK"));
    EXPECT_EQ(alert->text(), QString());
    buttons[0]->click();   // a nil reply is allowed
    ASSERT_TRUE(spinUntil([&] { return alert.isNull(); }));
}

TEST(MRVKLN_NSObjectOpenSave, AlertBecomesASheetOnTheWindowOfTheCaller)
{
    QMainWindow window;
    // The caller is only a label inside the window; the alert has to find the window that contains
    // it.
    auto* caller = new QLabel(&window);
    window.setCentralWidget(caller);
    window.show();
    Reply reply;
    // Made without a parent, because the alert takes it in: the checks below find it visible with
    // the alert as its window.
    auto* accessory = new QLineEdit;
    QPointer<QMessageBox> alert = K::alertPanelWithOptions(
        caller,
        {{K::kMessageTextKey, QStringLiteral("Sheet")},
         {K::kAccessoryViewKey, widgetValue(accessory)},
         {K::kButtonTitlesKey, QStringList{QStringLiteral("OK"), QStringLiteral("Don't Save")}},
         {K::kKeyEquivalentKey, QVariantMap{{QStringLiteral("Don't Save"), QStringLiteral("d")}}}},
        [&](QMessageBox*, qint64 r) { reply.response = r, ++reply.calls; });
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->parentWidget(), &window);
    EXPECT_EQ(accessory->window(), alert.data());
    EXPECT_TRUE(accessory->isVisible());
    // Key equivalents are looked up by button title, so the key must match an entry of the title
    // list exactly.
    EXPECT_EQ(K::alertButtons(alert)[1]->shortcut(), QKeySequence(QStringLiteral("d")));

    // "mainWindow" names the application's main window.
    QPointer<QMessageBox> second = K::alertPanelWithOptions(nullptr, {{K::kWindowKey, K::kMainWindowValue}}, nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->parentWidget(), &window);

    // Both alerts are open on the same window at this point, and each is answered by its own
    // button.
    K::alertButtons(alert).first()->click();
    K::alertButtons(second).first()->click();
    ASSERT_TRUE(spinUntil([&] { return reply.calls == 1 && alert.isNull() && second.isNull(); }));
    EXPECT_EQ(reply.response, K::kAlertFirstButtonReturn);
}

// Without a window there can be no sheet, and the option rules out an application-modal alert, so
// nothing is left to show and the reply block must not run.
TEST(MRVKLN_NSObjectOpenSave, RunModalNoWithoutAWindowShowsNothing)
{
    // Compared as a count before and after, so an alert already on screen does not disturb the
    // result.
    const int before = visibleAlerts().size();
    Reply reply;
    QPointer<QMessageBox> alert = K::alertPanelWithOptions(nullptr, {{K::kRunModalKey, false}},
                                                           [&](QMessageBox*, qint64) { ++reply.calls; });
    // There is no event to wait for when nothing should happen, so a fixed stretch of the event
    // loop gives a late alert its chance to appear.
    spinFor(100);
    EXPECT_EQ(visibleAlerts().size(), before);
    EXPECT_TRUE(alert.isNull());
    EXPECT_EQ(reply.calls, 0);
}

// One window goes through three states: busy with a sheet and modal running refused, busy with
// modal running allowed, and free again. These give no panel, an application-modal panel and a
// sheet.
TEST(MRVKLN_NSObjectOpenSave, OpenPanelOnAWindowThatShowsASheetRunsAppModalOrNotAtAll)
{
    QMainWindow window;
    window.show();
    QPointer<QMessageBox> sheet = K::alertPanelWithOptions(nullptr, {{K::kWindowKey, widgetValue(&window)}}, nullptr);
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->windowModality(), Qt::WindowModal);

    Reply refused;
    QPointer<QFileDialog> none = K::openPanelWithOptions(
        nullptr, {{K::kWindowKey, widgetValue(&window)}, {K::kRunModalKey, false}},
        [&](QFileDialog*, qint64) { ++refused.calls; });
    spinFor(100);
    // Either outcome is accepted: no dialog at all, or one that exists but is never shown.
    EXPECT_TRUE(none.isNull() || !none->isVisible());
    EXPECT_EQ(refused.calls, 0);

    Reply reply;
    QPointer<QFileDialog> panel = K::openPanelWithOptions(
        nullptr, {{K::kWindowKey, widgetValue(&window)}}, [&](QFileDialog*, qint64 r) { reply.response = r, ++reply.calls; });
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowModality(), Qt::ApplicationModal);
    panel->reject();
    ASSERT_TRUE(spinUntil([&] { return reply.calls > 0; }));
    EXPECT_EQ(reply.response, K::kModalResponseCancel);
    // The refused request must stay silent even after a later panel has been answered.
    EXPECT_EQ(refused.calls, 0);

    K::alertButtons(sheet).first()->click();
    ASSERT_TRUE(spinUntil([&] { return sheet.isNull(); }));

    // With the sheet gone, the next panel is a sheet itself.
    QPointer<QFileDialog> attached = K::openPanelWithOptions(
        nullptr, {{K::kWindowKey, widgetValue(&window)}, {K::kCanChooseFilesKey, false}}, nullptr);
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->windowModality(), Qt::WindowModal);
    // Ruling out files leaves only folders to choose, which Qt expresses as the directory mode.
    EXPECT_EQ(attached->fileMode(), QFileDialog::Directory);
    attached->reject();
    ASSERT_TRUE(spinUntil([&] { return attached.isNull(); }));
}

TEST(MRVKLN_NSObjectOpenSave, SavePanelAppliesItsOptionsAndAnswersTheChosenFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QPointer<QFileDialog> seen;
    Reply reply;
    QString chosen;
    K::savePanelWithOptions(nullptr,
                            {{K::kTitleKey, QStringLiteral("Export Settings")},
                             {K::kNameFieldStringValueKey, QStringLiteral("Settings.plist")},
                             {K::kPromptKey, QStringLiteral("Export")},
                             {K::kMessageKey, QStringLiteral("Choose where to keep the settings.")},
                             {K::kDirectoryURLKey, QUrl::fromLocalFile(folder.path())},
                             {K::kAllowedFileTypesKey, QStringList{QStringLiteral("plist")}}},
                            [&](QFileDialog* panel, qint64 response) {
                                reply.response = response, ++reply.calls;
                                // Read inside the callback, while the panel is certain to exist.
                                chosen = panel->selectedFiles().value(0);
                            });
    // The dialog is picked up here as a visible top-level widget, not from the call's return
    // value.
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* panel = qobject_cast<QFileDialog*>(widget); panel && panel->isVisible())
                seen = panel;
        return !seen.isNull();
    }));
    EXPECT_EQ(seen->windowTitle(), QStringLiteral("Export Settings"));
    EXPECT_EQ(seen->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(seen->labelText(QFileDialog::Accept), QStringLiteral("Export"));
    // The one allowed type has two effects: it becomes the name filter, and it is the suffix added
    // to a name typed without one.
    EXPECT_EQ(seen->nameFilters(), QStringList{QStringLiteral("Property Lists (*.plist)")});
    EXPECT_EQ(seen->defaultSuffix(), QStringLiteral("plist"));
    auto* message = seen->findChild<QLabel*>(QStringLiteral("MRVKLN_message"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("Choose where to keep the settings."));
    // `accept` is protected in `QFileDialog`, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(seen.data(), "accept");
    ASSERT_TRUE(spinUntil([&] { return reply.calls > 0; }));
    EXPECT_EQ(reply.response, K::kModalResponseOK);
    // The answer joins the folder and the suggested name, which shows that both options reached
    // the dialog.
    EXPECT_EQ(chosen, folder.filePath(QStringLiteral("Settings.plist")));
}
