// Start-up services of the application delegate: the camera-card watch and the old-image clean-up.
#include "AppDelegate.h"

#include "ImageBrowserViewController.h"
#include "Logger.h"
#include "QAVO_CameraCardImport.h"
#include "QAVO_OldImageCleanUp.h"
#include "ViewControllerQV.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>

// The camera-card watch lasts for the life of the process.
void AppDelegate::diskArbStuff()
{
    if (QAVO_CameraCardImport::shared())
        return;
    const QPointer<AppDelegate> self(this);
    QAVO_CameraCardImport::Hooks hooks;
    hooks.beginSittingWithCopy = [self](QAVO_CameraCardImport::CopyBlock copy) {
        if (self)
            self->beginCameraCardSitting(std::move(copy));
    };
    // A sheet here is a window-modal dialog over the simple-start panel.
    hooks.endSimpleStartSheet = [self] {
        QWidget* panel = self ? self->panelSimpleStart() : nullptr;
        if (!panel || !panel->isVisible())
            return false;
        for (QDialog* dialog : panel->findChildren<QDialog*>()) {
            if (dialog->isVisible() && dialog->windowModality() == Qt::WindowModal) {
                dialog->reject();
                return true;
            }
        }
        return false;
    };
    hooks.offerWindow = [self]() -> QWidget* {
        if (!self)
            return nullptr;
        if (self->workflowWindowIsVisible())
            return self->windowControllerWorkflow();
        return self->panelSimpleStart();
    };
    QAVO_CameraCardImport::setHooks(std::move(hooks));
    auto* cards = new QAVO_CameraCardImport(this);
    setCameraCardSittingStarter([cards = QPointer<QAVO_CameraCardImport>(cards)](QObject*) {
        if (cards)
            cards->startSitting();
    });
    cards->diskArbStuff();
}

void AppDelegate::beginCameraCardSitting(std::function<void(const QUrl& destination)> copy)
{
    ViewControllerQV* workflow = vcqv();
    if (!workflow || !workflow->imageBrowserViewController()) {
        // The operator chose Import: that nothing happens must at least be found in the log.
        Logger::error(QStringLiteral("Not copying images; there is no image browser to start a sitting"));
        return;
    }
    beginWorkflowWithBlock([copy = std::move(copy)](ViewControllerQV* controller) {
        if (ImageBrowserViewController* images = controller ? controller->imageBrowserViewController() : nullptr) {
            images->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
            images->startSittingBeginCopy(nullptr, copy);
        }
    });
}

void AppDelegate::deleteItemsAfter()
{
    if (!findChild<QAVO_OldImageCleanUp*>(QString(), Qt::FindDirectChildrenOnly))
        (new QAVO_OldImageCleanUp(this))->deleteItemsAfter();
}
