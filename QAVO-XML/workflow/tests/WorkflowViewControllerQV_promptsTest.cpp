/*
 * Follows an order from the press of a package button to the job folder handed to the processor,
 * with scripted editors standing in for the user. A submission first waits for a recording video
 * and checks the marked photos, then runs the prompts the package asks for, and finally writes a
 * job. Tests reach the open editor through its static last pointer, set its values and close or
 * cancel it. Outcomes are read from the job documents in a temporary folder, from alerts and from
 * the log. The fixture installs editor classes, preference keys and folders globally, so its
 * TearDown has to undo them.
 */
#include "WorkflowFakes.h"

#include "ContactInfoRequester.h"
#include "CustomPrompter.h"
#include "EditTextEditor.h"
#include "PackageQuantityPicker.h"
#include "QAVO.h"
#include "QAVO_ContactUpload.h"
#include "QAVOPackagePopupButton.h"
#include "QAVO_EditableText.h"
#include "QAVO_ImageURL.h"
#include "QAVO_JobHandOff.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_Destination.h"
#include "QAVO_OutputDocument.h"

#include "CapturedStderr.h"
#include "LoopbackHttpsServer.h"
#include "MRVKLN_Extras_NSView.h"
#include "MRVKLN_Keychain.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_Network.h"
#include "PackageFiles.h"
#include "PrivateKeyring.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QScopeGuard>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

// Editors the tests answer: each remembers the last one made.
class ScriptedCustomPrompter : public CustomPrompter
{
    Q_OBJECT
public:
    // The test installs the class through its meta-object, and Qt can construct an object from a
    // meta-object only through a constructor marked Q_INVOKABLE.
    Q_INVOKABLE explicit ScriptedCustomPrompter(QWidget* parent = nullptr) : CustomPrompter(parent) { last = this; }
    // A QPointer turns null when the editor is destroyed, so a test can tell an open prompt from a
    // past one.
    static inline QPointer<ScriptedCustomPrompter> last;
};

// Has real OK and cancel buttons, so the tests can check which of them gets the Return key as its
// shortcut.
class ScriptedQuantityPicker : public PackageQuantityPicker
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit ScriptedQuantityPicker(QWidget* parent = nullptr) : PackageQuantityPicker(parent)
    {
        last = this;
        // The count shows that a new picker was made, which the last pointer alone cannot, for
        // instance when the picker returns after a cancelled confirmation.
        ++made;
        ok = new QPushButton(QStringLiteral("OK"), this);
        cancelButton = new QPushButton(QStringLiteral("cancel"), this);
    }
    static inline QPointer<ScriptedQuantityPicker> last;
    // Static, so it would carry over from test to test; the fixture sets it back to 0.
    static inline int made = 0;
    QPushButton* ok = nullptr;
    QPushButton* cancelButton = nullptr;
};

class ScriptedTextEditor : public EditTextEditor
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit ScriptedTextEditor(QWidget* parent = nullptr) : EditTextEditor(parent)
    {
        last = this;
        ++made;
    }
    static inline QPointer<ScriptedTextEditor> last;
    // Reset by the fixture as well; a count that stays the same proves that a submission skipped
    // the editor.
    static inline int made = 0;
};

class ScriptedContactRequester : public ContactInfoRequester
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit ScriptedContactRequester(QWidget* parent = nullptr) : ContactInfoRequester(parent) { last = this; }
    static inline QPointer<ScriptedContactRequester> last;
};

namespace {

// The image browser of a sitting: the customer's values, the marked-photo check and a video
// recorder that never stops.
class SittingBrowser : public FakeBrowser
{
public:
    QString customerCode() const override { return code; }
    QString customerEmail() const override { return email; }
    void setCustomerEmail(const QString& value) override { email = value; }
    QString customerPhone() const override { return phone; }
    void setCustomerPhone(const QString& value) override { phone = value; }
    // An empty refusal accepts any package. Otherwise the text becomes the error message, which
    // the tests then look for in an alert.
    bool verifyMarkedImagesForPackage(const QAVO_PackagePtr&, Error* error) override
    {
        if (refusal.isEmpty())
            return true;
        fail(error, QStringLiteral("User Error"), 1, refusal);
        return false;
    }
    // While `recording`, the wait holds the completion until the test ends it.
    void waitForCompletionOfAnyRecordingVideo(std::function<void(bool proceed)> completion) override
    {
        // Counted even when nothing is recording, so tests can check that a submission asks once
        // and not again at its later steps.
        ++waits;
        if (!recording)
            return completion(true);
        // Kept instead of called, so the submission stays suspended until the test calls endWait.
        pending = std::move(completion);
    }
    void endWait(bool proceed)
    {
        // Moved out and cleared before the call, because the completion may start another wait
        // that stores its own. A moved-from std::function has no specified content, hence the
        // explicit nullptr.
        auto completion = std::move(pending);
        pending = nullptr;
        completion(proceed);
    }

