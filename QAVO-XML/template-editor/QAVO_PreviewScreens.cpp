/*
 * Supplies screen geometry through one shared provider, either an object set from outside or a
 * lazily built one that follows the application's screens. The list is read afresh on each call,
 * so screensChanged only tells listeners to ask again.
 */
#include "QAVO_PreviewScreens.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

// The QPointer turns null when the provider is destroyed, and shared() then falls back to the
// application's screens.
QPointer<QAVO_PreviewScreens>& provided()
{
    static QPointer<QAVO_PreviewScreens> provider;
    return provider;
}

// The application's screens; their frames and their coming and going are announced.
class ApplicationScreens : public QAVO_PreviewScreens
{
public:
    ApplicationScreens()
    {
        auto follow = [this](QScreen* screen) {
            connect(screen, &QScreen::geometryChanged, this, &QAVO_PreviewScreens::screensChanged);
            connect(screen, &QScreen::availableGeometryChanged, this, &QAVO_PreviewScreens::screensChanged);
        };
        for (QScreen* screen : QGuiApplication::screens())
            follow(screen);
        // Captures follow by copy, since the local lambda is gone once the constructor returns.
        connect(qApp, &QGuiApplication::screenAdded, this, [this, follow](QScreen* screen) {
            follow(screen);
            Q_EMIT screensChanged();
        });
        connect(qApp, &QGuiApplication::screenRemoved, this, [this] { Q_EMIT screensChanged(); });
    }
};

} // namespace

QAVO_PreviewScreens::QAVO_PreviewScreens(QObject* parent)
    : QObject(parent)
{
}

QAVO_PreviewScreens::~QAVO_PreviewScreens() = default;

QAVO_PreviewScreens* QAVO_PreviewScreens::shared()
{
    if (provided())
        return provided();
    static QPointer<QAVO_PreviewScreens> application;
    if (!application)
        application = new ApplicationScreens;   // lives with the application object
    // As a child of qApp it is deleted with it; the QPointer then reads null and a later call
    // builds another.
    if (qApp && !application->parent())
        application->setParent(qApp);
    return application;
}

// Takes no ownership; null restores the application's screens.
void QAVO_PreviewScreens::setShared(QAVO_PreviewScreens* provider)
{
    provided() = provider;
}

QList<QAVO_PreviewScreens::Screen> QAVO_PreviewScreens::screens() const
{
    QList<Screen> found;
    for (QScreen* screen : QGuiApplication::screens())
        found.append({screen->geometry(), screen->availableGeometry(), screen});
    return found;
}

QAVO_PreviewScreens::Screen QAVO_PreviewScreens::screenFor(const QScreen* screen) const
{
    const QList<Screen> all = screens();
    if (all.isEmpty())
        return {};
    if (screen) {
        for (const Screen& entry : all)
            if (entry.screen == screen)
                return entry;
    }
    // Reached for a null screen or one no longer listed.
    return all.last();
}
