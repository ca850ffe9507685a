/*
 * Lets tests drive a real workflow controller against fake child views that keep their state in
 * memory and count or store the calls they get. Makers for the fakes are registered under the
 * names the controller's constants give, so they must be in place before a controller is made; the
 * fixture does that in its set-up and withdraws them in its tear-down. A test makes the controller
 * through the fixture, reaches the fakes with the accessor helpers, changes a fake to fire its
 * signal, then checks the controller or the fake's counters. Stored preferences and the
 * registrations are process-wide, which is why the fixture clears them around each test.
 */
#pragma once

// Stand-in children of the workflow window and a fixture that registers them and makes the
// controller inside a window of its own, as the application does.
#include "ImageBrowserStandIn.h"
#include "PackageButtonsViewController.h"
#include "PackageCanvasTabViewController.h"
#include "PrintCanvasViewController.h"
#include "QAVOPackageButton.h"
#include "QAVO.h"
#include "QAVO_Output.h"
#include "QAVO_ServiceCodePanel.h"
#include "QAVO_Storyboard.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateViewController.h"
#include "QAVO_ZoomShiftPane.h"
#include "ShoppingCartViewController.h"
#include "TemplateFileObjectController.h"
#include "WorkflowViewControllerQV.h"

#include "Defaults.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <memory>

// A coloured panel with its name, so that screenshots show which region is which.
inline void paintStandIn(QWidget* widget, const QColor& colour, const QString& name)
{
    // A child widget normally shows its parent's background; without this the palette's Window
    // colour would not be painted.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::WindowText, Qt::white);
    widget->setPalette(palette);
    // The widget owns both the layout and the label. Children added later and placed with
    // setGeometry are not in this layout, so they keep the position they were given.
    auto* layout = new QVBoxLayout(widget);
    auto* label = new QLabel(name, widget);
    label->setAlignment(Qt::AlignCenter);
    label->setPalette(palette);
    layout->addWidget(label);
}

// The visible alert with that message, or null.
inline QMessageBox* visibleAlert(const QString& text)
{
    // The text must match exactly, and the first match wins. Hidden boxes are passed over, so an
    // alert that was already answered but not yet deleted is not found again.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() && box->text() == text)
            return box;
    return nullptr;
}

// Presses the alert's button of that title.
inline void answerAlert(QMessageBox* box, const QString& title)
{
    // Titles are compared exactly, including any mnemonic ampersand. The function returns right
    // after the click, so the box is not touched again once its handlers have run.
    for (QAbstractButton* button : MRVKLN_NSObjectOpenSave::alertButtons(box))
        if (button->text() == title) {
            button->click();
            return;
        }
    // This marks the test as failed but does not stop it, so the alert stays unanswered while the
    // test goes on.
    ADD_FAILURE() << "the alert has no button " << title.toStdString();
}

// A template document that stands for one read from "/tmp/t.xml".
inline QAVO_TemplatePtr makeFakeTemplate()
{
    // Only the URL is set here; no file is read, so /tmp/t.xml need not exist.
    QAVO_TemplatePtr made = QAVO_Template::make();
    made->setDocumentURL(QUrl::fromLocalFile(QStringLiteral("/tmp/t.xml")));
    return made;
}

