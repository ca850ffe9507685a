#include "QAVO_PartSlots.h"

#include "AppDelegate.h"
#include "ContactInfoRequester.h"
#include "CustomPrompter.h"
#include "EditTextEditor.h"
#include "MRVKLN_VNImage.h"
#include "MultiModeAdder.h"
#include "PackageCanvasTabViewController.h"
#include "PackageQuantityPicker.h"
#include "PosPackageButtonsViewController.h"
#include "QAVO_Job.h"
#include "QAVO_Output.h"
#include "QAVO_Package.h"
#include "QAVO_ServiceCodePanel.h"
#include "QAVO_Storyboard.h"
#include "QAVO_TemplateEditor.h"
#include "ViewControllerQV.h"
#include "WorkflowViewControllerQV.h"
#include "ZoomShiftViewController.h"


#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

// The dynamic class of an object, as the source names it.
template <class T>
QString classOf(const T& object)
{
    const char* mangled = typeid(object).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : mangled);
}

// A widget made for the question only, named and thrown away.
QString classOfMadeWidget(QWidget* made)
{
    if (!made)
        return {};
    const QString name = QString::fromLatin1(made->metaObject()->className());
    delete made;
    return name;
}

QAVO_PartSlots::Slot scene(const QString& storyboardName)
{
    return {QStringLiteral("scene \"%1\"").arg(storyboardName), QString(), [storyboardName](const QAVO_PartSlots::Samples&) {
                return classOfMadeWidget(QAVO_Storyboard::instantiateInitialController(storyboardName));
            }};
}

template <class Editor>
QAVO_PartSlots::Slot editor()
{
    const QString standIn = QString::fromLatin1(Editor::staticMetaObject.className());
    return {QStringLiteral("editor %1").arg(standIn), standIn,
            [](const QAVO_PartSlots::Samples&) { return QString::fromLatin1(Editor::editorClass()->className()); }};
}

template <class Document>
QString classOfDocument(const std::shared_ptr<Document>& document)
{
    return document ? classOf(*document) : QString();
}

} // namespace

QList<QAVO_PartSlots::Slot> QAVO_PartSlots::all()
{
    using Samples = QAVO_PartSlots::Samples;
    return {
        // The workflow window's regions and its package/canvas tabs.
        scene(WorkflowViewControllerQV::kTemplateStoryboard),
        scene(WorkflowViewControllerQV::kTemplatesListStoryboard),
        scene(WorkflowViewControllerQV::kImageBrowserStoryboard),
        scene(WorkflowViewControllerQV::kZoomShiftStoryboard),
        scene(WorkflowViewControllerQV::kShoppingCartStoryboard),
        scene(PackageCanvasTabViewController::kStoryboardName),
        scene(PackageCanvasTabViewController::kPackageButtonsSceneName),
        scene(PackageCanvasTabViewController::kPrintCanvasSceneName),
        // The windows and panels.
        {QStringLiteral("workflow window content"), QStringLiteral("ViewControllerQV"),
         [](const Samples&) { return classOfMadeWidget(ViewControllerQV::make()); }},
        {QStringLiteral("template editor"), QStringLiteral("QAVO_TemplateEditor"),
         [](const Samples&) {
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
        {QStringLiteral("chroma-key editor opener"), QString(),
         [](const Samples&) { return ZoomShiftViewController::hasChromaKeyEditorOpener() ? QStringLiteral("opener") : QString(); }},
        // Person and scene cut-outs and the filter's person masks: the staged segmentation model.
        {QStringLiteral("background removal backend"), QString(),
         [](const Samples&) { return MRVKLN_VNImage::hasBackend() ? QStringLiteral("MRVKLN_VNPersonSegmentation") : QString(); }},
        {QStringLiteral("hosted button grid"), QString(),
         [](const Samples&) { return classOfMadeWidget(PosPackageButtonsViewController::makeHostedGrid({})); }},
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
