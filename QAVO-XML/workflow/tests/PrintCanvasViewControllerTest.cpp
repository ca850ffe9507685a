/*
 * Exercises the print canvas picker alone and inside the workflow controller: remembered papers
 * and outputs, the destination built from the choices, and the send button. The picker keeps its
 * choices in the user defaults and follows changes made there, so the tests steer it by writing
 * keys as well as by calling setters. Paper changes arrive through the event loop, which is why
 * those checks spin until a value appears. The last test covers the gravity name transformer,
 * which needs no picker.
 */
#include "WorkflowFakes.h"

#include "AppDelegate.h"
#include "MRVKLN_Extras_NSView.h"
#include "MRVKLN_GravityNameTransformer.h"
#include "PrintCanvasView.h"
#include "QAVO_Destination.h"
#include "QAVO_OutputDocument.h"
#include "dnp-photo.h"

#include <QComboBox>
#include <QSignalSpy>

namespace {

// The user defaults these tests touch. They are removed before and after each test, so that one
// test's choices do not become another's starting state.
const QStringList& pickerKeys()
{
    static const QStringList keys = {PrintCanvasViewController::kDestinationTypeKey, PrintCanvasViewController::kPrinterCurrentKey,
                                     PrintCanvasViewController::kPrinterGravityIndexKey, PrintCanvasViewController::kSelectedPapersKey,
                                     PrintCanvasViewController::kSelectedOutputNameKey};
    return keys;
}

class PrintCanvasTest : public WorkflowTest
{
protected:
    void SetUp() override
    {
        WorkflowTest::SetUp();
        for (const QString& key : pickerKeys())
            Defaults::standard().removeObjectForKey(key);
    }
    void TearDown() override
    {
        // The picker goes first: it follows these keys, and while alive it could react to their
        // removal.
        picker.reset();
        for (const QString& key : pickerKeys())
            Defaults::standard().removeObjectForKey(key);
        WorkflowTest::TearDown();
    }
    PrintCanvasViewController* makePicker()
    {
        picker.reset(PrintCanvasViewController::make());
        return picker.get();
    }
    // The first two DNP models that offer at least two papers.
    static QStringList twoPrinters()
    {
        // The result can hold fewer than two models, so a test needing both has to check the size.
        // Two papers are required so that a paper other than the default first one can be chosen.
        QStringList found;
        for (const QString& model : PrintCanvasViewController::supportedPrinters())
            if (dnpPrintSizeNamesForModel(model).size() >= 2 && found.size() < 2)
                found.append(model);
        return found;
    }
    // An output with nothing but a name, which is enough for the test that selects by name.
    static std::shared_ptr<QAVO_Output> outputNamed(const QString& name)
    {
        auto output = QAVO_OutputDocument::make();
        output->setName(name);
        return output;
    }

    std::unique_ptr<PrintCanvasViewController> picker;
};

} // namespace

