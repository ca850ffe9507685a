#pragma once

#include "ShoppingCartViewController.h"

#include "QAVO_BundleAdjustment.h"
#include "QAVO_BundleRequirementViolation.h"
#include "QAVO_JobDocument.h"
#include "QAVO_JobHandOff.h"
#include "QAVO_POSBackend.h"
#include "QAVO_POSOrderFile.h"

#include <QDateTime>
#include <QMessageBox>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>

class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;
class QUndoStack;

// The workflow window's shopping cart (scene "ShoppingCart"): the jobs parked in the cart folder,
// priced together with the packages' bundle rules, with the subtotal, the savings and what is due
// after the customer's prepaid amount and discount. Its button hands the order to the selected
// point-of-sale backend, or sends every job to the processor when there is none. Money is summed
// in whole cents. Main thread only.
class PosShoppingCartViewController : public ShoppingCartViewController
{
    Q_OBJECT
public:
    // Registers the cart for the scene "ShoppingCart", bound to the station's cart folder.
    static void install();
    static const QString kSceneName;                  // "ShoppingCart"
    static const QString kFindCustomerAfterOrderKey;   // "prefShoppingCartFindCustomerAfterOrder"

    explicit PosShoppingCartViewController(QWidget* parent = nullptr);
    ~PosShoppingCartViewController() override;

    // Follows the cart folder and the packages' rules from now on.
    void bindToStation();

    // ---- Content
    QList<QAVO_JobDocumentPtr> jobs() const { return m_jobs; }
    void setJobs(const QList<QAVO_JobDocumentPtr>& jobs);
    QList<QAVO_PackageBundleRulePtr> upgradeRules() const { return m_upgradeRules; }
    void setUpgradeRules(const QList<QAVO_PackageBundleRulePtr>& rules);
    QList<QAVO_BundleAdjustmentPtr> adjustments() const { return m_adjustments; }
    // Where the companion requirements come from (the packages' own unless a test gives others).
    using RequirementsSource = std::function<QList<QAVO_PackageRequirementPtr>()>;
    void setRequirementsSource(RequirementsSource source) { m_requirementsSource = std::move(source); }

    // ---- The customer of the order: the registration values ("varCustomerInfo_..."), with the
    // image browser's code, e-mail and phone where those are empty.
    QAVO_POSCustomer customer() const;

    // ---- Totals
    bool canProcessOrder() const { return !m_jobs.isEmpty(); }
    bool canRemoveItem() const;
    QString titleGoButton() const;
    qint64 subtotalCents() const;
    qint64 savingsCents() const;
    // Subtotal less prepaid and discount; negative when they exceed it (a credit).
    qint64 totalCents() const;
    qint64 amountDueCents() const { return std::max<qint64>(0, totalCents()); }
    qint64 creditCents() const { return std::max<qint64>(0, -totalCents()); }
    double subtotal() const { return double(subtotalCents()) / 100.0; }
    double savings() const { return double(savingsCents()) / 100.0; }
    double total() const { return double(totalCents()) / 100.0; }
    bool savingsHidden() const { return m_adjustments.isEmpty(); }
    QString savingsSummary() const;
    // "$12.30"; "−" in front of a negative amount.
    static QString moneyText(qint64 cents);

    // ---- Actions
    void processOrder();
    void removeSelectedItem();
    void removeAllItems();
    void scrollLineUp();
    void scrollLineDown();
    // Moves the jobs' bundles to the Trash, undoably; `completion` runs on the main queue.
    void removeObjects(const QList<QAVO_JobDocumentPtr>& jobs, std::function<void()> completion = {});

    // ---- Order processing
    // The lines that have no price or no readable quantity ("Print 4x6 (K1_0001.jpg): no price");
    // the order goes on past them only when the operator confirms.
    QStringList unpricedItems() const;
    void confirmUnpricedItems(const QStringList& lines, std::function<void(bool goOn)> completion);
    void processOrderPastPriceCheck();
    void processOrderPastRequirementGate();
    void confirmCompanionRequirements(const QList<QAVO_BundleRequirementViolationPtr>& violations,
                                      std::function<void(bool goOn)> completion);
    QMessageBox* waitForReplyPOSNamed(const QString& name);
    QList<QAVO_JobDocumentPtr> jobsReconciledWithTransactFinalItems(const QVariantList& finalItems, QStringList& discrepancies);
    void confirmTransactDiscrepancies(const QStringList& discrepancies, const QList<QAVO_JobDocumentPtr>& printingJobs,
                                      std::function<void(bool goOn)> completion);
    void findCustomerAfterOrderIfEnabled();
    void sendCustomerStartAction();
    // The jobs given to the processor (their bundles); add-ons are written first. Each bundle is
    // marked as paid (synced) before it leaves the cart, and the transaction log names every bundle
    // and how its hand-off went.
    void releaseJobs(const QList<QAVO_JobDocumentPtr>& jobs);
    // The jobs of the order that was sent (the cart as it was then; jobs that came into the cart
    // while the point of sale had the order are not in it). Replies are read against these only.
    QList<QAVO_JobDocumentPtr> orderJobs() const { return m_orderJobs; }
    // Cart jobs looked at for a paid mark at start.
    static constexpr qsizetype kMaxReleasedAtStart = 10000;
    // At start: bundles in the cart marked as paid (the station ended between a release and their
    // move) are handed to the processor now, each logged; those that cannot go are shown.
    static void finishReleasedJobs(bool autoLaunchProcessor);

