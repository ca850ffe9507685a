/*
 * Answers how long the user has been idle. A replacement source, if one is set, decides alone;
 * otherwise the session's D-Bus services are asked in turn and then the X server, and the first
 * answer wins. Each probe gives an empty optional when it cannot answer, which keeps "no answer"
 * apart from a true idle time of 0. The source is guarded by a mutex and the logging flag is
 * atomic, so checks may come from several threads.
 */
#include "MRVKLN_UserIdleTime.h"

#include "Logger.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <optional>

#include <dlfcn.h>

namespace {

// Guards g_source, which is read and replaced from different threads.
QMutex g_sourceMutex;
MRVKLN_UserIdleTime::Source g_source;
// Set while no source answers, so that a silent session is logged once, not at every check.
std::atomic<bool> g_silenceLogged{false};

// Both services answer milliseconds: the screen saver of most sessions, and GNOME's idle monitor,
// which does not implement the screen saver's call.
std::optional<double> askSession(const QString& service, const QString& path, const QString& interface, const QString& method)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    // Blocks the calling thread for at most a second, so two silent services can hold up a check
    // for about two.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    bool ok = false;
    // The services answer integers of different widths; the conversion through QVariant accepts
    // either, and ok turns false for anything that is not a number.
    const qulonglong milliseconds = reply.arguments().constFirst().toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return double(milliseconds) / 1000.0;
}

std::optional<double> screenSaverIdleSeconds()
{
    if (const auto seconds = askSession(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                                        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("GetSessionIdleTime")))
        return seconds;
    return askSession(QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                      QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("GetIdletime"));
}

// The X screen-saver extension, looked up at run time so that the build needs no X11 libraries.
std::optional<double> xScreenSaverIdleSeconds()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::nullopt;
    // Mirrors XScreenSaverInfo field by field. The library allocates and fills the structure, so
    // order and types must stay as they are or idle is read from the wrong place.
    struct Info { unsigned long window; int state; int kind; unsigned long tilOrSince; unsigned long idle; unsigned long eventMask; };
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using DefaultRoot = unsigned long (*)(void*);
    using AllocInfo = Info* (*)();
    using QueryInfo = int (*)(void*, unsigned long, Info*);
    using Free = int (*)(void*);
    // Loaded on the first call that gets here and kept for the life of the process; a library that
    // was not found then is not looked for again.
    static void* const x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    static void* const xss = dlopen("libXss.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!x11 || !xss)
        return std::nullopt;
    auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    auto defaultRoot = reinterpret_cast<DefaultRoot>(dlsym(x11, "XDefaultRootWindow"));
    auto freeMemory = reinterpret_cast<Free>(dlsym(x11, "XFree"));
    auto allocInfo = reinterpret_cast<AllocInfo>(dlsym(xss, "XScreenSaverAllocInfo"));
    auto queryInfo = reinterpret_cast<QueryInfo>(dlsym(xss, "XScreenSaverQueryInfo"));
    if (!openDisplay || !closeDisplay || !defaultRoot || !freeMemory || !allocInfo || !queryInfo)
        return std::nullopt;
    // Null means the display named by DISPLAY. The connection lasts for this one query, so every
    // path after this must reach closeDisplay.
    void* display = openDisplay(nullptr);
    if (!display)
        return std::nullopt;
    std::optional<double> seconds;
    if (Info* info = allocInfo()) {
        // A zero return means that the server lacks the extension, and seconds then stays empty.
        if (queryInfo(display, defaultRoot(display), info))
            seconds = double(info->idle) / 1000.0;
        freeMemory(info);
    }
    closeDisplay(display);
    return seconds;
}

} // namespace

double MRVKLN_UserIdleTime::sessionIdleSeconds()
{
    std::optional<double> seconds = screenSaverIdleSeconds();
    if (!seconds)
        seconds = xScreenSaverIdleSeconds();
    if (seconds) {
        // An answer ends the silence, so a later outage is logged again.
        g_silenceLogged = false;
        return *seconds;
    }
    // Idle-time triggers never fire while this lasts: the operator should be able to find out why.
    if (!g_silenceLogged.exchange(true))
        Logger::error(QStringLiteral("No idle-time source answers (org.freedesktop.ScreenSaver, org.gnome.Mutter.IdleMonitor, "
                                     "X screen saver): the user counts as active"));
    // With 0, an idle trigger of 300 s finds the full 300 s lacking and simply looks again after
    // that time.
    return 0;
}

double MRVKLN_UserIdleTime::secondsSinceLastInput()
{
    Source source;
    {
        // Only the copy is made under the lock. The source runs outside it, so it may be slow or
        // call setSource() itself without a deadlock.
        QMutexLocker lock(&g_sourceMutex);
        source = g_source;
    }
    return source ? source() : sessionIdleSeconds();
}

void MRVKLN_UserIdleTime::setSource(Source source)
{
    QMutexLocker lock(&g_sourceMutex);
    g_source = std::move(source);
}
