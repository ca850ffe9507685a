/*
 * Shows the cart's jobs with prices and bundle savings, removes jobs with undo, and takes an order
 * from the Go button to the processor. Every new job list or rule list recomputes adjustments,
 * table and totals. An order passes the price check and the companion check, is frozen in
 * m_orderJobs, then is released at once or sent to the selected point of sale. The backend answers
 * through handleSessionEvent while a modal wait runs, and its reply is matched against
 * m_orderJobs. What passes goes through releaseJobs, which marks bundles as paid before handing
 * them over. Operator questions end in callbacks, so later steps hold the cart weakly.
 */
#include "PosShoppingCartViewController.h"

#include "QAVO_POSBackends.h"
#include "QAVO_POSTransactionLog.h"

#include "ImageBrowserViewController.h"
#include "QAVO_ImageURL.h"
#include "QAVO_Output.h"
#include "QAVO_PackageDocument.h"
#include "QAVO.h"
#include "QAVO_JobHandOff.h"
#include "QAVO_PackageBundleEngine.h"
#include "QAVO_EditMenu.h"
#include "QAVO_Storyboard.h"
#include "WorkflowViewControllerQV.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSObjectOpenSave.h"

#include "SharedFolderFile.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Used twice: as the key under which install() registers the controller and as the widget's object
// name.
const QString PosShoppingCartViewController::kSceneName = QStringLiteral("ShoppingCart");
// Read at the end of each release by findCustomerAfterOrderIfEnabled, so a change of the
// preference applies from the next release on.
const QString PosShoppingCartViewController::kFindCustomerAfterOrderKey = QStringLiteral("prefShoppingCartFindCustomerAfterOrder");

namespace {

using K = MRVKLN_NSObjectOpenSave;
using Log = QAVO_POSTransactionLog;

// The customer's entries in the user defaults. customer() reads them afresh at every call, so no
// copy kept here has to be refreshed. Prepaid and discount are also observed, because they change
// the total on screen.
const QString kCustomerCodeKey = QStringLiteral("varCustomerInfo_code");
const QString kPrepaidKey = QStringLiteral("varCustomerInfo_prepaid");
const QString kDiscountKey = QStringLiteral("varCustomerInfo_discount");
const QString kFastPassKey = QStringLiteral("varCustomerInfo_fastpass");
const QString kPromoCodeKey = QStringLiteral("varCustomerInfo_promoCode");
const QString kNameKey = QStringLiteral("varCustomerInfo_name");
const QString kEmailKey = QStringLiteral("varCustomerInfo_email");
// The result code with which abortModalWait closes the wait dialog. Closing through done() leaves
// clickedButton() null, and that is how the order code tells an answer of the point of sale from a
// click on Cancel.
constexpr int kWaitAborted = 2;
const QString kNoPriceText = QStringLiteral("no price");
// Stands in the Qty column for a quantity that cannot be read, so that the table does not show an
// invented number. unpricedItems() later lists the same jobs for the operator.
const QString kUnreadableQuantityText = QStringLiteral("?");

void logKind(qint64 kind, const QString& message)
{
    Log::shared().log(kind, message);
}

// Callers pass whole words or bare endings. Every count but 1 takes the second form, zero
// included: with an empty ending and "s", 1 gives "1 job" and 0 gives "0 jobs".
QString plural(qint64 count, const QString& one, const QString& many)
{
    return count == 1 ? one : many;
}

qint64 cents(double amount)
{
    return std::isfinite(amount) ? qint64(std::llround(amount * 100.0)) : 0;
}

// Gives null for a null item and for an item that is not a job document, so callers test the
// result. The plain pointer does not own the job; the item or the cart's list must keep it alive
// meanwhile.
QAVO_JobDocument* jobOfItem(const QAVO_BundleCartItemPtr& item)
{
    return dynamic_cast<QAVO_JobDocument*>(item.get());
}

// The adjustment with each job's saving held to what it takes off the job's line, which stops at 0:
// a discount above the price lowers the line by its price, and the cart shows that, not more.
QAVO_BundleAdjustmentPtr adjustmentAsTakenOff(const QAVO_BundleAdjustmentPtr& adjustment)
{
    // The adjustment is shared and const, so the corrected amounts go into copies, and a new
    // adjustment is built from them at the end.
    const QList<QAVO_BundleCartItemPtr> targets = adjustment->targetItems();
    QList<double> taken = adjustment->targetSavedAmounts();
    qint64 total = 0;
    for (qsizetype i = 0; i < taken.size(); ++i) {
        qint64 saved = cents(taken.at(i));
        // Example: 8.00 saved on a line priced 5.00 becomes min(800, 500) = 500 cents, that is
        // 5.00. A missing price counts as 0 and leaves no saving, and the inner max keeps a
        // negative price from turning the saving negative. A target that is no job keeps its
        // rounded amount.
        if (const QAVO_JobDocument* job = i < targets.size() ? jobOfItem(targets.at(i)) : nullptr)
            saved = std::min(saved, std::max<qint64>(0, cents(job->priceExtended().value_or(0))));
        taken[i] = double(saved) / 100.0;
        total += saved;
    }
    // The total is the sum of the corrected amounts, not the engine's own total, so the per-job
    // savings add up to what the summary reports. Rule, applications and units are taken over
    // unchanged.
    return std::make_shared<const QAVO_BundleAdjustment>(adjustment->rule(), adjustment->applications(), double(total) / 100.0,
                                                         targets, adjustment->targetUnits(), taken);
}

// The bundle engine works on the general item type. The copied pointers share ownership with the
// cart's jobs, and the order of the jobs is kept.
QList<QAVO_BundleCartItemPtr> cartItems(const QList<QAVO_JobDocumentPtr>& jobs)
{
    QList<QAVO_BundleCartItemPtr> items;
    for (const QAVO_JobDocumentPtr& job : jobs)
        items.append(job);
    return items;
}

// Moves one bundle to the Trash; the bundle's old and new places, or an error.
struct TrashResult
{
    // Pairs of former place and place in the Trash, for the bundles that really moved. Undo needs
    // both halves.
    QList<QPair<QUrl, QUrl>> moved;
    // A failure does not stop the loop, so this can be set while other bundles moved. Of several
    // failures the last one is kept.
    Error error;
};

// Touches files and the log but no cart state, which lets removeObjects run it on a background
// queue.
TrashResult trashURLs(const QList<QUrl>& urls)
{
    TrashResult result;
    for (const QUrl& url : urls) {
        // A job whose bundle went while the cart still listed it (the processor took it, or an
        // earlier removal) is already out of the cart: nothing to move, nothing to report.
        const QFileInfo bundle(url.toLocalFile());
        // exists() follows symbolic links, so a link whose target is gone reports false. The
        // second test keeps such a link in the run, and it is moved to the Trash like a bundle.
        if (!bundle.exists() && !bundle.isSymLink()) {
            Logger::debug(QStringLiteral("The cart's job %1 is already gone").arg(Logger::escaped(bundle.fileName())));
            continue;
        }
        Error error;
        const QUrl trashed = MRVKLN_Extras_NSURL::moveItemToTrash(url, &error);
        if (trashed.isEmpty())
            result.error = error;
        else
            result.moved.append({url, trashed});
    }
    return result;
}

// Undo puts the bundles back from the Trash; redo removes the same jobs again.
class RemoveJobsCommand : public QUndoCommand
{
public:
    // Made after the bundles have been moved: the command records a removal that has happened. The
    // undo text is singular for fewer than two moved bundles.
    RemoveJobsCommand(PosShoppingCartViewController* cart, QList<QAVO_JobDocumentPtr> jobs, QList<QPair<QUrl, QUrl>> moved)
        : QUndoCommand(moved.size() < 2 ? QStringLiteral("Remove item") : QStringLiteral("Remove items"))
        , m_cart(cart)
        , m_jobs(std::move(jobs))
        , m_moved(std::move(moved))
    {
    }
    // Renames each bundle from the Trash back to its former path, then deletes the Trash's record
    // of it, which would otherwise describe a file that is no longer there.
    void undo() override
    {
        for (const auto& [former, trashed] : m_moved) {
            Logger::setError(QStringLiteral("Restoring %1 from the trash").arg(Logger::escaped(QFileInfo(trashed.toLocalFile()).fileName())));
            QFile::rename(trashed.toLocalFile(), QFileInfo(former.toLocalFile()).absoluteFilePath());
            QFile::remove(trashInfoPath(trashed));
        }
    }
    // Repeats the removal after an undo. It works on the main thread, unlike the first removal in
    // removeObjects.
    void redo() override
    {
        // QUndoStack::push() calls redo() at once. The bundles are already in the Trash then, so
        // the first call must do nothing but clear the flag.
        if (m_first) {
            m_first = false;
            return;
        }
        // A second trip to the Trash can give a bundle another name there, so the pairs are
        // replaced; the next undo would otherwise look in the old place. Bundles that did not move
        // this time drop out of the command.
        const TrashResult result = trashURLs(urlsOf());
        m_moved = result.moved;
        if (m_cart)
            Q_EMIT m_cart->removalFinished();
    }

private:
    // Follows the Trash layout of the freedesktop standard, where files and info are sibling
    // folders: files/A.qavojob has its record in info/A.qavojob.trashinfo.
    static QString trashInfoPath(const QUrl& trashed)
    {
        const QFileInfo file(trashed.toLocalFile());
        return file.dir().absoluteFilePath(QStringLiteral("../info/%1.trashinfo").arg(file.fileName()));
    }
    // Takes the former places from the pairs rather than from the jobs, so a redo covers just the
    // bundles that had been moved.
    QList<QUrl> urlsOf() const
    {
        QList<QUrl> urls;
        for (const auto& pair : m_moved)
            urls.append(pair.first);
        return urls;
    }
    // Weak, because the command sits on a stack fetched for the window and may outlast the cart.
    // The files are still moved then; just the signal is left out.
    QPointer<PosShoppingCartViewController> m_cart;
    QList<QAVO_JobDocumentPtr> m_jobs;
    QList<QPair<QUrl, QUrl>> m_moved;
    // True until the redo() that push() itself makes has been swallowed.
    bool m_first = true;
};

} // namespace

