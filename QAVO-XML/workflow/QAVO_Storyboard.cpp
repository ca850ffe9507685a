/*
 * Keeps one table from scene names to maker functions, filled by registration and consulted each
 * time a controller is asked for.
 */
#include "QAVO_Storyboard.h"

#include <QHash>

namespace {

QHash<QString, QAVO_Storyboard::Maker>& makers()
{
    static QHash<QString, QAVO_Storyboard::Maker> registered;
    return registered;
}

} // namespace

void QAVO_Storyboard::registerController(const QString& storyboardName, Maker maker)
{
    // Registering a name again replaces its earlier maker.
    if (maker)
        makers().insert(storyboardName, std::move(maker));
    else
        makers().remove(storyboardName);
}

bool QAVO_Storyboard::hasController(const QString& storyboardName)
{
    return makers().contains(storyboardName);
}

QWidget* QAVO_Storyboard::instantiateInitialController(const QString& storyboardName)
{
    const auto found = makers().constFind(storyboardName);
    // The maker runs on each call; nothing is cached.
    return found == makers().cend() ? nullptr : found.value()();
}
