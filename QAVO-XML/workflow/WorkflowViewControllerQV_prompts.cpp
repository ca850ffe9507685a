/*
 * Carries an order from a button or package to submission, asking the operator on the way for
 * whatever the package calls for. The prompts form a chain of states: custom prompt, texts,
 * quantity, contact details. No step waits for its popover; the close block calls sendToProcessor
 * again with the next state, and the sender passed along holds the result so far, such as a
 * package copy with the chosen quantity. A cancelled popover makes no such call, which is how an
 * order ends early. Closures hold the controller and host through QPointer, since either can be
 * destroyed while a popover is open.
 */
#include "WorkflowViewControllerQV.h"

#include "ContactInfoRequester.h"
#include "CustomPrompter.h"
#include "EditTextEditor.h"
#include "ImageBrowserViewController.h"
#include "PackageQuantityPicker.h"
#include "PrintCanvasViewController.h"
#include "QAVO_ContactUpload.h"
#include "QAVOPackagePopupButton.h"
#include "QAVO_EditableText.h"
#include "QAVO_ImageURL.h"
#include "QAVO_Output.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_TemplateViewController.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Extras_NSView.h"
#include "MRVKLN_NSObjectOpenSave.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QMessageBox>

const QString WorkflowViewControllerQV::kPrefPromptForEditTextsKey = QStringLiteral("prefPromptForEditTexts");
const QString WorkflowViewControllerQV::kPrefContactRequiresConfirmationKey =
    QStringLiteral("prefPromptForContactInfoRequiresConfirmation");

namespace {

const QString kQAVOErrorsDomain = QStringLiteral("QAVO_errors");
constexpr qint64 kNoValidPackageCode = 6;
const QString kTextKeyPrefix = QStringLiteral("text_");
const char* const kQuantityStep = "-[ViewControllerQV sendToProcessor:skipPrompting:state:host:]";

// The package a sender stands for: the package itself, or a package button's package.
QAVO_PackagePtr packageOfSender(const QAVO_JobAssembly::Sender& sender)
{
    // An explicit package wins over the button's own. The quantity step depends on this: it puts
    // its altered copy in the sender while the button stays set.
    if (sender.package)
        return sender.package;
    if (auto* button = qobject_cast<QAVOPackageButton*>(sender.button.data()))
        return std::dynamic_pointer_cast<QAVO_Package>(button->package());
    return nullptr;
}

// A picker's send button stands for a package of the picker's selected output.
QAVO_PackagePtr packageOfPicker(const QAVO_JobAssembly::Sender& sender)
{
    if (!sender.button)
        return nullptr;
    // The picker is reached from the button through its view controller; a button belonging to
    // some other controller fails the cast and stands for no package here.
    auto* picker = qobject_cast<PrintCanvasViewController*>(MRVKLN_Extras_NSView::viewController(sender.button));
    if (!picker || !picker->selectedOutput())
        return nullptr;
    // The output is copied into a fresh package, so later changes to the order do not touch the
    // picker's selection. If the copy fails, the result is a package without outputs, not null.
    QAVO_PackageDocumentPtr package = QAVO_PackageDocument::make();
    if (QAVO_OutputPtr output = picker->selectedOutput()->copy())
        package->addOutputs({output});
    return package;
}

// The integer value of a number, or the leading integer of a text; 0 without one.
qint64 integerValue(const QVariant& value)
{
    if (!value.isValid())
        return 0;
    // Texts take their own path because QVariant::toLongLong gives 0 for a text with anything
    // after the digits, while here the leading digits should count. Without any the result is 0,
    // which askQuantity takes as the end of the submission.
    if (value.typeId() == QMetaType::QString)
        return QAVO_PackageDocument::leadingInteger(value.toString()).value_or(0);
    return value.toLongLong();
}

// Every button of the picker confirms with Return, except its Cancel button.
void setReturnKeyEquivalents(QWidget* picker)
{
    for (QAbstractButton* button : picker->findChildren<QAbstractButton*>()) {
        const bool isCancel = button->text().compare(QStringLiteral("Cancel"), Qt::CaseInsensitive) == 0;
        // An empty sequence clears the shortcut, so Return cannot cancel. The button is recognised
        // by its caption, regardless of case; a different caption in the picker would turn it into
        // a confirming button.
        button->setShortcut(isCancel ? QKeySequence() : QKeySequence(Qt::Key_Return));
    }
}

// A copy of the package with the quantity as its multiplier: the button keeps its own package.
QAVO_PackagePtr packageWithQuantity(const QAVO_PackagePtr& package, qint64 quantity)
{
    // Gives null for a null package and also when the copy is not a QAVO_Package, so callers have
    // to expect null even for a quantity the operator accepted.
    if (!package)
        return nullptr;
    auto copy = std::dynamic_pointer_cast<QAVO_Package>(package->copy());
    if (copy)
        copy->setQuantityMultiplier(quantity);
    return copy;
}

} // namespace

