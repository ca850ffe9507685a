#pragma once

#include <QByteArray>
#include <QVariantMap>

class BGContainerViewController;
class QObject;

// The package button grid filled from a layout dictionary, for the station's hosted grid and the
// package-button editor. Main thread only.
class QAVO_PackageButtonGrid
{
public:
    // Lets the station's package buttons host the grid (setupButtonsViewForDict), and the
    // preferences' button sets embed it.
    static void install();

    // Replaces the controller's groups by the labelled groups of the layout that name a PLU code,
    // one package button per slot (the unset look for a code no package has, which the button
    // remembers); buttons send `action` to `target`. With no target an empty slot's button is hidden.
    static void configurePackageButtonVC(BGContainerViewController* controller, QObject* target, const QByteArray& action,
                                         const QVariantMap& layout);
};