// Keeps the template, image URL and title that a test or the controller sets, and records border,
// placeholder and disappearance calls for checking. The setters emit their signal even when the
// value is unchanged, so setting the same value twice notifies twice.
class FakeTemplateArea : public QAVO_TemplateViewController
{
public:
    FakeTemplateArea() { paintStandIn(this, QColor(0x40, 0x40, 0x48), QStringLiteral("Template area")); }
    QAVO_TemplatePtr templateObject() const override { return m_template; }
    void setTemplateObject(const QAVO_TemplatePtr& t) override
    {
        // Stored before the signal goes out, so a slot that calls templateObject() already sees
        // the new template.
        m_template = t;
        Q_EMIT templateObjectChanged();
    }
    QUrl urlImage() const override { return m_url; }
    void setUrlImage(const QUrl& url) override
    {
        m_url = url;
        Q_EMIT urlImageChanged(url);
    }
    // The colour is dropped; only radius and width can be checked. Removing the border sets both
    // to 0, the same as the initial state.
    void applyCanvasBorderWithRadius(double radius, double width, const QColor&) override { border = {radius, width}; }
    void removeCanvasBorder() override { border = {}; }
    void setPlaceholderImageLayerURL(const QUrl& url) override { placeholder = url; }
    QString buttonTitleFullScreenPreview() const override { return m_title; }
    void setTitle(const QString& title)
    {
        m_title = title;
        Q_EMIT buttonTitleFullScreenPreviewChanged(title);
    }
    void viewDidDisappear() override { ++disappeared; }

    QAVO_TemplatePtr m_template;
    QUrl m_url;
    QString m_title = QStringLiteral("Preview");
    std::pair<double, double> border{0, 0};
    QUrl placeholder;
    int disappeared = 0;
};

// Calling choose() plays the part of the user picking a template. Reverting is only counted and
// leaves the chosen template as it was.
class FakeTemplatesList : public TemplateFileObjectController
{
public:
    FakeTemplatesList() { paintStandIn(this, QColor(0x30, 0x50, 0x70), QStringLiteral("Templates")); }
    QAVO_TemplatePtr templateObject() const override { return chosen; }
    void choose(QAVO_TemplatePtr t)
    {
        chosen = std::move(t);
        Q_EMIT templateObjectChanged();
    }
    void revertToSavedTemplate() override { ++reverts; }
    QAVO_TemplatePtr chosen;
    int reverts = 0;
};

// Setting a count or choosing a URL emits the matching change signal, while the operation mode is
// stored silently. The remaining overrides record their calls without changing what the browser
// reports.
class FakeBrowser : public ImageBrowserStandIn
{
public:
    FakeBrowser()
    {
        paintStandIn(this, QColor(0x20, 0x20, 0x20), QStringLiteral("Image browser"));
        // Carries the object name the controller defines for the navigation panel, so it can be
        // looked up by name among the browser's children. Its width of 150 is set by hand.
        navigationPanel = new QWidget(this);
        navigationPanel->setObjectName(WorkflowViewControllerQV::kNavigationPanelName);
        navigationPanel->setGeometry(0, 0, 150, 40);
    }
    void setOperationMode(int mode) override { m_mode = mode; }
    int operationMode() const override { return m_mode; }
    qint64 countImagesDisplayed() const override { return m_count; }
    void setCount(qint64 count)
    {
        m_count = count;
        Q_EMIT countImagesDisplayedChanged(count);
    }
    QUrl urlImage() const override { return m_url; }
    void choose(const QUrl& url)
    {
        m_url = url;
        Q_EMIT urlImageChanged(url);
    }
    // The code is recorded whether or not it is refused. A test sets refusal beforehand to choose
    // the text returned; until then the result is a null string.
    QString applyScannedSecurecode(const QString& code) override
    {
        applied.append(code);
        return refusal;
    }
    void setCustomLayoutMode1(bool on) override { customLayout = on; }
    void refresh() override { ++refreshes; }
    void nameUnnamedSittingForOndrivu() override { ++namedSittings; }
    void deselectAll(QObject*) override { ++deselects; }

    QWidget* navigationPanel = nullptr;
    int m_mode = kOperationModeSitting;
    qint64 m_count = 0;
    QUrl m_url;
    QStringList applied;
    QString refusal;
    bool customLayout = false;
    int refreshes = 0;
    int namedSittings = 0;
    int deselects = 0;
};

class FakeZoomShift : public QAVO_ZoomShiftPane
{
public:
    FakeZoomShift() { paintStandIn(this, QColor(0x50, 0x50, 0x30), QStringLiteral("Zoom / shift")); }
    void adjustLayout() override { ++adjustments; }
    int adjustments = 0;
};

