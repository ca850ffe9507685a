#include "QAVO_ApplicationParts.h"

#include "AppDelegate.h"
#include "ChromaKeyEditor.h"
#include "ContactInfoRequesterPos.h"
#include "CustomPrompterPos.h"
#include "EditTextEditorPos.h"
#include "EditorTemplateViewController.h"
#include "ImageBrowserViewControllerQV.h"
#include "MultiModeAdderPos.h"
#include "PackageQuantityPickerPos.h"
#include "PosPackageButtonsViewController.h"
#include "PosShoppingCartViewController.h"
#include "QAVO_DisplayedTimeWriter.h"
#include "QAVO_ImageURL.h"
#include "QAVO_JobDocument.h"
#include "QAVO_JobHandOff.h"
#include "QAVO_KeyingScope.h"
#include "QAVO_OutputDocument.h"
#include "QAVO_OutputPhotoEffects.h"
#include "QAVO_POSBackends.h"
#include "QAVO_PackageBundleEngine.h"
#include "QAVO_PackageButtonGrid.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateEditorQV.h"
#include "QAVO_WorkflowPreferences.h"
#include "VisualSearcher.h"
#include "WorkflowViewControllerQV.h"

#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_ValueTransformer_ui.h"
#include "WindowPlacement.h"

#include "MRVKLN_NSBundle.h"
#include "MRVKLN_VNPersonSegmentation.h"

#include <QCoreApplication>

#include <csignal>

namespace {
constexpr int kDisplayedTimeWritesAtExitMs = 5000;
}

namespace {
// The notices of one cause replace each other rather than pile up.
const QString kKeyingNoticeIdentifier = QStringLiteral("com.vantorel.qavo.keyingServiceFailed");
} // namespace

void QAVO_ApplicationParts::startUp(const QVariantMap& bundleInformation)
{
    // A closed pipe or socket must never end the station: writes answer an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    MRVKLN_NSBundle::setInfoDictionary(bundleInformation);
    // The process goes by the name of its role, so that the station and the processor keep logs
    // of their own.
    QCoreApplication::setApplicationName(MRVKLN_NSBundle::bundleIdentifier().section(QLatin1Char('.'), -1));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vantorel.com"));
    install();
    // Person and scene cut-outs and the chroma-key filter's person masks: the segmentation model
    // among the resources, when it loads (else the station says background removal is unavailable).
    // Here rather than in install(), which tools without the staged resources also call.
    MRVKLN_VNPersonSegmentation::install();
    AppDelegate::initialize();
}

