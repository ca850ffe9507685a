#pragma once

#include "QAVOPackageButton.h"
#include "QAVO_PackageBundle.h"
#include "QAVO_XML_object.h"

#include <QDateTime>
#include <QList>

#include <functional>
#include <memory>

// A sellable package: what its button shows, its PLU code, and the upgrade rules and companion
// requirements its XML carries. The orders library provides the real class and registers its maker;
// the maker answers the package not parsed yet (see parseXML).
class QAVO_Package : public QAVO_XML_objectKind<QAVO_Package>, public QAVOPackageButton::Package
{
public:
    // Reads the package's values from its XML; `completion` (may be empty) runs when done.
    virtual void parseXML(const std::function<void()>& completion) = 0;

    // The value under "name", or null (the button's title and the document's name are one).
    QString name() const override = 0;
    // The value under "plucode", or null.
    QString pluCode() const override = 0;
    // The modification date of the package's file.
    virtual QDateTime dateModified() const = 0;
    // The XML elements of its upgrade rules.
    virtual QList<XmlElement> upgradeElements() const = 0;
    virtual QList<QAVO_PackageRequirementPtr> companionRequirements() const = 0;
};

using QAVO_PackagePtr = std::shared_ptr<QAVO_Package>;
