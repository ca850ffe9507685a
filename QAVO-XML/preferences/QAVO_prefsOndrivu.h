#pragma once

#include "PopoverHostedViewController.h"


class QAVO_PreviewTemplateChoice;
class QComboBox;

// The popover of the sitting tab that chooses the default preview template (a category and a file
// in it, as in the operations tab, writing the same keys) and carries send-on package buttons.
// Main thread only.
class QAVO_prefsOndrivu : public PopoverHostedViewController
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit QAVO_prefsOndrivu(QWidget* parent = nullptr);
    ~QAVO_prefsOndrivu() override;

    QAVO_PreviewTemplateChoice* choice() const { return m_choice; }
    QComboBox* popupCategory() const { return m_popupCategory; }
    QComboBox* popupTemplate() const { return m_popupTemplate; }

protected:
    void viewDidLoad() override;
    void showEvent(QShowEvent* event) override;

private:
    QAVO_PreviewTemplateChoice* m_choice = nullptr;
    QComboBox* m_popupCategory = nullptr;
    QComboBox* m_popupTemplate = nullptr;
};
