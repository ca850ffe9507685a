#pragma once

#include "MRVKLN_MultiSlider.h"

#include <QDateTime>

// The two knobs as a pair of dates. A date is kept as its seconds since 1 January 2001, 00:00 UTC:
// dateBegin/dateEnd are value0/value1 and dateMin/dateMax are minValue/maxValue.
class MRVKLN_DateSlider : public MRVKLN_MultiSlider
{
    Q_OBJECT
    Q_PROPERTY(QDateTime dateBegin READ dateBegin WRITE setDateBegin NOTIFY dateBeginChanged)
    Q_PROPERTY(QDateTime dateEnd READ dateEnd WRITE setDateEnd NOTIFY dateEndChanged)
    Q_PROPERTY(QDateTime dateMin READ dateMin WRITE setDateMin NOTIFY minValueChanged)
    Q_PROPERTY(QDateTime dateMax READ dateMax WRITE setDateMax NOTIFY maxValueChanged)
public:
    explicit MRVKLN_DateSlider(QWidget* parent = nullptr);

    static QDateTime referenceDate();
    static double secondsSinceReferenceDate(const QDateTime& date);
    static QDateTime dateWithSecondsSinceReferenceDate(double seconds);

    QDateTime dateBegin();
    void setDateBegin(const QDateTime& date);
    QDateTime dateEnd();
    void setDateEnd(const QDateTime& date);
    QDateTime dateMin() const;
    void setDateMin(const QDateTime& date);
    QDateTime dateMax() const;
    void setDateMax(const QDateTime& date);

    // Begin at dateMin, end at dateMax.
    void reset();

Q_SIGNALS:
    void dateBeginChanged();
    void dateEndChanged();
};
