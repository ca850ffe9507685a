/*
 * Shows a folder set's icon, name, place, reachability and dates, with refresh() as the one place
 * that fills the labels. A new set, a new host name, a change reported by the watched set and the
 * Update button all end in refresh(). The set is shared, so watching is begun and ended here in
 * pairs, and callbacks that may come after the popover is gone hold it through a QPointer.
 */
#include "ShowNetworkStatus.h"

#include "MRVKLN_Dispatch.h"
#include "NetworkStatusImage.h"
#include "Uti.h"

#include <QFileIconProvider>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

ShowNetworkStatus::ShowNetworkStatus(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    auto* layout = new QGridLayout(this);
    m_iconLabel = new QLabel(this);
    m_iconLabel->setFixedSize(32, 32);
    m_nameLabel = new QLabel(this);
    QFont bold = m_nameLabel->font();
    bold.setBold(true);
    m_nameLabel->setFont(bold);
    m_hostLabel = new QLabel(this);
    m_statusLabel = new QLabel(this);
    m_dotLabel = new QLabel(this);
    m_datesLabel = new QLabel(this);
    m_updateButton = new QPushButton(tr("Update"), this);
    m_closeButton = new QPushButton(tr("Close"), this);
    m_closeButton->setDefault(true);
    layout->addWidget(m_iconLabel, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(m_nameLabel, 0, 1);
    layout->addWidget(m_hostLabel, 1, 1);
    auto* status = new QHBoxLayout;
    status->addWidget(m_dotLabel);
    status->addWidget(m_statusLabel, 1);
    layout->addLayout(status, 2, 1);
    layout->addWidget(m_datesLabel, 3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_updateButton);
    buttons->addWidget(m_closeButton);
    layout->addLayout(buttons, 4, 0, 1, 2);
    connect(m_updateButton, &QPushButton::clicked, this, &ShowNetworkStatus::update);
    connect(m_closeButton, &QPushButton::clicked, this, &ShowNetworkStatus::close);
    // Needs all labels to exist; with no set yet it shows the empty state.
    refresh();
}

// Other owners may keep the set alive after the popover, so it has to be told to stop.
ShowNetworkStatus::~ShowNetworkStatus()
{
    if (m_folderSet)
        m_folderSet->endWatching();
}

void ShowNetworkStatus::setFolderSet(std::shared_ptr<NetworkStatusFolderSet> folderSet)
{
    // Ended on the old set before the pointer is replaced; given the same set again, watching
    // stops and starts anew.
    if (m_folderSet)
        m_folderSet->endWatching();
    m_folderSet = std::move(folderSet);
    if (m_folderSet)
        m_folderSet->beginWatching([self = QPointer<ShowNetworkStatus>(this)] {
            if (self)
                self->refresh();
        });
    refresh();
}

void ShowNetworkStatus::setHostName(const QString& hostName)
{
    m_hostName = hostName;
    refresh();
}

QIcon ShowNetworkStatus::icon() const
{
    const QString type = m_folderSet ? m_folderSet->destinationType() : QString();
    QFileIconProvider provider;
    // Volume is asked for first because a type can conform to both volume and folder; in the other
    // order such a volume would get the folder icon.
    if (Uti::conformsTo(type, Uti::kVolume))
        return provider.icon(QFileIconProvider::Drive);
    if (Uti::conformsTo(type, Uti::kFolder) || Uti::conformsTo(type, Uti::kDirectory))
        return provider.icon(QFileIconProvider::Folder);
    return provider.icon(QFileIconProvider::File);
}

QString ShowNetworkStatus::statusText() const
{
    if (!m_folderSet)
        return tr("No folder set");
    return m_folderSet->isReachable() ? tr("Reachable") : tr("Not reachable");
}

// Hides QWidget::update(): called on this class it probes the destination instead of scheduling a
// repaint.
void ShowNetworkStatus::update()
{
    // Only the state the probe records is shown; its answer itself is not needed here. The probe
    // records it on the main queue: the labels follow once it has.
    if (m_folderSet)
        m_folderSet->isWriteableDestination();
    refresh();
    MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer<ShowNetworkStatus>(this)] {
        if (self)
            self->refresh();
    });
}

void ShowNetworkStatus::close()
{
    closePopover();
}

void ShowNetworkStatus::refresh()
{
    m_iconLabel->setPixmap(icon().pixmap(32, 32));
    const QString path = m_folderSet ? m_folderSet->path() : QString();
    m_nameLabel->setText(m_folderSet ? m_folderSet->name() : QString());
    // The two-argument arg() fills both places in one pass, so a "%2" inside the path stays as it
    // is. "/Volumes/a" and "nas" give "/Volumes/a on nas".
    m_hostLabel->setText(m_hostName.isEmpty() ? path : tr("%1 on %2").arg(path, m_hostName));
    // No set counts as not reachable for the dot, while statusText() names that case apart.
    const bool reachable = m_folderSet && m_folderSet->isReachable();
    m_dotLabel->setPixmap(QPixmap::fromImage(NetworkStatusImage::transformedValue(reachable)));
    m_statusLabel->setText(statusText());
    // Without a set, the dates of the previous one must not stay.
    m_datesLabel->clear();
    if (m_folderSet) {
        const QLocale locale;
        auto dateText = [&](const QDateTime& date) {
            return date.isValid() ? locale.toString(date.toLocalTime(), QLocale::ShortFormat) : tr("never");
        };
        m_datesLabel->setText(tr("Last reachable: %1\nLast unreachable: %2")
                                  .arg(dateText(m_folderSet->dateReachable()), dateText(m_folderSet->dateUnreachable())));
    }
}
