/*
 * Runs a full-screen slide show from a folder until input arrives. start() opens the view and
 * lists the folder on a worker; listed() starts the advance timer; each showNext() decodes one
 * picture on a worker, and showDecoded() puts it on screen. Workers get copies and hand results
 * back to the main queue, where m_generation tells whether they are still wanted. An
 * application-wide event filter spots the waking input, calls stop() and swallows that input.
 */
#include "ScreenSaverSlideShow.h"

#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "MRVKLN_NSString.h"
#include "QAVO_SlideShow.h"
#include "Uti.h"

#include <QApplication>
#include <QDirIterator>
#include <QEvent>
#include <QMouseEvent>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

ScreenSaverSlideShow::ScreenSaverSlideShow(const QUrl& folder, QObject* parent)
    : QObject(parent), m_folder(folder), m_advance(new QTimer(this))
{
    m_advance->setInterval(std::chrono::milliseconds(qint64(kSecondsPerPicture * 1000)));
    connect(m_advance, &QTimer::timeout, this, [this] { showNext(); });
}

// Destroying a running show removes the view without emitting finished(). After stop() the pointer
// is already null, and deleting null does nothing.
ScreenSaverSlideShow::~ScreenSaverSlideShow()
{
    qApp->removeEventFilter(this);
    delete m_view.data();
}

QAVO_SlideShow* ScreenSaverSlideShow::view() const
{
    return m_view;
}

// Static and free of shared state, so start() can run it on a worker. A folder that is not local
// gives an empty list.
QList<QUrl> ScreenSaverSlideShow::picturesInFolder(const QUrl& folder, qsizetype maximumEntries, qsizetype maximumPictures)
{
    QStringList paths;
    if (!folder.isLocalFile())
        return {};
    QDirIterator entries(folder.toLocalFile(), QDir::Files | QDir::NoDotAndDotDot);
    // Each entry counts, picture or not, which bounds the time spent in a huge folder.
    for (qsizetype looked = 0; entries.hasNext() && looked < maximumEntries; ++looked) {
        const QString path = entries.next();
        if (!entries.fileName().startsWith(u'.') && MRVKLN_NSString::pathExtensionConformsToUTType(path, Uti::kImage))
            paths.append(path);
    }
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    // Cut after sorting, so the first names are kept rather than the first ones found.
    if (paths.size() > maximumPictures)
        paths.resize(maximumPictures);
    QList<QUrl> urls;
    urls.reserve(paths.size());
    for (const QString& path : std::as_const(paths))
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

void ScreenSaverSlideShow::start()
{
    if (m_running)
        return;
    m_running = true;
    ++m_generation;
    m_pointerAtStart.reset();
    m_view = new QAVO_SlideShow();
    m_view->setObjectName(QStringLiteral("ScreenSaverSlideShow"));
    m_view->setMouseTracking(true);
    // The show ends only through stop(): whatever leaves full screen goes through it.
    m_view->setOnExitingFullScreen([self = QPointer(this)] {
        // Queued, so that stop() does not take the view down from within its own callback.
        if (self && self->m_running)
            QMetaObject::invokeMethod(self, [self] { if (self) self->stop(); }, Qt::QueuedConnection);
    });
    qApp->installEventFilter(this);
    m_view->enterFullScreenMode(QGuiApplication::primaryScreen(), {{kFullScreenModeAllScreensOption, true}});

    const quint64 generation = m_generation;
    MRVKLN_Dispatch::performAsyncGlobal([self = QPointer(this), folder = m_folder, generation] {
        const QList<QUrl> pictures = picturesInFolder(folder);
        MRVKLN_Dispatch::performAsyncOnMainQueue([self, pictures, generation] {
            // A listing from an earlier run fails this test, because stop() and start() each raise
            // the number.
            if (self && self->m_running && self->m_generation == generation)
                self->listed(pictures);
        });
    });
}

void ScreenSaverSlideShow::stop()
{
    if (!m_running)
        return;
    m_running = false;
    ++m_generation;
    m_advance->stop();
    // While the waking input is being swallowed the filter has to stay; the timer in eventFilter()
    // removes it.
    if (!m_wakingInput)
        qApp->removeEventFilter(this);
    // The member and the callback are cleared before leaving full screen, so the exit does not
    // call back into stop(). Deletion is deferred because the view may still be handling an event.
    if (QAVO_SlideShow* view = m_view) {
        m_view.clear();
        view->setOnExitingFullScreen({});
        if (view->isInFullScreenMode())
            view->exitFullScreenMode();
        view->deleteLater();
    }
    Q_EMIT finished();
}

void ScreenSaverSlideShow::listed(const QList<QUrl>& pictures)
{
    m_listed = true;
    m_pictures = pictures;
    m_next = 0;
    m_failuresInARow = 0;
    if (m_pictures.isEmpty()) {
        Logger::debug(QStringLiteral("%1 no pictures in %2; the screen saver shows its background")
                          .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(m_folder.toLocalFile())));
        return;
    }
    showNext();
    m_advance->start();
}