// Puts the question in an alert and reports through the callback, not a return value. The receiver
// is handed to the alert helper as its context object.
void WorkflowViewControllerQV::confirmQuantity(QObject* receiver, qint64 quantity, std::function<void(bool confirmed)> answered)
{
    using K = MRVKLN_NSObjectOpenSave;
    const QString message = QStringLiteral("Really print %1 copies?").arg(quantity);
    const QVariantMap options = {{K::kMessageTextKey, message},
                                 {K::kInformativeTextKey, QStringLiteral("Are you sure?")},
                                 {K::kAlertStyleKey, K::kAlertStyleCritical},
                                 {K::kButtonsKey, QVariantMap{{QStringLiteral("OK"), 1}, {QStringLiteral("Cancel"), 0}}},
                                 {K::kKeyEquivalentKey, QVariantMap{{QStringLiteral("OK"), QString()}}}};
    K::alertPanelWithOptions(receiver, options, [message, answered = std::move(answered)](QMessageBox*, qint64 answer) {
        Logger::debug(QStringLiteral("%1:alert %2 returned %3").arg(QLatin1String(kQuantityStep), Logger::escaped(message)).arg(answer));
        answered(answer == 1);
    });
}

// Sorts a raw sender into the two forms the chain works with. An object that is neither a button
// nor the packages popup, or a null one, leaves both empty, and the first step then reports that
// no valid package was found.
QAVO_JobAssembly::Sender WorkflowViewControllerQV::senderOf(QObject* sender)
{
    QAVO_JobAssembly::Sender made;
    made.button = qobject_cast<QAbstractButton*>(sender);
    // The all-packages popup answers the package chosen in it.
    if (auto* popup = qobject_cast<QAVOPackagePopupButton*>(sender))
        made.package = std::dynamic_pointer_cast<QAVO_Package>(popup->package());
    return made;
}

void WorkflowViewControllerQV::sendToProcessor(QObject* sender)
{
    // A view sender is the host of the prompts.
    sendToProcessor(senderOf(sender), false, kPromptCustom, qobject_cast<QWidget*>(sender));
}

// Without an image browser there are no marks to check and the package passes. Otherwise the
// browser decides and fills in the error that the caller shows.
bool WorkflowViewControllerQV::verifyMarkedImagesForPackage(const QAVO_PackagePtr& package, Error* error) const
{
    ImageBrowserViewController* browser = imageBrowserViewController();
    return !browser || browser->verifyMarkedImagesForPackage(package, error);
}