    // The same number starts the photo file names and is expected as the code in the submitted
    // job.
    QString code = QStringLiteral("4711");
    QString email = QStringLiteral("old@example.org");
    QString phone;
    QString refusal;
    bool recording = false;
    int waits = 0;
    std::function<void(bool proceed)> pending;
};

// The preferences that can add a prompt, start an upload or trigger a package by themselves. They
// are removed before and after each test, so a new test that sets another such key should add it
// here.
const QStringList& promptKeys()
{
    static const QStringList keys = {WorkflowViewControllerQV::kPrefPromptForEditTextsKey,
                                     WorkflowViewControllerQV::kPrefContactRequiresConfirmationKey,
                                     MRVKLN_Network::kPartnerAPIHostKey, MRVKLN_Network::kPartnerUploadHostKey,
                                     QAVO_ContactUpload::kPrefAccessCodeKey, QAVO_ContactUpload::kPrefPhotographerKey,
                                     QAVO_ContactUpload::kPrefLocationIDKey, QStringLiteral("packagePLUCodeForSendOnSetNewCustomer"),
                                     QStringLiteral("packagePLUCodeForSendOnReturnToMain"),
                                     QStringLiteral("packagePLUCodeForSendOnEveryImportedImage")};
    return keys;
}

// Redirects submissions into a temporary folder and replaces the four prompt editors with scripted
// ones.
class PromptsTest : public WorkflowTest
{
protected:
    void SetUp() override
    {
        WorkflowTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        for (const QString& key : promptKeys())
            Defaults::standard().removeObjectForKey(key);
        // Has to happen before makeWorkflow, since sittingOf casts the browser to SittingBrowser
        // without a check.
        QAVO_Storyboard::registerController(WorkflowViewControllerQV::kImageBrowserStoryboard, [] { return new SittingBrowser; });
        CustomPrompter::setEditorClass(&ScriptedCustomPrompter::staticMetaObject);
        PackageQuantityPicker::setEditorClass(&ScriptedQuantityPicker::staticMetaObject);
        ContactInfoRequester::setEditorClass(&ScriptedContactRequester::staticMetaObject);
        EditTextEditor::setEditorClass(&ScriptedTextEditor::staticMetaObject);
        ScriptedQuantityPicker::made = 0;
        ScriptedTextEditor::made = 0;
        QDir().mkpath(pending());
        // The third function gives the folder that submittedJobs and waitForJobs read. It captures
        // the fixture, so the functions may not stay installed after the test.
        QAVO_JobHandOff::setProcessorFolders({[] { return true; }, [] { return false; },
                                              [this] { return QUrl::fromLocalFile(pending()); }, [] {}});
    }
    void TearDown() override
    {
        // Drops the functions that capture this fixture before the fixture is destroyed.
        QAVO_JobHandOff::setProcessorFolders({});
        CustomPrompter::setEditorClass(nullptr);
        PackageQuantityPicker::setEditorClass(nullptr);
        ContactInfoRequester::setEditorClass(nullptr);
        EditTextEditor::setEditorClass(nullptr);
        for (const QString& key : promptKeys())
            Defaults::standard().removeObjectForKey(key);
        // The base class is torn down last, after everything added on top of it has been removed.
        WorkflowTest::TearDown();
    }

    QString pending() const { return folder.filePath(QStringLiteral("Pending")); }

    // The workflow with a template and a photo in the template area, and its package button
    // showing the package.
    WorkflowViewControllerQV* workflowSelling(const QAVO_PackageDocumentPtr& package)
    {
        // Built first, because the template area, the browser and the package buttons filled below
        // belong to it.
        WorkflowViewControllerQV* workflow = makeWorkflow();
        const QString photo = folder.filePath(QStringLiteral("4711_0001.jpg"));
        // A small but real JPEG file, because the submission refers to the photo by its path on
        // disk.
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::gray);
        EXPECT_TRUE(image.save(photo, "JPEG"));
        areaOf(workflow)->setTemplateObject(makeFakeTemplate());
        areaOf(workflow)->setUrlImage(QUrl::fromLocalFile(photo));
        buttonsOf(workflow)->button->setPackage(package);
        window->show();
        return workflow;
    }
    // A press of the package button (the button's way to the controller is the delegate's).
    static void press(WorkflowViewControllerQV* workflow) { workflow->sendToProcessor(buttonsOf(workflow)->button); }
    static SittingBrowser* sittingOf(WorkflowViewControllerQV* workflow)
    {
        return static_cast<SittingBrowser*>(workflow->imageBrowserViewController());
    }
    // Makes a new document on each call, so changes to one order's package do not reach another.
    // No multiplier is set, which matters for the quantity tests.
    static QAVO_PackageDocumentPtr package(bool quantity = false, bool email = false)
    {
        QAVO_PackageDocumentPtr made = QAVO_PackageDocument::make();
        made->setPluCode(QStringLiteral("P1"));
        made->setPromptForQuantity(quantity);
        made->setPromptForEmail(email);
        return made;
    }

