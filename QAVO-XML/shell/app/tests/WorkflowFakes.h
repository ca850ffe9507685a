#pragma once

// Test stand-ins for the workflow window's content and its image browser, and a fixture that gives
// each test a fresh application delegate with its workflow window, as at the end of launching.
#include "AppDelegate.h"
#include "ImageBrowserStandIn.h"
#include "QAVO_WindowFrameAutosave.h"
#include "ViewControllerQV.h"

#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

class FakeImageBrowser : public ImageBrowserStandIn
{
public:
    void setOperationMode(int mode) override { operationModes.append(mode); }
    void startSitting(QObject*) override { ++sittingsStarted; }
    void previewImages(QObject*) override { ++previewsStarted; }
    void previewTheseImages(const QList<QUrl>& urls) override { previewed.append(urls); }
    bool isCameraCardMode() const override { return cameraCardMode; }
    bool hideExpertFeatures() const override { return hidesExpertFeatures; }
    void setHideExpertFeatures(bool hide) override
    {
        hidesExpertFeatures = hide;
        ++hideExpertFeaturesCalls;
    }
    bool refusesTakePhotoForSessionLimit() override { return sessionFull; }

    QList<int> operationModes;
    int sittingsStarted = 0;
    int previewsStarted = 0;
    QList<QList<QUrl>> previewed;
    bool cameraCardMode = false;
    bool hidesExpertFeatures = false;
    int hideExpertFeaturesCalls = 0;
    bool sessionFull = false;
};

class FakeWorkflow : public ViewControllerQV
{
public:
    FakeWorkflow()
    {
        auto* layout = new QVBoxLayout(this);
        field = new QLineEdit(this);
        layout->addWidget(field);
    }
    ImageBrowserViewController* imageBrowserViewController() const override { return const_cast<FakeImageBrowser*>(&browser); }
    bool ondrivuAdminGateActive() const override { return gateActive; }
    bool isAuthorizedUserOndrivu() const override { return authorised; }
    void requestOndrivuAuthorizationThen(std::function<void()> block) override
    {
        ++authorisationRequests;
        pendingAuthorisation = std::move(block);
    }
    // The administrator enters the right code.
    void grant()
    {
        authorised = true;
        if (auto block = std::exchange(pendingAuthorisation, {}))
            block();
    }

    FakeImageBrowser browser;
    QLineEdit* field = nullptr;
    bool gateActive = false;
    bool authorised = false;
    int authorisationRequests = 0;
    std::function<void()> pendingAuthorisation;
};

class WorkflowWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ViewControllerQV::setMaker([] { return new FakeWorkflow; });
        delegate = std::make_unique<AppDelegate>();
        delegate->instantiateWorkflowWindowController();
        // The observers that launching installs: windows that come and go let the panel check.
        qApp->installEventFilter(delegate.get());
        workflow = static_cast<FakeWorkflow*>(delegate->vcqv());
        ASSERT_TRUE(workflow);
    }
    void TearDown() override
    {
        qApp->removeEventFilter(delegate.get());
        delegate.reset();
        ViewControllerQV::setMaker({});
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
        // Coalesced checks of this test run out before the next one starts.
        spinFor(100);
    }

    std::unique_ptr<AppDelegate> delegate;
    FakeWorkflow* workflow = nullptr;
};
