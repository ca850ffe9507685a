#pragma once

#include "PopoverHostedViewController.h"

#include <QList>

#include <functional>
#include <set>

class NSRangeSlider;

// The popover that chooses a range of photos to mark with a two-knob slider over 1…count. The
// slider's knobs and the two numbers follow each other both ways, in whole numbers. The editor
// only keeps them in step and reports the confirmation; the opener marks the range. Main thread only.
class MarkImageRange : public PopoverHostedViewController
{
    Q_OBJECT
    Q_PROPERTY(qint64 firstIndex READ firstIndex WRITE setFirstIndex NOTIFY firstIndexChanged)
    Q_PROPERTY(qint64 lastIndex READ lastIndex WRITE setLastIndex NOTIFY lastIndexChanged)
    Q_PROPERTY(bool unmarkOthers READ unmarkOthers WRITE setUnmarkOthers)
public:
    using IndexSet = std::set<qsizetype>;

    Q_INVOKABLE explicit MarkImageRange(QWidget* parent = nullptr);
    ~MarkImageRange() override;

    NSRangeSlider* rangeSlider() const { return m_rangeSlider; }

    qint64 firstIndex() const { return m_firstIndex; }
    void setFirstIndex(qint64 index);
    qint64 lastIndex() const { return m_lastIndex; }
    void setLastIndex(qint64 index);
    bool unmarkOthers() const { return m_unmarkOthers; }
    void setUnmarkOthers(bool unmark) { m_unmarkOthers = unmark; }
    // The photos that were marked when the popover opened (set by the opener).
    IndexSet revertSet() const { return m_revertSet; }
    void setRevertSet(const IndexSet& indexes) { m_revertSet = indexes; }

    // Closes the popover; a sender whose "tag" property is 0 cancels.
    void markImages(QObject* sender);

    // The chosen range, 1-based and inclusive, and whether the other photos are unmarked.
    using RangeChosen = std::function<void(qint64 first, qint64 last, bool unmarkOthers)>;
    // Shows the popover on `host` over 1…count with the knobs at first and last; `chosen` runs when
    // it is confirmed.
    static void showForHostingView(QWidget* host, qint64 count, qint64 first, qint64 last, bool unmarkOthers,
                                   const IndexSet& revertSet, const RangeChosen& chosen);

Q_SIGNALS:
    void firstIndexChanged();
    void lastIndexChanged();

protected:
    void viewDidLoad() override;

private:
    NSRangeSlider* m_rangeSlider = nullptr;
    qint64 m_firstIndex = 1;
    qint64 m_lastIndex = 1;
    bool m_unmarkOthers = false;
    IndexSet m_revertSet;
};