    // The job documents handed to the processor, oldest first.
    QStringList submittedJobs() const
    {
        QStringList jobs;
        // Each job is a folder with a job.xml inside. The order by age rests on the folder names
        // sorting in the order of submission.
        for (const QString& name : QDir(pending()).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs, QDir::Name)) {
            QFile file(QDir(pending()).filePath(name + QStringLiteral("/job.xml")));
            // An unreadable document is added as an empty string, so the positions in the list
            // still match the folders.
            jobs.append(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
        }
        return jobs;
    }
    bool waitForJobs(qsizetype count) const
    {
        // Satisfied by count or more jobs, so it proves that a job arrived, not that there was
        // only one. Where the exact number matters, a test compares the size of submittedJobs.
        return spinUntil([&] { return QDir(pending()).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs).size() >= count; }, 10000);
    }
    // The text of an element of the job's package, or of the job.
    static QString valueIn(const QString& job, const QString& element, bool inPackage = false)
    {
        // The lazy match takes the first such element after the package tag, across line breaks.
        // From <package><quantity>9</quantity> it captures 9; without a match the result is an
        // empty string.
        const QString scope = inPackage ? QStringLiteral("<package[^>]*>.*?") : QString();
        const QRegularExpression found(scope + QStringLiteral("<%1>([^<]*)</%1>").arg(element), QRegularExpression::DotMatchesEverythingOption);
        return found.match(job).captured(1);
    }

    static void chooseQuantity(const QVariant& quantity)
    {
        // A failed ASSERT returns only from this helper, so the calling test goes on; here it also
        // prevents the use of a null picker.
        ASSERT_TRUE(ScriptedQuantityPicker::last);
        ScriptedQuantityPicker::last->setQuantity(quantity);
        // Closing the popover confirms the quantity that was set, while cancel() gives up the
        // order.
        ScriptedQuantityPicker::last->closePopover();
    }

    QTemporaryDir folder;
};

} // namespace

// The plain path through a submission, and the same path started from the popup, which carries its
// own package.
TEST_F(PromptsTest, APackageWithoutPromptsIsSubmittedAtOnceWithThePhotoOfTheTemplateArea)
{
    Defaults::standard().setBool(WorkflowViewControllerQV::kPrefPromptForEditTextsKey, false);
    WorkflowViewControllerQV* workflow = workflowSelling(package());
    press(workflow);
    ASSERT_TRUE(waitForJobs(1));
    const QString job = submittedJobs().value(0);
    EXPECT_EQ(valueIn(job, QStringLiteral("code")), QStringLiteral("4711"));
    // Only the end of the path is compared, since the folder part is not fixed.
    EXPECT_TRUE(valueIn(job, QStringLiteral("image1")).endsWith(QStringLiteral("/4711_0001.jpg"))) << job.toStdString();
    EXPECT_EQ(ScriptedQuantityPicker::made, 0);
    // The recorder is asked once, at the start of the submission.
    EXPECT_EQ(sittingOf(workflow)->waits, 1);

    // The all-packages popup submits the package chosen in it.
    auto* popup = new QAVOPackagePopupButton(workflow);
    // The popup gets a package of its own, so the submission has to take it from the sender and
    // not from the package button.
    popup->setPackage(package());
    workflow->sendToProcessor(popup);
    ASSERT_TRUE(waitForJobs(2));
}

