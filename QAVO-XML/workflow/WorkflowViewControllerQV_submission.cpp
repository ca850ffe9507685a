#include "WorkflowViewControllerQV.h"

#include "QAVO.h"

#include <QTimer>

void WorkflowViewControllerQV::sendToProcessorWithImageItems(const QAVO_JobAssembly::Sender& sender,
                                                             const QList<QAVO_ImageURL*>& imageItems, bool useKeyedImages,
                                                             bool useImageItemsOnly, QAVO_JobHandOff::Finished finished)
{
    QAVO_JobAssembly::Request request;
    request.sender = sender;
    request.imageItems = imageItems;
    request.useKeyedImages = useKeyedImages;
    request.useImageItemsOnly = useImageItemsOnly;
    const QAVO_JobAssembly::Result assembled = QAVO_JobAssembly::assemble(this, request, &QAVO_JobHandOff::promptForEmail);
    if (!assembled.job)
        return;
    QAVO_JobHandOff::handOff(QAVO_JobHandOff::stationOf(this), QAVO::qavoDirectoryJobsOutgoing(), assembled, std::move(finished));
}

QAVO_JobDocumentPtr WorkflowViewControllerQV::jobForPackagePLU(const QString& pluCode, const QUrl& image, qint64 quantity,
                                                               std::function<void(const QUrl& bundle)> completion)
{
    QAVO_JobDocumentPtr job = QAVO_JobAssembly::assembleForPackagePLU(this, pluCode, image, quantity);
    if (!job) {
        if (completion)
            QTimer::singleShot(0, this, [completion] { completion({}); });
        return nullptr;
    }
    QAVO_JobHandOff::writeOnly(job, QAVO::qavoDirectoryJobsOutgoing(), std::move(completion));
    return job;
}
