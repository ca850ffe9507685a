#pragma once

// Outputs, templates and packages of the data folder for the output editor's tests, written with the
// station's own classes and waited for in the catalogues.
#include "PackageFiles.h"
#include "SpinUntil.h"

#include "QAVO.h"
#include "QAVO_Destination.h"
#include "QAVO_OutputDocument.h"
#include "QAVO_OutputPhotoEffects.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_Template.h"

#include <QDir>
#include <QFile>

namespace canvastest {

inline void registerMakers()
{
    postest::registerPackageMaker();
    QAVO_Output::setMaker([](const QUrl& url) -> QAVO_OutputPtr { return QAVO_OutputDocument::instanceWithXMLObject(url); });
    QAVO_OutputPhotoEffects::install();
}

inline QString outputsFolder()
{
    const QString folder = QAVO::qavoDirectoryOutputs().toLocalFile();
    QDir().mkpath(folder);
    return folder;
}

inline QString outputPath(const QString& name)
{
    return QDir(outputsFolder()).filePath(name + QStringLiteral(".xml"));
}

inline QByteArray canvasBytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A template saved in the print templates folder under `name`.xml.
inline QAVO_TemplatePtr makeTemplate(const QString& name)
{
    const QString folder = QAVO::qavoDirectoryTemplatesPrintTemplates().toLocalFile();
    QDir().mkpath(folder);
    QAVO_TemplatePtr canvas = QAVO_Template::containerWithFrame(QRectF(0, 0, 1800, 1200));
    const QUrl url = QUrl::fromLocalFile(QDir(folder).filePath(name + QStringLiteral(".xml")));
    canvas->saveChangesToURL(url, {});
    canvas->setDocumentURL(url);
    return canvas;
}

// An output with one destination, saved as `name`.xml in the outputs folder, read back from its file.
inline QAVO_OutputPtr saveOutput(const QString& name, const QAVO_DestinationPtr& destination, const QAVO_TemplatePtr& canvas,
                                 const QString& photoEffect = {})
{
    registerMakers();
    const std::shared_ptr<QAVO_OutputDocument> output = QAVO_OutputDocument::make();
    output->setName(name);
    if (canvas)
        output->setCanvasTemplate(canvas);
    if (destination)
        output->addDestinations({destination});
    if (!photoEffect.isEmpty())
        output->setObject(photoEffect, QAVO_Output::kPhotoEffectKey);
    output->saveChangesToURL(QUrl::fromLocalFile(outputPath(name)), {});
    return QAVO_OutputDocument::instanceWithXMLObject(QUrl::fromLocalFile(outputPath(name)));
}

// A package carrying the outputs, saved as <plu>_<name>.xml, and waited for in the catalogue.
inline QString savePackage(const QString& plu, const QString& name, const QList<QAVO_OutputPtr>& outputs)
{
    registerMakers();
    const QString folder = QAVO::qavoDirectoryPackages().toLocalFile();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(plu + QLatin1Char('_') + name + QStringLiteral(".xml"));
    const auto package = QAVO_PackageDocument::make();
    package->setPluCode(plu);
    package->setObject(name, QStringLiteral("name"));
    package->addOutputs(outputs);
    package->saveChangesToURL(QUrl::fromLocalFile(path), {});
    QAVO::packagesInQavoDirectory();
    spinUntil([&] { return QAVO::packageForPLU(plu) != nullptr; });
    return path;
}

// The documents' paths of the outputs a package file carries, as read back from its file.
inline QStringList carriedOutputFiles(const QString& packagePath)
{
    const auto package = QAVO_PackageDocument::withObject(QUrl::fromLocalFile(packagePath));
    QStringList files;
    if (!package)
        return files;
    package->parseXML({});
    for (const QAVO_OutputPtr& output : package->outputs())
        files.append(output->documentURL().toLocalFile());
    return files;
}

} // namespace canvastest