    // ---- The outside program's files
    // Writes the order file (clock: now unless a test fixed it); empty after showing the error.
    QUrl makeQAVOOrderFile();
    void setOrderClock(std::function<QDateTime()> clock) { m_orderClock = std::move(clock); }
    // The jobs the reply file releases; add-ons come back in `addOns` as (PLU, quantity).
    QList<QAVO_JobDocumentPtr> readMacPOSReplyFile();
    bool jobMatchesReplyPLU(const QAVO_JobDocumentPtr& job, const QString& plu) const;
    QString checkoutSuffixForJob(const QAVO_JobDocumentPtr& job) const { return m_checkoutSuffixByJob.value(job.get()); }
    // Saves a quantity the register changed into the job's bundle, then into the job; false (job and
    // bundle as they were) after telling why.
    static bool saveQuantity(const QAVO_JobDocumentPtr& job, qint64 quantity, Error* error);
    // The same photo name as the order file and the order URL carry it (their separators blanked).
    static QString cleanedField(const QString& text);

    // ---- State for observers and tests
    QMessageBox* waitDialog() const { return m_waitDialog; }
    QTableView* tableView() const { return m_tableView; }
    // The window's own stack, which the Edit menu follows (made when the window has none).
    QUndoStack* undoStack() const;
    struct AddOn
    {
        QString plu;
        qint64 quantity = 0;
        QString fileName;   // the photo the register named; empty: none
    };
    QList<AddOn> pendingAddOns() const { return m_addOns; }

Q_SIGNALS:
    void contentChanged();
    // After a removal's trash move finished (tests and the table wait for it).
    void removalFinished();

private:
    void recomputeAdjustments();
    void reloadTable();
    void updateControls();
    void abortModalWait();
    void handleSessionEvent(quint64 kind, const QVariantMap& info);
    QList<QAVO_JobDocumentPtr> selectedJobs() const;
    QAVO_JobDocumentPtr jobForReplyItem(const QAVO_POSOrderFile::ReplyItem& item, const QSet<QAVO_JobDocument*>& taken) const;
    QList<QAVO_JobDocumentPtr> exchangeReading(QList<QAVO_POSOrderFile::ReplyItem> items);
    bool autoLaunchProcessor() const;
    // Marks each job's bundle as paid and hands the bundles to the processor, logging each.
    void handJobsToProcessor(const QList<QAVO_JobDocumentPtr>& jobs, bool autoLaunchProcessor);
    // One synced transaction-log line per bundle: handed to the processor, or why not.
    static void logHandOffs(const QList<QAVO_JobHandOff::Handed>& handed);
    // A quantity the register changed: saved at once, or (at the quantity that needs confirming)
    // kept for the operator's answer. False when the job is not released now.
    bool takeQuantity(const QAVO_JobDocumentPtr& job, const QAVO_POSOrderFile::ReplyItem& item);
    // Asks about each kept quantity in turn; `done` hears the jobs released after all.
    struct QuantityQuestion
    {
        QAVO_JobDocumentPtr job;
        QAVO_POSOrderFile::ReplyItem item;
    };
    void confirmQuantities(QList<QuantityQuestion> questions, QList<QAVO_JobDocumentPtr> released,
                           std::function<void(const QList<QAVO_JobDocumentPtr>& released)> done);
    // The photo an add-on of the register names: the order's job photo of that name, else a photo
    // of the browser; empty when none has it.
    QUrl photoNamed(const QString& fileName) const;
    QString photoName(const QAVO_JobDocumentPtr& job) const;

    QList<QAVO_JobDocumentPtr> m_jobs;
    QList<QAVO_JobDocumentPtr> m_orderJobs;   // the order as it was sent
    QList<QuantityQuestion> m_quantityQuestions;
    QList<QAVO_PackageBundleRulePtr> m_upgradeRules;
    QList<QAVO_BundleAdjustmentPtr> m_adjustments;
    // Keys compared by identity; the jobs are held by m_jobs.
    QHash<const QAVO_JobDocument*, QString> m_checkoutSuffixByJob;
    QSet<QAVO_JobDocument*> m_jobsFound;
    QList<AddOn> m_addOns;
    RequirementsSource m_requirementsSource;
    std::function<QDateTime()> m_orderClock;
    QUrl m_lastOrderFileURL;
    QDateTime m_lastOrderFileTime;

    // The backend of the open session (and whether it is MacPOS's), kept from its start to its end.
    QAVO_POSBackend* m_sessionBackend = nullptr;
    bool m_sessionIsMacPOS = false;
    QPointer<QMessageBox> m_waitDialog;
    QTableView* m_tableView = nullptr;
    QStandardItemModel* m_model = nullptr;
    QLabel* m_subtotalLabel = nullptr;
    QLabel* m_savingsLabel = nullptr;
    QLabel* m_totalLabel = nullptr;
    QPushButton* m_goButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_removeAllButton = nullptr;
    QList<QMetaObject::Connection> m_bindings;
};
