#include "WorkflowViewControllerQV.h"

#include "QAVO.h"
#include "QAVO_ImageURL.h"
#include "QAVO_NewImagePackageMarks.h"
#include "QAVO_TemplateViewController.h"
#include "TemplateFileObjectController.h"

#include <QPointer>

// The station submits these packages by itself at events of a sitting; the callers look nothing up
// but `sendPackageOnCopyItems`'s package. A key that is empty or names no package sends nothing.

namespace {

QAVO_JobAssembly::Sender packageSender(const QAVO_PackagePtr& package)
{
    QAVO_JobAssembly::Sender sender;
    sender.package = package;
    return sender;
}

} // namespace

void WorkflowViewControllerQV::sendPackageOnSetNewCustomer()
{
    if (QAVO_PackagePtr package = QAVO::packageForSendOnSetNewCustomer())
        sendToProcessor(packageSender(package), false);
}

void WorkflowViewControllerQV::sendPackageOnReturnToMain()
{
    // Checked against the marked photos, never prompted.
    if (QAVO_PackagePtr package = QAVO::packageForSendOnReturnToMain())
        sendToProcessor(packageSender(package), true);
}

void WorkflowViewControllerQV::sendPackageOnAddNewImage(const QUrl& image)
{
    // The template area asks for every photo it is given: the package goes for photos newly taken
    // in, once each, also across restarts.
    const QAVO_PackagePtr package = QAVO::packageForSendOnAddNewImage();
    if (!package)
        return;
    QPointer<WorkflowViewControllerQV> self(this);
    QAVO_NewImagePackageMarks::claim(image, [self, package, image] {
        if (self)
            self->sendToProcessorWithImage(packageSender(package), image, true);
    });
}

void WorkflowViewControllerQV::sendPackageOnEveryImportedImage(const QUrl& image)
{
    // Every imported photo is newly taken in: the package for newly added photos becomes due for it.
    if (QAVO::packageForSendOnAddNewImage())
        QAVO_NewImagePackageMarks::noteTakenIn(image);
    if (QAVO_PackagePtr package = QAVO::packageForSendOnEveryImportedImage())
        sendToProcessorWithImage(packageSender(package), image, false);
}

void WorkflowViewControllerQV::sendPackageOnUploadVideo(const QUrl& thumbnail)
{
    if (QAVO_PackagePtr package = QAVO::packageForSendOnUploadVideo())
        sendToProcessorWithImage(packageSender(package), thumbnail, false);
}

void WorkflowViewControllerQV::sendPackageOnCopyItems(const QAVO_PackagePtr& package, const QList<QAVO_ImageURL*>& imageItems)
{
    if (!package)
        return;
    // The assembly works on a copy, which alone gets the copy-items destination flags.
    sendToProcessorWithImageItems(packageSender(package), imageItems, false, true);
}

void WorkflowViewControllerQV::resetTemplatesList()
{
    if (QAVO_TemplateViewController* area = templateViewController())
        area->setRematchOrientationOnNextTemplate(true);
    if (TemplateFileObjectController* list = templatesListViewController())
        list->resetTemplatesList();
}