// A press of a package button tells in the window, without an alert to close, that the order went;
// an order that could not be saved says so the same way (beside its alert).
TEST_F(PromptsTest, APackageButtonShowsInTheWindowThatTheOrderWentOrWhyNot)
{
    Defaults::standard().setBool(WorkflowViewControllerQV::kPrefPromptForEditTextsKey, false);
    QAVO_PackageDocumentPtr starter = package();
    starter->setObject(QStringLiteral("Starter Package"), QStringLiteral("name"));
    WorkflowViewControllerQV* workflow = workflowSelling(starter);
    // The label does not exist until there is something to tell, so null is the expected state
    // here.
    EXPECT_EQ(workflow->labelOrderStatus(), nullptr) << "nothing to tell before an order";
    press(workflow);
    ASSERT_TRUE(waitForJobs(1));
    // The label may be created and shown after the job folder appears, so both conditions are
    // waited for before it is used.
    ASSERT_TRUE(spinUntil([&] { return workflow->labelOrderStatus() && workflow->labelOrderStatus()->isVisible(); }));
    QLabel* status = workflow->labelOrderStatus();
    EXPECT_TRUE(status->text().endsWith(QStringLiteral(" was sent to the processor"))) << status->text().toStdString();
    EXPECT_FALSE(status->property("isError").toBool());
    EXPECT_TRUE(workflow->rect().contains(status->geometry())) << "the whole line is in the window";
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox*>(window) && window->isVisible()) << "no alert for an order that went";
    // The 15 seconds are only an upper limit; the wait ends as soon as the line is hidden.
    EXPECT_TRUE(spinUntil([&] { return !status->isVisible(); }, 15000)) << "the line goes by itself";

    // The folder the order is written to is taken by a file: the order cannot be saved.
    const QString outgoing = QDir::cleanPath(QAVO::qavoDirectoryJobsOutgoing().toLocalFile());
    const QString aside = outgoing + QStringLiteral(".aside");
    // Moved aside instead of deleted, so that its content can be put back afterwards.
    ASSERT_TRUE(QDir().rename(outgoing, aside));
    // Runs on every way out of the test, including a failed ASSERT. The blocking file has to go
    // first, because the rename needs the name to be free.
    const auto restore = qScopeGuard([&] {
        QFile::remove(outgoing);
        QDir().rename(aside, outgoing);
    });
    // With a plain file at this path, nothing can be created beneath it, so saving the order fails
    // in the same way on every platform.
    QFile blocker(outgoing);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    press(workflow);
    // Uses the pointer from the first order, so the same label has to be shown again with the new
    // text.
    ASSERT_TRUE(spinUntil([&] { return status->isVisible(); }));
    EXPECT_TRUE(status->text().contains(QStringLiteral(" was not sent: The order could not be saved"))) << status->text().toStdString();
    EXPECT_TRUE(status->property("isError").toBool());
    // The failed order also raised an alert. It is removed here so that it does not stay open into
    // a later test.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* alert = qobject_cast<QMessageBox*>(window))
            alert->deleteLater();
}

// Checks both sides of the limit: 9 goes straight through, while 10 needs a confirmation that can
// lead back to the picker.
TEST_F(PromptsTest, QuantityBelowTenGoesOnAndTenIsConfirmedFirst)
{
    QAVO_PackageDocumentPtr sold = package(/*quantity=*/true);
    WorkflowViewControllerQV* workflow = workflowSelling(sold);

    // A package without a multiplier opens the picker at 1; Return confirms, except on Cancel.
    press(workflow);
    ASSERT_TRUE(ScriptedQuantityPicker::last);
    EXPECT_EQ(ScriptedQuantityPicker::last->quantity(), QVariant(1));
    EXPECT_EQ(ScriptedQuantityPicker::last->package(), sold);
    EXPECT_EQ(ScriptedQuantityPicker::last->behavior(), PopoverHostedViewController::Behavior::ApplicationDefined);
    EXPECT_EQ(ScriptedQuantityPicker::last->ok->shortcut(), QKeySequence(Qt::Key_Return));
    EXPECT_TRUE(ScriptedQuantityPicker::last->cancelButton->shortcut().isEmpty());
    // Output images are disabled while the picker is open and have to be enabled again once it
    // closes.
    EXPECT_TRUE(workflow->disabledOutputImages());
    chooseQuantity(9);
    EXPECT_FALSE(workflow->disabledOutputImages());
    ASSERT_TRUE(waitForJobs(1));
    EXPECT_EQ(visibleAlert(QStringLiteral("Really print 9 copies?")), nullptr);
    EXPECT_EQ(valueIn(submittedJobs().value(0), QStringLiteral("quantity"), true), QStringLiteral("9"));

    // 10: confirmed first; Cancel shows the picker again, OK submits.
    sold->setQuantityMultiplier(2);
    press(workflow);
    // The picker now starts from the package's multiplier of 2 instead of the 1 used when there is
    // none.
    EXPECT_EQ(ScriptedQuantityPicker::last->quantity(), QVariant(qint64(2)));
    // Passed as text, so the comparison with the limit has to work on the numeric value and not on
    // the type of the variant.
    chooseQuantity(QStringLiteral("10"));
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (alert = visibleAlert(QStringLiteral("Really print 10 copies?"))) != nullptr; }));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Are you sure?"));
    EXPECT_EQ(alert->icon(), QMessageBox::Critical);
    // Taken before the alert is answered; one more picker than this is the sign that Cancel led
    // back to it.
    const int pickersBefore = ScriptedQuantityPicker::made;
    answerAlert(alert, QStringLiteral("Cancel"));
    ASSERT_TRUE(spinUntil([&] { return ScriptedQuantityPicker::made == pickersBefore + 1; }));
    spinFor(100);
    // After a pause for a late submission, still only the job for 9 copies exists.
    EXPECT_EQ(submittedJobs().size(), 1);

    chooseQuantity(10);
    ASSERT_TRUE(spinUntil([&] { return (alert = visibleAlert(QStringLiteral("Really print 10 copies?"))) != nullptr; }));
    answerAlert(alert, QStringLiteral("OK"));
    ASSERT_TRUE(waitForJobs(2));
    EXPECT_EQ(valueIn(submittedJobs().value(1), QStringLiteral("quantity"), true), QStringLiteral("10"));
    // The button's package keeps its own multiplier.
    EXPECT_EQ(sold->quantityMultiplier(), 2);
}

