#pragma once

#include "Error.h"

#include <QString>

// The one way errors reach the user. The alert shows a message once and absorbs repeats of the same
// message until half a second has passed without one; the notification variant posts a desktop
// notification instead when the station prefers notifications. Any thread may call.
class MRVKLN_AlertNotification
{
public:
    static const QString kPreferNotificationsKey;   // "prefPreferNotificationsOverModalAlerts"
    static const QString kInternalErrorDomain;      // "Internal Error"
    static const QString kUnknownErrorText;         // "An unknown error has occured!"

    // Beeps and shows the error application-modal. A null error (no error given) logs the call
    // stack and shows the unknown-error message.
    static void displayErrorAlert(const Error& error);
    // A notification (org.freedesktop.Notifications) with the error's description as its body; a
    // later one with the same identifier replaces it. Falls back to the alert when the setting is off,
    // no notification service answers, it cannot show a body, or posting fails.
    static void alertUserOfError(const Error& error, const QString& identifier);
};
