#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <utility>

// Every slot through which a library below is handed a part that a library above provides: the
// scenes the workflow window loads, the content of the workflow window, the template editor, the
// preferences window, the service-code panel, the popover editors of a sale, the chroma-key
// editor's opener, the hosted and the preferences' button grids, the document makers of the
// catalogues, and the hooks the delegate, the image items, the outputs, the packages, the keying
// and the sale's editors call. Until its provider registers, a slot answers nothing or its
// interface's stand-in, and the window it feeds is empty or the hook does nothing. The start-up
// wiring (QAVO_ApplicationParts) fills them; the wiring test asks each one here, so a registration
// taken out of the wiring, or a scene whose controller is not what the window uses it as, fails it.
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

    struct Answer
    {
        Answer(QString made = {}, QString misfit = {}) : made(std::move(made)), misfit(std::move(misfit)) {}
        // The class of what the slot answered; empty when it answered nothing.
        QString made;
        // Why its user cannot take it as it takes it (a scene of another interface); empty when it can.
        QString misfit;
    };

    struct Slot
    {
        QString name;
        // The class the interface stands in with (empty: it answers nothing).
        QString standIn;
        // Asks the slot for its object and names its class.
        std::function<Answer(const Samples& samples)> answer;
    };

    static QList<Slot> all();
};
