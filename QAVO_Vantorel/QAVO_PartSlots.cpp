#include "QAVO_PartSlots.h"

#include "AppDelegate.h"
#include "ContactInfoRequester.h"
#include "CustomPrompter.h"
#include "EditTextEditor.h"
#include "EditTextEditorPos.h"
#include "ImageBrowserViewController.h"
#include "MRVKLN_VNImage.h"
#include "MRVKLN_ValueTransformer.h"
#include "MultiModeAdder.h"
#include "PackageButtonsViewController.h"
#include "PackageCanvasTabViewController.h"
#include "PackageQuantityPicker.h"
#include "PosPackageButtonsViewController.h"
#include "PrintCanvasViewController.h"
#include "QAVO_ImageURL.h"
#include "QAVO_Job.h"
#include "QAVO_KeyingScope.h"
#include "QAVO_OpModeValueTransformer.h"
#include "QAVO_Output.h"
#include "QAVO_Package.h"
#include "QAVO_PackageBundle.h"
#include "QAVO_PackageButtonGridView.h"
#include "QAVO_ServiceCodePanel.h"
#include "QAVO_Storyboard.h"
#include "QAVO_TemplateEditor.h"
#include "QAVO_TemplateViewController.h"
#include "QAVO_ZoomShiftPane.h"
#include "ShoppingCartViewController.h"
#include "TemplateFileObjectController.h"
#include "ViewControllerQV.h"
#include "WindowPlacement.h"
#include "WorkflowViewControllerQV.h"
#include "ZoomShiftViewController.h"

#include <QCoreApplication>


#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

// The dynamic class of an object, as the source names it.
template <class T>
QString classOf(const T& object)
{
    // For a class with virtual functions, typeid on a reference gives the class of the actual
    // object and not T, which is what lets a caller tell a derived class from its base.
    const char* mangled = typeid(object).name();
    int status = 0;
    // __cxa_demangle returns memory from malloc, so the pointer must be released with std::free
    // and not with delete.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    // If demangling fails, the raw name is returned, so an existing object never yields an empty
    // answer, which would read as an unfilled slot.
    return QString::fromLatin1(status == 0 && name ? name.get() : mangled);
}

// A widget made for the question only, named and thrown away.
QString classOfMadeWidget(QWidget* made)
{
    // The null string becomes an empty Answer::made, the sign that nothing was provided.
    if (!made)
        return {};
    // The name has to be read before the delete on the next line. It comes from the meta-object,
    // so a subclass without Q_OBJECT shows under the name of its nearest base that has it.
    const QString name = QString::fromLatin1(made->metaObject()->className());
    delete made;
    return name;
}

// A scene is loaded by name and then taken as its interface (qobject_cast): a controller of another
// class would load and leave its region dead.
template <class Interface>
QAVO_PartSlots::Slot scene(const QString& storyboardName)
{
    // The name is captured by value, because the slot is asked long after this function has
    // returned.
    return {QStringLiteral("scene \"%1\"").arg(storyboardName), QString(), [storyboardName](const QAVO_PartSlots::Samples&) {
                QWidget* made = QAVO_Storyboard::instantiateInitialController(storyboardName);
                // Tested while the widget still exists, since classOfMadeWidget deletes it. A null
                // result counts as fitting, so a missing scene is reported once, by its empty
                // name, and not as a misfit too.
                const bool fits = !made || qobject_cast<Interface*>(made);
                const QString name = classOfMadeWidget(made);
                const QString interface = QString::fromLatin1(Interface::staticMetaObject.className());
                // Both parts are filled for a wrong scene: the name says what was loaded, the
                // misfit which interface was wanted, for example "not a QAVO_ZoomShiftPane".
                return QAVO_PartSlots::Answer(name, fits ? QString() : QStringLiteral("not a %1").arg(interface));
            }};
}

// A hook that is a function rather than a class: `what` names it when it is set.
QAVO_PartSlots::Slot hookSlot(const QString& name, const QString& what, std::function<bool()> isSet)
{
    // isSet runs when the slot is asked, not when the list is built, so a hook registered after
    // all() was called is still seen. The label is fixed text: it shows that something is set, not
    // which function it is.
    return {name, QString(), [what, isSet = std::move(isSet)](const QAVO_PartSlots::Samples&) {
                return QAVO_PartSlots::Answer(isSet() ? what : QString());
            }};
}

// A value transformer that bindings find by name.
QAVO_PartSlots::Slot valueTransformerSlot(const QString& name)
{
    // Looked up afresh at each question, so the answer follows the registrations of that moment.
    // The class name comes from the object found, while the slot's name carries the lookup key.
    return {QStringLiteral("value transformer \"%1\"").arg(name), QString(), [name](const QAVO_PartSlots::Samples&) {
                const auto transformer = MRVKLN_ValueTransformer::valueTransformerForName(name);
                return QAVO_PartSlots::Answer(transformer ? classOf(*transformer) : QString());
            }};
}

