// The output editor's model: the DNP lists, the printer and media rules, the automatic name, and
// the save with its rename, package updates and refusals.
#include "CanvasEditorModel.h"

#include "CanvasEditorTestSupport.h"
#include "FileOverridesDropped.h"

#include "MRVKLN_PropertyListText.h"

#include "Defaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace canvastest;

namespace {

// Lets the queued steps of the printer rule and of loading run.
void settle()
{
    // Bounded by turns and not by a condition: processEvents() does not wait, so work that is not
    // yet due, such as a running timer, may still be open afterwards.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

// The gravity is the same for each printer destination made here, so the tests vary only the model
// and the paper.
QAVO_DestinationPtr printerDestination(const QString& model, const QString& paper)
{
    return QAVO_Destination::destinationWithPrinterModel(model, paper, QStringLiteral("resizeAspectFill"));
}

class CanvasEditorModelTest : public testing::Test
{
protected:
    // Gives each test empty output and package folders and turns the automatic name off, so that a
    // name stays as set unless the test turns it on. The last step waits until the list of
    // packages is empty too: removing the folder alone would not do, as a package still listed
    // from an earlier test could be found by a lookup or a rename in the next one.
    void SetUp() override
    {
        registerMakers();
        Defaults::standard().setBool(CanvasEditorModel::kUsesAutomaticNameKey, false);
        QDir(outputsFolder()).removeRecursively();
        QDir(QAVO::qavoDirectoryPackages().toLocalFile()).removeRecursively();
        spinUntil([] { return QAVO::packagesInQavoDirectory().isEmpty(); });
    }
};

TEST_F(CanvasEditorModelTest, QualityAndOvercoatListsFollowThePrinter)
{
    // One row per printer name, with the qualities and overcoats expected for it. String lists
    // compare by position as well, so a reordered list fails just as a missing entry does. "Office
    // Laser" is no DNP model and gets the same two short lists as the DNP DS40.
    struct Case { const char* printer; QStringList quality; QStringList overcoat; };
    const Case cases[] = {
        {"DNP QW410", {"High Speed", "High Density"}, {"Glossy", "Matte"}},
        {"DNP DS820", {"High Speed", "High Quality", "Low Speed", "High Density"}, {"Glossy", "Matte", "Fine Matte", "Luster"}},
        {"DNP DS620", {"High Speed", "High Quality"}, {"Glossy", "Matte", "Fine Matte", "Luster"}},
        {"DNP DS40", {"High Speed", "High Quality"}, {"Glossy", "Matte"}},
        {"Office Laser", {"High Speed", "High Quality"}, {"Glossy", "Matte"}}};
    for (const Case& c : cases) {
        EXPECT_EQ(CanvasEditorModel::qualityForPrinter(QLatin1String(c.printer)), c.quality) << c.printer;
        EXPECT_EQ(CanvasEditorModel::overcoatForPrinter(QLatin1String(c.printer)), c.overcoat) << c.printer;
    }
    // The count includes the closing dash, which the pop-up menu shows as a separator, so seven of
    // the eight entries are printers.
    EXPECT_EQ(CanvasEditorModel::supportedPrinters().size(), 8);
    EXPECT_EQ(CanvasEditorModel::supportedPrinters().last(), QStringLiteral("–"));
    // Print-center names both ways; anything else gives none.
    EXPECT_EQ(CanvasEditorModel::printCenterName(QStringLiteral("2")), QStringLiteral("QAVO-PrintCenter 2"));
    EXPECT_EQ(CanvasEditorModel::printCenterIndexForName(QStringLiteral("QAVO-PrintCenter 1")), QStringLiteral("1"));
    EXPECT_TRUE(CanvasEditorModel::printCenterName(QStringLiteral("3")).isNull());
    // Only listed gravities are taken.
    CanvasEditorModel model;
    model.setPrinterGravity(QStringLiteral("resizeAspect"));
    EXPECT_EQ(model.printerGravityIndex(), 1);
    // An unlisted name is ignored, so the "resizeAspect" set before stays.
    model.setPrinterGravity(QStringLiteral("center"));
    EXPECT_EQ(model.printerGravity(), QStringLiteral("resizeAspect"));
    // An index beyond the list is handled differently from an unlisted name: it does not keep the
    // previous "resizeAspect" but falls back to "resizeAspectFill".
    model.setPrinterGravityIndex(7);
    EXPECT_EQ(model.printerGravity(), QStringLiteral("resizeAspectFill"));
}

TEST_F(CanvasEditorModelTest, ANewOutputIsSavedToTheFirstPrintToFileSetUnderItsAutomaticName)
{
    Defaults::standard().setBool(CanvasEditorModel::kUsesAutomaticNameKey, true);
    CanvasEditorModel model;
    // A null output starts a new one, which has no file yet and no template; the missing template
    // is what blocks saving at first.
    model.setOutput(nullptr);
    settle();
    EXPECT_FALSE(model.canSaveOutput());
    EXPECT_EQ(model.cannotSaveOutputReason(), QStringLiteral("To save changes you must first choose a template"));
    model.setTemplate(makeTemplate(QStringLiteral("Portrait")));
    // The name joins the template, what is printed and the destination with hyphens: "Portrait",
    // "Current" and "ptfs-1" for the first print-to-file set. With a printer as destination, the
    // last part is the printer and its paper instead.
    EXPECT_EQ(model.name(), QStringLiteral("Portrait-Current-ptfs-1"));
    // The reason is not empty when saving is possible, so an empty text must not be taken as the
    // sign for it; canSaveOutput() gives that answer.
    EXPECT_EQ(model.cannotSaveOutputReason(), QStringLiteral("Click to save changes"));
    // A print-center number that was never stored is "1".
    EXPECT_EQ(model.selectedPrintCenterIndex(), QStringLiteral("1"));

    const CanvasEditorModel::SaveResult result = model.save();
    ASSERT_TRUE(result.saved) << result.error.toLogString().toStdString();
    EXPECT_EQ(result.written.toLocalFile(), outputPath(QStringLiteral("Portrait-Current-ptfs-1")));
    // Read back from the written file, so the checks cover what was stored and not merely what the
    // model still holds.
    const auto saved = QAVO_OutputDocument::instanceWithXMLObject(result.written);
    ASSERT_TRUE(saved && saved->firstDestination());
    EXPECT_EQ(saved->firstDestination()->kind(), QAVO_Destination::KindFilePath);
    EXPECT_EQ(saved->firstDestination()->printToFileSetPathIndex(), QStringLiteral("1"));

    // Saving another new output of the same name never replaces the first one.
    const QByteArray before = canvasBytesOf(result.written.toLocalFile());
    // With the same template and the same defaults, this model arrives at
    // "Portrait-Current-ptfs-1" as well, whose file is there already. The save has to be refused,
    // and the comparison of bytes shows that the first file was not written over.
    CanvasEditorModel second;
    second.setOutput(nullptr);
    second.setTemplate(makeTemplate(QStringLiteral("Portrait")));
    second.setFlags({true});
    const CanvasEditorModel::SaveResult refused = second.save();
    EXPECT_FALSE(refused.saved);
    EXPECT_TRUE(refused.error.localizedDescription().contains(QStringLiteral("exists already")));
    EXPECT_EQ(canvasBytesOf(result.written.toLocalFile()), before);
}

TEST_F(CanvasEditorModelTest, TheAutomaticNameFollowsPaperAndTemplateAndKeepsSlashesOut)
{
    Defaults::standard().setBool(CanvasEditorModel::kUsesAutomaticNameKey, true);
    CanvasEditorModel model;
    model.setTemplate(makeTemplate(QStringLiteral("Portrait")));
    model.setDestinationType(1);
    model.setIndexWhatToPrint(1);
    model.setSelectedPrinter(QStringLiteral("DNP DS620"));
    // Choosing a printer finishes in queued steps; media and paper set before those have run could
    // be replaced by them.
    settle();
    // Media goes before paper, because choosing a media can change the selected paper; in the
    // other order "6 x 8" might be lost.
    model.setSelectedMedia(QStringLiteral("6 x 8 media"));
    model.setSelectedPaper(QStringLiteral("6 x 8"));
    EXPECT_EQ(model.name(), QStringLiteral("Portrait-Marked-DNP DS620-6 x 8"));
    // A change of template alone is enough to rebuild the name; the parts for the printer and the
    // paper stay.
    model.setTemplate(makeTemplate(QStringLiteral("Landscape")));
    EXPECT_EQ(model.name(), QStringLiteral("Landscape-Marked-DNP DS620-6 x 8"));
    // A printer and paper of the printing system may hold "/": the name stays one file name.
    model.applyOtherPrinter({QStringLiteral("Lab A/B"), QStringLiteral("lab"), QStringLiteral("Maker X"), QStringLiteral("w288h432"),
                             QStringLiteral("4x6 / 10x15"), 1, {}});
    // Each slash becomes a hyphen and the spaces stay: "Lab A/B" gives "Lab A-B" and "4x6 / 10x15"
    // gives "4x6 - 10x15". The printer's part is its display name, not the queue "lab" or the
    // model "Maker X".
    EXPECT_EQ(model.name(), QStringLiteral("Landscape-Marked-Lab A-B-4x6 - 10x15"));
    // Off, the name stays as it is.
    model.setUsesAutomaticName(false);
    model.setTemplate(makeTemplate(QStringLiteral("Portrait")));
    EXPECT_EQ(model.name(), QStringLiteral("Landscape-Marked-Lab A-B-4x6 - 10x15"));
}

// The model remembers media and paper for each printer. The DNP DS620 is given "6 x 8", another
// printer then takes a media that the DS620 lacks, and going back has to restore both choices
// instead of a default or what the other printer left.
TEST_F(CanvasEditorModelTest, APrinterChosenAgainGetsBackItsPaper)
{
    CanvasEditorModel model;
    model.setDestinationType(1);
    model.setSelectedPrinter(QStringLiteral("DNP DS620"));
    settle();
    const QStringList mediaOfA = model.supportedMedia();
    model.setSelectedMedia(QStringLiteral("6 x 8 media"));
    model.setSelectedPaper(QStringLiteral("6 x 8"));
    // Model B, with a media that A does not take.
    QString printerB, mediaB;
    // Looks for a suitable printer in the lists instead of naming one, so the test does not depend
    // on which model it is. The DS620 itself cannot match, since its own media are the ones
    // excluded.
    for (const QString& printer : CanvasEditorModel::supportedPrinters()) {
        model.setSelectedPrinter(printer);
        settle();
        for (const QString& media : model.supportedMedia())
            if (!mediaOfA.contains(media) && mediaB.isEmpty()) {
                printerB = printer;
                mediaB = media;
            }
        // Stops while the printer that was found is still selected, because the media set after
        // the loop belongs to it.
        if (!mediaB.isEmpty())
            break;
    }
    // Without such a media the rest would prove nothing, so the test fails here instead of passing
    // idly.
    ASSERT_FALSE(mediaB.isEmpty());
    model.setSelectedMedia(mediaB);
    // The paper has to move away first; otherwise finding "6 x 8" again at the end would not show
    // that it was restored.
    EXPECT_NE(model.selectedPaper(), QStringLiteral("6 x 8"));
    model.setSelectedPrinter(QStringLiteral("DNP DS620"));
    settle();
    EXPECT_EQ(model.selectedMedia(), QStringLiteral("6 x 8 media"));
    EXPECT_EQ(model.selectedPaper(), QStringLiteral("6 x 8"));
    // The restored paper must also be among those offered, not merely be the selected text.
    EXPECT_TRUE(model.supportedPapers().contains(QStringLiteral("6 x 8")));
}

// Opening an output and saving it at once must not lose values that the editor's own lists cannot
// express: a queue outside the DNP models, an effect given as filter text, and a set number stored
// without a print-center number.
TEST_F(CanvasEditorModelTest, LoadingAndSavingUnchangedKeepsWhatTheOutputStored)
{
    const QAVO_TemplatePtr canvas = makeTemplate(QStringLiteral("Portrait"));
    // A CUPS queue with its paper keyword, options and orientation.
    const QAVO_DestinationPtr cups = printerDestination(QStringLiteral("Maker DS620"), QStringLiteral("4x6"));
    cups->setPrinterQueue(QStringLiteral("Booth"));
    cups->setPrinterPaperID(QStringLiteral("w288h432"));
    cups->setPrinterMediaSize(QStringLiteral("Any Media"));
    cups->setCupsPaperOrientation(1);
    cups->setCupsPrinterSettings(MRVKLN_PropertyListText::asBase64EncodedString({{QStringLiteral("Finish"), QStringLiteral("Matte")}}));
    // A sepia effect stored as the filter's text, which the effect list does not hold.
    const QString sepiaText = QStringLiteral("OldTimeSepia inputIntensity=0.8");
    const QAVO_OutputPtr stored = saveOutput(QStringLiteral("Booth 4x6"), cups, canvas, sepiaText);
    ASSERT_TRUE(stored);
    // A print-to-file output with set number 3 and no print-center number.
    const QAVO_OutputPtr third = saveOutput(QStringLiteral("Set three"), QAVO_Destination::destinationWithFilepath({}, QStringLiteral("3")), canvas);

    CanvasEditorModel model;
    model.setOutput(stored);
    // The queued steps of loading run before the checks, so a step that replaced the stored paper
    // with a default would show.
    settle();
    EXPECT_TRUE(model.isCUPSPrinter());
    EXPECT_EQ(model.selectedPaper(), QStringLiteral("4x6"));
    // An index of -1 says that no list entry matches the stored effect. The save has to keep the
    // stored text in that case, instead of writing an empty effect or the first entry.
    EXPECT_EQ(model.indexSelectedPhotoEffect(), -1);
    const CanvasEditorModel::SaveResult result = model.save();
    ASSERT_TRUE(result.saved) << result.error.toLogString().toStdString();
    const auto reread = QAVO_OutputDocument::instanceWithXMLObject(result.written);
    ASSERT_TRUE(reread && reread->firstDestination());
    const QAVO_DestinationPtr d = reread->firstDestination();
    EXPECT_EQ(d->printerQueue(), QStringLiteral("Booth"));
    EXPECT_EQ(d->printerPaperID(), QStringLiteral("w288h432"));
    EXPECT_EQ(d->printerModel(), QStringLiteral("Maker DS620"));
    EXPECT_EQ(d->printerPaperSize(), QStringLiteral("4x6"));
    EXPECT_EQ(d->cupsPaperOrientation(), 1);
    // Compares the encoded text as a whole, so the options must come back exactly as they were
    // stored.
    EXPECT_EQ(d->cupsPrinterSettings(), cups->cupsPrinterSettings());
    EXPECT_EQ(reread->photoEffect(), sepiaText);

    // Choosing an effect replaces the stored one.
    model.setIndexSelectedPhotoEffect(CanvasEditorModel().supportedPhotoEffects().indexOf(QStringLiteral("noir")));
    ASSERT_TRUE(model.save().saved);
    EXPECT_EQ(QAVO_OutputDocument::instanceWithXMLObject(result.written)->photoEffect(), QStringLiteral("noir"));

    CanvasEditorModel setThree;
    setThree.setOutput(third);
    settle();
    // The index counts from 0 while the stored number counts from 1: set "3" is loaded as 2 and
    // has to be written back as "3". The missing print-center number is shown as "1".
    EXPECT_EQ(setThree.printToFileSetIndex(), 2);
    EXPECT_EQ(setThree.selectedPrintCenterIndex(), QStringLiteral("1"));
    const CanvasEditorModel::SaveResult saved = setThree.save();
    ASSERT_TRUE(saved.saved);
    const auto threeBack = QAVO_OutputDocument::instanceWithXMLObject(saved.written);
    EXPECT_EQ(threeBack->firstDestination()->printToFileSetPathIndex(), QStringLiteral("3"));
}

TEST_F(CanvasEditorModelTest, ARenameRepointsOnlyThePackagesThatCarriedTheOldFile)
{
    const QAVO_TemplatePtr canvas = makeTemplate(QStringLiteral("Portrait"));
    const QAVO_OutputPtr old = saveOutput(QStringLiteral("Wallet"), printerDestination(QStringLiteral("DNP DS620"), QStringLiteral("6 x 8")), canvas);
    // An unrelated output of the same name in a file of its own.
    const QAVO_OutputPtr namesake = saveOutput(QStringLiteral("Other"), QAVO_Destination::destinationWithFilepath({}, QStringLiteral("1")), canvas);
    namesake->setName(QStringLiteral("Wallet"));
    namesake->saveChanges({});
    const QString carrier = savePackage(QStringLiteral("100"), QStringLiteral("Prints"), {old});
    const QString bystander = savePackage(QStringLiteral("200"), QStringLiteral("Others"), {namesake});
    const QByteArray bystanderBytes = canvasBytesOf(bystander);

    CanvasEditorModel model;
    model.setOutput(old);
    settle();
    // From here the save is a rename: it writes "Wallet 2", re-points the package that carries the
    // old file and removes that file.
    model.setName(QStringLiteral("Wallet 2"));
    const CanvasEditorModel::SaveResult result = model.save();
    ASSERT_TRUE(result.saved) << result.error.toLogString().toStdString();
    EXPECT_EQ(result.written.toLocalFile(), outputPath(QStringLiteral("Wallet 2")));
    EXPECT_EQ(result.removed.toLocalFile(), outputPath(QStringLiteral("Wallet")));
    EXPECT_FALSE(QFileInfo::exists(outputPath(QStringLiteral("Wallet"))));
    // Exactly one package is reported, the one that carried the old file; the bystander is neither
    // listed here nor changed on disk.
    EXPECT_EQ(result.updatedPackages, QList<QUrl>{QUrl::fromLocalFile(carrier)});
    EXPECT_TRUE(result.failedPackages.isEmpty());
    EXPECT_EQ(carriedOutputFiles(carrier), QStringList{outputPath(QStringLiteral("Wallet 2"))});
    EXPECT_EQ(canvasBytesOf(bystander), bystanderBytes);
}

// A package that cannot be written keeps its file and its listed object alike: the re-pointing is
// made on a copy, which only its file receives.
TEST_F(CanvasEditorModelTest, APackageThatCannotBeWrittenStaysAsItWasInMemoryAndOnDisk)
{
    const QAVO_TemplatePtr canvas = makeTemplate(QStringLiteral("Portrait"));
    const QAVO_OutputPtr old = saveOutput(QStringLiteral("Wallet"), printerDestination(QStringLiteral("DNP DS620"), QStringLiteral("6 x 8")), canvas);
    const QString carrier = savePackage(QStringLiteral("100"), QStringLiteral("Prints"), {old});
    const QByteArray carrierBytes = canvasBytesOf(carrier);
    const auto listed = std::dynamic_pointer_cast<QAVO_PackageDocument>(QAVO::packageForPLU(QStringLiteral("100")));
    ASSERT_TRUE(listed);
    // Reads the files from the listed object at each call, so calling it before and after the save
    // compares two states of the same object.
    const auto listedFiles = [&] {
        QStringList files;
        for (const QAVO_OutputPtr& output : listed->outputs())
            files.append(output->documentURL().toLocalFile());
        return files;
    };
    const QStringList before = listedFiles();
    ASSERT_EQ(before, QStringList{outputPath(QStringLiteral("Wallet"))});

    CanvasEditorModel model;
    model.setOutput(old);
    settle();
    model.setName(QStringLiteral("Wallet 2"));
    // The package's file may not be replaced; the output's folder stays writable.
    const QString packages = QAVO::qavoDirectoryPackages().toLocalFile();
    // Write permission is taken from the folder and not from the file, because replacing a file by
    // renaming another over it depends on the folder's permissions.
    ASSERT_TRUE(QFile::setPermissions(packages, QFile::ReadOwner | QFile::ExeOwner));
    // Declared outside the block so that the result outlives the object that limits the save.
    CanvasEditorModel::SaveResult result;
    {
        // Permission bits do not stop a process that has the right to bypass them, and the package
        // would then be written after all. The limit lasts for this block only and is gone before
        // the permissions are restored.
        prefstest::FileOverridesDropped dropped;
        ASSERT_TRUE(dropped.dropped());
        result = model.save();
    }
    // Write permission comes back before the result is examined: a failing ASSERT leaves the test
    // at once, and a folder still read-only would keep the next SetUp() from emptying it.
    ASSERT_TRUE(QFile::setPermissions(packages, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The output counts as saved although a package could not follow; the failure is reported
    // beside it, by the package's name "Prints", while updated packages are given as file URLs.
    ASSERT_TRUE(result.saved) << result.error.toLogString().toStdString();
    EXPECT_EQ(result.failedPackages, QStringList{QStringLiteral("Prints")});
    EXPECT_TRUE(result.updatedPackages.isEmpty());
    EXPECT_EQ(canvasBytesOf(carrier), carrierBytes);
    EXPECT_EQ(listedFiles(), before) << "the listed package still carries what its file carries";
}

TEST_F(CanvasEditorModelTest, NamesThatAreNoFileNameOrTakenAreRefusedAndNothingIsTouched)
{
    const QAVO_TemplatePtr canvas = makeTemplate(QStringLiteral("Portrait"));
    const QAVO_OutputPtr old = saveOutput(QStringLiteral("Wallet"), printerDestination(QStringLiteral("DNP DS620"), QStringLiteral("6 x 8")), canvas);
    const QAVO_OutputPtr taken = saveOutput(QStringLiteral("Taken"), printerDestination(QStringLiteral("DNP DS40"), QStringLiteral("4 x 6")), canvas);
    const QString carrier = savePackage(QStringLiteral("100"), QStringLiteral("Prints"), {old});
    const QByteArray oldBytes = canvasBytesOf(outputPath(QStringLiteral("Wallet")));
    const QByteArray takenBytes = canvasBytesOf(outputPath(QStringLiteral("Taken")));
    const QByteArray carrierBytes = canvasBytesOf(carrier);

    // Four kinds of refusal: a slash inside the name, a path leading out of the folder, a leading
    // dot, and the name of another output. Each pass uses a new model, so nothing carries over
    // from the refusal before.
    for (const char* name : {"a/b", "../x", ".x", "Taken"}) {
        CanvasEditorModel model;
        model.setOutput(old);
        settle();
        model.setName(QString::fromUtf8(name));
        const CanvasEditorModel::SaveResult result = model.save();
        EXPECT_FALSE(result.saved) << name;
        EXPECT_FALSE(result.error.isNull()) << name;
        EXPECT_EQ(canvasBytesOf(outputPath(QStringLiteral("Wallet"))), oldBytes) << name;
        EXPECT_EQ(canvasBytesOf(outputPath(QStringLiteral("Taken"))), takenBytes) << name;
        EXPECT_EQ(canvasBytesOf(carrier), carrierBytes) << name;
    }
    // Hidden files are counted too, since a file written for ".x" would be missing from a plain
    // listing. The two expected are those of "Wallet" and "Taken".
    EXPECT_EQ(QDir(outputsFolder()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    // A file written for "../x" would lie beside the folder, where the count above cannot see it.
    EXPECT_FALSE(QFileInfo::exists(QDir(outputsFolder()).filePath(QStringLiteral("../x.xml"))));
}

} // namespace