// Entry of every step, the first and those coming from close blocks. Only the first state waits
// for a running video recording; later states go straight to the steps, because the wait is
// already behind them.
void WorkflowViewControllerQV::sendToProcessor(const QAVO_JobAssembly::Sender& sender, bool skipPrompting, uint state, QWidget* host)
{
    // Popovers need a view to hang on: the given host, else the button, else this controller.
    if (!host)
        host = sender.button ? static_cast<QWidget*>(sender.button.data()) : this;
    ImageBrowserViewController* browser = imageBrowserViewController();
    if (state != kPromptCustom || !browser)
        return sendToProcessorSteps(sender, skipPrompting, state, host);
    // A recording video ends first; the browser's wait does not hold the main thread.
    QPointer<WorkflowViewControllerQV> self(this);
    // The browser may answer much later, so neither pointer may be assumed alive in the callback.
    // A vanished host is replaced by the controller; a vanished controller drops the order.
    QPointer<QWidget> hostView(host);
    browser->waitForCompletionOfAnyRecordingVideo([self, sender, skipPrompting, hostView](bool proceed) {
        if (!proceed) {
            Logger::debug(QStringLiteral("%1: the order was not sent while the video recorder records").arg(QLatin1String(Q_FUNC_INFO)));
            return;
        }
        // Calls the steps directly: going through sendToProcessor with the first state would start
        // the wait again.
        if (self)
            self->sendToProcessorSteps(sender, skipPrompting, kPromptCustom, hostView ? hostView.data() : self.data());
    });
}

// Opens at most one prompt per call and returns; the rest of the chain runs in a later call. When
// no prompt applies, control falls through to the submission at the end.
void WorkflowViewControllerQV::sendToProcessorSteps(const QAVO_JobAssembly::Sender& sender, bool skipPrompting, uint state, QWidget* host)
{
    QAVO_PackagePtr package = packageOfSender(sender);

    // Finding a package by way of the picker and checking the marked images belong to the first
    // state. Both run before any prompt, so the operator is not questioned for an order that
    // cannot go, and both also apply when prompting is skipped.
    if (state == kPromptCustom) {
        if (!package)
            package = packageOfPicker(sender);
        if (!package) {
            MRVKLN_AlertNotification::displayErrorAlert(
                Error(kQAVOErrorsDomain, kNoValidPackageCode, QStringLiteral("Internal Error: failed to find a valid package")));
            return;
        }
        Error error;
        if (!verifyMarkedImagesForPackage(package, &error)) {
            MRVKLN_AlertNotification::displayErrorAlert(error);
            return;
        }
    }

    // A package of another type gives null here and is submitted without prompts.
    const auto document = std::dynamic_pointer_cast<QAVO_PackageDocument>(package);
    QPointer<WorkflowViewControllerQV> self(this);
    QPointer<QWidget> hostView(host);
    // The next step, from a popover's close block: the controller or the host may be gone by then.
    auto next = [self, hostView](const QAVO_JobAssembly::Sender& nextSender, uint nextState) {
        // Passes false for skipPrompting, which fits because a prompt is opened only when
        // prompting was not skipped.
        if (self)
            self->sendToProcessor(nextSender, false, nextState, hostView ? hostView.data() : self.data());
    };

    if (!skipPrompting && document) {
        // The comparisons rely on the state constants rising in the order of these blocks.
        // Entering with kPromptQuantity, for example, passes over the custom and text prompts and
        // begins at the quantity; kPromptsDone has to lie above them all to reach the submission.
        if (state <= kPromptCustom && document->promptForCustom()) {
            const QString title = document->customPrompt();
            CustomPrompter::showPopoverForHostingView(
                host, [title](CustomPrompter* prompter) { prompter->setTitle(title); },
                [sender, next](CustomPrompter* prompter) {
                    if (!prompter->didCancel())
                        next(sender, kPromptEditTexts);
                });
            return;
        }
        if (state <= kPromptEditTexts) {
            const QSet<QString> keys = editableTextKeysFor(document);
            // The filtered list only decides whether to ask. Once a single key survives the
            // filter, the editor is given the whole set, skipped keys included.
            if (!keys.isEmpty() && !QAVO_EditableText::removeSkippedKeys(keys.values()).isEmpty()) {
                // Paired with the call in the close block, which comes before the test for
                // cancelling so that the output images are enabled again either way.
                setDisabledOutputImages(true);
                QAVO_TemplateViewController* area = templateViewController();
                EditTextEditor::showPopoverForHostingView(
                    host,
                    [area, keys](EditTextEditor* editor) {
                        editor->setBehavior(PopoverHostedViewController::Behavior::ApplicationDefined);
                        editor->setTemplateViewController(area);
                        editor->setActiveItems(keys);
                        editor->setHideInactiveItems(true);
                        editor->setPreferredEdge(PopoverHostedViewController::MinXEdge);
                    },
                    [self, sender, next](EditTextEditor* editor) {
                        if (self)
                            self->setDisabledOutputImages(false);
                        if (!editor->didCancel())
                            next(sender, kPromptQuantity);
                    });
                return;
            }
        }
        if (state <= kPromptQuantity && document->promptForQuantity()) {
            askQuantity(package, host, [sender, next](bool confirmed, const QAVO_PackagePtr& withQuantity) {
                // Reached when the operator refuses the "Really print" question. Cancelling the
                // picker itself never gets here, because askQuantity then does not call back.
                if (!confirmed) {
                    next(sender, kPromptQuantity);   // the picker again
                    return;
                }
                // The captured sender is const inside the lambda, so the new package goes into a
                // copy, which the following steps use.
                QAVO_JobAssembly::Sender copy = sender;
                copy.package = withQuantity;
                next(copy, kPromptContactInfo);
            });
            return;
        }
        if (state <= kPromptContactInfo && document->promptForEmail()) {
            askContactInfo(host, [sender, next] { next(sender, kPromptsDone); });
            return;
        }
    }
    // The image is read now, when the last prompt is finished, so a selection changed during the
    // prompts takes effect.
    sendToProcessorWithImage(sender, m_urlImage);
}