// Each case answers a prompt in a way that gives up the order. A quantity of 0 and contact data
// with no valid value end it just as a cancel does.
TEST_F(PromptsTest, PromptsThatEndTheSubmissionMakeNoJob)
{
    // A case pairs the change to the package that brings up a prompt with the answer given to it,
    // so the loop below is the same for all of them.
    struct Case
    {
        const char* name;
        std::function<void(QAVO_PackageDocumentPtr&)> setUp;
        std::function<void()> answerPrompt;
    };
    const QList<Case> cases = {
        {"custom prompt cancelled",
         [](QAVO_PackageDocumentPtr& p) {
             p->setPromptForCustom(true);
             p->setCustomPrompt(QStringLiteral("Smile!"));
         },
         [] {
             ASSERT_TRUE(ScriptedCustomPrompter::last);
             EXPECT_EQ(ScriptedCustomPrompter::last->title(), QStringLiteral("Smile!"));
             ScriptedCustomPrompter::last->cancel();
         }},
        {"quantity 0", [](QAVO_PackageDocumentPtr& p) { p->setPromptForQuantity(true); }, [] { chooseQuantity(0); }},
        {"quantity cancelled", [](QAVO_PackageDocumentPtr& p) { p->setPromptForQuantity(true); },
         [] { ScriptedQuantityPicker::last->cancel(); }},
        {"contact without a usable value", [](QAVO_PackageDocumentPtr& p) { p->setPromptForEmail(true); },
         [] {
             ASSERT_TRUE(ScriptedContactRequester::last);
             ScriptedContactRequester::last->setEmail(QStringLiteral("not an address"));
             ScriptedContactRequester::last->setIsValidEmail(false);
             ScriptedContactRequester::last->closePopover();
         }},
    };
    // An http partner address: even if an upload started, nothing would leave the station.
    Defaults::standard().setString(MRVKLN_Network::kPartnerAPIHostKey, QStringLiteral("http://127.0.0.1:9"));
    // Each round gets its own package and workflow, so state left by one abandoned order cannot
    // affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAVO_PackageDocumentPtr sold = package();
        c.setUp(sold);
        WorkflowViewControllerQV* workflow = workflowSelling(sold);
        // Starts before the press, so that a log line about contact information from any step of
        // the submission would be caught.
        CapturedStderr captured;
        press(workflow);
        c.answerPrompt();
        // The absence of a job cannot be waited for, so the test allows 200 ms in which a wrong
        // one could appear.
        spinFor(200);
        const QString log = captured.text();
        EXPECT_TRUE(submittedJobs().isEmpty());
        // Giving up has to release the output images too, or they would stay disabled after the
        // prompt is gone.
        EXPECT_FALSE(workflow->disabledOutputImages());
        EXPECT_FALSE(log.contains(QStringLiteral("contact information"))) << log.toStdString();
    }
}

// One valid value out of two is enough for the order to go on. Both customer values are replaced,
// and the job does not depend on the upload.
TEST_F(PromptsTest, AValidPhoneOnlyReplacesTheCustomersValuesAndTheOrderGoesOnBesideTheUpload)
{
    Defaults::standard().setBool(WorkflowViewControllerQV::kPrefContactRequiresConfirmationKey, true);
    // An http partner address: the upload is refused, the order is not.
    Defaults::standard().setString(MRVKLN_Network::kPartnerAPIHostKey, QStringLiteral("http://127.0.0.1:9"));
    WorkflowViewControllerQV* workflow = workflowSelling(package(/*quantity=*/false, /*email=*/true));
    // Gives the browser a known phone number, so the test can check that the requester opens with
    // the customer's present values.
    sittingOf(workflow)->phone = QStringLiteral("+49 1");
    press(workflow);
    ASSERT_TRUE(ScriptedContactRequester::last);
    ScriptedContactRequester* requester = ScriptedContactRequester::last;
    EXPECT_EQ(requester->email(), QStringLiteral("old@example.org"));
    EXPECT_EQ(requester->phone(), QStringLiteral("+49 1"));
    EXPECT_TRUE(requester->requiresConfirmation().toBool());
    // The address is marked invalid explicitly, and only the phone counts as usable when the
    // requester closes.
    requester->setEmail(QStringLiteral("broken@"));
    requester->setIsValidEmail(false);
    requester->setPhone(QStringLiteral("+4917012345"));
    requester->setIsValidPhone(true);
    CapturedStderr captured;
    requester->closePopover();
    ASSERT_TRUE(waitForJobs(1));
    const QString log = captured.text();
    // The old address is not kept: an invalid entry leaves the customer without an e-mail.
    EXPECT_TRUE(sittingOf(workflow)->email.isEmpty());
    EXPECT_EQ(sittingOf(workflow)->phone, QStringLiteral("+4917012345"));
    EXPECT_TRUE(log.contains(QStringLiteral("The contact information for 4711 is not sent"))) << log.toStdString();
}

