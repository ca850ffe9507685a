// The idle screen saver: after a set time without input the station moves on to the next customer
// and shows its own slide show of the Graphics folder until the next input. No other program is
// started for it.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Timer.h"
#include "QAVO.h"
#include "ScreenSaverSlideShow.h"

#include <QPointer>

#include <cmath>

namespace {

// The idle time in seconds, or nothing while it is unknown or unusable: a watch of no time at all
// would check the idle time over and over without pause.
std::optional<double> usableIdleSeconds(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool isNumber = false;
    const double seconds = value.toDouble(&isNumber);
    if (!isNumber || !std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    return seconds;
}

} // namespace

void ImageBrowserViewControllerQV::setScreenSaverShouldActivate(const QVariant& activate)
{
    m_screenSaverShouldActivate = activate;
    // Replacing the owner ends the earlier watch.
    m_screenSaverObserver.reset();
    if (!activate.toBool())
        return;
    const std::optional<double> seconds = usableIdleSeconds(m_screenSaverShouldActivateAfter);
    if (!seconds) {
        // The idle time is followed after this setting; setting it arms the watch.
        if (m_screenSaverShouldActivateAfter.isValid())
            Logger::error(QStringLiteral("%1 idle time %2 is no positive number of seconds; the screen saver stays off")
                              .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(m_screenSaverShouldActivateAfter.toString())));
        return;
    }
    m_screenSaverObserver = std::make_unique<QObject>();
    m_screenSaverObserver->setObjectName(QStringLiteral("screenSaverObserver"));
    MRVKLN_Timer::whenUserInactiveOnMainQueuePerformBlock(m_screenSaverObserver.get(), *seconds, [self = QPointer(this)] {
        if (self)
            self->startScreenSaver();
    });
}

void ImageBrowserViewControllerQV::setScreenSaverShouldActivateAfter(const QVariant& seconds)
{
    m_screenSaverShouldActivateAfter = seconds;
    setScreenSaverShouldActivate(m_screenSaverShouldActivate);
}

void ImageBrowserViewControllerQV::startScreenSaver()
{
    Logger::debug(QStringLiteral("Starting screensaver ..."));
    MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer(this)] {
        if (self)
            self->customerStart(nullptr);
    });
    if (d->m_screenSaverSlideShow && d->m_screenSaverSlideShow->isRunning())
        return;
    delete d->m_screenSaverSlideShow.data();
    auto* show = new ScreenSaverSlideShow(QAVO::qavoDirectoryGraphics(), this);
    d->m_screenSaverSlideShow = show;
    connect(show, &ScreenSaverSlideShow::finished, this, [show] { show->deleteLater(); });
    show->start();
}

ScreenSaverSlideShow* ImageBrowserViewControllerQV::screenSaverSlideShow() const
{
    return d->m_screenSaverSlideShow;
}

void ImageBrowserViewControllerQV::prepScreenSaver()
{
    Logger::debug(QStringLiteral("%1 does not apply: there are no per-host screen-saver files to point at the Graphics folder;"
                                 " the station shows that folder itself when idle")
                      .arg(QLatin1String(Q_FUNC_INFO)));
}
