#pragma once

#include <QCheckBox>

// A preference check box that can show the mixed state: its setting is on but inactive because of
// a conflicting setting (its tooltip names the conflict). The operator only turns it on or off: a
// click on an on or mixed box turns it off, on an off box on; the owner decides when it shows mixed.
class QAVO_MixedStateCheckBox : public QCheckBox
{
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

    // Allows or forbids the mixed state and shows `state`; without the mixed state allowed, mixed
    // shows as on.
    void setMixedState(bool allowsMixed, Qt::CheckState state);

protected:
    void nextCheckState() override;
};
