/*
 * Turns a sender and its images into a job and passes it on for the outgoing jobs directory.
 * QAVO_JobAssembly builds the job, QAVO_JobHandOff delivers it, and the hand-off's callback
 * reports the outcome in a label that fades from view by timer. The path for a PLU code writes its
 * job without showing a status and reports to its caller instead.
 */
#include "WorkflowViewControllerQV.h"

#include "QAVO.h"

#include "Error.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kOrderStatusSeconds = 4;
constexpr int kOrderStatusErrorSeconds = 10;

// What became of an order, in a line: sent, parked in the cart, discarded, or why it failed.
QString orderStatusText(const QString& package, const QUrl& bundle, const Error& error)
{
    const QString named = package.isEmpty() ? QStringLiteral("The order") : QStringLiteral("“%1”").arg(package);
    // The error is tested first, so that a failure arriving without a bundle is not reported as
    // discarded. Only the description's first line is shown.
    if (!error.isNull())
        return QStringLiteral("%1 was not sent: %2").arg(named, error.localizedDescription().section(u'\n', 0, 0));
    if (bundle.isEmpty())
        return QStringLiteral("%1 was discarded").arg(named);
    const QString cart = QDir::cleanPath(QAVO::qavoDirectoryJobsCart().toLocalFile());
    // The added slash keeps a sibling out: with the cart at /jobs/cart, /jobs/cart2/a does not
    // match. An empty cart path is excluded because the bare slash would match any absolute path.
    if (!cart.isEmpty() && QDir::cleanPath(bundle.toLocalFile()).startsWith(cart + u'/'))
        return QStringLiteral("%1 is in the shopping cart").arg(named);
    return QStringLiteral("%1 was sent to the processor").arg(named);
}

} // namespace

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
    // Without a job nothing is handed off: no status appears and the finished callback is not
    // called.
    if (!assembled.job)
        return;
    // The operator sees at once, in the window, that the order went (or why not): no alert to close.
    const QString name = sender.package ? sender.package->name() : QString();
    // The callback may outlive the controller. The status is then dropped, but the caller's
    // finished callback still runs.
    QPointer<WorkflowViewControllerQV> self(this);
    QAVO_JobHandOff::handOff(QAVO_JobHandOff::stationOf(this), QAVO::qavoDirectoryJobsOutgoing(), assembled,
                             [self, name, finished = std::move(finished)](const QUrl& bundle, const Error& error) {
                                 if (self)
                                     self->showOrderStatus(orderStatusText(name, bundle, error), !error.isNull());
                                 if (finished)
                                     finished(bundle, error);
                             });
}

void WorkflowViewControllerQV::showOrderStatus(const QString& text, bool isError)
{
    // Label and timer are created together at the first message and reused, so the timer exists
    // whenever the label does.
    if (!m_labelOrderStatus) {
        m_labelOrderStatus = new QLabel(this);
        m_labelOrderStatus->setObjectName(QStringLiteral("orderStatus"));
        m_labelOrderStatus->setAlignment(Qt::AlignCenter);
        m_labelOrderStatus->setWordWrap(true);
        // Clicks pass through to whatever lies beneath the label.
        m_labelOrderStatus->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_orderStatusTimer = new QTimer(this);
        // Starting a running timer restarts it, so a new message gets its full time even if the
        // previous one is still showing.
        m_orderStatusTimer->setSingleShot(true);
        connect(m_orderStatusTimer, &QTimer::timeout, this, [this] {
            if (m_labelOrderStatus)
                m_labelOrderStatus->hide();
        });
    }
    m_labelOrderStatus->setProperty("isError", isError);
    m_labelOrderStatus->setStyleSheet(
        QStringLiteral("QLabel { color: white; background: %1; border-radius: 8px; padding: 10px 18px; font-size: 16pt; }")
            .arg(isError ? QStringLiteral("rgba(176, 32, 32, 230)") : QStringLiteral("rgba(24, 120, 56, 230)")));
    m_labelOrderStatus->setText(text);
    // Comes after the style and text, since both determine the size measured there.
    placeOrderStatus();
    m_labelOrderStatus->show();
    m_labelOrderStatus->raise();
    // An error stays long enough to be read in full.
    m_orderStatusTimer->start(isError ? kOrderStatusErrorSeconds * 1000 : kOrderStatusSeconds * 1000);
}

// At the foot of the window, centred, above everything else.
void WorkflowViewControllerQV::placeOrderStatus()
{
    if (!m_labelOrderStatus)
        return;
    // Leaves 20 pixels on each side, within limits: a window 500 wide gives 460, one 1000 wide
    // gives 720, one 100 wide gives 120.
    const int width = std::min(std::max(this->width() - 40, 120), 720);
    m_labelOrderStatus->setFixedWidth(width);
    m_labelOrderStatus->adjustSize();
    const QSize size = m_labelOrderStatus->size();
    m_labelOrderStatus->move((this->width() - size.width()) / 2, std::max(0, this->height() - size.height() - 24));
}

QAVO_JobDocumentPtr WorkflowViewControllerQV::jobForPackagePLU(const QString& pluCode, const QUrl& image, qint64 quantity,
                                                               std::function<void(const QUrl& bundle)> completion)
{
    QAVO_JobDocumentPtr job = QAVO_JobAssembly::assembleForPackagePLU(this, pluCode, image, quantity);
    if (!job) {
        // Deferred to the event loop so that the caller has the null result before its completion
        // runs with an empty URL.
        if (completion)
            QTimer::singleShot(0, this, [completion] { completion({}); });
        return nullptr;
    }
    QAVO_JobHandOff::writeOnly(job, QAVO::qavoDirectoryJobsOutgoing(), std::move(completion));
    return job;
}
