#pragma once

#include "MultiModeAdder.h"


class QLineEdit;

// Adds customers to a multi-customer sitting by their names, or opens the visual search to find them
// by their photos. Add with names passes them to the image browser and stays open for more; Add with
// an empty field closes it. Registered at start in place of the workflow's stand-in. Main thread only.
class MultiModeAdderPos : public MultiModeAdder
{
    Q_OBJECT
public:
    // The identifier of the field of names.
    static const QString kCustomerNamesIdentifier;   // "customerNames"

    // Registers the adder as the one the workflow window shows.
    static void install();

    Q_INVOKABLE explicit MultiModeAdderPos(QWidget* parent = nullptr);
    ~MultiModeAdderPos() override;

public Q_SLOTS:
    void addCustomer();
    // Closes the adder; it is not marked cancelled.
    void cancelAdder();
    // Opens the visual searcher on the same host, for the browser and its window's folder.
    void visualSearch();

protected:
    void viewDidLoad() override;
};