void QAVO_ApplicationParts::install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    // Bindings find the controls library's value transformers by name, beside the foundation's own.
    MRVKLN_ValueTransformerUi::install();
    // Sheets, alerts and panels stay above their windows, maximized and full-screen ones too.
    WindowPlacement::keepDialogsAboveTheirWindows();
    // Display times still being written when the process ends get a few seconds, then are dropped:
    // the windows are gone by then, and no operator waits on rewriting photos.
    qAddPostRoutine([] { QAVO_DisplayedTimeWriter::finish(kDisplayedTimeWritesAtExitMs); });

    AppDelegate::Hooks hooks;
    hooks.migrateLegacyPOSPreference = &QAVO_POSBackends::migrateLegacyPreference;
    hooks.recoverInterruptedOrders = [] {
        const QAVO_JobHandOff::Station station = QAVO_JobHandOff::stationFromDefaults();
        // Paid jobs first: they are owed to the customer.
        PosShoppingCartViewController::finishReleasedJobs(station.autoLaunchProcessor);
        QAVO_JobHandOff::recoverOutgoing(station);
    };
    AppDelegate::setHooks(hooks);
    AppDelegate::setInboundURLHandler(&QAVO_POSBackends::handleInboundURL);
    // The shell's catalogues hold templates and nodes as documents; this library makes them.
    QAVO_XML_object::setTemplateMaker([](const QUrl& url) -> QAVO_XML_objectPtr { return QAVO_Template::instanceWithXMLObject(url); });
    // Image items show their photo through a template with this library's renders.
    QAVO_Template::installImageItemOperations();
    // A keying service that fails is told to the operator once until it keys a photo again.
    QAVO_KeyingScope::setFailureNotifier([](const Error& error) {
        MRVKLN_Dispatch::performAsyncOnMainQueue([error] { MRVKLN_AlertNotification::alertUserOfError(error, kKeyingNoticeIdentifier); });
    });
    // Outputs of the data folder are read by the outputs library, which also brings the photo effects.
    QAVO_Output::setMaker([](const QUrl& url) -> QAVO_OutputPtr { return QAVO_OutputDocument::instanceWithXMLObject(url); });
    QAVO_OutputPhotoEffects::install();
    // Upgrade rules and companion requirements of the packages are read and merged by the orders library.
    QAVO_PackageBundleEngine::install();
    // Packages of the data folder are read by the orders library (the shell reads them once made).
    QAVO_Package::setMaker([](const QUrl& url) -> QAVO_PackagePtr { return QAVO_PackageDocument::withObject(url); });
    QAVO_Package::setEmptyMaker([]() -> QAVO_PackagePtr { return QAVO_PackageDocument::make(); });
    // Job bundles, job files and property-list orders are read by the orders library.
    QAVO_Job::Makers jobMakers;
    jobMakers.instanceWithXMLObject = [](const QUrl& url) -> QAVO_JobPtr { return QAVO_JobDocument::instanceWithXMLObject(QVariant(url)); };
    jobMakers.instanceWithPlistObject = [](const QUrl& url) -> QAVO_JobPtr { return QAVO_JobDocument::instanceWithPlistObject(url); };
    QAVO_Job::setMakers(std::move(jobMakers));
    QAVO_Job::setEmptyMaker([]() -> QAVO_JobPtr { return QAVO_JobDocument::make(); });
    WorkflowViewControllerQV::install();
    // The workflow window's previewer shows crop marks and the preview template on the browser's
    // photos through the image items' own operations, and refreshes them when the template changes.
    WorkflowViewControllerQV::setImageItemOperations({
        [](QAVO_ImageURL* item) { item->refresh(); },
        [](QAVO_ImageURL* item, bool show) { item->setShowCropMarks(show); },
        [](QAVO_ImageURL* item, bool apply) { item->setApplyTemplate(apply); },
    });
    // The workflow window's visual-search button opens the images library's searcher.
    WorkflowViewControllerQV::setVisualSearcherPresenter(&VisualSearcher::showForBrowser);
    // The workflow window's image browser is the station's.
    ImageBrowserViewControllerQV::install();
    // The workflow window's package buttons are the point of sale's, which may host the button grid.
    PosPackageButtonsViewController::install();
    QAVO_PackageButtonGrid::install();
    // The workflow window's shopping cart is the point of sale's.
    PosShoppingCartViewController::install();
    // The prompts of a sale and the multi-code adder are the point of sale's.
    CustomPrompterPos::install();
    EditTextEditorPos::install();
    MultiModeAdderPos::install();
    PackageQuantityPickerPos::install();
    ContactInfoRequesterPos::install();
    // The workflow window's template area, templates list and zoom/shift pane are the template
    // editor's (after the sale's prompts: the area hands the edit-text editor its preview updater).
    EditorTemplateViewController::install();
    // The photo cells' and the photo adjustments' chroma-key button open the chroma-key editor.
    ChromaKeyEditor::install();
    // "Edit Templates" opens the template editor window.
    QAVO_TemplateEditor::setMaker([] { return std::make_unique<QAVO_TemplateEditorQV>(); });
    // The preferences window, its tabs and popovers, and the daily service-code panel of the kiosk layout.
    QAVO_WorkflowPreferences::install();
}
