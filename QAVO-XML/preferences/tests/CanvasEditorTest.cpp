// The output editor as the preferences window opens it: its pop-up menus, a refused save that keeps
// it open, and the printer options of a queue of the test's own printing system.
#include "CanvasEditor.h"

#include "CanvasEditorTestSupport.h"
#include "ControlSnapshot.h"
#include "PrefsTestSupport.h"
#include "PrivateCups.h"
#include "QAVO_PrinterOptionsDialog.h"
#include "QAVO_WorkflowPreferences.h"

#include "MRVKLN_PropertyListText.h"

#include "Defaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace canvastest;

namespace {

// A combo box marks a separator through this role and gives it no text. Putting a placeholder in
// its place keeps the order comparable and tells a separator from an entry that is merely empty.
QStringList popUpTitles(QComboBox* popUp)
{
    QStringList titles;
    for (int index = 0; index < popUp->count(); ++index)
        titles.append(popUp->itemData(index, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator")
                          ? QStringLiteral("<separator>")
                          : popUp->itemText(index));
    return titles;
}

// The preferences window as the program makes it, shown, with the output editor opened from its
// Packages tab for `output`.
struct OpenedEditor
{
    // The callback given to the editor captures this object, so it has to stay in place while the
    // editor is open. The constructor does not report an editor that failed to appear; the tests
    // assert editor() themselves.
    explicit OpenedEditor(const QAVO_OutputPtr& output)
    {
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        window.tabView()->setCurrentWidget(window.tabContent(QStringLiteral("Packages")));
        CanvasEditor::open(window.tabContent(QStringLiteral("Packages")), output, false,
                           [this](const CanvasEditorModel::SaveResult& result) { saved.append(result); });
        spinUntil([this] { return editor() != nullptr; });
    }
    // Searches the preferences window first and then the other top-level windows, since the editor
    // may be hosted in a window of its own. The tests also use a null result as the sign that the
    // editor has closed.
    CanvasEditor* editor() const { return window.findChild<CanvasEditor*>() ? window.findChild<CanvasEditor*>() : findTopLevel(); }
    static CanvasEditor* findTopLevel()
    {
        // Only visible windows count, so an editor whose window is hidden but not yet deleted is
        // not taken for an open one.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* editor = top->findChild<CanvasEditor*>(); editor && top->isVisible())
                return editor;
        return nullptr;
    }
    QAVO_WorkflowPreferences window;
    // One entry per save reported to the opener; it stays empty after a discard or a refused save.
    QList<CanvasEditorModel::SaveResult> saved;
};

class CanvasEditorTest : public testing::Test
{
protected:
    // The automatic name is off so that the names typed by the tests are the ones saved, and the
    // outputs folder is emptied so that its whole listing can be compared.
    void SetUp() override
    {
        registerMakers();
        Defaults::standard().setBool(CanvasEditorModel::kUsesAutomaticNameKey, false);
        QDir(outputsFolder()).removeRecursively();
    }
};

TEST_F(CanvasEditorTest, PopUpsShowSeparatorsAndOtherPrinterOnceAtTheEnd)
{
    OpenedEditor opened(saveOutput(QStringLiteral("Booth"), QAVO_Destination::destinationWithPrinterModel(
                                       QStringLiteral("DNP DS620"), QStringLiteral("6 x 8"), QStringLiteral("resizeAspectFill")),
                                   makeTemplate(QStringLiteral("Portrait"))));
    CanvasEditor* editor = opened.editor();
    ASSERT_TRUE(editor);
    // Takes the seven printers and leaves out the eighth entry, the dash, which has to appear as
    // the separator added on the next line.
    QStringList expected = CanvasEditorModel::supportedPrinters().mid(0, 7);
    expected << QStringLiteral("<separator>") << CanvasEditor::kOtherPrinterTitle;
    EXPECT_EQ(popUpTitles(editor->printerPopUp()), expected);
    // Opening the menu again tidies it again and adds nothing.
    CanvasEditor::tidyMenu(editor->printerPopUp(), true);
    CanvasEditor::tidyMenu(editor->printerPopUp(), true);
    EXPECT_EQ(popUpTitles(editor->printerPopUp()), expected);
    // Tidying must not move the selection while it rearranges entries.
    EXPECT_EQ(editor->printerPopUp()->currentText(), QStringLiteral("DNP DS620"));
    // The effects list shows separators where it has "–".
    const QStringList effects = popUpTitles(editor->photoEffectPopUp());
    EXPECT_EQ(effects.count(QStringLiteral("<separator>")), CanvasEditorModel().supportedPhotoEffects().count(QStringLiteral("–")));
    EXPECT_FALSE(effects.contains(QStringLiteral("–")));
    // These are the sizes of the DNP DS620's lists: two qualities and four overcoats.
    EXPECT_EQ(editor->qualityPopUp()->count(), 2);
    EXPECT_EQ(editor->overcoatPopUp()->count(), 4);
    EXPECT_FALSE(saveControlSnapshot(editor, QStringLiteral("CanvasEditor-photo-printer")).isEmpty());

    // Discarding writes nothing and tells the opener nothing.
    const QByteArray before = canvasBytesOf(outputPath(QStringLiteral("Booth")));
    // Makes a change first, so that discarding has something to drop; the unchanged bytes below
    // show that it did not reach the file.
    editor->qualityPopUp()->setCurrentIndex(1);
    editor->outputDiscardChanges();
    // Waits, because the editor need not be gone as soon as the discard returns.
    EXPECT_TRUE(spinUntil([&] { return opened.editor() == nullptr; }));
    EXPECT_TRUE(opened.saved.isEmpty());
    EXPECT_EQ(canvasBytesOf(outputPath(QStringLiteral("Booth"))), before);
}

TEST_F(CanvasEditorTest, ARefusedNameIsShownAndTheEditorStaysOpen)
{
    OpenedEditor opened(saveOutput(QStringLiteral("Booth"), QAVO_Destination::destinationWithFilepath({}, QStringLiteral("1")),
                                   makeTemplate(QStringLiteral("Portrait"))));
    CanvasEditor* editor = opened.editor();
    ASSERT_TRUE(editor);
    editor->nameField()->setFocus();
    editor->nameField()->selectAll();
    // Sends key events instead of setting the text, so the path from the field to the model is
    // covered. The model takes the slash as typed; the name is refused only on saving.
    QTest::keyClicks(editor->nameField(), QStringLiteral("a/b"));
    EXPECT_EQ(editor->model()->name(), QStringLiteral("a/b"));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(spinUntil([] { return !prefstest::visibleAlertsWith(QStringLiteral("a/b")).isEmpty(); }));
    // Closes the alerts before going on, so that they are not left open over the editor when the
    // next name is typed.
    for (QMessageBox* alert : prefstest::visibleAlertsWith(QStringLiteral("a/b")))
        alert->close();
    // Has to be the same object as before: the editor stayed open and was not closed and opened
    // again.
    EXPECT_EQ(opened.editor(), editor);
    EXPECT_TRUE(opened.saved.isEmpty());
    EXPECT_EQ(QDir(outputsFolder()).entryList(QDir::Files), QStringList{QStringLiteral("Booth.xml")});

    // A good name then saves, closes the editor and tells the opener.
    editor->nameField()->selectAll();
    QTest::keyClicks(editor->nameField(), QStringLiteral("Booth 2"));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return opened.editor() == nullptr; }));
    ASSERT_EQ(opened.saved.size(), 1);
    EXPECT_EQ(opened.saved.first().written.toLocalFile(), outputPath(QStringLiteral("Booth 2")));
    // The good name was a rename, so "Booth.xml" is gone and only the new file remains.
    EXPECT_EQ(QDir(outputsFolder()).entryList(QDir::Files), QStringList{QStringLiteral("Booth 2.xml")});
}

