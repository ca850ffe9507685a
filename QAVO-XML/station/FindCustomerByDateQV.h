#pragma once

#include "FindCustomerByDate.h"

#include <QDateTime>

// The station's date-range popover: a slider of the two dates, a picker for each and the buttons
// that end it. Slider, pickers and the two dates follow each other both ways; every change of a
// date runs the action block. Main thread only.
class FindCustomerByDateQV : public FindCustomerByDate
{
    Q_OBJECT
    Q_PROPERTY(QDateTime beginDate READ beginDate WRITE setBeginDate NOTIFY beginDateChanged)
    Q_PROPERTY(QDateTime endDate READ endDate WRITE setEndDate NOTIFY endDateChanged)
public:
    Q_INVOKABLE explicit FindCustomerByDateQV(QWidget* parent = nullptr);

    MRVKLN_DateSlider* dateSlider() const override { return m_dateSlider; }
    QDateTimeEdit* picker1() const override { return m_picker1; }
    QDateTimeEdit* picker2() const override { return m_picker2; }
    void setActionBlock(std::function<void()> block) override { m_actionBlock = std::move(block); }

    QDateTime beginDate() const { return m_beginDate; }
    void setBeginDate(const QDateTime& date);
    QDateTime endDate() const { return m_endDate; }
    void setEndDate(const QDateTime& date);

public Q_SLOTS:
    // A sender without a "tag", or with 0, cancels; the popover closes either way.
    void jump(QObject* sender);
    // The slider back to its whole range.
    void resetDateRange();

Q_SIGNALS:
    void beginDateChanged(const QDateTime& date);
    void endDateChanged(const QDateTime& date);

protected:
    void viewDidLoad() override;

private:
    MRVKLN_DateSlider* m_dateSlider = nullptr;
    QDateTimeEdit* m_picker1 = nullptr;
    QDateTimeEdit* m_picker2 = nullptr;
    std::function<void()> m_actionBlock;
    QDateTime m_beginDate;
    QDateTime m_endDate;
};
