#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

// Every slot through which a library below is handed a part that a library above provides: the
// scenes the workflow window loads, the content of the workflow window, the template editor, the
// preferences window, the service-code panel, the popover editors of a sale, the chroma-key
// editor's opener, the hosted button grid and the document makers of the catalogues. Until its
// provider registers, a slot answers nothing or its interface's stand-in, and the window it feeds
// is empty. The start-up wiring (QAVO_ApplicationParts) fills them; the wiring test asks each one
// here, so a slot added to this list without a real maker in the wiring fails it.
class QAVO_PartSlots
{
public:
    // Files of the data tree some makers read: a template, an output and a package.
    struct Samples
    {
        QUrl templateFile;
        QUrl outputFile;
        QUrl packageFile;
        QUrl jobBundle;
        QUrl plistOrder;
    };

    struct Slot
    {
        QString name;
        // The class the interface stands in with (empty: it answers nothing).
        QString standIn;
        // Asks the slot for its object and names its class; empty when it answered nothing.
        std::function<QString(const Samples& samples)> answer;
    };

    static QList<Slot> all();
};