// The keys of a Base64 binary property list, decoded by plistutil as an outside reader would.
QStringList keysDecodedByPlistutil(const QString& base64)
{
    QTemporaryDir dir;
    QFile binary(dir.filePath(QStringLiteral("settings.plist")));
    // The failures return a marker in place of the keys. It cannot equal an expected list, and it
    // shows in the failed comparison which step went wrong.
    if (!binary.open(QIODevice::WriteOnly))
        return {QStringLiteral("<unwritable>")};
    binary.write(QByteArray::fromBase64(base64.toLatin1()));
    // Closed before the tool starts, so that buffered bytes have reached the file it reads.
    binary.close();
    QProcess plistutil;
    plistutil.start(QStringLiteral("plistutil"), {QStringLiteral("-i"), binary.fileName(), QStringLiteral("-f"), QStringLiteral("xml")});
    // Also false when the program could not be started, so that case ends in the same marker as a
    // timeout.
    if (!plistutil.waitForFinished(30000) || plistutil.exitCode() != 0)
        return {QStringLiteral("<plistutil failed>")};
    QStringList keys;
    const QString xml = QString::fromUtf8(plistutil.readAllStandardOutput());
    // Picks the text of each key element in document order, including those of nested
    // dictionaries; the caller sorts them before comparing.
    static const QRegularExpression keyPattern(QStringLiteral("<key>([^<]*)</key>"));
    for (auto it = keyPattern.globalMatch(xml); it.hasNext();)
        keys.append(it.next().captured(1));
    return keys;
}

