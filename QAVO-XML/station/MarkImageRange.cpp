/*
 * Lets the operator pick a first and a last photo number with a two-knob slider and reports the
 * pair when the popover is confirmed. The two index members are the shared state: their setters
 * emit only on a real change, and those signals update both the labels and the knobs, while knob
 * moves come back through the same setters. Either button closes through markImages(), which
 * decides from the sender's tag whether the result is dropped.
 */
#include "MarkImageRange.h"

#include "MRVKLN_RangeSlider.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

MarkImageRange::MarkImageRange(QWidget* parent) : PopoverHostedViewController(parent)
{
    auto* column = new QVBoxLayout(this);
    auto* numbers = new QHBoxLayout;
    auto* first = new QLabel(this);
    auto* last = new QLabel(this);
    numbers->addWidget(first);
    numbers->addStretch(1);
    numbers->addWidget(last);
    column->addLayout(numbers);
    m_rangeSlider = new NSRangeSlider(this);
    m_rangeSlider->setMinimumWidth(300);
    column->addWidget(m_rangeSlider);
    auto* unmark = new QCheckBox(tr("Unmark the others"), this);
    column->addWidget(unmark);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setProperty("tag", 0);
    auto* mark = new QPushButton(tr("Mark"), this);
    mark->setProperty("tag", 1);
    mark->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(mark);
    column->addLayout(buttons);

    // Also called once by hand below, because the setters emit nothing while the numbers keep
    // their starting value of 1.
    const auto showNumbers = [this, first, last] {
        first->setText(QString::number(m_firstIndex));
        last->setText(QString::number(m_lastIndex));
    };
    connect(this, &MarkImageRange::firstIndexChanged, this, showNumbers);
    connect(this, &MarkImageRange::lastIndexChanged, this, showNumbers);
    showNumbers();
    connect(unmark, &QCheckBox::toggled, this, &MarkImageRange::setUnmarkOthers);
    connect(cancel, &QPushButton::clicked, this, [this, cancel] { markImages(cancel); });
    connect(mark, &QPushButton::clicked, this, [this, mark] { markImages(mark); });
}

MarkImageRange::~MarkImageRange() = default;

void MarkImageRange::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    m_rangeSlider->setOnlyIntegers(true);
    m_rangeSlider->setEnabled(true);
    // Both ways: the knobs set the numbers and the numbers move the knobs. The connections end with
    // the editor.
    connect(m_rangeSlider, &MRVKLN_MultiSlider::value0Changed, this,
            [this] { setFirstIndex(std::llround(m_rangeSlider->value0())); });
    connect(m_rangeSlider, &MRVKLN_MultiSlider::value1Changed, this,
            [this] { setLastIndex(std::llround(m_rangeSlider->value1())); });
    // The rounded comparison and the early return in setFirstIndex() end the loop between knob and
    // number. With the knob at 4, setFirstIndex(7) moves it to 7; the knob then reports 7, which
    // is already stored, and nothing more is emitted.
    connect(this, &MarkImageRange::firstIndexChanged, m_rangeSlider, [this] {
        if (std::llround(m_rangeSlider->value0()) != m_firstIndex)
            m_rangeSlider->setValue0(double(m_firstIndex));
    });
    connect(this, &MarkImageRange::lastIndexChanged, m_rangeSlider, [this] {
        if (std::llround(m_rangeSlider->value1()) != m_lastIndex)
            m_rangeSlider->setValue1(double(m_lastIndex));
    });
    // Numbers set before the connections above existed have not reached the knobs, so they are
    // handed over here.
    m_rangeSlider->setValue0(double(m_firstIndex));
    m_rangeSlider->setValue1(double(m_lastIndex));
}

void MarkImageRange::setFirstIndex(qint64 index)
{
    if (m_firstIndex == index)
        return;
    m_firstIndex = index;
    Q_EMIT firstIndexChanged();
}

void MarkImageRange::setLastIndex(qint64 index)
{
    if (m_lastIndex == index)
        return;
    m_lastIndex = index;
    Q_EMIT lastIndexChanged();
}

void MarkImageRange::markImages(QObject* sender)
{
    // An invalid QVariant also converts to 0, so validity is tested first: a null sender or one
    // without a tag confirms instead of cancelling.
    const QVariant tag = sender ? sender->property("tag") : QVariant();
    setDidCancel(tag.isValid() && tag.toInt() == 0);
    closePopover();
}

void MarkImageRange::showForHostingView(QWidget* host, qint64 count, qint64 first, qint64 last, bool unmarkOthers,
                                        const IndexSet& revertSet, const RangeChosen& chosen)
{
    PopoverHostedViewController::showPopoverForHostingView<MarkImageRange>(
        host,
        [=](MarkImageRange* editor) {
            editor->setBehavior(Behavior::Semitransient);
            editor->setPreferredEdge(MaxYEdge);
            editor->rangeSlider()->setMinValue(1);
            // With a count of 0 the slider still runs from 1 to 1, so the maximum is not below the
            // minimum.
            editor->rangeSlider()->setMaxValue(double(std::max<qint64>(count, 1)));
            editor->setFirstIndex(first);
            editor->setLastIndex(last);
            editor->setUnmarkOthers(unmarkOthers);
            editor->setRevertSet(revertSet);
        },
        [chosen](MarkImageRange* editor) {
            // Calling an empty std::function would throw, so a missing callback ends here just as
            // a cancel does.
            if (editor->didCancel() || !chosen)
                return;
            // The knobs may stand in either order; the range runs from the lower to the higher.
            const qint64 a = std::llround(editor->rangeSlider()->value0());
            const qint64 b = std::llround(editor->rangeSlider()->value1());
            // Knobs at 9 and 4 are reported as 4 and 9.
            chosen(std::min(a, b), std::max(a, b), editor->unmarkOthers());
        });
}