// The same text occurs in the shown template and in the package's canvas, and has to lead to one
// editor with one item.
TEST_F(PromptsTest, EditableTextsOfTheTemplateAndTheCanvasAreAskedOnceUnlessSkipped)
{
    // Builds a textbox layer with the given key. The key text_1 corresponds to the editable text
    // named 1, so the prefix is not part of the item's name.
    auto textbox = [](const QString& key) {
        QAVO_TemplatePtr layer = QAVO_Template::make();
        layer->setLayerType(QAVO_Template::LayerTypeTextbox);
        layer->setObject(key, QAVO_Template::kKeyKey);
        return layer;
    };
    QAVO_EditableText::setEditableText(QStringLiteral("Hello"), QStringLiteral("1"));
    // N keeps the prompt for text 1 switched on; the second half of the test sets Y to skip it.
    QAVO_EditableText::setEditableText(QStringLiteral("N"), QStringLiteral("skip_prompting_for_1"));
    QAVO_TemplatePtr canvas = QAVO_Template::make();
    canvas->setLayers({textbox(QStringLiteral("text_1"))});
    QAVO_OutputPtr output = QAVO_OutputDocument::make();
    output->setCanvasTemplate(canvas);
    QAVO_PackageDocumentPtr sold = package(/*quantity=*/true);
    sold->addOutputs({output});
    WorkflowViewControllerQV* workflow = workflowSelling(sold);
    QAVO_TemplatePtr shown = makeFakeTemplate();
    shown->setLayers({textbox(QStringLiteral("text_1"))});
    areaOf(workflow)->setTemplateObject(shown);

    press(workflow);
    ASSERT_TRUE(ScriptedTextEditor::last);
    // Two layers with the key text_1 give a set with the single entry 1.
    EXPECT_EQ(ScriptedTextEditor::last->activeItems(), QSet<QString>{QStringLiteral("1")});
    EXPECT_TRUE(ScriptedTextEditor::last->hideInactiveItems());
    EXPECT_EQ(ScriptedTextEditor::last->preferredEdge(), uint(PopoverHostedViewController::MinXEdge));
    EXPECT_EQ(ScriptedTextEditor::last->templateViewController(), workflow->templateViewController());
    EXPECT_TRUE(workflow->disabledOutputImages());
    // Closing the text editor moves the submission on at once, so the picker can be checked
    // without waiting.
    ScriptedTextEditor::last->closePopover();
    EXPECT_EQ(ScriptedQuantityPicker::made, 1);   // the quantity follows
    ScriptedQuantityPicker::last->cancel();

    // Every key skipped: no editor, straight to the quantity.
    QAVO_EditableText::setEditableText(QStringLiteral("Y"), QStringLiteral("skip_prompting_for_1"));
    press(workflow);
    EXPECT_EQ(ScriptedTextEditor::made, 1);
    // The second picker shows that the order went on, while the unchanged editor count shows that
    // the text step was left out.
    EXPECT_EQ(ScriptedQuantityPicker::made, 2);
    ScriptedQuantityPicker::last->cancel();
    // Put back by hand, because this value is not among the keys that the fixture removes.
    QAVO_EditableText::setEditableText(QStringLiteral("N"), QStringLiteral("skip_prompting_for_1"));
    EXPECT_TRUE(submittedJobs().isEmpty());
}

// Starts at the quantity step instead of through sendToProcessor. The limit for confirmation still
// holds, but the e-mail prompt the package asks for is left out.
TEST_F(PromptsTest, TheStandAloneQuantityPromptSubmitsWithoutFurtherPrompts)
{
    QAVO_PackageDocumentPtr sold = package(/*quantity=*/true, /*email=*/true);
    WorkflowViewControllerQV* workflow = workflowSelling(sold);
    QAbstractButton* button = buttonsOf(workflow)->button;
    workflow->showPackageQuantityPopover(button);
    ASSERT_EQ(ScriptedQuantityPicker::made, 1);
    EXPECT_EQ(ScriptedQuantityPicker::last->package(), sold);
    // 12 is above the limit, so this entry has to go through the confirmation as well.
    chooseQuantity(12);
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (alert = visibleAlert(QStringLiteral("Really print 12 copies?"))) != nullptr; }));
    answerAlert(alert, QStringLiteral("Cancel"));
    ASSERT_TRUE(spinUntil([] { return ScriptedQuantityPicker::made == 2; }));
    chooseQuantity(4);
    ASSERT_TRUE(waitForJobs(1));
    EXPECT_EQ(valueIn(submittedJobs().value(0), QStringLiteral("quantity"), true), QStringLiteral("4"));
    EXPECT_EQ(ScriptedContactRequester::last, nullptr);   // the package asks for an e-mail, this prompt does not
    // The 4 went only into the job; the button's package still has no multiplier.
    EXPECT_FALSE(sold->quantityMultiplier().has_value());
}

