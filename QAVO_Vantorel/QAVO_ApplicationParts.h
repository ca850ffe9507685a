#pragma once

// Wires the libraries of the main application together: the document makers of the shell's
// catalogues, the panes of the workflow window, the prompts of a sale and the point-of-sale
// hooks. The application calls it once at start-up, after its application object exists; tests
// that drive the station's real controllers call it the same way. Main thread only.
class QAVO_ApplicationParts
{
public:
    // Once per process; later calls do nothing.
    static void install();
};
