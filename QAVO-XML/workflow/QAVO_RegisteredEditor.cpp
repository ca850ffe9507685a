#include "QAVO_RegisteredEditor.h"

#include "Logger.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

void qavoRegisteredEditorLogRefusedClass(const char* given, const char* expected)
{
    Logger::error(QStringLiteral("%1 is not a %2: not registered").arg(QLatin1String(given), QLatin1String(expected)));
}

void qavoRegisteredEditorBuildStandInView(PopoverHostedViewController* editor, const QString& name)
{
    auto* layout = new QVBoxLayout(editor);
    auto* label = new QLabel(QStringLiteral("%1 is not available on this station.").arg(name), editor);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), editor);
    // The editor is the receiver, so the connection ends with it.
    QObject::connect(cancel, &QPushButton::clicked, editor, &PopoverHostedViewController::cancel);
    layout->addWidget(cancel);
}
