// Opening URLs and files: replies of the sibling point-of-sale program come back as URLs of the
// application's own scheme "qavovantorel"; files opened with the application are shown as images
// to preview in the workflow window. A later instance started with URLs or files hands them here.
#include "AppDelegate.h"

#include "ImageBrowserViewController.h"
#include "ViewControllerQV.h"

#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSBundle.h"
#include "MRVKLN_NSObjectOpenSave.h"

#include "Defaults.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace {

const QString kOwnScheme = QStringLiteral("qavovantorel");
const QString kDebugAlertOnInboundURLKey = QStringLiteral("prefDebugAlertOnInboundURL");

std::function<bool(const QUrl&)>& inboundURLHandler()
{
    static std::function<bool(const QUrl&)> handler;
    return handler;
}

// Plain words stand bare in a dictionary's description; anything else is quoted.
QString describeValue(const QString& value)
{
    const bool bare = !value.isEmpty() && std::all_of(value.begin(), value.end(), [](QChar c) {
        return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('/');
    });
    if (bare)
        return value;
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The query items as the platform describes a dictionary: "{\n    name = value;\n}".
QString describeQuery(const QVariantMap& query)
{
    QString text = QStringLiteral("{\n");
    for (auto it = query.cbegin(); it != query.cend(); ++it)
        text += QStringLiteral("    %1 = %2;\n").arg(describeValue(it.key()), describeValue(it.value().toString()));
    return text + QLatin1Char('}');
}

} // namespace

void AppDelegate::setInboundURLHandler(std::function<bool(const QUrl& url)> handler)
{
    inboundURLHandler() = std::move(handler);
}

bool AppDelegate::hasInboundURLHandler()
{
    return static_cast<bool>(inboundURLHandler());
}

void AppDelegate::installURLHandling()
{
    MRVKLN_NSBundle::setOpenURLsHandler([self = QPointer<AppDelegate>(this)](const QList<QUrl>& urls) {
        if (self)
            self->applicationOpenURLs(urls);
    });
    // URLs and files given to this instance at its start come once launching has finished.
    const QList<QUrl> given = MRVKLN_NSBundle::urlsInArguments(QCoreApplication::arguments());
    if (!given.isEmpty()) {
        MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer<AppDelegate>(this), given] {
            if (self)
                self->applicationOpenURLs(given);
        });
    }
}

void AppDelegate::applicationOpenURLs(const QList<QUrl>& urls)
{
    if (urls.size() == 1 && !urls.first().isLocalFile()) {
        const QUrl& url = urls.first();
        if (url.scheme().compare(kOwnScheme, Qt::CaseInsensitive) != 0)
            return;
        // A reply's nonce is the order's secret: the log and the alert show a digest of it.
        const QUrl shown(MRVKLN_Extras_NSURL::loggableAddress(url));
        const QVariantMap query = MRVKLN_Extras_NSURL::queryItemsAsDictionary(shown);
        Logger::error(QStringLiteral("received custom scheme URL %1").arg(Logger::escaped(shown.toString())));
        Logger::error(QStringLiteral("parsed query as  %1").arg(Logger::escaped(describeQuery(query))));
        const bool reply = inboundURLHandler() && inboundURLHandler()(url);
        if (reply && !Defaults::standard().boolForKey(kDebugAlertOnInboundURLKey))
            return;
        const QString message = reply ? QStringLiteral("Received POS reply") : QStringLiteral("Received custom URL");
        const QVariantMap options{
            {MRVKLN_NSObjectOpenSave::kMessageTextKey, message},
            {MRVKLN_NSObjectOpenSave::kInformativeTextKey, describeQuery(query)},
            {MRVKLN_NSObjectOpenSave::kWindowKey, MRVKLN_NSObjectOpenSave::kMainWindowValue},
            {MRVKLN_NSObjectOpenSave::kAlertStyleKey, MRVKLN_NSObjectOpenSave::kAlertStyleCritical},
            {MRVKLN_NSObjectOpenSave::kButtonsKey, QVariantMap{{QStringLiteral("OK"), 1}}},
        };
        MRVKLN_NSObjectOpenSave::alertPanelWithOptions(nullptr, options, [message](QMessageBox*, qint64 response) {
            Logger::error(QStringLiteral("%1:alert %2 returned %3")
                              .arg(QLatin1String("-[AppDelegate application:openURLs:]_block_invoke"), Logger::escaped(message))
                              .arg(response));
        });
        return;
    }

    // Several URLs, or files: images to preview.
    if (!windowControllerWorkflow())
        instantiateWorkflowWindowController();
    beginWorkflowWithBlock([urls](ViewControllerQV* workflow) {
        if (ImageBrowserViewController* browser = workflow->imageBrowserViewController()) {
            browser->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
            browser->previewTheseImages(urls);
        }
    });
}
