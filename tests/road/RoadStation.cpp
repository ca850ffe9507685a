#include "RoadStation.h"

#include "FileObjectViewController.h"
#include "ImageBrowserViewControllerQV.h"
#include "NewCustomerPanel.h"
#include "PosShoppingCartViewController.h"
#include "QAVOPackageButton.h"
#include "QAVO_ApplicationParts.h"
#include "QAVO_POSBackends.h"
#include "QAVO_PackageButtonLayout.h"
#include "QAVO_RegisteredDefaults.h"
#include "QAVO_SavedFolderPath.h"
#include "QAVO_TransactBackend.h"
#include "ViewControllerQV.h"
#include "WorkflowViewControllerQV.h"

#include "Defaults.h"
#include "SpinUntil.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace QavoRoad {

namespace {

// The settings an operator sets up the station with for the road.
const QString kHotFolderIndexKey = QStringLiteral("hotFolderIndex");
const QString kHotFolderURLKey = QStringLiteral("QavoWorkflow_url_HotFolder");
const QString kCustomerOrderModeKey = QStringLiteral("prefCustomerOrderMode");
const QString kShoppingCartModeKey = QStringLiteral("prefShoppingCartMode");
// The road starts the processor itself, under its watchdog.
const QString kAutoLaunchProcessorKey = QStringLiteral("prefAutoLaunchQAVOProcessor");
// A default zoom/shift set, which the intake writes into every photo's settings record.
const QString kApplyDefaultZoomShiftKey = QStringLiteral("prefApplyDefaultSettingsZoomShift");
const QString kZoomShiftSetsKey = QStringLiteral("zsrfSavedSettings");
const QString kButtonSetName = QStringLiteral("Road");
const QString kMainImagesKey = QStringLiteral("prefSavedFolderMainImages");

// The sheet is a window of its own (a dialog on the workflow window).
NewCustomerPanel* visibleNewCustomerPanel()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<NewCustomerPanel*>(top); panel && panel->isVisible())
            return panel;
    return nullptr;
}

} // namespace

void RoadStation::installStationParts()
{
    QAVO_ApplicationParts::install();
}

RoadStation::RoadStation(const Settings& settings)
    : m_settings(settings)
{
    installStationParts();
    Defaults& defaults = Defaults::standard();
    // The operator's default preview template: the list of the workflow window picks it. A trial
    // station's stored settings name their own.
    if (!settings.useStoredSettings) {
        if (settings.templateFile.isEmpty()) {
            defaults.removeObjectForKey(FileObjectViewController::kDefaultSubfolderKey);
            defaults.removeObjectForKey(FileObjectViewController::kDefaultFilenameKey);
        } else {
            const QFileInfo file(settings.templateFile);
            defaults.setURL(FileObjectViewController::kDefaultSubfolderKey, QUrl::fromLocalFile(file.absolutePath()));
            defaults.setString(FileObjectViewController::kDefaultFilenameKey, file.fileName());
        }
    }
    defaults.registerDefaults(QAVO_RegisteredDefaults::dictionary());
    if (!settings.useStoredSettings)
        writeSettings(settings);

    m_window = std::make_unique<QMainWindow>();
    m_window->resize(1280, 800);
    m_workflow = qobject_cast<WorkflowViewControllerQV*>(ViewControllerQV::make());
    m_window->setCentralWidget(m_workflow);
    m_window->show();
}

void RoadStation::writeSettings(const Settings& settings)
{
    Defaults& defaults = Defaults::standard();
    defaults.setInteger(kHotFolderIndexKey, 0);
    defaults.setURL(kHotFolderURLKey, QUrl::fromLocalFile(settings.hotFolder));
    QAVO_SavedFolderPath::withURL(QUrl::fromLocalFile(settings.mainImagesFolder)).saveToUserDefaultsWithKey(kMainImagesKey);
    defaults.setBool(kCustomerOrderModeKey, true);
    defaults.setBool(kShoppingCartModeKey, settings.shoppingCart);
    defaults.setBool(kAutoLaunchProcessorKey, false);
    defaults.setBool(kApplyDefaultZoomShiftKey, true);
    defaults.setObject(kZoomShiftSetsKey, QVariantMap{{QStringLiteral("Default"), QVariantMap{{QStringLiteral("rotation"), 0.0}}}});
    defaults.setObject(QAVO_PackageButtonLayout::kButtonSetsKey,
                       QVariantList{QVariantMap{{kButtonSetName, QVariantMap{{QStringLiteral("0"), kButtonSetName},
                                                                             {QStringLiteral("0.0.0"), settings.packagePLU}}}}});
    defaults.setString(QAVO_PackageButtonLayout::kButtonSetsCurrentKey, kButtonSetName);
    defaults.setInteger(QAVO_POSBackends::kBackendKey, QAVO_POSBackends::kTypeTransact);
}

RoadStation::~RoadStation()
{
    QAVO_TransactBackend::setURLOpener({});
    QAVO_POSBackends::transactBackend().endSession();
    if (ImageBrowserViewControllerQV* images = browser())
        images->disableHotFolder();
    m_window.reset();
    spinFor(50);
}

ImageBrowserViewControllerQV* RoadStation::browser() const
{
    return m_workflow ? qobject_cast<ImageBrowserViewControllerQV*>(m_workflow->imageBrowserViewController()) : nullptr;
}

