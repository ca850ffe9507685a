#pragma once

// Packages of the data folder for the tests of the package buttons: package files written into the packages
// folder and read by the orders library, as the station reads them.
#include "QAVO.h"
#include "QAVO_PackageDocument.h"
#include "SpinUntil.h"

#include <QDir>
#include <QSaveFile>

namespace postest {

inline void registerPackageMaker()
{
    QAVO_Package::setMaker([](const QUrl& url) -> QAVO_PackagePtr { return QAVO_PackageDocument::withObject(url); });
    QAVO_Package::setEmptyMaker([]() -> QAVO_PackagePtr { return QAVO_PackageDocument::make(); });
}

inline QString packageFilePath(const QString& pluCode)
{
    const QString folder = QAVO::qavoDirectoryPackages().toLocalFile();
    QDir().mkpath(folder);
    return QDir(folder).filePath(pluCode + QStringLiteral("_package.xml"));
}

// Writes the package file and waits until the catalogue has it.
inline bool addPackage(const QString& pluCode, const QString& name)
{
    registerPackageMaker();
    QAVO::packagesInQavoDirectory();
    QSaveFile file(packageFilePath(pluCode));
    const QByteArray xml = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<data type="QAVO_Package" version="1.0" name="%1" plucode="%2"></data>
)").arg(name.toHtmlEscaped(), pluCode.toHtmlEscaped()).toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size() || !file.commit())
        return false;
    return spinUntil([&] { return QAVO::packageForPLU(pluCode) != nullptr; });
}

inline bool removePackage(const QString& pluCode)
{
    QFile::remove(packageFilePath(pluCode));
    return spinUntil([&] { return QAVO::packageForPLU(pluCode) == nullptr; });
}

} // namespace postest
