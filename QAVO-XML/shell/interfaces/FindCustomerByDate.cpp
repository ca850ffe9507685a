/*
 * Defines the scene identifier by which the browser's storyboardScene() is asked for this popover.
 */
#include "FindCustomerByDate.h"

const QString FindCustomerByDate::kSceneIdentifier = QStringLiteral("FindCustomerByDate");
