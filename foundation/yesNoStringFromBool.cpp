#include "yesNoStringFromBool.h"

QString yesNoStringFromBool(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}
