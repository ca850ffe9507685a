#pragma once

#include <functional>
#include <memory>

// Seconds since the last user input of any kind in the session. The default source asks the
// session's screen saver over D-Bus (org.freedesktop.ScreenSaver GetSessionIdleTime) and, under
// X11 without that service, the X screen-saver extension when its library is installed. With no
// source the user counts as active; that is logged once, and again only after a source has answered
// in between. Tests put their own source in place.
class MRVKLN_UserIdleTime
{
public:
    using Source = std::function<double()>;

    static double secondsSinceLastInput();
    // Replaces the source; an empty function restores the default.
    static void setSource(Source source);
    static double sessionIdleSeconds();
};
