#pragma once

// Wires the libraries of the main application together: the document makers of the shell's
// catalogues, the panes of the workflow window, the prompts of a sale and the point-of-sale
// hooks. The application calls it once at start-up, after its application object exists; tests
// that drive the station's real controllers call it the same way. Main thread only.
#include <QVariantMap>

class QAVO_ApplicationParts
{
public:
    // Everything the program does at start-up once its application object exists and before its
    // delegate runs: the bundle information, the process named by its role, the libraries wired
    // together (install) and the delegate's logging and plug-ins. main() and the wiring test call
    // it. Once per process.
    static void startUp(const QVariantMap& bundleInformation);
    // Once per process; later calls do nothing.
    static void install();
};