// Switches from printer a to b and back, and expects the paper chosen for a to return.
TEST_F(PrintCanvasTest, EachPrinterGetsItsRememberedPaperBack)
{
    const QStringList printers = twoPrinters();
    ASSERT_EQ(printers.size(), 2);
    const QString a = printers.at(0), b = printers.at(1);
    PrintCanvasViewController* canvas = makePicker();
    Defaults& defaults = Defaults::standard();

    defaults.setString(PrintCanvasViewController::kPrinterCurrentKey, a);
    EXPECT_EQ(canvas->selectedPrinter(), a);
    // The first paper is the fallback and arrives only once events are handled. Waiting for it
    // matters, because a late fallback could otherwise overwrite the choice made next.
    ASSERT_TRUE(spinUntil([&] { return canvas->selectedPaper() == canvas->supportedPapers().value(0); }, 2000));
    // Deliberately the second paper: the first would also come back through the fallback and prove
    // nothing about remembering.
    const QString paperX = canvas->supportedPapers().at(1);
    canvas->setSelectedPaper(paperX);

    defaults.setString(PrintCanvasViewController::kPrinterCurrentKey, b);
    // Until the current event is handled the paper still names the previous printer's.
    EXPECT_EQ(canvas->selectedPaper(), paperX);
    // The list of papers already belongs to the new printer while the selected paper still lags
    // behind.
    EXPECT_EQ(canvas->supportedPapers(), dnpPrintSizeNamesForModel(b));
    ASSERT_TRUE(spinUntil([&] { return canvas->selectedPaper() == dnpPrintSizeNamesForModel(b).first(); }, 2000));

    defaults.setString(PrintCanvasViewController::kPrinterCurrentKey, a);
    ASSERT_TRUE(spinUntil([&] { return canvas->selectedPaper() == paperX; }, 2000)) << canvas->selectedPaper().toStdString();
    // The papers are stored as one dictionary keyed by printer model. The entry for b shows that a
    // paper chosen by fallback is stored too.
    const QVariantMap stored = defaults.dictionaryForKey(PrintCanvasViewController::kSelectedPapersKey);
    EXPECT_EQ(stored.value(a).toString(), paperX);
    EXPECT_EQ(stored.value(b).toString(), dnpPrintSizeNamesForModel(b).first());

    // A new picker reads the remembered papers back; a paper the printer does not offer falls back.
    defaults.setObject(PrintCanvasViewController::kSelectedPapersKey, QVariantMap{{a, QStringLiteral("No Such Paper")}});
    // The paper is resolved when a picker starts, so a fresh one is needed to read the altered
    // dictionary.
    canvas = makePicker();
    ASSERT_TRUE(spinUntil([&] { return canvas->selectedPaper() == dnpPrintSizeNamesForModel(a).first(); }, 2000));
}

// Runs through the destination types: 0 gives a file path, 1 a printer, and the others tried here
// give no destination.
TEST_F(PrintCanvasTest, DestinationFollowsTheChoice)
{
    PrintCanvasViewController* canvas = makePicker();
    // A printer and its paper must be in place first, since the printer cases compare both with
    // the destination.
    Defaults::standard().setString(PrintCanvasViewController::kPrinterCurrentKey, twoPrinters().value(0));
    ASSERT_TRUE(spinUntil([&] { return !canvas->selectedPaper().isEmpty(); }, 2000));

    struct Case { quint64 type; quint64 gravityIndex; quint64 setIndex; qint64 kind; QString gravity; QString index; };
    // The set index counts from zero but appears in the destination counted from one, as text: 3
    // becomes "4". Gravity index 0 fills and 1 fits; 9 lies outside the list and falls back to
    // filling.
    const QList<Case> cases = {
        {0, 0, 0, QAVO_Destination::KindFilePath, {}, QStringLiteral("1")},
        {0, 1, 3, QAVO_Destination::KindFilePath, {}, QStringLiteral("4")},
        {1, 0, 0, QAVO_Destination::KindPrinter, QStringLiteral("resizeAspectFill"), {}},
        {1, 1, 0, QAVO_Destination::KindPrinter, QStringLiteral("resizeAspect"), {}},
        {1, 9, 0, QAVO_Destination::KindPrinter, QStringLiteral("resizeAspectFill"), {}},
    };
    for (const Case& c : cases) {
        canvas->setDestinationType(c.type);
        canvas->setPrinterGravityIndex(c.gravityIndex);
        canvas->setPrintToFileSetIndex(c.setIndex);
        const std::shared_ptr<QAVO_Destination> destination = canvas->destination();
        // An assertion, not an expectation, because the lines below dereference the pointer.
        ASSERT_TRUE(destination) << c.type;
        EXPECT_EQ(destination->kind(), c.kind);
        // Each kind is checked for its own fields only; the table leaves the others empty.
        if (c.kind == QAVO_Destination::KindPrinter) {
            EXPECT_EQ(destination->gravity(), c.gravity) << c.gravityIndex;
            EXPECT_EQ(destination->printerModel(), canvas->selectedPrinter());
            EXPECT_EQ(destination->printerPaperSize(), canvas->selectedPaper());
        } else {
            EXPECT_EQ(destination->printToFileSetPathIndex(), c.index);
        }
        EXPECT_NE(canvas->destination(), destination);   // a new object on every read
    }
    // An unsupported type gives no destination, yet the number itself is still stored in the user
    // defaults.
    canvas->setDestinationType(2);
    EXPECT_FALSE(canvas->destination());
    EXPECT_EQ(Defaults::standard().integerForKey(PrintCanvasViewController::kDestinationTypeKey), 2);
}

