#include "QAVO_prefsPackages.h"

#include "QAVO.h"

#include "MRVKLN_Extras_NSURL.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QAVO_prefsPackages::QAVO_prefsPackages(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("Packages, outputs, bundle rules and package button sets are not edited in this "
                                           "window yet. Their files are kept in the data folder: packages in \"Packages\", "
                                           "outputs in \"Outputs\"; the station reads every change made there at once."),
                            this);
    text->setObjectName(QStringLiteral("labelPlaceholder"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout;
    auto* packages = new QPushButton(QStringLiteral("Open Packages Folder"), this);
    packages->setObjectName(QStringLiteral("buttonRevealPackages"));
    connect(packages, &QPushButton::clicked, this, [] { MRVKLN_Extras_NSURL::openInDefaultApp(QAVO::qavoDirectoryPackages()); });
    auto* outputs = new QPushButton(QStringLiteral("Open Outputs Folder"), this);
    outputs->setObjectName(QStringLiteral("buttonRevealOutputs"));
    connect(outputs, &QPushButton::clicked, this, [] { MRVKLN_Extras_NSURL::openInDefaultApp(QAVO::qavoDirectoryOutputs()); });
    buttons->addWidget(packages);
    buttons->addWidget(outputs);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();
}
