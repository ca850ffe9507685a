#pragma once

#include "PopoverHostedViewController.h"

#include <functional>

class MRVKLN_DateSlider;
class QDateTimeEdit;

// The date-range popover of the image browser's scenes: a range slider of dates and two date
// pickers. The station library makes it; the browser answers its class through storyboardScene().
// Once its view has loaded it offers the controls below; the action block runs whenever the
// operator changes the range.
class FindCustomerByDate : public PopoverHostedViewController
{
    Q_OBJECT
public:
    static const QString kSceneIdentifier;   // "FindCustomerByDate"

    using PopoverHostedViewController::PopoverHostedViewController;

    virtual MRVKLN_DateSlider* dateSlider() const = 0;
    // Limits are set with setMinimumDateTime()/setMaximumDateTime().
    virtual QDateTimeEdit* picker1() const = 0;
    virtual QDateTimeEdit* picker2() const = 0;
    virtual void setActionBlock(std::function<void()> block) = 0;
};