// The factory runs for each cart the storyboard makes. Binding is a step of its own after
// construction, so a cart made directly starts empty and follows the station only once
// bindToStation() is called.
void PosShoppingCartViewController::install()
{
    QAVO_Storyboard::registerController(kSceneName, [] {
        auto* cart = new PosShoppingCartViewController;
        cart->bindToStation();
        return cart;
    });
}

// Builds the widgets as children of the cart, which deletes them with itself, and wires them up.
// The cart is empty until setJobs() is called.
PosShoppingCartViewController::PosShoppingCartViewController(QWidget* parent)
    : ShoppingCartViewController(parent)
    , m_tableView(new QTableView(this))
    , m_model(new QStandardItemModel(this))
    , m_subtotalLabel(new QLabel(this))
    , m_savingsLabel(new QLabel(this))
    , m_totalLabel(new QLabel(this))
    , m_goButton(new QPushButton(this))
    , m_removeButton(new QPushButton(QStringLiteral("Remove"), this))
    , m_removeAllButton(new QPushButton(QStringLiteral("Remove All"), this))
{
    setObjectName(kSceneName);
    m_model->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("Package"), QStringLiteral("Photo"),
                                        QStringLiteral("Qty"), QStringLiteral("Price"), QStringLiteral("Savings")});
    // Must come before the selectionModel() connection further down, because setModel() gives the
    // view a new selection model and a connection to the former one would no longer fire.
    m_tableView->setModel(m_model);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_savingsLabel->setWordWrap(true);

    auto* totals = new QGridLayout;
    totals->addWidget(new QLabel(QStringLiteral("Subtotal"), this), 0, 0);
    totals->addWidget(m_subtotalLabel, 0, 1, Qt::AlignRight);
    totals->addWidget(m_savingsLabel, 1, 0, 1, 2);
    totals->addWidget(new QLabel(QStringLiteral("Total"), this), 2, 0);
    totals->addWidget(m_totalLabel, 2, 1, Qt::AlignRight);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_removeButton);
    buttons->addWidget(m_removeAllButton);
    buttons->addStretch(1);
    buttons->addWidget(m_goButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tableView, 1);
    layout->addLayout(totals);
    layout->addLayout(buttons);

    connect(m_goButton, &QPushButton::clicked, this, &PosShoppingCartViewController::processOrder);
    connect(m_removeButton, &QPushButton::clicked, this, &PosShoppingCartViewController::removeSelectedItem);
    connect(m_removeAllButton, &QPushButton::clicked, this, &PosShoppingCartViewController::removeAllItems);
    // Remove is enabled by the selection alone, so each change of the selection has to bring the
    // buttons up to date.
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateControls(); });
    // The selected backend decides the title of the Go button, which therefore changes as soon as
    // the setting does. The connections are kept in m_bindings for the destructor.
    m_bindings.append(Defaults::standard().observe(QAVO_POSBackends::kBackendKey, this, [this](const QVariant&) { updateControls(); }));
    // These two amounts enter the total, so a change of either redraws it without touching jobs or
    // adjustments.
    for (const QString& key : {kPrepaidKey, kDiscountKey})
        m_bindings.append(Defaults::standard().observe(key, this, [this](const QVariant&) { updateControls(); }));
    // Held as a function and called at each order, so the requirements of the packages as they
    // stand at that moment apply, with no stored copy to go stale.
    m_requirementsSource = [] { return QAVO::companionRequirementsInPackages(); };
    // Supplies the time written into the order file. It is called when the file is made, not when
    // the cart is.
    m_orderClock = [] { return QDateTime::currentDateTime(); };
    updateControls();
}

// The observers call updateControls(), which uses members of this class. QObject's own destructor
// would drop the connections later, when those members are already gone, so they are cut here.
PosShoppingCartViewController::~PosShoppingCartViewController()
{
    for (const QMetaObject::Connection& binding : std::as_const(m_bindings))
        disconnect(binding);
}

// Ties the cart to the station's shared state: job list and upgrade rules are read once now and
// again at each change notice. A second call would connect a second time, so it belongs once after
// construction.
void PosShoppingCartViewController::bindToStation()
{
    // Entries that are not job documents are left out, since the table, the order and the release
    // need the document's methods.
    auto reloadJobs = [this] {
        QList<QAVO_JobDocumentPtr> jobs;
        for (const QAVO_JobPtr& job : QAVO::jobsInQavoShoppingCart()) {
            if (auto document = std::dynamic_pointer_cast<QAVO_JobDocument>(job))
                jobs.append(document);
        }
        setJobs(jobs);
    };
    // The notice carries just the name of what changed, so the new value is fetched from QAVO.
    // Other keys are ignored.
    m_bindings.append(connect(QAVO::classObject(), &QAVO::didChangeValueForKey, this, [this, reloadJobs](const QString& key) {
        if (key == QStringLiteral("jobsInQavoShoppingCart"))
            reloadJobs();
        else if (key == QStringLiteral("packagesInQavoDirectory"))
            setUpgradeRules(QAVO::upgradeRulesInPackages());
    }));
    // The rules go in before the jobs, so that the first non-empty job list is already computed
    // with them. The other way round the cart would first announce jobs without their savings.
    setUpgradeRules(QAVO::upgradeRulesInPackages());
    reloadJobs();
}

// ---- Content and totals

void PosShoppingCartViewController::setJobs(const QList<QAVO_JobDocumentPtr>& jobs)
{
    // Replaces the list as a whole. m_orderJobs is left alone, so an order waiting at the point of
    // sale keeps the jobs it was sent with even if the cart changes meanwhile.
    m_jobs = jobs;
    recomputeAdjustments();
}

// The jobs stay as they are; just the savings and what is derived from them are worked out again.
void PosShoppingCartViewController::setUpgradeRules(const QList<QAVO_PackageBundleRulePtr>& rules)
{
    m_upgradeRules = rules;
    recomputeAdjustments();
}

// The one place where savings are derived. The engine's adjustments are first held to the line
// prices, then written onto the jobs as pending notes, and last shown. It must run after each
// change of m_jobs or m_upgradeRules.
void PosShoppingCartViewController::recomputeAdjustments()
{
    m_adjustments.clear();
    for (const QAVO_BundleAdjustmentPtr& adjustment : QAVO_PackageBundleEngine::adjustmentsForItems(cartItems(m_jobs), m_upgradeRules))
        m_adjustments.append(adjustmentAsTakenOff(adjustment));
    // The notes live on the job objects and survive from the previous run. Clearing all of them
    // first keeps a job that no rule reaches any more from showing an old saving.
    for (const QAVO_JobDocumentPtr& job : std::as_const(m_jobs)) {
        job->setPendingBundleNote(QString());
        job->setPendingBundleSavedAmount(QVariant());
        job->setPendingBundleSavedUnits(QVariant());
    }
    for (const QAVO_BundleAdjustmentPtr& adjustment : std::as_const(m_adjustments)) {
        const QList<QAVO_BundleCartItemPtr> targets = adjustment->targetItems();
        for (qsizetype i = 0; i < targets.size(); ++i) {
            // Targets are general cart items; one that is no job document has nowhere to store a
            // note.
            QAVO_JobDocument* job = jobOfItem(targets.at(i));
            if (!job)
                continue;
            // The amounts and units are lists parallel to the targets and may be shorter. A
            // missing entry counts as 0 instead of being read past the end.
            const double amount = i < adjustment->targetSavedAmounts().size() ? adjustment->targetSavedAmounts().at(i) : 0.0;
            const quint64 units = i < adjustment->targetUnits().size() ? adjustment->targetUnits().at(i) : 0;
            job->setPendingBundleSavedAmount(amount);
            job->setPendingBundleSavedUnits(QVariant::fromValue(units));
            // An amount of 2.5 reads as a minus sign, "$2.50" and the label of the adjustment.
            // With nothing saved the note stays empty, and so does the Savings column.
            if (amount > 0)
                job->setPendingBundleNote(QStringLiteral("\u2212$%1 %2").arg(QString::asprintf("%.2f", amount), adjustment->label()));
        }
    }
    // The table reads the notes just written, so it is filled after them, and the signal goes last
    // so that listeners find notes, rows and totals in agreement.
    reloadTable();
    updateControls();
    Q_EMIT contentChanged();
}

// The part after the last slash; a path without a slash comes back whole. An empty path gives an
// empty name, which the callers turn into "no image".
QString PosShoppingCartViewController::photoName(const QAVO_JobDocumentPtr& job) const
{
    return job->graphicPath().section(QLatin1Char('/'), -1);
}

// Rebuilds all rows. Row n shows m_jobs.at(n), and selectedJobs() relies on that, so the table
// must not be sorted or filtered without changing the lookup too. The selection is lost with the
// old rows.
void PosShoppingCartViewController::reloadTable()
{
    m_model->removeRows(0, m_model->rowCount());
    for (qsizetype row = 0; row < m_jobs.size(); ++row) {
        const QAVO_JobDocumentPtr& job = m_jobs.at(row);
        // The price cell shows the display price rounded the same way as in subtotalCents(). A
        // missing price or quantity shows as text, because a 0 or a 1 would look like a real
        // value.
        QList<QStandardItem*> items{new QStandardItem(QString::number(row + 1)),
                                    new QStandardItem(job->packageName()),
                                    new QStandardItem(photoName(job)),
                                    new QStandardItem(job->hasPackageQuantity() ? QString::number(*job->packageQuantity())
                                                                                : kUnreadableQuantityText),
                                    new QStandardItem(job->hasPackagePrice() ? moneyText(cents(job->displayPriceExtended())) : kNoPriceText),
                                    new QStandardItem(job->pendingBundleNote())};
        m_model->appendRow(items);
    }
}

// The sign is taken off first, since division and remainder of a negative number would each carry
// a minus. -1234 gives a minus sign and "$12.34".
QString PosShoppingCartViewController::moneyText(qint64 amount)
{
    // The cents are padded to two digits with zeros: 5 gives "$0.05", not "$0.5".
    const QString text = QStringLiteral("$%1.%2").arg(std::llabs(amount) / 100).arg(std::llabs(amount) % 100, 2, 10, QLatin1Char('0'));
    return amount < 0 ? QStringLiteral("\u2212") + text : text;
}