// Checks that the workflow controller's destination changes along with the picker's, until
// teardown.
TEST_F(PrintCanvasTest, WorkflowControllerDestinationFollowsThePicker)
{
    // Registered before the workflow is made, so that the scene name yields a real picker when the
    // controller asks for it.
    QAVO_Storyboard::registerController(PackageCanvasTabViewController::kPrintCanvasSceneName,
                                        [] { return PrintCanvasViewController::make(); });
    WorkflowViewControllerQV* workflow = makeWorkflow();
    PrintCanvasViewController* canvas = workflow->printCanvasViewController();
    ASSERT_TRUE(canvas && canvas->canvasView());
    // Finding the picker from one of its own widgets is the lookup that submission from the
    // picker's button depends on.
    EXPECT_EQ(MRVKLN_Extras_NSView::viewController(canvas->popupCanvases()), canvas);
    EXPECT_EQ(canvas->canvasView()->layerVC(), canvas);
    ASSERT_TRUE(workflow->destination());
    EXPECT_EQ(workflow->destination()->kind(), QAVO_Destination::KindFilePath);
    // Switching the type alone hands the new destination over at once.
    canvas->setDestinationType(1);
    ASSERT_TRUE(workflow->destination());
    EXPECT_EQ(workflow->destination()->kind(), QAVO_Destination::KindPrinter);
    // Losing the destination is passed on as well; the controller does not keep the last valid
    // one.
    canvas->setDestinationType(5);
    EXPECT_FALSE(workflow->destination());
    // After the teardown the picker no longer drives it.
    workflow->teardown();
    // Type 0 gave a file destination earlier in this test, so a destination still null here shows
    // that the link is cut.
    canvas->setDestinationType(0);
    EXPECT_FALSE(workflow->destination());
}

// Tells a key without any value from a key whose value is empty; only the first makes the picker
// choose a model itself.
TEST_F(PrintCanvasTest, PrinterAtLoadDependsOnWhetherTheKeyHasAValue)
{
    // No value at all: the first model, and the user default stays unwritten.
    PrintCanvasViewController* canvas = makePicker();
    EXPECT_EQ(canvas->selectedPrinter(), PrintCanvasViewController::supportedPrinters().first());
    // The model picked as a fallback is not written back, so the key still counts as having no
    // value.
    EXPECT_FALSE(Defaults::standard().objectForKey(PrintCanvasViewController::kPrinterCurrentKey).isValid());
    // The registered empty value is a choice: no printer and no papers.
    Defaults::standard().registerDefaults({{PrintCanvasViewController::kPrinterCurrentKey, QString()}});
    canvas = makePicker();
    EXPECT_TRUE(canvas->hasSelectedPrinter());
    EXPECT_TRUE(canvas->selectedPrinter().isEmpty());
    EXPECT_TRUE(canvas->supportedPapers().isEmpty());
    // Since papers arrive late, an immediate check would pass even if one were on its way; the
    // pause gives it time to appear.
    spinFor(50);
    EXPECT_TRUE(canvas->selectedPaper().isEmpty());
}