// Two ways to fail before any prompt: no package can be found for the sender, or the marked photos
// do not suit the package.
TEST_F(PromptsTest, ASenderWithoutPackageOrWithUnsuitableMarksGetsItsErrorAndNoJob)
{
    WorkflowViewControllerQV* workflow = workflowSelling(package(/*quantity=*/true));
    // A button in no picker, with no package of its own.
    auto* loose = new QPushButton(QStringLiteral("loose"), workflow);
    workflow->sendToProcessor(loose);
    EXPECT_TRUE(spinUntil([] { return visibleAlert(QStringLiteral("Internal Error: failed to find a valid package")) != nullptr; }));

    // Without prompts the check still runs, and no picker shows.
    sittingOf(workflow)->refusal = QStringLiteral("Please mark at least one photo");
    // The package asks for a quantity, so the missing picker checked below comes from
    // skipPrompting and from the refusal, not from the package.
    workflow->sendToProcessor(WorkflowViewControllerQV::senderOf(buttonsOf(workflow)->button), /*skipPrompting=*/true);
    EXPECT_TRUE(spinUntil([] { return visibleAlert(QStringLiteral("Please mark at least one photo")) != nullptr; }));
    spinFor(100);
    EXPECT_EQ(ScriptedQuantityPicker::made, 0);
    EXPECT_TRUE(submittedJobs().isEmpty());
}

// First the picker has no selected output and the button is refused; then one is selected, and the
// same button produces a job.
TEST_F(PromptsTest, APickerButtonWithoutPackageStandsForThePickersSelectedOutput)
{
    WorkflowViewControllerQV* workflow = workflowSelling(package());
    PrintCanvasViewController* picker = workflow->printCanvasViewController();
    ASSERT_TRUE(picker);
    // Registers the picker as the view controller of its own widget, so the button placed inside
    // it can be traced back to it.
    MRVKLN_Extras_NSView::setViewController(picker, picker);
    auto* send = new QPushButton(QStringLiteral("Print"), picker);
    spinFor(600);   // an earlier test showed the same message: repeats within half a second are absorbed
    workflow->sendToProcessor(send);
    EXPECT_TRUE(spinUntil([] { return visibleAlert(QStringLiteral("Internal Error: failed to find a valid package")) != nullptr; }));
    EXPECT_TRUE(submittedJobs().isEmpty());

    QAVO_OutputPtr output = QAVO_OutputDocument::make();
    output->addDestinations({QAVO_Destination::destinationWithFilepath(folder.path())});
    // The only change between the two presses, so the job that follows has to come from this
    // output.
    picker->setSelectedOutput(output);
    workflow->sendToProcessor(send);
    ASSERT_TRUE(waitForJobs(1));
    EXPECT_TRUE(submittedJobs().value(0).contains(QStringLiteral("<output"))) << submittedJobs().value(0).toStdString();
}

// Covers both endings of the wait: false drops the order, true lets it continue with the quantity
// prompt.
TEST_F(PromptsTest, ARecordingVideoHoldsTheSubmissionUntilItsWaitEnds)
{
    WorkflowViewControllerQV* workflow = workflowSelling(package(/*quantity=*/true));
    SittingBrowser* browser = sittingOf(workflow);
    browser->recording = true;

    // Given up: nothing is prompted or sent.
    press(workflow);
    // The fake has to be holding a completion here, because endWait calls it without checking for
    // an empty one.
    ASSERT_TRUE(browser->pending);
    spinFor(100);
    EXPECT_FALSE(ScriptedQuantityPicker::last) << "the submission waits, without holding the main thread";
    browser->endWait(false);
    spinFor(100);
    EXPECT_FALSE(ScriptedQuantityPicker::last);
    EXPECT_TRUE(submittedJobs().isEmpty());

    // Ended: the submission goes on with its prompt, and the later steps do not wait again.
    press(workflow);
    ASSERT_TRUE(browser->pending);
    browser->endWait(true);
    // The prompt is opened from within endWait, so no wait is needed before looking for it.
    ASSERT_TRUE(ScriptedQuantityPicker::last);
    chooseQuantity(3);
    ASSERT_TRUE(waitForJobs(1));
    // One wait for each of the two presses; the quantity step and the writing of the job did not
    // add another.
    EXPECT_EQ(browser->waits, 2);
}