// Rounds each line before adding, so the subtotal matches the prices in the table. Three lines of
// 0.333 give 33 + 33 + 33 = 99 cents, while rounding their sum would give 100.
qint64 PosShoppingCartViewController::subtotalCents() const
{
    qint64 sum = 0;
    for (const QAVO_JobDocumentPtr& job : m_jobs)
        sum += cents(job->displayPriceExtended());
    return sum;
}

// Sums the adjustments after they were held to the line prices. totalCents() does not subtract
// this figure: it starts from the display prices of the lines.
qint64 PosShoppingCartViewController::savingsCents() const
{
    return cents(QAVO_PackageBundleEngine::totalSavingsForAdjustments(m_adjustments));
}

qint64 PosShoppingCartViewController::totalCents() const
{
    const QAVO_POSCustomer who = customer();
    return subtotalCents() - cents(who.prepaid) - cents(who.discount);
}

QString PosShoppingCartViewController::savingsSummary() const
{
    QStringList lines;
    for (const QAVO_BundleAdjustmentPtr& adjustment : m_adjustments)
        lines.append(adjustment->displayDescription());
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n'));
}

bool PosShoppingCartViewController::canRemoveItem() const
{
    return m_tableView->selectionModel() && m_tableView->selectionModel()->hasSelection();
}

// Chooses just the wording. Whether an order goes to a point of sale is decided later by
// selectedBackend().
QString PosShoppingCartViewController::titleGoButton() const
{
    return QAVO_POSBackends::selectedType() != 0 ? QStringLiteral("Send to POS") : QStringLiteral("Process Order");
}

// Derives every button state and label from the current members and settings and keeps nothing
// itself, so it may be called at any time and any number of times. Whatever changes an input must
// call it.
void PosShoppingCartViewController::updateControls()
{
    m_goButton->setText(titleGoButton());
    m_goButton->setEnabled(canProcessOrder());
    m_removeButton->setEnabled(canRemoveItem());
    m_removeAllButton->setEnabled(!m_jobs.isEmpty());
    m_subtotalLabel->setText(moneyText(subtotalCents()));
    m_savingsLabel->setVisible(!savingsHidden());
    m_savingsLabel->setText(savingsSummary());
    // A prepaid amount and discount above the subtotal leave a credit and nothing due.
    m_totalLabel->setText(creditCents() > 0 ? QStringLiteral("%1 (credit %2)").arg(moneyText(0), moneyText(creditCents()))
                                            : moneyText(amountDueCents()));
}

// Built anew at each call, for the totals as well as for the order, so both use the defaults as
// they stand at that moment.
QAVO_POSCustomer PosShoppingCartViewController::customer() const
{
    const Defaults& defaults = Defaults::standard();
    QAVO_POSCustomer who;
    who.code = defaults.stringForKey(kCustomerCodeKey);
    who.name = defaults.stringForKey(kNameKey);
    who.email = defaults.stringForKey(kEmailKey);
    who.hasFastPass = defaults.boolForKey(kFastPassKey);
    who.promoCode = defaults.stringForKey(kPromoCodeKey);
    who.prepaid = defaults.doubleForKey(kPrepaidKey);
    who.discount = defaults.doubleForKey(kDiscountKey);
    // The image browser fills gaps: code and e-mail are taken from it when the defaults have none.
    // The phone comes from the browser alone and stays empty without one.
    if (ImageBrowserViewController* browser = vcQV() ? vcQV()->imageBrowserViewController() : nullptr) {
        if (who.code.isEmpty())
            who.code = browser->customerCode();
        if (who.email.isEmpty())
            who.email = browser->customerEmail();
        who.phone = browser->customerPhone();
    }
    return who;
}

// ---- Table actions

QList<QAVO_JobDocumentPtr> PosShoppingCartViewController::selectedJobs() const
{
    QList<QAVO_JobDocumentPtr> jobs;
    if (!m_tableView->selectionModel())
        return jobs;
    // A view row is used directly as an index into m_jobs; the range test skips a row that has no
    // job behind it.
    for (const QModelIndex& index : m_tableView->selectionModel()->selectedRows()) {
        if (index.row() < m_jobs.size())
            jobs.append(m_jobs.at(index.row()));
    }
    return jobs;
}

void PosShoppingCartViewController::removeSelectedItem()
{
    Logger::setError(QStringLiteral("removeSelectedItem:"));
    removeObjects(selectedJobs());
}

void PosShoppingCartViewController::removeAllItems()
{
    Logger::setError(QStringLiteral("removeAllItems:"));
    removeObjects(m_jobs);
}

// Moves the selection up one row from the topmost selected one and makes it a single row: rows 3
// and 5 selected gives row 2. With nothing selected, or at the top, row 0 is selected.
void PosShoppingCartViewController::scrollLineUp()
{
    if (m_jobs.isEmpty())
        return;
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    int first = rows.isEmpty() ? 0 : std::min_element(rows.begin(), rows.end())->row();
    m_tableView->selectRow(rows.isEmpty() || first == 0 ? 0 : first - 1);
}

// The mirror image of scrollLineUp(): it counts from the lowest selected row. With six jobs and
// rows 1 and 3 selected, row 4 is next. With nothing selected, or at the end, the last row is
// chosen.
void PosShoppingCartViewController::scrollLineDown()
{
    if (m_jobs.isEmpty())
        return;
    const int lastRow = int(m_jobs.size()) - 1;
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    const int last = rows.isEmpty() ? lastRow : std::max_element(rows.begin(), rows.end())->row();
    m_tableView->selectRow(rows.isEmpty() || last >= lastRow ? lastRow : last + 1);
}

// Moves the jobs' bundles to the Trash in the background, then returns to the main queue for the
// undo entry, any alert and the signal. m_jobs is not changed here; a shorter list arrives through
// setJobs(). The completion runs in every case, after this call has returned.
void PosShoppingCartViewController::removeObjects(const QList<QAVO_JobDocumentPtr>& jobs, std::function<void()> completion)
{
    QList<QUrl> urls;
    // The trailing slash is stripped because the file name of a path ending in a slash is empty,
    // and both the Trash and the log need the name. A job without a container is logged and left
    // out.
    for (const QAVO_JobDocumentPtr& job : jobs) {
        if (job->urlJobContainer().isEmpty())
            Logger::setError(QStringLiteral("Failed to remove a job from the shopping cart because it had no container URL!"));
        else
            urls.append(job->urlJobContainer().adjusted(QUrl::StripTrailingSlash));
    }
    // Even with nothing to move the completion is queued rather than called directly, so callers
    // see the same order of events on both paths. removalFinished is not emitted here.
    if (urls.isEmpty()) {
        if (completion)
            MRVKLN_Dispatch::performAsyncOnMainQueue(completion);
        return;
    }
    QPointer<PosShoppingCartViewController> self(this);
    // Everything the block needs is captured by value, the jobs included, so they stay alive
    // although the cart's list may be replaced in the meantime. The cart itself is held weakly.
    MRVKLN_Dispatch::dispatchQueueGlobal().async([self, urls, jobs, completion] {
        const TrashResult result = trashURLs(urls);
        MRVKLN_Dispatch::performAsyncOnMainQueue([self, result, jobs, completion] {
            // Called before the test for the cart, so the caller hears back even if the cart is
            // gone by now.
            if (completion)
                completion();
            if (!self)
                return;
            // The undo entry covers what really moved. If every bundle was gone beforehand there
            // is neither an entry nor an alert, but removalFinished is still emitted.
            if (!result.moved.isEmpty())
                self->undoStack()->push(new RemoveJobsCommand(self, jobs, result.moved));
            else if (result.error)
                MRVKLN_AlertNotification::displayErrorAlert(result.error);
            Q_EMIT self->removalFinished();
        });
    });
}

// The window is looked up at each call, since it changes when the cart is placed into another one.
QUndoStack* PosShoppingCartViewController::undoStack() const
{
    return QAVO_EditMenu::ownUndoStack(window());
}

// ---- Order processing

QStringList PosShoppingCartViewController::unpricedItems() const
{
    // Collects one line per problem, not per job: a job with neither price nor quantity adds two.
    // An empty result means that the order needs no question.
    QStringList lines;
    for (const QAVO_JobDocumentPtr& job : m_jobs) {
        const QString photo = photoName(job);
        // The package name identifies the job, with the PLU code in its place when the name is
        // empty.
        const QString label = QStringLiteral("%1 (%2)").arg(job->packageName().isEmpty() ? job->pluCode() : job->packageName(),
                                                            photo.isEmpty() ? QStringLiteral("no image") : photo);
        if (!job->hasPackagePrice())
            lines.append(QStringLiteral("%1: %2").arg(label, kNoPriceText));
        if (!job->hasPackageQuantity())
            lines.append(QStringLiteral("%1: the quantity cannot be read").arg(label));
    }
    return lines;
}

// Asks asynchronously and reports through the completion. "Sell Anyway" carries the value 1, and
// any other response counts as going back, so a dialog that ends otherwise sells nothing.
void PosShoppingCartViewController::confirmUnpricedItems(const QStringList& lines, std::function<void(bool goOn)> completion)
{
    const bool one = lines.size() == 1;
    const QVariantMap options{
        {K::kMessageTextKey, QString(one ? QStringLiteral("An item of the cart has no price") : QStringLiteral("Items of the cart have no price"))},
        {K::kInformativeTextKey, QStringLiteral("%1\n\nSelling anyway charges nothing for %2 (and prints a quantity that cannot be read as "
                                                "one). Go back to correct the package first.")
                                     .arg(lines.join(QLatin1Char('\n')), one ? QStringLiteral("it") : QStringLiteral("them"))},
        {K::kAlertStyleKey, K::kAlertStyleWarning},
        {K::kButtonsKey, QVariantMap{{QStringLiteral("Sell Anyway"), 1}, {QStringLiteral("Go Back"), 0}}}};
    K::alertPanelWithOptions(nullptr, options, [completion](QMessageBox*, qint64 response) {
        if (completion)
            completion(response == 1);
    });
}

