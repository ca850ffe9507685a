/*
 * Builds the form for adding customers to a sitting and hands the typed text, unsplit, to the
 * image browser. install() gives the class's meta-object to the base as the editor to use.
 * viewDidLoad makes the widgets and wires them to the three slots; no pointer to the field is
 * kept, so addCustomer finds it again by its object name. The image browser is asked for anew in
 * the slots that need it and may be absent.
 */
#include "MultiModeAdderPos.h"

#include "ImageBrowserViewController.h"
#include "VisualSearcher.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

const QString MultiModeAdderPos::kCustomerNamesIdentifier = QStringLiteral("customerNames");

void MultiModeAdderPos::install()
{
    MultiModeAdder::setEditorClass(&MultiModeAdderPos::staticMetaObject);
}

MultiModeAdderPos::MultiModeAdderPos(QWidget* parent)
    : MultiModeAdder(parent)
{
}

MultiModeAdderPos::~MultiModeAdderPos() = default;

void MultiModeAdderPos::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Add customers to this sitting:"), this));
    auto* names = new QLineEdit(this);
    // addCustomer looks the field up by this name; with another name here it would find nothing
    // and just close the popover.
    names->setObjectName(kCustomerNamesIdentifier);
    names->setPlaceholderText(tr("Customer names or codes, separated by commas"));
    names->setMinimumWidth(300);
    layout->addWidget(names);

    auto* buttons = new QHBoxLayout;
    auto* searchButton = new QPushButton(tr("Visual Search…"), this);
    auto* cancelButton = new QPushButton(tr("Cancel"), this);
    auto* addButton = new QPushButton(tr("Add"), this);
    addButton->setDefault(true);
    buttons->addWidget(searchButton);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(addButton);
    layout->addLayout(buttons);

    // Return in the field runs the same slot as the Add button, so both follow the same rule for
    // an empty field.
    connect(names, &QLineEdit::returnPressed, this, &MultiModeAdderPos::addCustomer);
    connect(addButton, &QPushButton::clicked, this, &MultiModeAdderPos::addCustomer);
    connect(cancelButton, &QPushButton::clicked, this, &MultiModeAdderPos::cancelAdder);
    connect(searchButton, &QPushButton::clicked, this, &MultiModeAdderPos::visualSearch);
}

void MultiModeAdderPos::addCustomer()
{
    // The first field of that identifier, depth first.
    QLineEdit* names = findChild<QLineEdit*>(kCustomerNamesIdentifier);
    if (!names || names->text().isEmpty()) {
        closePopover();
        return;
    }
    // Copied before the field is cleared, because clear() empties the text that is to be passed
    // on.
    const QString text = names->text();
    names->clear();
    if (ImageBrowserViewController* browser = ibvc())
        browser->addMoreCustomers(text);
}

void MultiModeAdderPos::cancelAdder()
{
    closePopover();
}

void MultiModeAdderPos::visualSearch()
{
    ImageBrowserViewController* browser = ibvc();
    QWidget* browserWindow = browser ? browser->window() : nullptr;
    const QString represented = browserWindow ? browserWindow->windowFilePath() : QString();
    VisualSearcher::showForBrowser(host(), browser, represented.isEmpty() ? QUrl() : QUrl::fromLocalFile(represented));
}