template <class Editor>
QAVO_PartSlots::Slot editor()
{
    const QString standIn = QString::fromLatin1(Editor::staticMetaObject.className());
    return {QStringLiteral("editor %1").arg(standIn), standIn,
            [](const QAVO_PartSlots::Samples&) { return QString::fromLatin1(Editor::editorClass()->className()); }};
}

// The document is held only by the caller's temporary pointer, so it is released after its name is
// taken unless its maker keeps it elsewhere. A null document gives an empty name.
template <class Document>
QString classOfDocument(const std::shared_ptr<Document>& document)
{
    return document ? classOf(*document) : QString();
}

} // namespace

// Builds a new list at each call and asks nothing yet; the work happens in each slot's answer
// function. Many of those create widgets, so they need a running QApplication and belong on the
// main thread. A new part that is handed over by registration needs an entry here, or its absence
// goes unnoticed.
QList<QAVO_PartSlots::Slot> QAVO_PartSlots::all()
{
    using Samples = QAVO_PartSlots::Samples;
    using Answer = QAVO_PartSlots::Answer;
    return {
        // The workflow window's regions and its package/canvas tabs, each as the window takes it.
        scene<QAVO_TemplateViewController>(WorkflowViewControllerQV::kTemplateStoryboard),
        scene<TemplateFileObjectController>(WorkflowViewControllerQV::kTemplatesListStoryboard),
        scene<ImageBrowserViewController>(WorkflowViewControllerQV::kImageBrowserStoryboard),
        scene<QAVO_ZoomShiftPane>(WorkflowViewControllerQV::kZoomShiftStoryboard),
        scene<ShoppingCartViewController>(WorkflowViewControllerQV::kShoppingCartStoryboard),
        scene<PackageCanvasTabViewController>(PackageCanvasTabViewController::kStoryboardName),
        scene<PackageButtonsViewController>(PackageCanvasTabViewController::kPackageButtonsSceneName),
        scene<PrintCanvasViewController>(PackageCanvasTabViewController::kPrintCanvasSceneName),
        // The windows and panels.
        {QStringLiteral("workflow window content"), QStringLiteral("ViewControllerQV"),
         [](const Samples&) { return classOfMadeWidget(ViewControllerQV::make()); }},
        {QStringLiteral("template editor"), QStringLiteral("QAVO_TemplateEditor"),
         [](const Samples&) {
             // The unique_ptr destroys the editor when the lambda returns. classOf takes it by
             // reference to reach its actual class, which may be derived from QAVO_TemplateEditor.
             const std::unique_ptr<QAVO_TemplateEditor> editor = QAVO_TemplateEditor::make();
             return classOf(*editor);
         }},
        {QStringLiteral("preferences window"), QStringLiteral("QMainWindow"),
         [](const Samples&) { return classOfMadeWidget(AppDelegate::makePreferencesWindow()); }},
        {QStringLiteral("service-code panel"), QStringLiteral("QAVO_ServiceCodePanel"),
         [](const Samples&) { return classOfMadeWidget(QAVO_ServiceCodePanel::make()); }},
        // The popover editors of a sale.
        editor<CustomPrompter>(),
        editor<EditTextEditor>(),
        editor<PackageQuantityPicker>(),
        editor<MultiModeAdder>(),
        editor<ContactInfoRequester>(),
        // Hooks whose maker is a function rather than a class.
        {QStringLiteral("previewer image item operations"), QString(),
         [](const Samples&) { return WorkflowViewControllerQV::hasImageItemOperations() ? QStringLiteral("operations") : QString(); }},
        {QStringLiteral("chroma-key editor opener"), QString(),
         [](const Samples&) { return ZoomShiftViewController::hasChromaKeyEditorOpener() ? QStringLiteral("opener") : QString(); }},
        // Person and scene cut-outs and the filter's person masks: the staged segmentation model.
        {QStringLiteral("background removal backend"), QString(),
         [](const Samples&) { return MRVKLN_VNImage::hasBackend() ? QStringLiteral("MRVKLN_VNPersonSegmentation") : QString(); }},
        {QStringLiteral("hosted button grid"), QString(),
         [](const Samples&) { return classOfMadeWidget(PosPackageButtonsViewController::makeHostedGrid({})); }},
        // The button grid the preferences' package-button sets are laid out in.
        {QStringLiteral("preferences button grid"), QString(),
         [](const Samples&) { return classOfMadeWidget(QAVO_PackageButtonGridView::make(nullptr)); }},
        // The delegate's steps that libraries above it own.
        hookSlot(QStringLiteral("delegate: legacy point-of-sale preference"), QStringLiteral("migration"),
             [] { return static_cast<bool>(AppDelegate::hooks().migrateLegacyPOSPreference); }),
        hookSlot(QStringLiteral("delegate: interrupted orders"), QStringLiteral("recovery"),
             [] { return static_cast<bool>(AppDelegate::hooks().recoverInterruptedOrders); }),
        hookSlot(QStringLiteral("inbound URL handler"), QStringLiteral("point-of-sale replies"), &AppDelegate::hasInboundURLHandler),
        // What the image items, the zoom/shift controls and the keying ask of the template library.
        hookSlot(QStringLiteral("image item template operations"), QStringLiteral("QAVO_Template"), &QAVO_ImageURL::hasTemplateOperations),
        hookSlot(QStringLiteral("zoom/shift layer operations"), QStringLiteral("QAVO_Template"), &ZoomShiftViewController::hasLayerOperations),
        hookSlot(QStringLiteral("keying failure notifier"), QStringLiteral("notice"), &QAVO_KeyingScope::hasFailureNotifier),
        // The outputs' photo effects and the packages' bundle rules.
        {QStringLiteral("photo effects"), QString(),
         [](const Samples&) {
             // Unregistered, only "none" is offered.
             const bool offered = QAVO_Output::supportedPhotoEffects().size() > 1;
             // Both conditions are needed for a name: the hook must be set and the list must offer
             // more than one effect. A list holding just "none" has size 1 and gives an empty
             // answer.
             return Answer(QAVO_Output::hasPhotoEffects() && offered ? QStringLiteral("QAVO_OutputPhotoEffects") : QString());
         }},
        hookSlot(QStringLiteral("bundle rule engine"), QStringLiteral("QAVO_PackageBundleEngine"), &QAVO_PackageBundle::hasHooks),
        // The workflow window's visual search and the sale's edit-text preview.
        hookSlot(QStringLiteral("visual-searcher presenter"), QStringLiteral("VisualSearcher"),
             &WorkflowViewControllerQV::hasVisualSearcherPresenter),
        hookSlot(QStringLiteral("edit-text preview updater"), QStringLiteral("EditorTemplateViewController"),
             &EditTextEditorPos::hasPreviewUpdater),
        // What bindings and pop-up menus find by name, and the dialogs kept above their windows.
        valueTransformerSlot(QStringLiteral("PercentValueTransformer")),
        valueTransformerSlot(QStringLiteral("StatusImageTransformer")),
        valueTransformerSlot(QStringLiteral("NetworkStatusImage")),
        valueTransformerSlot(QAVO_OpModeValueTransformer::kName),
        {QStringLiteral("strings table \"Localizable\""), QString(),
         [](const Samples&) {
             // translate() returns the key itself when it finds no translation, so a text that
             // differs from "startupNormal" proves that a strings table is in use. A translation
             // spelled exactly like its key would look like a missing table.
             const QString text = QCoreApplication::translate("Localizable", "startupNormal");
             return Answer(text != QLatin1String("startupNormal") ? QStringLiteral("QAVO_LocalizableStrings") : QString());
         }},
        hookSlot(QStringLiteral("dialog placement"), QStringLiteral("WindowPlacement"), &WindowPlacement::isKeepingDialogsAboveTheirWindows),
        // The document makers of the catalogues.
        {QStringLiteral("template maker"), QString(),
         [](const Samples& samples) { return classOfDocument(QAVO_XML_object::templateWithXMLObject(samples.templateFile)); }},
        {QStringLiteral("output maker"), QString(),
         [](const Samples& samples) { return classOfDocument(QAVO_Output::instanceWithXMLObject(samples.outputFile)); }},
        {QStringLiteral("package maker"), QString(),
         [](const Samples& samples) { return classOfDocument(QAVO_Package::instanceWithXMLObject(samples.packageFile)); }},
        {QStringLiteral("empty package maker"), QString(), [](const Samples&) { return classOfDocument(QAVO_Package::makeEmpty()); }},
        {QStringLiteral("empty job maker"), QString(), [](const Samples&) { return classOfDocument(QAVO_Job::makeEmpty()); }},
        {QStringLiteral("job bundle maker"), QString(),
         [](const Samples& samples) { return classOfDocument(QAVO_Job::instanceWithXMLObject(samples.jobBundle)); }},
        {QStringLiteral("property-list order maker"), QString(),
         [](const Samples& samples) { return classOfDocument(QAVO_Job::instanceWithPlistObject(samples.plistOrder)); }},
    };
}
