#pragma once

#include "PopoverHostedViewController.h"

#include <QList>

#include <functional>
#include <memory>

class QAVO_Output;
class QLineEdit;
class QTableWidget;
using QAVO_OutputPtr = std::shared_ptr<QAVO_Output>;

// The popover list of the outputs of the outputs folder, narrowed by a search on the name (anywhere
// in it, case and accents folded, "*" and "?" as typed), from which one output is picked. A double
// click, Return or Enter picks the selected output; the popover closes with or without a pick and
// the opener reads output(). Main thread only.
class CanvasPicker : public PopoverHostedViewController
{
    Q_OBJECT
public:
    using PickedBlock = std::function<void(const QAVO_OutputPtr& output)>;

    Q_INVOKABLE explicit CanvasPicker(QWidget* parent = nullptr);
    ~CanvasPicker() override;

    // Opens the picker next to `host`; `onPicked` hears of the output picked (never of none).
    static void open(QWidget* host, PickedBlock onPicked);

    QAVO_OutputPtr output() const { return m_output; }
    // Picks the sender when it is an output, then closes.
    void addSelectedCanvas(const QVariant& sender);

    std::function<bool(const QVariant&)> predicate() const override;
    QList<QAVO_OutputPtr> arrangedObjects() const { return m_arranged; }
    QTableWidget* tableView() const { return m_tableView; }
    QLineEdit* searchField() const { return m_searchField; }

protected:
    void viewDidLoad() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void reload();

    QAVO_OutputPtr m_output;
    QList<QAVO_OutputPtr> m_arranged;
    QTableWidget* m_tableView = nullptr;
    QLineEdit* m_searchField = nullptr;
};