// Gathers the text keys of the package's output canvases and of the current template, without
// duplicates. An empty set means the text prompt is left out.
QSet<QString> WorkflowViewControllerQV::editableTextKeysFor(const QAVO_PackageDocumentPtr& package) const
{
    // Registered YES: only a setting that is there and false turns the prompt off.
    Defaults& defaults = Defaults::standard();
    if (defaults.objectForKey(kPrefPromptForEditTextsKey).isValid() && !defaults.boolForKey(kPrefPromptForEditTextsKey))
        return {};
    QStringList keys;
    for (const QAVO_OutputPtr& output : package->outputs())
        if (QAVO_TemplatePtr canvas = output ? output->canvasTemplate() : nullptr)
            keys += canvas->keyedTexts().keys();
    if (m_template)
        keys += m_template->keyedTexts().keys();
    QSet<QString> set;
    // Keys occur with and without the prefix; stripping it makes "text_name" and "name" the single
    // entry "name".
    for (const QString& key : std::as_const(keys))
        set.insert(key.startsWith(kTextKeyPrefix) ? key.mid(kTextKeyPrefix.size()) : key);
    return set;
}

// Calls back with true and a copy carrying the quantity, or with false and null after a refused
// confirmation. It does not call back when the picker is cancelled, the quantity is zero or
// negative, or the controller is gone.
void WorkflowViewControllerQV::askQuantity(const QAVO_PackagePtr& package, QWidget* host, QuantityAnswer answered)
{
    setDisabledOutputImages(true);
    QPointer<WorkflowViewControllerQV> self(this);
    PackageQuantityPicker::showPopoverForHostingView(
        host,
        [package](PackageQuantityPicker* picker) {
            picker->setBehavior(PopoverHostedViewController::Behavior::ApplicationDefined);
            picker->setPackage(package);
            // The picker opens with the multiplier the package already has, or 1 if it has none.
            const std::optional<qint64> multiplier = package ? package->quantityMultiplier() : std::nullopt;
            picker->setQuantity(multiplier ? QVariant(*multiplier) : QVariant(1));
            setReturnKeyEquivalents(picker);
        },
        [self, package, answered = std::move(answered)](PackageQuantityPicker* picker) {
            if (!self)
                return;
            self->setDisabledOutputImages(false);
            const qint64 quantity = picker->didCancel() ? 0 : integerValue(picker->quantity());
            if (quantity <= 0)
                return;   // the submission ends
            // The limit itself already needs confirmation; only smaller quantities are accepted at
            // once.
            if (quantity < kQuantityNeedingConfirmation) {
                answered(true, packageWithQuantity(package, quantity));
                return;
            }
            confirmQuantity(self.data(), quantity, [package, quantity, answered](bool confirmed) {
                answered(confirmed, confirmed ? packageWithQuantity(package, quantity) : nullptr);
            });
        });
}