// Follows one choice through the whole path: from the options panel into the model, into the saved
// file, and back into a panel opened from that file. The file is checked through the program's own
// reader and through an outside tool, so an error that writing and reading share would still show.
TEST_F(CanvasEditorTest, OtherPrinterStoresTheQueueItsMediaAndOnlyItsListedOptions)
{
    // Checked at the start, so a missing tool is named as such instead of turning up as wrong keys
    // near the end.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("plistutil")).isEmpty());
    // Two queues in a deliberate order: the first has no "Finish" option, and the second has
    // "Finish" and "Cutter". Stored choices can thus be told from a panel that merely starts at
    // the first queue.
    QavoTest::PrivateCups cups{
        {{QStringLiteral("Aisle"), QStringLiteral("Aisle Printer"), QStringLiteral("Maker Laser"), QavoTest::PrivateCups::kPassThroughDescription, false},
         {QStringLiteral("Studio"), QStringLiteral("Studio Printer"), QStringLiteral("Maker DS620"), QavoTest::PrivateCups::kTwoOptionsDescription, false}}};
    ASSERT_TRUE(cups.isRunning()) << cups.failure().toStdString();

    OpenedEditor opened(saveOutput(QStringLiteral("Lab"), QAVO_Destination::destinationWithPrinterModel(
                                       QStringLiteral("DNP DS620"), QStringLiteral("6 x 8"), QStringLiteral("resizeAspectFill")),
                                   makeTemplate(QStringLiteral("Portrait"))));
    CanvasEditor* editor = opened.editor();
    ASSERT_TRUE(editor);
    // A setting the queue does not list never reaches the stored options.
    editor->printerPopUp()->setCurrentIndex(editor->printerPopUp()->count() - 1);
    // Setting the index in code does not emit activated(), which a combo box sends only for a
    // user's choice, so the signal is sent by hand.
    Q_EMIT editor->printerPopUp()->activated(editor->printerPopUp()->count() - 1);
    QAVO_PrinterOptionsDialog* dialog = editor->printerOptions();
    ASSERT_TRUE(dialog);
    // The panel loads its queues after it has been opened, so a spy attached now still catches the
    // signal.
    QSignalSpy loaded(dialog, &QAVO_PrinterOptionsDialog::loaded);
    ASSERT_TRUE(loaded.wait(30000));
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_EQ(dialog->queueBox()->count(), 2);
    // Nothing stored: the first queue; the one with options is the second.
    ASSERT_EQ(dialog->queueBox()->currentData().toString(), QStringLiteral("Aisle"));
    EXPECT_FALSE(dialog->optionBox(QStringLiteral("Finish")));
    // Choosing another queue starts a second load; its options can be looked up only after the
    // next loaded() signal.
    dialog->queueBox()->setCurrentIndex(dialog->queueBox()->findData(QStringLiteral("Studio")));
    ASSERT_TRUE(loaded.wait(30000));
    ASSERT_TRUE(dialog->optionBox(QStringLiteral("Finish")));
    ASSERT_TRUE(dialog->optionBox(QStringLiteral("Cutter")));
    // Entries are found by their data, the stored keyword, and not by the label shown.
    dialog->optionBox(QStringLiteral("Finish"))->setCurrentIndex(dialog->optionBox(QStringLiteral("Finish"))->findData(QStringLiteral("Matte")));
    // The keyword gives the size in points, 72 to the inch: 288 / 72 = 4 and 432 / 72 = 6, which
    // is the "4x6" expected as paper below.
    dialog->mediaBox()->setCurrentIndex(dialog->mediaBox()->findData(QStringLiteral("w288h432")));
    dialog->landscapeButton()->setChecked(true);
    EXPECT_FALSE(saveControlSnapshot(dialog, QStringLiteral("CanvasEditor-printer-options")).isEmpty());
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return editor->printerOptions() == nullptr; }));

    const CanvasEditorModel* model = editor->model();
    EXPECT_EQ(model->selectedPrinterID(), QStringLiteral("Studio"));
    EXPECT_EQ(model->selectedPrinterMakeAndModel(), QStringLiteral("Maker DS620"));
    // A queue of the printing system has no DNP media, so this fixed text takes that place in the
    // model and in the file.
    EXPECT_EQ(model->selectedMedia(), QStringLiteral("Any Media"));
    EXPECT_EQ(model->selectedPaper(), QStringLiteral("4x6"));
    EXPECT_EQ(model->cupsOrientation(), 1);
    EXPECT_EQ(editor->printerPopUp()->currentText(), QStringLiteral("Studio Printer"));
    EXPECT_FALSE(saveControlSnapshot(editor, QStringLiteral("CanvasEditor-cups-queue")).isEmpty());
    editor->outputSave();
    EXPECT_TRUE(spinUntil([&] { return opened.editor() == nullptr; }));
    ASSERT_EQ(opened.saved.size(), 1);

    const auto saved = QAVO_OutputDocument::instanceWithXMLObject(opened.saved.first().written);
    ASSERT_TRUE(saved && saved->firstDestination());
    const QAVO_DestinationPtr d = saved->firstDestination();
    EXPECT_EQ(d->printerQueue(), QStringLiteral("Studio"));
    EXPECT_EQ(d->printerModel(), QStringLiteral("Maker DS620"));
    EXPECT_EQ(d->printerPaperID(), QStringLiteral("w288h432"));
    // Asks the queue itself for its media, so the stored keyword is checked against what the
    // printer offers and not only against the literal above.
    QStringList listedMedia;
    for (const MRVKLN_PrinterMedia& media : PMPrinterAdditions::mediaForQueue(QStringLiteral("Studio")))
        listedMedia.append(media.keyword);
    EXPECT_TRUE(listedMedia.contains(d->printerPaperID()));
    EXPECT_EQ(d->printerMediaSize(), QStringLiteral("Any Media"));
    EXPECT_EQ(d->cupsPaperOrientation(), 1);
    // Sorted because the order of the keys is not part of the check. "Cutter" is stored although
    // the test left it alone, so listed options are kept even when untouched, and the exact
    // comparison rules out any further key.
    QStringList keys = keysDecodedByPlistutil(d->cupsPrinterSettings());
    keys.sort();
    EXPECT_EQ(keys, QStringList({QStringLiteral("Cutter"), QStringLiteral("Finish")}));
    EXPECT_EQ(MRVKLN_PropertyListText::fromBase64EncodedString(d->cupsPrinterSettings())->value(QStringLiteral("Finish")),
              QStringLiteral("Matte"));

    // Reopened, the panel starts at the stored queue (not the first one), paper and options.
    OpenedEditor again(saved);
    ASSERT_TRUE(again.editor());
    // The pop-up now shows the model's name, where it showed "Studio Printer" right after the
    // choice: the reopened editor works from the stored output, whose printer model is "Maker
    // DS620".
    EXPECT_EQ(again.editor()->printerPopUp()->currentText(), QStringLiteral("Maker DS620"));
    again.editor()->addOtherPrinter();
    QAVO_PrinterOptionsDialog* reopened = again.editor()->printerOptions();
    ASSERT_TRUE(reopened);
    QSignalSpy reloaded(reopened, &QAVO_PrinterOptionsDialog::loaded);
    ASSERT_TRUE(reloaded.wait(30000));
    // The queue is checked first, since "Aisle" here would mean that the panel ignored what was
    // stored.
    EXPECT_EQ(reopened->queueBox()->currentData().toString(), QStringLiteral("Studio"));
    EXPECT_EQ(reopened->mediaBox()->currentData().toString(), QStringLiteral("w288h432"));
    EXPECT_TRUE(reopened->landscapeButton()->isChecked());
    EXPECT_EQ(reopened->optionBox(QStringLiteral("Finish"))->currentData().toString(), QStringLiteral("Matte"));
    // Cancelling changes nothing.
    reopened->reject();
    // Waits for the panel to go before reading the model, so the checks see the state after the
    // cancel.
    EXPECT_TRUE(spinUntil([&] { return again.editor()->printerOptions() == nullptr; }));
    EXPECT_EQ(again.editor()->model()->selectedPrinterID(), QStringLiteral("Studio"));
    EXPECT_EQ(again.editor()->printerPopUp()->currentText(), QStringLiteral("Maker DS620"));
    again.editor()->outputDiscardChanges();
}

} // namespace
