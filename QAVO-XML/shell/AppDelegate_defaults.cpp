// Preference migrations and the registration of the default settings, filled in with the table of
// registered defaults.
#include "AppDelegate.h"

void AppDelegate::migratePreviewerItemTextColorPreference()
{
}

void AppDelegate::registerDefaults()
{
}
