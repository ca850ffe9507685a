/*
 * Shows a browser's customer queue as a two-column table and keeps the text in the first row's
 * second cell up to date. Names arrive through setRows, either from the browser's change signal or
 * from the one fetch made in setIbvc, and each call refills the table. The countdown timer turns
 * the stored end date into text and passes it to setCurrent, which stores it and updates the
 * visible cell. The text and the last window frame are shared under m_lock. The table exists only
 * once viewDidLoad has run, so the code that fills it checks for null first.
 */
#include "CustomerQueue.h"

#include "ImageBrowserViewControllerQV.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "QAVO_SymbolImage.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

const QString CustomerQueue::kCurrentText = QStringLiteral("Current");
const QString CustomerQueue::kCurrentIdentifier = QStringLiteral("current");
const QString CustomerQueue::kWaitingIdentifier = QStringLiteral("waiting");

namespace {
// Item data role under which both cells of a row carry the row's identifier. It lies above
// Qt::UserRole, so it does not collide with the roles Qt uses for text, icon or colour.
constexpr int kIdentifierRole = Qt::UserRole + 1;
}

CustomerQueue::CustomerQueue(QWidget* parent)
    : PopoverHostedViewController(parent)
    , m_current(kCurrentText)
{
    setWindowTitle(tr("Customer Queue"));
    // QTimer counts in whole milliseconds: 0.1 s becomes 100.
    m_countdownTimer.setInterval(int(kTimerResolution * 1000));
    connect(&m_countdownTimer, &QTimer::timeout, this, &CustomerQueue::refreshCountdown);
    connect(this, &PopoverHostedViewController::detachedWindowMoved, this, &CustomerQueue::windowDidMove);
}

void CustomerQueue::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new QTableWidget(0, 2, this);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setShowGrid(false);
    layout->addWidget(m_table, 1);
    auto* buttons = new QHBoxLayout;
    auto* clear = new QPushButton(tr("Clear All"), this);
    connect(clear, &QPushButton::clicked, this, &CustomerQueue::clearAll);
    buttons->addStretch();
    buttons->addWidget(clear);
    layout->addLayout(buttons);
    setMinimumSize(kPreferredWidth, kPreferredHeight);
}

void CustomerQueue::setIbvc(ImageBrowserViewControllerQV* browser)
{
    // Without this, a browser set earlier would go on filling the table after another has taken
    // its place. On the first call the handle is empty and the disconnect does nothing.
    disconnect(m_queueConnection);
    m_ibvc = browser;
    if (!browser) {
        setRows({});
        return;
    }
    m_queueConnection = connect(browser, &ImageBrowserViewControllerQV::customerNameQueueChanged, this, &CustomerQueue::setRows);
    // The signal reports only later changes, so the queue as it stands now is fetched once.
    setRows(browser->customerNameQueue());
}

QString CustomerQueue::current() const
{
    QMutexLocker locked(&m_lock);
    return m_current;
}

void CustomerQueue::setCurrent(const QString& text)
{
    {
        // The lock ends with this block, before the table is touched. Setting an item's text emits
        // signals at once, and a slot that called current() would otherwise wait forever on the
        // non-recursive mutex.
        QMutexLocker locked(&m_lock);
        if (m_current == text)
            return;
        m_current = text;
    }
    if (m_table && m_table->rowCount() > 0)
        if (QTableWidgetItem* item = m_table->item(0, 1))
            item->setText(text);
}

QRect CustomerQueue::mouseDownRect() const
{
    QMutexLocker locked(&m_lock);
    return m_mouseDownRect;
}

void CustomerQueue::setCountdownEnd(const QDateTime& end)
{
    m_countdownEnd = end;
    // An invalid date means no countdown. Stopping leaves the last text in place; it is not reset
    // to "Current" here.
    if (!end.isValid()) {
        m_countdownTimer.stop();
        return;
    }
    // One refresh per controller: a new end restarts it rather than adding another.
    m_countdownTimer.start();
}

void CustomerQueue::refreshCountdown()
{
    if (!m_countdownEnd.isValid()) {
        m_countdownTimer.stop();
        return;
    }
    // A passed end is clamped to zero. With 2340 ms left the text is "2.3"; 500 ms after the end
    // it is "0.0", and it stays so until another end or an invalid date is set.
    const double left = std::max<qint64>(0, QDateTime::currentDateTime().msecsTo(m_countdownEnd)) / 1000.0;
    setCurrent(QString::asprintf("%.1f", left));
}

void CustomerQueue::setRows(const QStringList& names)
{
    m_rows = names;
    if (!m_table)
        return;
    // Shrinking deletes the surplus items. For the rows that stay, setItem below deletes the old
    // item and takes ownership of the new one.
    m_table->setRowCount(int(names.size()));
    const QIcon waiting = QAVO_SymbolImage::icon(QStringLiteral("NSStatusAvailable"), 12, QColor(0x2e, 0xb8, 0x4b));
    for (int row = 0; row < names.size(); ++row) {
        auto* name = new QTableWidgetItem(names.at(row));
        auto* state = new QTableWidgetItem;
        name->setData(kIdentifierRole, identifierForRow(row));
        state->setData(kIdentifierRole, identifierForRow(row));
        // The first row shows the current text, which survives a refill because it is read back
        // from m_current. The rows below get the icon and a half-transparent name instead.
        if (row == 0) {
            state->setText(current());
        } else {
            state->setIcon(waiting);
            QColor half = m_table->palette().color(QPalette::Text);
            half.setAlphaF(0.5);
            name->setForeground(half);
        }
        m_table->setItem(row, 0, name);
        m_table->setItem(row, 1, state);
    }
}

void CustomerQueue::clearAll()
{
    if (m_ibvc)
        m_ibvc->resetCustomerQueue();
}

void CustomerQueue::windowDidMove(const QRect& frame)
{
    Logger::debug(QStringLiteral("%1 %2,%3").arg(QLatin1String(Q_FUNC_INFO)).arg(frame.x()).arg(frame.y()));
    // The block runs later, when this object may already be gone. The guarded pointer then reads
    // null, and the frame is captured by value.
    QPointer<CustomerQueue> self(this);
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("CustomerQueue.windowDidMove"), DispatchQueue::main(),
                                               kTimerResolution, [self, frame] {
                                                   if (!self)
                                                       return;
                                                   {
                                                       QMutexLocker locked(&self->m_lock);
                                                       self->m_mouseDownRect = frame;
                                                   }
                                                   Logger::debug(QStringLiteral("mouseDownRect %1,%2 %3x%4")
                                                                     .arg(frame.x()).arg(frame.y())
                                                                     .arg(frame.width()).arg(frame.height()));
                                               });
}
