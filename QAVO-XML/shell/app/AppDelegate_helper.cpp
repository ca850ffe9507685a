// The application's link to the privileged helper: connect, check the helper's version, have it
// make the shared folder tree, and install it (again) when it is missing or too old.
#include "AppDelegate.h"

#include "CustomNSApplication.h"
#include "PrivilegedHelperConnection.h"
#include "PrivilegedHelperProtocol.h"
#include "QAVO.h"

#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_Timer.h"

#include "DispatchQueue.h"
#include "Error.h"
#include "Paths.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>

namespace {

constexpr double kReconnectDelay = 1.0;

// The link's handlers hold the delegate weakly, and look at it only on the main queue: the thread
// the delegate is made and destroyed on.
using WeakDelegate = QPointer<AppDelegate>;

void onMainQueueWithDelegate(const WeakDelegate& weakSelf, std::function<void(AppDelegate* self)> step)
{
    MRVKLN_Dispatch::performAsyncOnMainQueue([weakSelf, step = std::move(step)] {
        if (AppDelegate* self = weakSelf.data())
            step(self);
    });
}

} // namespace

void AppDelegate::connectToPrivilegedHelper()
{
    const auto connection = PrivilegedHelperConnection::connectionWithSocket(PrivilegedHelperProtocol::socketPath());
    setXpcPrivilegedHelper(connection);
    if (!connection) {
        askToInstallHelper();
        return;
    }
    const WeakDelegate weakSelf(this);
    const std::shared_ptr<HelperLinkState> state = m_helperLinkState;
    const std::weak_ptr<PrivilegedHelperConnection> weakConnection = connection;
    // Set once this attempt has its answer: the version, or the outcome of the re-installation
    // that the end of the link led to. Only an attempt still without one asks after the time-out.
    const auto answered = std::make_shared<std::atomic<bool>>(false);

    connection->setInterruptionHandler([] {
        Logger::error(QStringLiteral("interrupted %1").arg(QLatin1String("-[AppDelegate connectToPrivilegedHelper]_block_invoke")));
    });
    connection->setInvalidationHandler([weakSelf, state, answered, weakConnection] {
        // Expected on a first start (there is no helper yet): the helper is installed next.
        Logger::debug(QStringLiteral("invalidated %1").arg(QLatin1String("-[AppDelegate connectToPrivilegedHelper]_block_invoke_2")));
        if (state->ended)
            return;
        const bool installed = installHelperWithLabel(PrivilegedHelperProtocol::kLabel, nullptr);
        answered->store(true);
        onMainQueueWithDelegate(weakSelf, [weakConnection, installed](AppDelegate* self) {
            self->forgetPrivilegedHelper(weakConnection);
            self->privilegedHelperInstalled(installed);
        });
    });
    connection->resume();

    MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(PrivilegedHelperProtocol::kReplyTimeout, [weakSelf, answered] {
        if (!answered->load() && weakSelf)
            weakSelf->askToInstallHelper();
    });

    connection->versionInterface(
        [weakSelf, state, weakConnection, answered](double version) {
            answered->store(true);
            // The call holds its link until this reply has run.
            const auto link = weakConnection.lock();
            if (!link)
                return;
            if (version < PrivilegedHelperProtocol::kRequiredVersion) {
                // The invalidation handler installs the helper of this build and reconnects.
                state->needsRelaunch = false;
                link->invalidate();
                return;
            }
            link->makeQAVOFolderWithReply([weakSelf, weakConnection](const QUrl& url, const Error& error) {
                if (!url.isEmpty()) {
                    Logger::debug(QStringLiteral("QAVO directory URL: %1").arg(Logger::escaped(url.toString())));
                    // The helper has made the registered main images folder by now.
                    MRVKLN_Dispatch::performAsyncOnMainQueue([] { AppDelegate::migrateMainImagesFolder(); });
                } else
                    Logger::error(QStringLiteral("Error making QAVO directory:%1").arg(Logger::escaped(error.toLogString())));
                // The handler goes first, so that closing the link does not install again.
                if (const auto done = weakConnection.lock()) {
                    done->setInvalidationHandler({});
                    done->invalidate();
                }
                onMainQueueWithDelegate(weakSelf, [weakConnection](AppDelegate* self) { self->forgetPrivilegedHelper(weakConnection); });
            });
        },
        [state, weakConnection](const Error&) {
            state->needsRelaunch = false;
            if (const auto link = weakConnection.lock())
                link->invalidate();
        });
}

