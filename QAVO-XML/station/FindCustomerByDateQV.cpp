/*
 * Lets the user choose a begin and an end date with a slider or two pickers, and closes as a
 * search or a cancel. The constructor builds the widgets; viewDidLoad connects them. A change in a
 * widget goes through setBeginDate or setEndDate, which store the date, emit a signal that moves
 * the other widgets, and then run the action block. The buttons end in jump, which tells them
 * apart by their "tag" property.
 */
#include "FindCustomerByDateQV.h"

#include "MRVKLN_DateSlider.h"

#include <QDateTimeEdit>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

FindCustomerByDateQV::FindCustomerByDateQV(QWidget* parent)
    : FindCustomerByDate(parent)
{
    setObjectName(kSceneIdentifier);
    auto* layout = new QVBoxLayout(this);
    m_dateSlider = new MRVKLN_DateSlider(this);
    m_dateSlider->setMinimumWidth(320);
    layout->addWidget(m_dateSlider);

    auto* pickers = new QFormLayout;
    m_picker1 = new QDateTimeEdit(this);
    m_picker2 = new QDateTimeEdit(this);
    for (QDateTimeEdit* picker : {m_picker1, m_picker2}) {
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    pickers->addRow(tr("From:"), m_picker1);
    pickers->addRow(tr("To:"), m_picker2);
    layout->addLayout(pickers);

    auto* reset = new QPushButton(tr("Whole Day"), this);
    // Push buttons in a dialog are auto-default unless told otherwise, and Return could then press
    // this one.
    reset->setAutoDefault(false);
    connect(reset, &QPushButton::clicked, this, &FindCustomerByDateQV::resetDateRange);
    layout->addWidget(reset, 0, Qt::AlignLeft);

    const ButtonRow row = addCancelConfirmRow(layout, tr("Search"));
    // jump reads these values: 0 cancels, 1 confirms.
    row.cancel->setProperty("tag", 0);
    row.confirm->setProperty("tag", 1);
    for (QPushButton* button : {row.cancel, row.confirm})
        connect(button, &QPushButton::clicked, this, [this, button] { jump(button); });
}

void FindCustomerByDateQV::viewDidLoad()
{
    FindCustomerByDate::viewDidLoad();
    // Both ways: slider and pickers write the dates, the dates move slider and pickers. Each side
    // writes only a changed value, so the round trip ends.
    connect(m_dateSlider, &MRVKLN_DateSlider::dateBeginChanged, this, [this] { setBeginDate(m_dateSlider->dateBegin()); });
    connect(m_dateSlider, &MRVKLN_DateSlider::dateEndChanged, this, [this] { setEndDate(m_dateSlider->dateEnd()); });
    connect(m_picker1, &QDateTimeEdit::dateTimeChanged, this, &FindCustomerByDateQV::setBeginDate);
    connect(m_picker2, &QDateTimeEdit::dateTimeChanged, this, &FindCustomerByDateQV::setEndDate);
    // A date chosen in the first picker is stored by setBeginDate, and this handler moves the
    // slider. When the slider reports that same date back, setBeginDate finds it equal to
    // m_beginDate and returns, so the action block runs once.
    connect(this, &FindCustomerByDateQV::beginDateChanged, this, [this](const QDateTime& date) {
        if (m_dateSlider->dateBegin() != date)
            m_dateSlider->setDateBegin(date);
        if (m_picker1->dateTime() != date)
            m_picker1->setDateTime(date);
    });
    connect(this, &FindCustomerByDateQV::endDateChanged, this, [this](const QDateTime& date) {
        if (m_dateSlider->dateEnd() != date)
            m_dateSlider->setDateEnd(date);
        if (m_picker2->dateTime() != date)
            m_picker2->setDateTime(date);
    });
}

void FindCustomerByDateQV::setBeginDate(const QDateTime& date)
{
    if (date == m_beginDate)
        return;
    // Stored before the signal, because the handlers can call this setter again while it is being
    // emitted. The action block comes last, when the connected widgets have been moved.
    m_beginDate = date;
    Q_EMIT beginDateChanged(date);
    if (m_actionBlock)
        m_actionBlock();
}

void FindCustomerByDateQV::setEndDate(const QDateTime& date)
{
    if (date == m_endDate)
        return;
    // Same order as in setBeginDate, for the same reason.
    m_endDate = date;
    Q_EMIT endDateChanged(date);
    if (m_actionBlock)
        m_actionBlock();
}

void FindCustomerByDateQV::jump(QObject* sender)
{
    const QVariant tag = sender ? sender->property("tag") : QVariant();
    // A confirming tag leaves the cancel state untouched; only the other cases set it, and they do
    // so before the popover closes.
    if (!tag.isValid() || tag.toInt() == 0)
        setDidCancel(true);
    closePopover();
}

void FindCustomerByDateQV::resetDateRange()
{
    // The two dates are not assigned here; they follow through the slider's change signals, which
    // run the setters and the action block.
    m_dateSlider->reset();
}