void ScreenSaverSlideShow::showNext()
{
    if (!m_running || !m_view || m_pictures.isEmpty())
        return;
    const QUrl url = m_pictures.at(m_next);
    // Moves on before the decode, so a file that fails is not tried again at once. Three pictures
    // run 0, 1, 2, 0.
    m_next = (m_next + 1) % m_pictures.size();
    // Each request makes older ones stale: if picture 5 is asked for while 4 is still decoding, 4
    // is dropped when it arrives.
    const quint64 generation = ++m_generation;
    const QScreen* screen = m_view->screen() ? m_view->screen() : QGuiApplication::primaryScreen();
    // Sizes are in device pixels: a 1440 x 900 screen with a ratio of 2 asks for 2880 x 1800.
    const QSizeF size = screen ? QSizeF(screen->size()) * screen->devicePixelRatio() : QSizeF(1920, 1080);
    MRVKLN_Dispatch::performAsyncGlobal([self = QPointer(this), url, size, generation] {
        const QImage picture = MRVKLN_Extras_NSURL_Image::thumbnailImageWithMaxSize(url, size);
        MRVKLN_Dispatch::performAsyncOnMainQueue([self, url, picture, generation] {
            if (self)
                self->showDecoded(generation, url, picture);
        });
    });
}

void ScreenSaverSlideShow::showDecoded(quint64 generation, const QUrl& url, const QImage& picture)
{
    if (!m_running || !m_view || generation != m_generation)
        return;
    if (picture.isNull()) {
        Logger::debug(QStringLiteral("%1 skipping %2: no picture").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(url.toLocalFile())));
        // The next one at once, unless every picture of the folder failed in a row.
        if (++m_failuresInARow < m_pictures.size())
            showNext();
        return;
    }
    m_failuresInARow = 0;
    m_view->setUrlImage(url);
    m_view->setImage(picture);
}

// Not a pure test: the first mouse move is stored in m_pointerAtStart.
bool ScreenSaverSlideShow::isWakingInput(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        return true;
    case QEvent::MouseMove: {
        // The first move only tells where the pointer is: a window that appears under it gets one.
        const QPointF at = static_cast<const QMouseEvent*>(event)->globalPosition();
        if (!m_pointerAtStart) {
            m_pointerAtStart = at;
            return false;
        }
        const QPointF moved = at - *m_pointerAtStart;
        // Measured from the stored start, not the previous event, so slow drift adds up. An offset
        // of (2, 1) gives 3 and is ignored; (2, 2) gives 4 and wakes.
        return std::abs(moved.x()) + std::abs(moved.y()) >= kPointerSlack;
    }
    default:
        return false;
    }
}

bool ScreenSaverSlideShow::eventFilter(QObject* watched, QEvent* event)
{
    // The rest of the waking input (a key's shortcut check and press, a click's press) is sent in
    // the same turn of the event loop; none of it reaches a window.
    if (m_wakingInput)
        return isWakingInput(event) || QObject::eventFilter(watched, event);
    if (!m_running || !isWakingInput(event))
        return QObject::eventFilter(watched, event);
    Logger::debug(QStringLiteral("%1 input ends the screen saver").arg(QLatin1String(Q_FUNC_INFO)));
    // Must be set before stop(), which would otherwise remove the filter and let the rest of the
    // key press or click through to a window.
    m_wakingInput = true;
    stop();
    QTimer::singleShot(0, this, [this] {
        m_wakingInput = false;
        qApp->removeEventFilter(this);
    });
    return true;
}