class FakeCart : public ShoppingCartViewController
{
public:
    FakeCart() { paintStandIn(this, QColor(0x60, 0x30, 0x30), QStringLiteral("Shopping cart")); }
    // A fixed height makes the cart's geometry predictable, whatever the fake's label would need.
    double fittingHeight() const override { return 200; }
};

// Offers one real package button, so a test can click it and follow the order to the workflow
// controller. Layout requests are counted and do not move the button.
class FakePackageButtons : public PackageButtonsViewController
{
public:
    FakePackageButtons()
    {
        paintStandIn(this, QColor(0x30, 0x60, 0x40), QStringLiteral("Package buttons"));
        button = new QAVOPackageButton(this);
        button->setObjectName(QStringLiteral("packageButton"));
        button->setGeometry(10, 10, 90, 40);
        // The grid's buttons send to their target, the workflow controller.
        connect(button, &QAVOPackageButton::clicked, this, [this] { QAVO::sendToProcessor(button); });
    }
    void layoutButtonGroups() override { ++layouts; }
    QAVOPackageButton* button = nullptr;
    int layouts = 0;
};

class FakePrintCanvas : public PrintCanvasViewController
{
public:
    FakePrintCanvas() { paintStandIn(this, QColor(0x40, 0x30, 0x60), QStringLiteral("Print canvas")); }
};

// A service-code panel the test answers.
class FakeServiceCodePanel : public QAVO_ServiceCodePanel
{
public:
    // The count is shared by the whole process and the fixture does not reset it, so compare it
    // with a value read earlier in the same test.
    FakeServiceCodePanel() { ++made; }
    static inline int made = 0;
};

// The workflow controller whose order submission the test watches.
class RecordingWorkflow : public WorkflowViewControllerQV
{
public:
    using WorkflowViewControllerQV::WorkflowViewControllerQV;
    // The base implementation is not called, so no order is submitted. The list holds plain
    // pointers it does not own; use them only while the senders are alive.
    void sendToProcessor(QObject* sender) override { sent.append(sender); }
    QList<QObject*> sent;
};

// Called with true it installs the makers; with false it replaces each of them by an empty one
// under the same name, so the fakes do not outlast the test.
inline void registerFakeChildren(bool withChildren = true)
{
    auto reg = [withChildren](const QString& name, QAVO_Storyboard::Maker maker) {
        QAVO_Storyboard::registerController(name, withChildren ? std::move(maker) : QAVO_Storyboard::Maker());
    };
    reg(WorkflowViewControllerQV::kTemplateStoryboard, [] { return new FakeTemplateArea; });
    reg(WorkflowViewControllerQV::kTemplatesListStoryboard, [] { return new FakeTemplatesList; });
    reg(WorkflowViewControllerQV::kImageBrowserStoryboard, [] { return new FakeBrowser; });
    reg(WorkflowViewControllerQV::kZoomShiftStoryboard, [] { return new FakeZoomShift; });
    reg(WorkflowViewControllerQV::kShoppingCartStoryboard, [] { return new FakeCart; });
    reg(PackageCanvasTabViewController::kPackageButtonsSceneName, [] { return new FakePackageButtons; });
    reg(PackageCanvasTabViewController::kPrintCanvasSceneName, [] { return new FakePrintCanvas; });
    // The tab controller is the real class; only the two scenes registered just above, its buttons
    // and its print canvas, are fakes.
    reg(PackageCanvasTabViewController::kStoryboardName, [] { return new PackageCanvasTabViewController; });
    QAVO_ServiceCodePanel::setMaker(withChildren ? QAVO_ServiceCodePanel::Maker([] { return new FakeServiceCodePanel; })
                                                 : QAVO_ServiceCodePanel::Maker());
}

