// The actions the preferences offer on a folder set; these need widgets, the rest of the class does not.
#include "QAVO_FolderSet.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Extras_NSView.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "ShowNetworkStatus.h"
#include "Uti.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QWidget>

namespace {

// What the network-status popover reads of a folder set.
class FolderSetNetworkStatus : public NetworkStatusFolderSet
{
public:
    // Holds a QAVO_FolderSet of its own, so the popover can go on reading it after the object that
    // opened it has gone.
    explicit FolderSetNetworkStatus(QAVO_FolderSet set) : m_set(std::move(set)) {}
    QString name() const override { return m_set.name(); }
    QString path() const override { return m_set.URLWithoutResolving().toLocalFile(); }
    QString destinationType() const override { return m_set.destinationType(); }
    bool isWriteableDestination() override { return m_set.isWriteableDestination(); }
    bool isReachable() const override { return m_set.isCurrentlyReachable(); }
    QDateTime dateReachable() const override { return m_set.dateLastReachable(); }
    QDateTime dateUnreachable() const override { return m_set.dateSinceUnreachable(); }
    void beginWatching(std::function<void()> changed) override { m_set.beginReacher(std::move(changed)); }
    void endWatching() override { m_set.endReacher(); }

private:
    QAVO_FolderSet m_set;
};

} // namespace

// The new URL is set in the panel's callback, and only after the user has confirmed a selection.
void QAVO_FolderSet::choose(QWidget* sender)
{
    const QUrl url = URL();
    QWidget* window = sender ? sender->window() : nullptr;
    // An empty URL or a missing window goes in as a null pointer value, so both keys are present
    // in every case.
    const QVariantMap options{
        {MRVKLN_NSObjectOpenSave::kMessageKey, QStringLiteral("Choose a Folder for '%1'").arg(name())},
        {MRVKLN_NSObjectOpenSave::kPromptKey, QStringLiteral("Use This Folder")},
        {MRVKLN_NSObjectOpenSave::kCanChooseFilesKey, false},
        {MRVKLN_NSObjectOpenSave::kCanChooseDirectoriesKey, true},
        {MRVKLN_NSObjectOpenSave::kCanCreateDirectoriesKey, true},
        {MRVKLN_NSObjectOpenSave::kAllowsMultipleSelectionKey, false},
        {MRVKLN_NSObjectOpenSave::kAllowedFileTypesKey, QStringList{Uti::kFolder}},
        {MRVKLN_NSObjectOpenSave::kDirectoryURLKey, url.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(url)},
        {MRVKLN_NSObjectOpenSave::kWindowKey, window ? QVariant::fromValue<QWidget*>(window) : QVariant::fromValue(nullptr)},
    };
    // The callback carries its own copy of the set instead of `this`, which may be gone when the
    // panel answers; `mutable` lets setURL() be called on that copy.
    MRVKLN_NSObjectOpenSave::openPanelWithOptions(sender, options, [self = *this](QFileDialog* panel, qint64 response) mutable {
        // Cancelling, or an answer without a panel, leaves the set's folder as it was.
        if (response != MRVKLN_NSObjectOpenSave::kModalResponseOK || !panel)
            return;
        const QList<QUrl> chosen = panel->selectedUrls();
        if (!chosen.isEmpty())
            self.setURL(chosen.first());
    });
}

// Two tests stand before the Finder call: a URL that is not a folder gets a beep, and a folder
// that is not a writeable destination ends the call without a sound.
void QAVO_FolderSet::reveal(QWidget* sender)
{
    Q_UNUSED(sender);
    const QUrl url = URL();
    if (!MRVKLN_Extras_NSURL::conformsToUTType(url, Uti::kFolder)) {
        QApplication::beep();
        return;
    }
    if (isWriteableDestination())
        MRVKLN_Extras_NSURL::revealInFinder(url);
}

// Searches below `sender` for the button that the popover is to hang on. Without a sender or such
// a button no popover appears, but the closing log line is still written.
void QAVO_FolderSet::showNetworkStatus(QWidget* sender)
{
    Logger::debug(QStringLiteral("%1:").arg(QLatin1String("-[QAVO_FolderSet showNetworkStatus:]")));
    if (sender) {
        MRVKLN_Extras_NSView::enumerateSubviewsOfKind<QAbstractButton>(sender, [this](QAbstractButton* button, bool* stop) {
            // Other buttons are passed over; the first match sets *stop, so one call opens at most
            // one popover.
            if (button->objectName() != QLatin1String("buttonNetworkStatus"))
                return;
            *stop = true;
            // The popover's setup function captures this copy by value and so does not depend on
            // `this`.
            const QAVO_FolderSet self = *this;
            PopoverHostedViewController::showPopoverForHostingView<ShowNetworkStatus>(
                button,
                [self](ShowNetworkStatus* popover) {
                    popover->setFolderSet(std::make_shared<FolderSetNetworkStatus>(self));
                    popover->setHostName(self.remoteHostName());
                },
                nullptr);
        });
    }
    Logger::debug(QStringLiteral("%1: remote = %2,").arg(name(), Logger::escaped(volumeURLForRemountingHostName())));
}
