/*
 * Fills a popover with a category box and a template box, both handed to one
 * QAVO_PreviewTemplateChoice that works them as a pair, and with a row of package buttons for two
 * sitting events. The widgets are made in viewDidLoad, not in the constructor, so the accessors
 * return null until the view has loaded.
 */
#include "QAVO_prefsOndrivu.h"

#include "PackagesPicker.h"
#include "QAVO_PreviewTemplateChoice.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

QAVO_prefsOndrivu::QAVO_prefsOndrivu(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    setWindowTitle(QStringLiteral("Default Preview Template"));
}

QAVO_prefsOndrivu::~QAVO_prefsOndrivu() = default;

void QAVO_prefsOndrivu::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_popupCategory = new QComboBox(this);
    m_popupCategory->setObjectName(QStringLiteral("defaultPreviewTemplateCategory"));
    m_popupTemplate = new QComboBox(this);
    m_popupTemplate->setObjectName(QStringLiteral("defaultPreviewTemplate"));
    form->addRow(QStringLiteral("Category:"), m_popupCategory);
    form->addRow(QStringLiteral("Template:"), m_popupTemplate);
    layout->addLayout(form);
    // Both combo boxes must exist before attach, which receives them as bare pointers; the choice
    // object is a child of this popover and is destroyed with it.
    m_choice = new QAVO_PreviewTemplateChoice(this);
    m_choice->attach(m_popupCategory, m_popupTemplate);

    auto* buttons = new QHBoxLayout;
    const QList<std::pair<QString, QString>> events = {{QStringLiteral("SetNewCustomer"), QStringLiteral("New customer")},
                                                       {QStringLiteral("ReturnToMain"), QStringLiteral("Return to main")}};
    for (const auto& [identifier, title] : events)
        buttons->addWidget(PackagesPicker::sendOnButtonCell(identifier, title, this, true));
    layout->addWidget(new QLabel(QStringLiteral("Packages sent on:"), this));
    layout->addLayout(buttons);
}

void QAVO_prefsOndrivu::showEvent(QShowEvent* event)
{
    PopoverHostedViewController::showEvent(event);
    // Showing a window can give a control the keyboard focus; focusWidget is null when none has
    // it.
    if (QWidget* focused = window()->focusWidget())
        focused->clearFocus();
}