TEST_F(PrintCanvasTest, RemembersTheChosenOutputByName)
{
    PrintCanvasViewController* canvas = makePicker();
    const auto first = outputNamed(QStringLiteral("Canvas 4x6")), second = outputNamed(QStringLiteral("Canvas 5x7"));
    // Stored before the outputs are handed over, because the remembered name is looked up when
    // they arrive.
    Defaults::standard().setString(PrintCanvasViewController::kSelectedOutputNameKey, QStringLiteral("Canvas 5x7"));
    canvas->setAvailableOutputs({first, second});
    EXPECT_EQ(canvas->selectedOutput(), second);
    EXPECT_EQ(canvas->popupCanvases()->currentText(), QStringLiteral("Canvas 5x7"));
    // Choosing in the popup works in the other direction: it changes the selected output and
    // stores its name.
    canvas->popupCanvases()->setCurrentIndex(0);
    EXPECT_EQ(canvas->selectedOutput(), first);
    EXPECT_EQ(Defaults::standard().stringForKey(PrintCanvasViewController::kSelectedOutputNameKey), QStringLiteral("Canvas 4x6"));
    // A name no longer there leaves the selection as it was.
    canvas->setAvailableOutputs({second});
    // The selection survives although its output is no longer among the available ones.
    EXPECT_EQ(canvas->selectedOutput(), first);
    canvas->setFixedWidth(120);
    // Appearing is what fits the popup to the pane, so its maximum width may not exceed the 120
    // just set.
    canvas->viewWillAppear();
    EXPECT_LE(canvas->popupCanvases()->maximumWidth(), 120);
}

// Follows a click from the picker's button to the workflow controller, using a subclass that
// records what it is sent.
TEST_F(PrintCanvasTest, SendButtonReachesTheWorkflowController)
{
    QAVO_Storyboard::registerController(PackageCanvasTabViewController::kPrintCanvasSceneName,
                                        [] { return PrintCanvasViewController::make(); });
    // The maker has to be set before the window controller is created, or the cast to the
    // recording class below would fail.
    ViewControllerQV::setMaker([] { return new RecordingWorkflow; });
    auto delegate = std::make_unique<AppDelegate>();
    delegate->instantiateWorkflowWindowController();
    auto* workflow = dynamic_cast<RecordingWorkflow*>(delegate->vcqv());
    ASSERT_TRUE(workflow);
    PrintCanvasViewController* canvas = workflow->printCanvasViewController();
    ASSERT_TRUE(canvas && canvas->buttonSendToProcessor());
    // Disabled at first; the button becomes available once a template and an image have been
    // chosen.
    EXPECT_FALSE(canvas->buttonSendToProcessor()->isEnabled());
    areaOf(workflow)->setTemplateObject(makeFakeTemplate());
    browserOf(workflow)->choose(QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg")));
    // QAbstractButton::click does nothing on a disabled button, so going on without this would
    // only produce a confusing failure further down.
    ASSERT_TRUE(canvas->buttonSendToProcessor()->isEnabled());
    canvas->buttonSendToProcessor()->click();
    ASSERT_EQ(workflow->sent.size(), 1);
    EXPECT_EQ(workflow->sent.first(), canvas->buttonSendToProcessor());
    // The delegate is destroyed before the maker is cleared. The maker is shared static state and
    // would otherwise reach into later tests.
    delegate.reset();
    ViewControllerQV::setMaker({});
}

TEST(MRVKLN_GravityNameTransformer, NamesTheTwoFitsBothWays)
{
    // The third entry has no display name and passes through unchanged in both directions, so the
    // lists keep their length and order.
    const QVariant gravities = QVariantList{QStringLiteral("resizeAspectFill"), QStringLiteral("resizeAspect"), QStringLiteral("resize")};
    const QVariant names = QVariantList{QStringLiteral("Crop to Fill"), QStringLiteral("Resize to Fit"), QStringLiteral("resize")};
    EXPECT_EQ(MRVKLN_GravityNameTransformer::transformedValue(gravities), names);
    EXPECT_EQ(MRVKLN_GravityNameTransformer::reverseTransformedValue(names), gravities);
    // Not a list: unchanged both ways.
    EXPECT_EQ(MRVKLN_GravityNameTransformer::transformedValue(QStringLiteral("resizeAspect")), QVariant(QStringLiteral("resizeAspect")));
    EXPECT_EQ(MRVKLN_GravityNameTransformer::reverseTransformedValue(QStringLiteral("Crop to Fill")), QVariant(QStringLiteral("Crop to Fill")));
    EXPECT_TRUE(MRVKLN_GravityNameTransformer::allowsReverseTransformation());
    EXPECT_EQ(MRVKLN_GravityNameTransformer::transformedValueClass(), QMetaType::QVariantList);
}