PosShoppingCartViewController* RoadStation::cart() const
{
    return m_workflow ? qobject_cast<PosShoppingCartViewController*>(m_workflow->shoppingCartViewController()) : nullptr;
}

bool RoadStation::fail(const QString& why)
{
    m_failure = why;
    return false;
}

bool RoadStation::startSitting(const QString& customerCode)
{
    ImageBrowserViewControllerQV* images = browser();
    if (!images)
        return fail(QStringLiteral("the workflow window has no station browser"));
    images->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    images->startSitting(nullptr);
    NewCustomerPanel* panel = nullptr;
    if (!spinUntil([&] { return (panel = visibleNewCustomerPanel()) != nullptr; }, 10000))
        return fail(QStringLiteral("no new-customer sheet came"));
    panel->nameField()->setText(customerCode);
    panel->goButton()->click();
    if (!spinUntil([&] { return images->customerName() == customerCode; }, 10000))
        return fail(QStringLiteral("the customer is \"%1\", not \"%2\"").arg(images->customerName(), customerCode));
    if (!spinUntil([&] { return images->fileEvents().contains(ImageBrowserViewControllerQV::kFileEventsImagesHotKey); }, 10000))
        return fail(QStringLiteral("the hot folder is not watched"));
    return true;
}

QString RoadStation::sittingFolder() const
{
    ImageBrowserViewControllerQV* images = browser();
    return images ? images->urlSittingFolderBound().toLocalFile() : QString();
}

QList<QAVO_ImageURL*> RoadStation::photos() const
{
    ImageBrowserViewControllerQV* images = browser();
    return images ? images->imagesAvailableForMarking() : QList<QAVO_ImageURL*>();
}

bool RoadStation::waitForPhotosWithThumbnails(int count, int timeoutMs)
{
    const bool listed = spinUntil([&] { return photos().size() == count; }, timeoutMs);
    if (!listed)
        return fail(QStringLiteral("the browser lists %1 photos, not %2").arg(photos().size()).arg(count));
    const bool rendered = spinUntil(
        [&] {
            for (QAVO_ImageURL* item : photos())
                if (item->thumbnail().isNull())
                    return false;
            return true;
        },
        timeoutMs);
    return rendered || fail(QStringLiteral("not every photo of the browser has its thumbnail"));
}

void RoadStation::markPhotos(const QList<int>& positions)
{
    QSet<qsizetype> indexes;
    for (int position : positions)
        indexes.insert(position);
    if (ImageBrowserViewControllerQV* images = browser()) {
        images->markImagesInIndexSet(indexes, true);
        spinUntil([&] { return images->imageItemsMarked().size() == positions.size(); }, 5000);
    }
}

QAVOPackageButton* RoadStation::packageButton() const
{
    if (!m_workflow)
        return nullptr;
    for (QAVOPackageButton* button : m_workflow->findChildren<QAVOPackageButton*>())
        if (button->package() && button->package()->pluCode() == m_settings.packagePLU)
            return button;
    return nullptr;
}

bool RoadStation::pressPackageButton(int cartCount, int timeoutMs)
{
    QAVOPackageButton* button = nullptr;
    if (!spinUntil([&] { return (button = packageButton()) && button->isEnabled(); }, timeoutMs))
        return fail(button ? QStringLiteral("the package button is disabled") : QStringLiteral("no package button for the package"));
    button->click();
    if (!m_settings.shoppingCart)
        return true;
    PosShoppingCartViewController* shoppingCart = cart();
    if (!shoppingCart)
        return fail(QStringLiteral("the workflow window has no shopping cart"));
    return spinUntil([&] { return shoppingCart->jobs().size() == cartCount; }, timeoutMs)
           || fail(QStringLiteral("the cart holds %1 jobs, not %2").arg(shoppingCart->jobs().size()).arg(cartCount));
}

bool RoadStation::checkOut(const QString& customerCode, int timeoutMs)
{
    PosShoppingCartViewController* shoppingCart = cart();
    if (!shoppingCart || shoppingCart->jobs().isEmpty())
        return fail(QStringLiteral("nothing in the cart"));
    // The sibling point-of-sale program takes the order and, once paid, releases the whole cart
    // through the station's URL scheme, bringing back the order's nonce.
    QAVO_TransactBackend::setURLOpener([customerCode](const QUrl& url) {
        const QString nonce = QUrlQuery(url).queryItemValue(QStringLiteral("nonce"));
        QTimer::singleShot(50, qApp, [customerCode, nonce] {
            QAVO_POSBackends::handleInboundURL(QUrl(QStringLiteral("qavovantorel://Release?TYPE=Complete&photocode=%1&nonce=%2")
                                                        .arg(customerCode, nonce)));
        });
        return true;
    });
    // A road that goes wrong cancels the wait dialog rather than hanging.
    QPointer<PosShoppingCartViewController> guard(shoppingCart);
    QTimer::singleShot(timeoutMs, qApp, [guard] {
        if (guard && guard->waitDialog() && !guard->waitDialog()->buttons().isEmpty())
            guard->waitDialog()->buttons().first()->click();
    });
    shoppingCart->processOrder();
    return spinUntil([&] { return shoppingCart->jobs().isEmpty(); }, timeoutMs)
           || fail(QStringLiteral("the cart still holds %1 jobs").arg(shoppingCart->jobs().size()));
}

} // namespace QavoRoad
