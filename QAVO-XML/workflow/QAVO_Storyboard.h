#pragma once

#include <QString>
#include <QWidget>

#include <functional>

// Controllers made by the name of the scene that holds them, in place of the original storyboards.
// The library that provides a controller registers its maker at start-up (tests register their
// own); a name without a maker makes nothing. Main thread only.
class QAVO_Storyboard
{
public:
    using Maker = std::function<QWidget*()>;

    // Registers (or, with an empty maker, removes) the maker of the scene's initial controller.
    static void registerController(const QString& storyboardName, Maker maker);
    static bool hasController(const QString& storyboardName);
    // A new controller of the scene, owned by the caller; null when none is registered or the maker
    // gives none.
    static QWidget* instantiateInitialController(const QString& storyboardName);
};