// First gate of an order. It runs from the Go button and ends either in the companion check or
// with the cart unchanged.
void PosShoppingCartViewController::processOrder()
{
    Logger::setError(QStringLiteral("processOrder:"));
    // A line without a price would be sold as 0.00: the operator decides, it is never silent.
    const QStringList unpriced = unpricedItems();
    if (unpriced.isEmpty()) {
        processOrderPastPriceCheck();
        return;
    }
    // Logged before the question, so the record shows the lines whatever the operator answers.
    for (const QString& line : unpriced)
        logKind(Log::Problem, QStringLiteral("cart item %1").arg(line));
    QPointer<PosShoppingCartViewController> self(this);
    const qsizetype count = unpriced.size();
    // The answer is logged even if the cart has gone meanwhile; going on with the order needs the
    // cart. The count is copied because the list does not outlive this call.
    confirmUnpricedItems(unpriced, [self, count](bool goOn) {
        const QString s = plural(count, QString(), QStringLiteral("s"));
        if (!goOn) {
            logKind(Log::Outcome, QStringLiteral("operator went back to correct %1 item%2 without a price").arg(count).arg(s));
            return;
        }
        logKind(Log::Problem, QStringLiteral("operator sold %1 item%2 without a price").arg(count).arg(s));
        if (self)
            self->processOrderPastPriceCheck();
    });
}

// Second gate: companion requirements. It reads m_jobs again instead of taking a list from the
// price check, because the cart may have changed while that question was open.
void PosShoppingCartViewController::processOrderPastPriceCheck()
{
    // An unset requirements source counts as no requirements, and the order goes straight on.
    const QList<QAVO_BundleRequirementViolationPtr> violations =
        QAVO_PackageBundleEngine::violationsForItems(cartItems(m_jobs), m_requirementsSource ? m_requirementsSource() : QList<QAVO_PackageRequirementPtr>());
    if (violations.isEmpty()) {
        processOrderPastRequirementGate();
        return;
    }
    // The engine decides from the whole list whether the violations block the order or can be
    // overridden. Both kinds are logged one by one below.
    const bool enforced = QAVO_PackageBundleEngine::violationsRequireEnforcement(violations);
    for (const QAVO_BundleRequirementViolationPtr& violation : violations)
        logKind(Log::Problem, QStringLiteral("companion requirement %1: %2")
                                  .arg(violation->enforce() ? QStringLiteral("NOT MET (enforced)") : QStringLiteral("not met (warning)"),
                                       violation->displayDescription()));
    const qint64 count = violations.size();
    const QString s = plural(count, QString(), QStringLiteral("s"));
    QPointer<PosShoppingCartViewController> self(this);
    // goOn can be true for mere recommendations, since confirmCompanionRequirements() reports
    // false whenever the rules are enforced. The refused branch is therefore the ordinary end for
    // an enforced requirement.
    confirmCompanionRequirements(violations, [self, enforced, count, s](bool goOn) {
        if (goOn) {
            logKind(Log::Problem, QStringLiteral("operator OVERRODE %1 unmet companion requirement%2 and processed the order anyway").arg(count).arg(s));
            if (self)
                self->processOrderPastRequirementGate();
        } else if (enforced) {
            logKind(Log::Outcome, QStringLiteral("order refused: %1 companion requirement%2 not met").arg(count).arg(s));
        } else {
            logKind(Log::Outcome, QStringLiteral("operator went back to add %1 missing companion item%2").arg(count).arg(s));
        }
    });
}

// Shows all violations in one dialog, each with its own sign for enforced or recommended. The
// title, the closing advice and the buttons follow the strictest case.
void PosShoppingCartViewController::confirmCompanionRequirements(const QList<QAVO_BundleRequirementViolationPtr>& violations,
                                                                 std::function<void(bool goOn)> completion)
{
    const bool enforced = QAVO_PackageBundleEngine::violationsRequireEnforcement(violations);
    QStringList lines;
    for (const QAVO_BundleRequirementViolationPtr& violation : violations)
        lines.append(QStringLiteral("%1  %2").arg(violation->enforce() ? QStringLiteral("\u26D4\uFE0F") : QStringLiteral("\u26A0\uFE0F"),
                                                  violation->displayDescription()));
    const QString body = lines.join(QStringLiteral("\n\n"));
    const bool one = violations.size() == 1;
    QVariantMap options;
    // An enforced requirement offers a single OK button and so no way past it.
    if (enforced) {
        options = {{K::kMessageTextKey, QString(one ? QStringLiteral("A required item is missing from the cart")
                                                    : QStringLiteral("Required items are missing from the cart"))},
                   {K::kInformativeTextKey, QString(body + QStringLiteral("\n\nAdd the missing item to the cart, then process the order again."))},
                   {K::kAlertStyleKey, K::kAlertStyleCritical},
                   {K::kButtonsKey, QVariantMap{{QStringLiteral("OK"), 1}}}};
    } else {
        options = {{K::kMessageTextKey, QString(one ? QStringLiteral("A recommended item is missing from the cart")
                                                    : QStringLiteral("Recommended items are missing from the cart"))},
                   {K::kInformativeTextKey, QString(body + QStringLiteral("\n\nYou can add the missing item now, or continue without it."))},
                   {K::kAlertStyleKey, K::kAlertStyleWarning},
                   {K::kButtonsKey, QVariantMap{{QStringLiteral("Continue Anyway"), 1}, {QStringLiteral("Go Back"), 0}}}};
    }
    // OK also answers with 1, so the response alone is not enough: without the test of enforced,
    // acknowledging a refusal would let the order through.
    K::alertPanelWithOptions(nullptr, options, [enforced, completion](QMessageBox*, qint64 response) {
        if (completion)
            completion(!enforced && response == 1);
    });
}

// Freezes the order and sends it: jobs already paid are split off, checkout suffixes set, the
// order file and tuples built, the session opened, and the wait run until an answer or Cancel.
// Without a backend it ends in a direct release.
void PosShoppingCartViewController::processOrderPastRequirementGate()
{
    // The order is the cart as it is now: what enters the cart while the point of sale has it is
    // not part of it, and is not released by its reply. A job already paid (marked when a release
    // could not move it) is not sold again: it goes to the processor.
    m_orderJobs.clear();
    QList<QAVO_JobDocumentPtr> paidBefore;
    for (const QAVO_JobDocumentPtr& job : std::as_const(m_jobs))
        (QAVO_JobHandOff::isMarkedReleased(job->urlJobContainer()) ? paidBefore : m_orderJobs).append(job);
    // These jobs go to the processor now, independent of how the rest of the order ends. If
    // nothing unpaid remains, no session is opened at all.
    if (!paidBefore.isEmpty()) {
        logKind(Log::Problem, QStringLiteral("release: %1 job%2 of the cart %3 paid in an earlier order and go%4 to the processor without being sold again")
                                  .arg(paidBefore.size())
                                  .arg(plural(paidBefore.size(), QString(), QStringLiteral("s")),
                                       plural(paidBefore.size(), QStringLiteral("was"), QStringLiteral("were")),
                                       plural(paidBefore.size(), QStringLiteral("es"), QString())));
        handJobsToProcessor(paidBefore, autoLaunchProcessor());
        if (m_orderJobs.isEmpty())
            return;
    }
    // Rebuilt for each order, before the order file and the tuples, because both take the suffix
    // from here. The matching of the reply uses the same map, so it must stay unchanged until the
    // reply has been read.
    m_checkoutSuffixByJob.clear();
    for (const QAVO_BundleAdjustmentPtr& adjustment : std::as_const(m_adjustments)) {
        if (adjustment->pluSuffix().isEmpty())
            continue;
        for (const QAVO_BundleCartItemPtr& item : adjustment->targetItems()) {
            if (QAVO_JobDocument* job = jobOfItem(item))
                m_checkoutSuffixByJob.insert(job, adjustment->pluSuffix());
        }
    }
    QAVO_POSBackend* backend = QAVO_POSBackends::selectedBackend();
    if (!backend) {
        // No point of sale: every job goes to the processor, and no order file is written.
        releaseJobs(m_orderJobs);
        return;
    }
    Logger::setError(QStringLiteral("SEND to %1").arg(backend->displayName()));
    if (QAVO_POSBackends::selectedType() == QAVO_POSBackends::kTypeTransact)
        Log::shared().showWindow();
    Log::shared().beginSessionForBackend(backend->displayName());

    QAVO_POSOrderContext order;
    // Writing the order file comes before the session begins, and it also records the file's time,
    // against which readMacPOSReplyFile() later judges the age of the reply.
    order.setOrderFileURL(makeQAVOOrderFile());
    order.setCustomer(customer());
    QStringList tuples;
    // One tuple per job in the order of m_orderJobs. jobsReconciledWithTransactFinalItems() builds
    // the same tuples again to compare them, so both must use the same suffix.
    for (const QAVO_JobDocumentPtr& job : std::as_const(m_orderJobs))
        tuples.append(job->transactItemTupleWithPLUSuffix(checkoutSuffixForJob(job)));
    order.setItemTuples(tuples);

    QPointer<PosShoppingCartViewController> self(this);
    Error error;
    // The session belongs to the backend that opens it, whatever is selected by the time it ends.
    m_sessionBackend = backend;
    // Remembered with the session, since the kind of backend decides how the reply is read and the
    // setting may change while the order is out. Both members are set before the session begins,
    // because handleSessionEvent() reads them.
    m_sessionIsMacPOS = QAVO_POSBackends::selectedType() == QAVO_POSBackends::kTypeMacPOS;
    const bool began = backend->beginSessionWithOrder(order, [self](quint64 kind, const QVariantMap& info) {
        if (self)
            self->handleSessionEvent(kind, info);
    }, &error);
    // The session did not open: the remembered backend is dropped, so no later step tries to end
    // it, and the jobs stay in the cart.
    if (!began) {
        m_sessionBackend = nullptr;
        Logger::setError(Logger::escaped(error.toLogString()));
        MRVKLN_AlertNotification::displayErrorAlert(error);
        return;
    }
    QMessageBox* wait = waitForReplyPOSNamed(backend->displayName());
    // Set before exec(), because the events that update or close the dialog arrive while exec()
    // runs its own event loop.
    m_waitDialog = wait;
    Log::shared().keepUsableOver(wait);
    // Blocks here, while events are still delivered. When it returns, handleSessionEvent() may
    // already have released the jobs and ended the session.
    wait->exec();
    // A clicked button means Cancel. When abortModalWait() closed the dialog, clickedButton() is
    // null and there is nothing left to end here.
    const bool cancelled = wait->clickedButton() != nullptr;
    wait->deleteLater();
    m_waitDialog = nullptr;
    if (cancelled) {
        logKind(Log::Problem, QStringLiteral("operator cancelled the wait - the POS may still hold this order"));
        // The member is cleared before endSession(), so an event raised from inside that call
        // finds no open session. It may also be null already, if an answer came in just before the
        // click.
        if (QAVO_POSBackend* opened = std::exchange(m_sessionBackend, nullptr))
            opened->endSession();
    }
}