void AppDelegate::forgetPrivilegedHelper(const std::weak_ptr<PrivilegedHelperConnection>& link)
{
    // Only that link: a newer attempt may have taken its place meanwhile.
    auto current = xpcPrivilegedHelper();
    if (current && current == link.lock())
        m_xpcPrivilegedHelper.compare_exchange_strong(current, nullptr);
}

void AppDelegate::privilegedHelperInstalled(bool installed)
{
    if (!installed) {
        askToInstallHelper();
    } else if (needsRelaunch()) {
        relauchSelf();
    } else {
        MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(kReconnectDelay, [weakSelf = WeakDelegate(this)] {
            if (weakSelf)
                weakSelf->connectToPrivilegedHelper();
        });
    }
}

bool AppDelegate::installHelperWithLabel(const QString& label, const std::function<void(const Error& error)>& errorBlock)
{
    Error error;
    bool installed = false;
    if (label.isNull())
        fail(&error, Error::kCocoaDomain, -1, QStringLiteral("Failed to provide a required label"));
    else
        installed = PrivilegedHelperProtocol::installHelper(label, &error);
    if (!installed) {
        if (errorBlock)
            errorBlock(error);
        else
            Logger::error(Logger::escaped(error.toLogString()));
    }
    return installed;
}

void AppDelegate::askToInstallHelper()
{
    using K = MRVKLN_NSObjectOpenSave;
    const WeakDelegate weakSelf(this);
    const std::shared_ptr<HelperLinkState> state = m_helperLinkState;
    const QVariantMap options{
        {K::kMessageTextKey, QStringLiteral("There is a problem with this installation")},
        {K::kInformativeTextKey, QStringLiteral("Please install the helper tool now")},
        {K::kAlertStyleKey, K::kAlertStyleCritical},
        {K::kButtonsKey, QVariantMap{{QStringLiteral("Install Helper Tool"), 1}, {QStringLiteral("Quit"), 0}}},
    };
    K::alertPanelWithOptions(nullptr, options, [weakSelf, state](QMessageBox* alert, qint64 response) {
        Logger::error(QStringLiteral("%1:alert %2 returned %3")
                          .arg(QLatin1String("-[AppDelegate askToInstallHelper]_block_invoke"), Logger::escaped(alert->text()))
                          .arg(response));
        if (response != 1) {
            // The orderly quit; without the station's application object (a test program) only
            // the event loop ends.
            if (CustomNSApplication::sharedApplication())
                CustomNSApplication::terminate(nullptr);
            else
                QCoreApplication::quit();
            return;
        }
        // The installation waits for an administrator; the main queue must keep answering (the
        // watchdog ends a station whose main queue stops).
        DispatchQueue::global().async([weakSelf, state] {
            if (state->ended)
                return;
            const bool installed = installHelperWithLabel(PrivilegedHelperProtocol::kLabel, nullptr);
            onMainQueueWithDelegate(weakSelf, [installed](AppDelegate* self) {
                if (installed)
                    self->connectToPrivilegedHelper();
                else
                    self->askToInstallHelper();
            });
        });
    });
}

void AppDelegate::cleanUpPrivilegedHelper()
{
    const auto connection = m_xpcPrivilegedHelper.exchange(nullptr);
    if (!connection)
        return;
    connection->setInvalidationHandler({});
    connection->invalidate();
}

void AppDelegate::relauchSelf()
{
    QAVO::replaceWithExecutable(Paths::executablePath());
}