// Goes through the triggers that send a package without a press of its button. They differ in
// whether they prompt, and each finds its package by the PLU code in a preference, except for copy
// items, where the caller passes it.
TEST_F(PromptsTest, SendTriggersSubmitTheirPackages)
{
    postest::registerPackageMaker();
    const QString folderPath = QAVO::qavoDirectoryPackages().toLocalFile();
    QDir().mkpath(folderPath);
    auto writePackage = [&](const QString& plu, const QString& body) {
        // QSaveFile puts the finished file in place only on commit, so a reader of the folder does
        // not find a half-written package.
        QSaveFile file(QDir(folderPath).filePath(plu + QStringLiteral("_package.xml")));
        const QByteArray xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data type=\"QAVO_Package\" version=\"1.0\" "
                                              "name=\"%1\" plucode=\"%1\">%2</data>\n")
                                   .arg(plu, body)
                                   .toUtf8();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size() && file.commit());
        // The triggers look packages up by code, so a package has to be known there before a test
        // step may rely on it.
        ASSERT_TRUE(spinUntil([&] { return QAVO::packageForPLU(plu) != nullptr; }));
    };
    // Q1 asks for a quantity and I1 asks for nothing, which makes it visible whether a trigger
    // runs the prompts.
    writePackage(QStringLiteral("Q1"), QStringLiteral("<shouldPromptQuantity>yes</shouldPromptQuantity>"));
    writePackage(QStringLiteral("I1"), QString());
    WorkflowViewControllerQV* workflow = workflowSelling(package());

    // No key, or a key naming no package: nothing.
    workflow->sendPackageOnSetNewCustomer();
    Defaults::standard().setString(QStringLiteral("packagePLUCodeForSendOnReturnToMain"), QStringLiteral("none"));
    workflow->sendPackageOnReturnToMain();
    spinFor(100);
    EXPECT_EQ(ScriptedQuantityPicker::made, 0);
    EXPECT_TRUE(submittedJobs().isEmpty());

    // Return to main is checked, never prompted.
    Defaults::standard().setString(QStringLiteral("packagePLUCodeForSendOnReturnToMain"), QStringLiteral("Q1"));
    sittingOf(workflow)->refusal = QStringLiteral("Mark a photo first");
    workflow->sendPackageOnReturnToMain();
    EXPECT_TRUE(spinUntil([] { return visibleAlert(QStringLiteral("Mark a photo first")) != nullptr; }));
    // The photo check ran and refused, yet Q1's quantity prompt did not open.
    EXPECT_EQ(ScriptedQuantityPicker::made, 0);
    // Left in place, the refusal would also stop the orders that follow.
    sittingOf(workflow)->refusal.clear();

    // A new customer's package runs its prompts.
    Defaults::standard().setString(QStringLiteral("packagePLUCodeForSendOnSetNewCustomer"), QStringLiteral("Q1"));
    workflow->sendPackageOnSetNewCustomer();
    // Exactly one picker over the whole test so far, which shows that none of the earlier triggers
    // opened one.
    ASSERT_EQ(ScriptedQuantityPicker::made, 1);
    chooseQuantity(2);
    ASSERT_TRUE(waitForJobs(1));

    // Every imported photo goes into the job without prompt.
    Defaults::standard().setString(QStringLiteral("packagePLUCodeForSendOnEveryImportedImage"), QStringLiteral("I1"));
    // A different photo from the one in the template area, so the job shows which of the two was
    // taken.
    const QString imported = folder.filePath(QStringLiteral("4711_0002.jpg"));
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::white);
    ASSERT_TRUE(image.save(imported, "JPEG"));
    workflow->sendPackageOnEveryImportedImage(QUrl::fromLocalFile(imported));
    ASSERT_TRUE(waitForJobs(2));
    const QString job = submittedJobs().value(1);
    EXPECT_TRUE(valueIn(job, QStringLiteral("image1")).endsWith(QStringLiteral("/4711_0002.jpg"))) << job.toStdString();

    // Copy items: the caller's package stays as it was.
    QAVO_PackageDocumentPtr given = package();
    QAVO_OutputPtr output = QAVO_OutputDocument::make();
    output->addDestinations({QAVO_Destination::destinationWithFilepath(folder.path())});
    given->addOutputs({output});
    QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(imported));
    // The item is passed as a raw pointer; the local shared pointer keeps it alive until the job
    // has been written.
    workflow->sendPackageOnCopyItems(given, {item.get()});
    ASSERT_TRUE(waitForJobs(3));
    // The flag on the caller's destination is still off after the job was made, so the submission
    // did not write its setting into the given package.
    EXPECT_FALSE(output->destinations().first()->copyItemsKeepImage());
    EXPECT_FALSE(submittedJobs().value(2).isEmpty());
}

#include "WorkflowViewControllerQV_promptsTest.moc"