// Builds the dialog without showing it. The caller runs it and deletes it; as a child of the cart
// it would otherwise live as long as the cart.
QMessageBox* PosShoppingCartViewController::waitForReplyPOSNamed(const QString& name)
{
    auto* box = new QMessageBox(QMessageBox::Critical, QString(), QStringLiteral("Waiting for %1 ...").arg(name), QMessageBox::NoButton, this);
    // Blocks the application's other windows, so the cart cannot be sent a second time while the
    // point of sale holds the order.
    box->setWindowModality(Qt::ApplicationModal);
    box->setInformativeText(QStringLiteral("(sending order)"));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    auto* spinner = new QProgressBar(box);
    spinner->setObjectName(QStringLiteral("spinner"));
    spinner->setRange(0, 0);   // indeterminate: it animates on its own
    spinner->setTextVisible(false);
    spinner->setFixedSize(32, 32);
    // Relies on QMessageBox laying itself out in a grid, and adds the spinner as a new bottom row
    // across all columns. With another layout the spinner would just not be placed in it.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addWidget(spinner, grid->rowCount(), 0, 1, grid->columnCount(), Qt::AlignCenter);
    return box;
}

void PosShoppingCartViewController::abortModalWait()
{
    // Ends the nested loop from the main loop, after the handler has returned.
    QPointer<QMessageBox> wait = m_waitDialog;
    // The weak pointer covers a dialog that was closed and deleted before the timer fires, for
    // instance by Cancel.
    QTimer::singleShot(0, qApp, [wait] {
        if (wait)
            wait->done(kWaitAborted);
    });
}

// Receives the events of the backend's session. Started changes the text of the wait, Cancelled
// ends the session with the cart untouched, and Released reads the reply and leads to the release,
// directly or by way of a question to the operator.
void PosShoppingCartViewController::handleSessionEvent(quint64 kind, const QVariantMap& info)
{
    // A local copy, because the member is cleared before endSession() is called on the backend.
    QAVO_POSBackend* backend = m_sessionBackend;
    switch (kind) {
    case QAVO_POSBackend::Started:
        if (m_waitDialog)
            m_waitDialog->setInformativeText(QStringLiteral("Order Started\u2026"));
        return;
    case QAVO_POSBackend::Cancelled:
        logKind(Log::Outcome, QStringLiteral("cancelled at the POS - nothing sold, cart unchanged"));
        m_sessionBackend = nullptr;
        if (backend)
            backend->endSession();
        abortModalWait();
        activateWindow();
        return;
    case QAVO_POSBackend::Released:
        break;
    // Unknown kinds leave the session open and the wait up.
    default:
        return;
    }
    // This just queues the closing of the wait; the rest of the handler runs first, still inside
    // the dialog's event loop.
    abortModalWait();
    activateWindow();
    QList<QAVO_JobDocumentPtr> released;
    QStringList discrepancies;
    // Empty when the event carries no final items. Then everything that was sent counts as sold,
    // unless the session reads a reply file.
    const QVariantList finalItems = info.value(QAVO_POSBackend::kFinalItemsKey).toList();
    m_quantityQuestions.clear();
    // Reading the file also fills m_addOns and m_quantityQuestions, which the other two ways leave
    // as they are. This happens while the session is still open.
    if (m_sessionIsMacPOS)
        released = readMacPOSReplyFile();
    else if (!finalItems.isEmpty())
        released = jobsReconciledWithTransactFinalItems(finalItems, discrepancies);
    else
        released = m_orderJobs;   // exactly what was sent, not what the cart holds now
    m_sessionBackend = nullptr;
    if (backend)
        backend->endSession();
    const auto processing = [](qsizetype count) {
        logKind(Log::Outcome, QStringLiteral("release: processing %1 job%2").arg(count).arg(plural(count, QString(), QStringLiteral("s"))));
    };
    if (!m_quantityQuestions.isEmpty()) {
        // Quantities at which a sale asks first are asked about before anything is released.
        QPointer<PosShoppingCartViewController> self(this);
        // Moved out of the member, so the questions of this order cannot turn up in the next one.
        // Jobs that raised no question wait as well and are released together with the confirmed
        // ones.
        const QList<QuantityQuestion> questions = std::exchange(m_quantityQuestions, {});
        MRVKLN_Dispatch::performAsyncOnMainQueue([self, questions, released, processing] {
            if (!self)
                return;
            self->confirmQuantities(questions, released, [self, processing](const QList<QAVO_JobDocumentPtr>& confirmed) {
                if (!self)
                    return;
                processing(confirmed.size());
                self->releaseJobs(confirmed);
            });
        });
        return;
    }
    // An empty list goes through too: items added at the register can be there even when no job of
    // the cart is released.
    if (discrepancies.isEmpty()) {
        processing(released.size());
        releaseJobs(released);
        return;
    }
    logKind(Log::Problem, QStringLiteral("release: %1 discrepanc%2 between the cart we sent and the cart the register returned - asking the operator")
                              .arg(discrepancies.size())
                              .arg(plural(discrepancies.size(), QStringLiteral("y"), QStringLiteral("ies"))));
    QPointer<PosShoppingCartViewController> self(this);
    // Asked from the main queue, not inside the backend's callback. If the operator prints
    // nothing, no bundle is marked or moved, and the jobs stay in the cart.
    MRVKLN_Dispatch::performAsyncOnMainQueue([self, discrepancies, released, processing] {
        if (!self)
            return;
        self->confirmTransactDiscrepancies(discrepancies, released, [self, released, processing](bool goOn) {
            if (!goOn || !self)
                return;
            processing(released.size());
            self->releaseJobs(released);
        });
    });
}

// Pairs each sent job with one line the register returned. Paired jobs are to be printed; jobs
// without a partner and changed quantities are described in discrepancies, which the caller puts
// before the operator.
QList<QAVO_JobDocumentPtr> PosShoppingCartViewController::jobsReconciledWithTransactFinalItems(const QVariantList& finalItems,
                                                                                               QStringList& discrepancies)
{
    // A copy from which each matched line is taken out, so two equal jobs need two lines and one
    // line cannot stand for both.
    QVariantList remaining = finalItems;
    QList<QAVO_JobDocumentPtr> printing;
    for (const QAVO_JobDocumentPtr& job : std::as_const(m_orderJobs)) {
        // The same text that was sent, so its fields compare directly: SKU first, then quantity,
        // then file name. value() gives an empty text for a field that is absent.
        const QString tuple = job->transactItemTupleWithPLUSuffix(checkoutSuffixForJob(job));
        const QStringList fields = tuple.split(QLatin1Char(','));
        const QString sku = fields.value(0);
        const QString sent = fields.value(1);
        const QString file = fields.value(2);
        const QString label = QStringLiteral("%1 \u2014 %2").arg(job->packageName().isEmpty() ? sku : job->packageName(),
                                                                  file.isEmpty() ? QStringLiteral("no image") : file);
        // The quantity is left out of the match on purpose of the next step: a line with another
        // quantity still belongs to this job and is reported as changed.
        const auto found = std::find_if(remaining.begin(), remaining.end(), [&](const QVariant& item) {
            const QVariantMap map = item.toMap();
            return map.value(QStringLiteral("sku")).toString() == sku && map.value(QStringLiteral("filename")).toString() == file;
        });
        if (found == remaining.end()) {
            logKind(Log::Outcome, QStringLiteral("removed at the POS, not printing: %1").arg(tuple));
            discrepancies.append(QStringLiteral("WILL NOT PRINT  %1  (removed at the POS)").arg(label));
            continue;
        }
        const QString paid = found->toMap().value(QStringLiteral("qty")).toString();
        // Erasing invalidates the iterator, so the paid quantity has to be read before this.
        remaining.erase(found);
        // Compared as text. With 2 sent and 3 paid the operator is told of both numbers, and the
        // job still joins the printing list with 2.
        if (paid != sent) {
            // Kept as it is: the job prints the quantity that was sent, and the operator is told.
            logKind(Log::Problem, QStringLiteral("quantity changed at the POS for %1 (%2): sent %3, paid %4 - printing %3, quantity "
                                                 "reconciliation is not implemented")
                                      .arg(sku, file.isEmpty() ? QStringLiteral("no file") : file, sent, paid));
            discrepancies.append(QStringLiteral("QUANTITY  %1  \u2014 sent %2, paid %3, will print %2").arg(label, sent, paid));
        }
        printing.append(job);
    }
    // Whatever is left matched no job. It is logged but not added to discrepancies, so extra lines
    // alone raise no question.
    for (const QVariant& item : std::as_const(remaining)) {
        const QVariantMap map = item.toMap();
        logKind(Log::Outcome, QStringLiteral("added at the POS with no QAVO job, nothing to print: %1 x%2 %3")
                                  .arg(map.value(QStringLiteral("sku")).toString(), map.value(QStringLiteral("qty")).toString(),
                                       map.value(QStringLiteral("filename")).toString()));
    }
    return printing;
}

// The number in the text is that of the jobs to be printed, not of the discrepancies. Any response
// but 1 counts as printing nothing.
void PosShoppingCartViewController::confirmTransactDiscrepancies(const QStringList& discrepancies,
                                                                 const QList<QAVO_JobDocumentPtr>& printingJobs,
                                                                 std::function<void(bool goOn)> completion)
{
    const qsizetype count = discrepancies.size();
    const QVariantMap options{
        {K::kMessageTextKey, QStringLiteral("The register returned a different cart")},
        {K::kInformativeTextKey, QStringLiteral("%1\n\nContinuing prints the %2 item%3 the register says were paid for. The order file "
                                                "already written is unchanged either way.")
                                     .arg(discrepancies.join(QLatin1Char('\n')))
                                     .arg(printingJobs.size())
                                     .arg(plural(printingJobs.size(), QString(), QStringLiteral("s")))},
        {K::kAlertStyleKey, K::kAlertStyleCritical},
        {K::kButtonsKey, QVariantMap{{QStringLiteral("Continue"), 1}, {QStringLiteral("Print Nothing"), 0}}}};
    K::alertPanelWithOptions(nullptr, options, [count, completion](QMessageBox*, qint64 response) {
        const QString ending = plural(count, QStringLiteral("y"), QStringLiteral("ies"));
        if (response == 1)
            logKind(Log::Outcome, QStringLiteral("operator acknowledged %1 discrepanc%2 and continued").arg(count).arg(ending));
        else
            logKind(Log::Problem, QStringLiteral("operator acknowledged %1 discrepanc%2 and chose to print NOTHING").arg(count).arg(ending));
        if (completion)
            completion(response == 1);
    });
}