// Keys the workflow controller reads; each test starts without them.
inline const QStringList& workflowDefaultsKeys()
{
    // Built once and walked by both set-up and tear-down. A preference that a test sets but that
    // is not listed here would carry over into later tests.
    static const QStringList keys = {
        QStringLiteral("packageButtonsWidth"), QStringLiteral("packageButtonsWidthPortrait"),
        QStringLiteral("prefLayoutModeOperationsWindow"), QStringLiteral("prefShowThumbnailButtons"),
        QStringLiteral("prefSelectedPhotoEffect"), QStringLiteral("PhotoEffectIsEnabled"),
        QStringLiteral("prefHidePreviewTemplatesList"), QStringLiteral("prefHideRHSColumn"),
        QStringLiteral("prefShoppingCartMode"), QStringLiteral("prefShoppingCartExpanded"),
        QStringLiteral("prefQavoPreviewerMode"), QStringLiteral("prefCustomSittingLayoutOndv"),
        QStringLiteral("prefPackageUploaderLocationID"), QStringLiteral("prefQavoPreviewerModeObscuresExternalDisplays"),
        QStringLiteral("NSWindow Frame com.vantorel.qavo.window.frame.beforeKiosk")};
    return keys;
}

class WorkflowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Clears values left by an earlier run too, since a run that stopped midway never reached
        // its tear-down.
        for (const QString& key : workflowDefaultsKeys())
            Defaults::standard().removeObjectForKey(key);
        registerFakeChildren();
    }
    void TearDown() override
    {
        // Goes first, so the controller is destroyed before its makers, the effects hook and its
        // preferences are taken away.
        window.reset();
        registerFakeChildren(false);
        QAVO_Output::setSupportedPhotoEffectsHook({});
        for (const QString& key : workflowDefaultsKeys())
            Defaults::standard().removeObjectForKey(key);
        // Alerts and other top-level widgets are not owned by the window, so a test that left one
        // open would otherwise let visibleAlert() find it in the next test.
        for (QWidget* top : QApplication::topLevelWidgets())
            top->close();
        // Coalesced blocks of this test run out before the next one starts.
        spinFor(120);
    }

    // The controller in a window of its own; `size` is the window's.
    WorkflowViewControllerQV* makeWorkflow(const QSize& size = {1024, 768}, bool recording = false)
    {
        // A second call in the same test destroys the earlier window with its controller, so
        // pointers from the first call become invalid.
        window = std::make_unique<QMainWindow>();
        window->resize(size);
        // With recording on, the result may be cast to RecordingWorkflow to read what was sent;
        // otherwise that cast is invalid.
        WorkflowViewControllerQV* made = recording ? new RecordingWorkflow : new WorkflowViewControllerQV;
        // The window takes ownership of the controller, so the test must not delete it.
        window->setCentralWidget(made);
        resizeWorkflow(made, size);
        // As when the window is about to appear: custom layout 1 follows its key from then on.
        made->viewWillAppear();
        return made;
    }

    // A hidden widget hears of its new size only when shown; the test tells it at once.
    static void resizeWorkflow(WorkflowViewControllerQV* workflow, const QSize& size)
    {
        // Read before resize(), which changes it at once, so that the event carries the true old
        // size.
        const QSize old = workflow->size();
        workflow->resize(size);
        QResizeEvent event(size, old);
        QCoreApplication::sendEvent(workflow, &event);
    }

    // These casts are unchecked: they hold only for a controller made while the fakes were
    // registered, as they are during a test.
    static FakeBrowser* browserOf(WorkflowViewControllerQV* w) { return static_cast<FakeBrowser*>(w->imageBrowserViewController()); }
    static FakeTemplateArea* areaOf(WorkflowViewControllerQV* w) { return static_cast<FakeTemplateArea*>(w->templateViewController()); }
    static FakePackageButtons* buttonsOf(WorkflowViewControllerQV* w)
    {
        return static_cast<FakePackageButtons*>(w->packagesButtonsViewController());
    }

    std::unique_ptr<QMainWindow> window;
};
