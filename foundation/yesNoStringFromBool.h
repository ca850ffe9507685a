#pragma once

#include <QString>

// "yes" or "no": the form in which template XML stores booleans.
QString yesNoStringFromBool(bool value);