// The common end of every order: jobs with a bundle go to the processor, items added at the
// register are made into jobs and follow, and last comes the search for the next customer. An
// empty job list is allowed.
void PosShoppingCartViewController::releaseJobs(const QList<QAVO_JobDocumentPtr>& jobs)
{
    QList<QAVO_JobDocumentPtr> bundled;
    for (const QAVO_JobDocumentPtr& job : jobs) {
        if (!job->urlJobContainer().toLocalFile().isEmpty()) {
            bundled.append(job);
            continue;
        }
        // A job without its bundle has nothing the processor could print: it stays out, and the
        // operator hears of it rather than finding it missing at the printer.
        const QString photo = photoName(job);
        const QString label = QStringLiteral("%1 (%2)").arg(job->packageName().isEmpty() ? job->pluCode() : job->packageName(),
                                                            photo.isEmpty() ? QStringLiteral("no image") : photo);
        logKind(Log::Problem, QStringLiteral("release: %1 has no job bundle - not printing").arg(label));
        MRVKLN_AlertNotification::displayErrorAlert(
            Error(QStringLiteral("QAVO_POS"), 3,
                  QStringLiteral("The job %1 will not print: it has no bundle the processor could read.").arg(label)));
    }
    auto* workflow = qobject_cast<WorkflowViewControllerQV*>(vcQV());
    // Read once, so the cart's jobs and the added items of one release use the same setting, even
    // though the added ones may be handed over later.
    const bool autoLaunch = autoLaunchProcessor();
    handJobsToProcessor(bundled, autoLaunch);

    // Items added at the register become jobs of their own, or the operator hears they will not print.
    const QList<AddOn> addOns = std::exchange(m_addOns, {});
    // The list was moved out of the member, so a later release does not make the same items again.
    // One item that fails does not stop the rest.
    for (const AddOn& addOn : addOns) {
        auto tellOperator = [addOn](const QString& why) {
            MRVKLN_AlertNotification::displayErrorAlert(
                Error(QStringLiteral("QAVO_POS"), 1,
                      QStringLiteral("The item %1 (quantity %2) added at the register will not print: %3")
                          .arg(addOn.plu)
                          .arg(addOn.quantity)
                          .arg(why)));
        };
        // An item without a file name is made without a photo. One that names a photo must have it
        // found; otherwise it would be printed without its picture, so the operator is told
        // instead.
        const QUrl photo = addOn.fileName.isEmpty() ? QUrl() : photoNamed(addOn.fileName);
        if (!workflow || (!addOn.fileName.isEmpty() && photo.isEmpty())) {
            tellOperator(workflow ? QStringLiteral("its photo %1 was not found.").arg(addOn.fileName)
                                  : QStringLiteral("no job could be made for it."));
            continue;
        }
        const QString note = QStringLiteral("added at the register: %1 x%2").arg(addOn.plu).arg(addOn.quantity);
        // The bundle is reported through the callback, with an empty URL if it could not be made.
        // The callback captures values and not the cart, so it can still finish the hand-off after
        // the cart is gone.
        const QAVO_JobDocumentPtr job = workflow->jobForPackagePLU(addOn.plu, photo, addOn.quantity, [tellOperator, autoLaunch, note](const QUrl& bundle) {
            if (bundle.isEmpty()) {
                tellOperator(QStringLiteral("no job could be made for it."));
                return;
            }
            // Paid for: a station that ends before it reaches the processor sends it at its next start.
            Error marked;
            if (!QAVO_JobHandOff::markReleased(bundle, note, &marked))
                logKind(Log::Problem, QStringLiteral("release: %1 could not be marked as paid (%2)")
                                          .arg(Logger::escaped(bundle.fileName()), marked.localizedDescription()));
            // Reached even when marking failed: the item is still handed over, and the log records
            // the missing mark.
            logHandOffs(QAVO_JobHandOff::sendURLsToProcessor({bundle}, autoLaunch));
        });
        Q_UNUSED(job);
    }
    findCustomerAfterOrderIfEnabled();
}

// Without a workflow controller of the expected class the processor is launched by default.
bool PosShoppingCartViewController::autoLaunchProcessor() const
{
    auto* workflow = qobject_cast<WorkflowViewControllerQV*>(vcQV());
    return workflow ? QAVO_JobHandOff::stationOf(workflow).autoLaunchProcessor : true;
}

// Marks each bundle as paid, then sends them all in one call. It serves fresh releases as well as
// jobs paid in an earlier order.
void PosShoppingCartViewController::handJobsToProcessor(const QList<QAVO_JobDocumentPtr>& jobs, bool autoLaunchProcessor)
{
    QList<QUrl> urls;
    for (const QAVO_JobDocumentPtr& job : jobs) {
        const QUrl bundle = job->urlJobContainer().adjusted(QUrl::StripTrailingSlash);
        // releaseJobs() has already sorted out jobs without a bundle, but the paid jobs of an
        // earlier order come here directly.
        if (bundle.toLocalFile().isEmpty())
            continue;
        // Marked before the move, for good: a station that ends in between finds it paid at its
        // next start and finishes the hand-off then.
        Error marked;
        // A bundle that carries the mark keeps it as first written. If marking fails, that is
        // logged and the bundle is sent all the same.
        if (!QAVO_JobHandOff::isMarkedReleased(bundle)
            && !QAVO_JobHandOff::markReleased(bundle, QStringLiteral("released for %1").arg(job->packageName()), &marked))
            logKind(Log::Problem, QStringLiteral("release: %1 could not be marked as paid (%2)")
                                      .arg(Logger::escaped(bundle.fileName()), marked.localizedDescription()));
        urls.append(bundle);
    }
    if (urls.isEmpty())
        return;
    logHandOffs(QAVO_JobHandOff::sendURLsToProcessor(urls, autoLaunchProcessor));
}

// Writes one line per bundle. A bundle that could not be handed over keeps its mark, so
// finishReleasedJobs() finds it at the next start, and a new order from this cart sends it on
// unsold.
void PosShoppingCartViewController::logHandOffs(const QList<QAVO_JobHandOff::Handed>& handed)
{
    for (const QAVO_JobHandOff::Handed& one : handed) {
        const QString name = Logger::escaped(one.bundle.adjusted(QUrl::StripTrailingSlash).fileName());
        if (one.error)
            Log::shared().logSynced(Log::Problem, QStringLiteral("release: %1 NOT handed to the processor (%2) - it stays marked as paid "
                                                                 "and goes to the processor at the next start")
                                                      .arg(name, Logger::escaped(one.error.localizedDescription())));
        else
            Log::shared().logSynced(Log::Outcome, QStringLiteral("release: %1 handed to the processor").arg(name));
    }
}

// Completes hand-offs that an earlier run left open. It reads the cart folder itself, not m_jobs,
// and so does not depend on a cart having been filled.
void PosShoppingCartViewController::finishReleasedJobs(bool autoLaunchProcessor)
{
    const QString cart = QDir::cleanPath(QAVO::qavoDirectoryJobsCart().toLocalFile());
    QList<QUrl> paid;
    for (const QString& name : QDir(cart).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QUrl bundle = QUrl::fromLocalFile(QDir(cart).filePath(name));
        // Bundles without the mark are ordinary unsold jobs and stay in the cart.
        if (!QAVO_JobHandOff::isMarkedReleased(bundle))
            continue;
        Log::shared().logSynced(Log::Problem, QStringLiteral("release: %1 was paid before the station ended and is handed to the processor now")
                                                  .arg(Logger::escaped(name)));
        paid.append(bundle);
        // Limits one start to kMaxReleasedAtStart bundles, taken in name order. The others keep
        // their mark and come up at a later start.
        if (paid.size() >= kMaxReleasedAtStart)
            break;
    }
    if (!paid.isEmpty())
        logHandOffs(QAVO_JobHandOff::sendURLsToProcessor(paid, autoLaunchProcessor));
}

// Finds the picture for an item added at the register: first among the photos of this order, then
// in the image browser. An empty URL means not found.
QUrl PosShoppingCartViewController::photoNamed(const QString& fileName) const
{
    // Both sides are compared in cleaned form, because the reply returns names as the order file
    // carried them. The first job with a matching name wins.
    for (const QAVO_JobDocumentPtr& job : m_orderJobs)
        if (cleanedField(photoName(job)) == fileName && !job->graphicPath().isEmpty())
            return QUrl::fromLocalFile(job->graphicPath());
    ImageBrowserViewController* browser = vcQV() ? vcQV()->imageBrowserViewController() : nullptr;
    if (!browser)
        return {};
    for (QAVO_ImageURL* item : browser->imageItemsAll())
        if (item && cleanedField(item->URL().fileName()) == fileName)
            return item->URL();
    return {};
}

// Does nothing unless the preference is set. Otherwise it waits for open dialogs to close and then
// starts the customer search.
void PosShoppingCartViewController::findCustomerAfterOrderIfEnabled()
{
    if (!Defaults::standard().boolForKey(kFindCustomerAfterOrderKey))
        return;
    QPointer<PosShoppingCartViewController> self(this);
    // Runs once no modal dialog is up any more.
    QTimer::singleShot(0, this, [self] {
        // While a modal dialog is up, such as an alert about an item that will not print, it looks
        // again every 100 ms. The timers are tied to the cart and end with it.
        if (self && !QApplication::activeModalWidget())
            self->sendCustomerStartAction();
        else if (self)
            QTimer::singleShot(100, self, [self] { self->findCustomerAfterOrderIfEnabled(); });
    });
}