// Runs the callback only if at least one valid contact detail was entered; cancelling ends the
// order.
void WorkflowViewControllerQV::askContactInfo(QWidget* host, std::function<void()> sent)
{
    ImageBrowserViewController* browser = imageBrowserViewController();
    const QString email = browser ? browser->customerEmail() : QString();
    const QString phone = browser ? browser->customerPhone() : QString();
    const QVariant confirm = Defaults::standard().objectForKey(kPrefContactRequiresConfirmationKey);
    QPointer<WorkflowViewControllerQV> self(this);
    ContactInfoRequester::showPopoverForHostingView(
        host,
        [email, phone, confirm](ContactInfoRequester* requester) {
            requester->setBehavior(PopoverHostedViewController::Behavior::ApplicationDefined);
            requester->setEmail(email);
            requester->setPhone(phone);
            requester->setRequiresConfirmation(confirm.isValid() ? confirm : QVariant(false));
        },
        [self, sent = std::move(sent)](ContactInfoRequester* requester) {
            if (!self || requester->didCancel())
                return;
            // Each detail is judged by itself. With a malformed email and a valid phone the order
            // still goes, with the email replaced by an empty string in the browser and the upload
            // alike.
            const QString email = requester->isValidEmail() ? requester->email() : QString();
            const QString phone = requester->isValidPhone().toBool() ? requester->phone() : QString();
            if (email.isEmpty() && phone.isEmpty())
                return;   // nothing usable: no job
            // Fetched afresh, since the browser found before the popover opened may no longer be
            // the current one.
            ImageBrowserViewController* browser = self->imageBrowserViewController();
            if (browser) {
                browser->setCustomerEmail(email);
                browser->setCustomerPhone(phone);
            }
            QAVO_ContactUpload::start(browser ? browser->customerCode() : QString(), email, phone);
            sent();
        });
}

// An empty URL gives an empty item list. The list holds raw pointers, so the local shared pointer
// has to outlive the call below.
void WorkflowViewControllerQV::sendToProcessorWithImage(const QAVO_JobAssembly::Sender& sender, const QUrl& image, bool useKeyedImages)
{
    QAVO_ImageURLPtr item = image.isEmpty() ? nullptr : QAVO_ImageURL::initWithURL(image);
    QList<QAVO_ImageURL*> items;
    if (item)
        items.append(item.get());
    sendToProcessorWithImageItems(sender, items, useKeyedImages, false);
}

// Asks for a quantity and submits directly, without the video wait, the mark check or the other
// prompts of the chain. A refused confirmation opens the picker again for the same sender.
void WorkflowViewControllerQV::showPackageQuantityPopover(QObject* sender)
{
    auto* view = qobject_cast<QWidget*>(sender);
    QWidget* host = view ? view : this;
    const QAVO_JobAssembly::Sender given = senderOf(sender);
    QPointer<WorkflowViewControllerQV> self(this);
    QPointer<QObject> guardedSender(sender);
    askQuantity(packageOfSender(given), host, [self, given, guardedSender](bool confirmed, const QAVO_PackagePtr& withQuantity) {
        if (!self)
            return;
        if (!confirmed) {
            self->showPackageQuantityPopover(guardedSender);
            return;
        }
        QAVO_JobAssembly::Sender copy = given;
        if (withQuantity)
            copy.package = withQuantity;
        self->sendToProcessorWithImage(copy, self->m_urlImage);
    });
}
