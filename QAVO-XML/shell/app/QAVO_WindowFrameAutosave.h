#pragma once

#include <QString>

class QWidget;

// Windows that remember their frame in the user defaults under "NSWindow Frame <autosave name>",
// and are recognised by that name (the barcode monitor and the simple-start panel rely on it).
// Main thread only.
class QAVO_WindowFrameAutosave
{
public:
    // The autosave names of the station's windows that others recognise.
    static const QString kWorkflowName;      // "com.vantorel.qavo.window.autosave.workflow"
    static const QString kNewCustomerName;   // "com.vantorel.qavo.window.autosave.newCustomer"

    // Names the window, puts it at its saved frame when there is one, and saves the frame whenever
    // the window moves or changes size.
    static void setFrameAutosaveName(QWidget* window, const QString& name);
    // The window's autosave name, or empty.
    static QString frameAutosaveName(const QWidget* window);
    // The user-defaults key of a name's saved frame.
    static QString defaultsKey(const QString& name);
    // True when a frame is saved under the name.
    static bool hasSavedFrame(const QString& name);
    // Saves the window's frame under the name now, whatever name the window goes by.
    static void saveFrameUsingName(const QWidget* window, const QString& name);
    // Puts the window at the frame saved under the name; false when none is saved (or it cannot be
    // read), and the window stays where it is.
    static bool setFrameUsingName(QWidget* window, const QString& name);
};