// Walks from the cart up through its parents, then to the image browser, and calls the first
// object that has the method. Just one object receives the call.
void PosShoppingCartViewController::sendCustomerStartAction()
{
    QList<QObject*> chain;
    for (QObject* object = this; object; object = object->parent())
        chain.append(object);
    if (vcQV() && vcQV()->imageBrowserViewController())
        chain.append(vcQV()->imageBrowserViewController());
    for (QObject* responder : std::as_const(chain)) {
        // The text must match Qt's normalized signature exactly, argument type included, or an
        // object that has the method is passed over.
        if (responder->metaObject()->indexOfMethod("customerStart(QObject*)") >= 0) {
            QMetaObject::invokeMethod(responder, "customerStart", Q_ARG(QObject*, this));
            return;
        }
    }
    Logger::setError(QStringLiteral("%1: nothing in the responder chain took customerStart:")
                         .arg(QStringLiteral("-[ShoppingCartViewController sendCustomerStartAction]")));
}

// ---- The outside program's files

QUrl PosShoppingCartViewController::makeQAVOOrderFile()
{
    // One line per job of the frozen order, with the same suffixes as the tuples. The lines go
    // through orderFileText() together with the customer and the time.
    QStringList lines;
    for (const QAVO_JobDocumentPtr& job : std::as_const(m_orderJobs))
        lines.append(job->orderFileLineItemWithPLUSuffix(checkoutSuffixForJob(job)));
    const QString text = QAVO_POSOrderFile::orderFileText(lines, customer(), m_orderClock());
    Error error;
    const QUrl url = QAVO_POSOrderFile::writeOrderFile(QAVO::prefsFolderForMacPOS(), text, &error);
    // The operator is told, and the empty URL reports the failure to the caller.
    if (url.isEmpty()) {
        MRVKLN_AlertNotification::displayErrorAlert(error);
        m_lastOrderFileURL.clear();
        return {};
    }
    m_lastOrderFileURL = url;
    // Taken from the file rather than from the clock. The reply lies in the same folder, so both
    // times compared later come from the same file system.
    m_lastOrderFileTime = QFileInfo(url.toLocalFile()).lastModified();
    return url;
}

// Uses the job document's own cleaning of order-file fields, so that names and codes can be
// compared with what the reply gives back.
QString PosShoppingCartViewController::cleanedField(const QString& text)
{
    return QAVO_JobDocument::orderFieldText(text);
}

bool PosShoppingCartViewController::jobMatchesReplyPLU(const QAVO_JobDocumentPtr& job, const QString& plu) const
{
    // The order file carried the codes cleaned of its separators; the reply brings them back so.
    if (cleanedField(job->pluCode()) == plu)
        return true;
    // A job sent with a suffix may come back with or without it. With code A1 and suffix -B,
    // assuming the cleaning leaves both as they are, A1 and A1-B each match; a job without a
    // suffix matches on its code alone.
    const QString suffix = checkoutSuffixForJob(job);
    return !suffix.isEmpty() && cleanedField(job->pluCode() + suffix) == plu;
}

// Returns the first job in sending order that is not taken and agrees in both code and photo name;
// two empty names agree. Through taken, two equal jobs pair with two reply lines, one each. Null
// means no such job.
QAVO_JobDocumentPtr PosShoppingCartViewController::jobForReplyItem(const QAVO_POSOrderFile::ReplyItem& item,
                                                                   const QSet<QAVO_JobDocument*>& taken) const
{
    for (const QAVO_JobDocumentPtr& job : m_orderJobs) {
        if (!taken.contains(job.get()) && jobMatchesReplyPLU(job, item.plu) && cleanedField(photoName(job)) == item.fileName)
            return job;
    }
    return nullptr;
}

bool PosShoppingCartViewController::saveQuantity(const QAVO_JobDocumentPtr& job, qint64 quantity, Error* error)
{
    // The document is made from the job as it will be; if it cannot be saved, the job is put back
    // as it was, so that what is charged and what is printed never differ.
    const QVariant formerEntries = job->objectForKeyedSubscript(QAVO_JobDocument::kPackageKey);
    // The list copies pointers, not packages, and the multiplier is changed on the shared package
    // itself. The former multiplier is therefore kept separately; restoring the list alone would
    // leave the new value in place.
    const QList<QAVO_PackagePtr> formerPackages = job->packages();
    const std::optional<qint64> formerMultiplier =
        formerPackages.isEmpty() || !formerPackages.first() ? std::nullopt : formerPackages.first()->quantityMultiplier();
    // Puts back all that is changed below: the entries, the multiplier of the first package and
    // the list of packages. Each failing exit calls it before it reports the error.
    auto restore = [&] {
        job->setObject(formerEntries, QAVO_JobDocument::kPackageKey);
        if (!formerPackages.isEmpty() && formerPackages.first())
            formerPackages.first()->setQuantityMultiplier(formerMultiplier ? QVariant(*formerMultiplier) : QVariant());
        job->setPackages(formerPackages);
    };
    // The quantity is stored as text among the replacements of the first entry. The nested maps
    // are copies, so each level has to be put back into the one above it.
    QVariantList entries = job->jobPackages();
    if (!entries.isEmpty()) {
        QVariantMap entry = entries.first().toMap();
        QVariantMap replacements = entry.value(QAVO_JobDocument::kReplacementsKey).toMap();
        replacements.insert(QAVO_JobDocument::kQuantityKey, QString::number(quantity));
        entry.insert(QAVO_JobDocument::kReplacementsKey, replacements);
        entries.replace(0, entry);
        job->setObject(entries, QAVO_JobDocument::kPackageKey);
    }
    // The document is written from the package objects; a job read from its bundle has only the
    // entries, so they are made from those (as a change of outputs does).
    const QList<QAVO_PackagePtr> held = job->packages();
    // Packages already loaded are changed in place. Otherwise they are made from the entries just
    // updated, and the job takes them over only if every entry gave a package.
    if (!held.isEmpty() && held.first()) {
        held.first()->setQuantityMultiplier(quantity);
    } else {
        QList<QAVO_PackagePtr> made;
        for (const QVariant& entry : std::as_const(entries)) {
            if (QAVO_PackagePtr package = QAVO_PackageDocument::packageWithDictionary(entry.toMap()))
                made.append(package);
        }
        // Without its packages the document would be written without them: nothing is written then.
        if (made.size() != entries.size()) {
            restore();
            return fail(error, QStringLiteral("NSCocoaErrorDomain"), 512,
                        QStringLiteral("The changed quantity of \"%1\" could not be saved, so the job was not released: its "
                                       "package could not be found").arg(job->packageName()));
        }
        made.first()->setQuantityMultiplier(quantity);
        job->setPackages(made);
    }
    const QString path = job->documentURL().toLocalFile();
    // The document is produced after entries and packages both hold the new quantity; earlier it
    // would write the old one.
    const QByteArray bytes = job->asXMLDocument().toData(XmlNode::PrettyPrint);
    // The cart folder is shared: a fresh file renamed over the document, never through a link.
    Error written;
    if (path.isEmpty() || !SharedFolderFile::writeFile(path, bytes, &written)) {
        const QString reason = path.isEmpty() ? QStringLiteral("the job has no document") : written.localizedDescription();
        // Restored after the reason has been put together and before returning, so a failed save
        // leaves the job in memory as it was.
        restore();
        return fail(error, QStringLiteral("NSCocoaErrorDomain"), 512,
                    QStringLiteral("The changed quantity of \"%1\" could not be saved, so the job was not released: %2")
                        .arg(job->packageName(), reason));
    }
    return true;
}

// Settles the quantity the register reports for a job. True means that the job can be released
// now. False means either that a question was queued for the operator or that saving failed and
// was reported; the job is not released by this call then.
bool PosShoppingCartViewController::takeQuantity(const QAVO_JobDocumentPtr& job, const QAVO_POSOrderFile::ReplyItem& item)
{
    // A quantity that cannot be read counts as 1, so a reply of 1 for such a job passes without
    // anything being saved.
    const qint64 old = qint64(job->packageQuantity().value_or(1));
    if (old == item.quantity)
        return true;
    // A quantity a sale would ask about is asked about here too, before it is saved or printed.
    if (item.quantity >= WorkflowViewControllerQV::kQuantityNeedingConfirmation) {
        // Queued, not refused: handleSessionEvent() sees the list filled and asks before it
        // releases anything.
        m_quantityQuestions.append({job, item});
        return false;
    }
    Logger::setError(QStringLiteral("Adjusting job '%1-%2' quantity from %3 to %4").arg(Logger::escaped(item.plu), Logger::escaped(item.fileName)).arg(old).arg(item.quantity));
    Error saveError;
    if (!saveQuantity(job, item.quantity, &saveError)) {
        MRVKLN_AlertNotification::displayErrorAlert(saveError);
        return false;
    }
    return true;
}

// Asks one question at a time and calls itself with the rest after each answer. The lists are
// passed by value, so each round owns its own; every round has one question fewer, which ends the
// chain.
void PosShoppingCartViewController::confirmQuantities(QList<QuantityQuestion> questions, QList<QAVO_JobDocumentPtr> released,
                                                      std::function<void(const QList<QAVO_JobDocumentPtr>& released)> done)
{
    // All are answered: the caller gets the jobs that needed no question together with those
    // confirmed and saved.
    if (questions.isEmpty()) {
        done(released);
        return;
    }
    const QuantityQuestion question = questions.takeFirst();
    const QString label = QStringLiteral("%1 \u2014 %2").arg(question.job->packageName().isEmpty() ? question.item.plu : question.job->packageName(),
                                                             question.item.fileName.isEmpty() ? QStringLiteral("no image") : question.item.fileName);
    QPointer<PosShoppingCartViewController> self(this);
    WorkflowViewControllerQV::confirmQuantity(this, question.item.quantity, [self, question, questions, released, done, label](bool confirmed) mutable {
        // If the cart is gone the chain stops and done is not called, so none of these jobs is
        // released.
        if (!self)
            return;
        const qint64 old = qint64(question.job->packageQuantity().value_or(1));
        if (!confirmed) {
            logKind(Log::Problem, QStringLiteral("release: %1 - the register's quantity %2 was not confirmed; not printing, the job stays in the cart")
                                      .arg(label)
                                      .arg(question.item.quantity));
        } else {
            Logger::setError(QStringLiteral("Adjusting job '%1-%2' quantity from %3 to %4")
                                 .arg(Logger::escaped(question.item.plu), Logger::escaped(question.item.fileName))
                                 .arg(old)
                                 .arg(question.item.quantity));
            Error saveError;
            // Released just when the new quantity has been written, because the processor works
            // from the bundle and not from memory.
            if (saveQuantity(question.job, question.item.quantity, &saveError)) {
                self->m_jobsFound.insert(question.job.get());
                released.append(question.job);
            } else {
                MRVKLN_AlertNotification::displayErrorAlert(saveError);
            }
        }
        // Goes on whatever the answer was: a refused or unsaved quantity holds back its own job,
        // not the others.
        self->confirmQuantities(questions, released, done);
    });
}

// Reads the register's reply and returns the jobs to release, leaving added items in m_addOns and
// large quantities in m_quantityQuestions. The whole reply is checked first: readable, newer than
// the order, every quantity valid, at least one job of this order named. A failed check returns an
// empty list before any job is touched.
QList<QAVO_JobDocumentPtr> PosShoppingCartViewController::readMacPOSReplyFile()
{
    // Both are filled per reply, so leftovers of an earlier one must go before any of the early
    // returns.
    m_jobsFound.clear();
    m_addOns.clear();
    const QUrl replyURL = QAVO::prefsFolderForMacPOS().resolved(QUrl(QAVO_POSOrderFile::kReplyFileName));
    Error error;
    const std::optional<QString> text = QAVO_POSOrderFile::readReplyFile(replyURL, &error);
    if (!text) {
        Logger::setError(QStringLiteral("%1 Failed with error %2").arg(QStringLiteral("readMacPOSReplyFile"), Logger::escaped(error.toLogString())));
        MRVKLN_AlertNotification::displayErrorAlert(error);
        return {};
    }
    // A reply left from an earlier order must not release this one.
    const QDateTime replyTime = QFileInfo(replyURL.toLocalFile()).lastModified();
    // An equal time is refused as well, since it does not prove that the reply came after the
    // order. Without a recorded order time there is nothing to compare with, and the reply is
    // ignored.
    if (!m_lastOrderFileTime.isValid() || replyTime <= m_lastOrderFileTime) {
        logKind(Log::Problem, QStringLiteral("the reply file is not newer than this order's file - ignored, nothing released"));
        MRVKLN_AlertNotification::displayErrorAlert(Error(QStringLiteral("QAVO_POS"), 2,
                                                          QStringLiteral("MacPOS released the order, but its reply file is older than "
                                                                         "this order. Nothing was printed; the jobs stay in the cart.")));
        return {};
    }
    const QList<QAVO_POSOrderFile::ReplyItem> items = QAVO_POSOrderFile::replyItems(*text);
    // A quantity that is no whole number of the register's range makes the whole reply suspect.
    const auto broken = std::find_if(items.begin(), items.end(), [](const auto& item) { return !item.refusal.isEmpty(); });
    if (broken != items.end()) {
        const Error refused(QStringLiteral("NSCocoaErrorDomain"), 259,
                            QStringLiteral("MacPOS's reply gives %1 (%2) a quantity that cannot be read (%3), so nothing was released; "
                                           "the jobs stay in the cart.").arg(broken->plu, broken->fileName, broken->refusal));
        Logger::setError(QStringLiteral("%1 Failed with error %2").arg(QStringLiteral("readMacPOSReplyFile"), Logger::escaped(refused.toLogString())));
        logKind(Log::Problem, refused.localizedDescription());
        MRVKLN_AlertNotification::displayErrorAlert(refused);
        return {};
    }
    // A reply that names none of the jobs of this order is another order's (one left by another sale,
    // say): read as it stands, every line of it became an item added at the register, made and printed.
    const QSet<QAVO_JobDocument*> noneTaken;
    // Each line is tested with an empty taken set, so it may match any job of the order. A reply
    // without lines is not treated as foreign; it passes and releases nothing.
    if (!items.isEmpty()
        && std::none_of(items.begin(), items.end(), [&](const auto& item) { return jobForReplyItem(item, noneTaken) != nullptr; })) {
        const Error foreign(QStringLiteral("QAVO_POS"), 4,
                            QStringLiteral("MacPOS's reply names none of the %1 job%2 of this order, so it is taken for another "
                                           "order's: nothing was released or added; the jobs stay in the cart.")
                                .arg(m_orderJobs.size())
                                .arg(plural(m_orderJobs.size(), QString(), QStringLiteral("s"))));
        Logger::setError(QStringLiteral("%1 Failed with error %2").arg(QStringLiteral("readMacPOSReplyFile"), foreign.toLogString()));
        logKind(Log::Problem, foreign.localizedDescription());
        MRVKLN_AlertNotification::displayErrorAlert(foreign);
        return {};
    }
    // A negative quantity is a return, and a single one switches the whole reply to the exchange
    // reading.
    if (std::any_of(items.begin(), items.end(), [](const auto& item) { return item.quantity < 0; }))
        return exchangeReading(items);

    QList<QAVO_JobDocumentPtr> released;
    QList<QAVO_JobDocumentPtr> deleted;
    QSet<QAVO_JobDocument*> taken;
    // Example: the order holds A with 1 and B with 2, and the reply says A 0, B 3, C 1. A is
    // deleted, B is saved with 3 and released if 3 needs no confirmation, and C becomes an added
    // item.
    for (const QAVO_POSOrderFile::ReplyItem& item : items) {
        const QAVO_JobDocumentPtr job = jobForReplyItem(item, taken);
        if (job && item.quantity == 0) {
            Logger::setError(QStringLiteral("Deleting job '%1-%2' because its quantity was set to %3").arg(Logger::escaped(item.plu), Logger::escaped(item.fileName)).arg(item.quantity));
            taken.insert(job.get());
            deleted.append(job);
            continue;
        }
        // Negative quantities have left for exchangeReading(), so this skips a zero that belongs
        // to no job: there is nothing to delete and nothing to add.
        if (item.quantity <= 0)
            continue;
        if (!job) {
            m_addOns.append(AddOn{item.plu, item.quantity, item.fileName});
            continue;
        }
        // Taken before the quantity is settled, so a second line with the same code and photo
        // cannot claim this job even if it is held back.
        taken.insert(job.get());
        if (!takeQuantity(job, item))
            continue;
        m_jobsFound.insert(job.get());
        released.append(job);
    }
    // Goes through removeObjects(), so the operator can undo the deletion.
    if (!deleted.isEmpty())
        removeObjects(deleted);
    return released;
}

// Reads a reply with returns. Each returned job gives credits for its outputs, and jobs sold in
// the same reply leave out outputs that a credit covers. Lines without a job of this order are
// skipped, so nothing is added here.
QList<QAVO_JobDocumentPtr> PosShoppingCartViewController::exchangeReading(QList<QAVO_POSOrderFile::ReplyItem> items)
{
    // Ascending order puts the negative lines first, so all credits exist before a sold job draws
    // on them. The stable sort keeps the reply's order among equal quantities.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.quantity < b.quantity; });
    QHash<QString, qint64> credits;
    QList<QAVO_JobDocumentPtr> trash;
    QList<QAVO_JobDocumentPtr> deleted;
    QList<QAVO_JobDocumentPtr> released;
    // Each cart job is consumed once: trashed, deleted or released.
    QSet<QAVO_JobDocument*> taken;
    for (const QAVO_POSOrderFile::ReplyItem& item : std::as_const(items)) {
        const QAVO_JobDocumentPtr job = jobForReplyItem(item, taken);
        if (!job)
            continue;
        taken.insert(job.get());
        if (item.quantity < 0) {
            trash.append(job);
            // The credit comes from the quantity of the job, not from the number in the reply. A
            // returned job of quantity 2 with outputs X and Y gives two credits for X and two for
            // Y.
            const qint64 units = qint64(job->packageQuantity().value_or(1));
            for (const QAVO_OutputPtr& output : job->outputs()) {
                if (output)
                    credits[output->name()] += units;
            }
            continue;
        }
        if (item.quantity == 0) {
            Logger::setError(QStringLiteral("Deleting job '%1-%2' because its quantity was set to %3").arg(Logger::escaped(item.plu), Logger::escaped(item.fileName)).arg(item.quantity));
            deleted.append(job);
            continue;
        }
        QList<QAVO_OutputPtr> kept;
        bool consumedCredit = false;
        for (const QAVO_OutputPtr& output : job->outputs()) {
            const QString name = output ? output->name() : QString();
            // Continuing that example, a sold job with outputs X and Z uses one credit for X,
            // leaving one, and keeps just Z. Credits are matched by the output's name.
            if (output && credits.value(name) > 0) {
                // An entry is removed when its last credit is used, so the table holds open
                // credits alone.
                if (--credits[name] <= 0)
                    credits.remove(name);
                consumedCredit = true;
                continue;
            }
            kept.append(output);
        }
        Error error;
        // A job that used credits is rewritten with the outputs it keeps; any other goes through
        // the same quantity check as in a plain reply. If either fails, the job is not released.
        if (consumedCredit) {
            if (!job->updateForOutputs(kept, &error)) {
                Logger::setError(QStringLiteral("uh oh!"));
                MRVKLN_AlertNotification::displayErrorAlert(error);
                continue;
            }
        } else if (!takeQuantity(job, item)) {
            continue;
        }
        m_jobsFound.insert(job.get());
        released.append(job);
    }
    if (!deleted.isEmpty())
        removeObjects(deleted);
    // Returned jobs go straight to the Trash, without the undo entry and the signal that deleted
    // ones get from removeObjects().
    if (!trash.isEmpty()) {
        QList<QUrl> urls;
        for (const QAVO_JobDocumentPtr& job : std::as_const(trash)) {
            if (job->urlJobContainer().isEmpty())
                Logger::setError(QStringLiteral("Failed to remove a job from the shopping cart because it had no container URL!"));
            else
                urls.append(job->urlJobContainer().adjusted(QUrl::StripTrailingSlash));
        }
        // Captures nothing but the URLs, so the work in the background does not depend on the
        // cart.
        MRVKLN_Dispatch::dispatchQueueGlobal().async([urls] { trashURLs(urls); });
    }
    return released;
}
