#pragma once

#include "QAVOPackageButton.h"
#include "QAVO_Job.h"
#include "QAVO_PackageBundle.h"
#include "QAVO_XML_object.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

// A sellable package: what its button shows, its PLU code, the job it belongs to, and the upgrade
// rules and companion requirements its XML carries. The orders library provides the real class and
// registers its makers; the file maker answers the package not parsed yet (see parseXML).
class QAVO_Package : public QAVO_XML_objectKind<QAVO_Package>, public QAVOPackageButton::Package
{
public:
    static const QString kPluCodeKey;           // "plucode"
    static const QString kUrlJobContainerKey;   // "urlJobContainer"

    // A new empty package (the orders library's maker; null until one is registered).
    using EmptyMaker = std::function<std::shared_ptr<QAVO_Package>()>;
    static void setEmptyMaker(EmptyMaker maker);
    static std::shared_ptr<QAVO_Package> makeEmpty();

    // Reads the package's values from its XML; `completion` (may be empty) runs when done.
    virtual void parseXML(const std::function<void()>& completion) = 0;

    // The value under "name", or null (the button's title and the document's name are one).
    QString name() const override { return QAVO_XML_object::name(); }
    // The value under "plucode", or null.
    QString pluCode() const override { return objectForKeyedSubscript(kPluCodeKey).toString(); }
    virtual void setPluCode(const QString& pluCode) { setObject(pluCode.isNull() ? QVariant() : QVariant(pluCode), kPluCodeKey); }
    // The job the package belongs to (none outside a job).
    virtual QAVO_JobPtr job() const = 0;
    virtual void setJob(const QAVO_JobPtr& job) = 0;
    // The value "urlJobContainer", else its job's bundle.
    QUrl urlJobContainer() const override;
    // The XML elements of its upgrade rules.
    virtual QList<XmlElement> upgradeElements() const = 0;
    virtual QList<QAVO_PackageRequirementPtr> companionRequirements() const = 0;

    // ---- What its outputs ask of a package (the orders library's package answers from its file;
    // these defaults answer none)
    // The quantity multiplier (value "quantity"): its integer value, none when it has none. Printing
    // multiplies a destination's copies by it.
    virtual std::optional<qint64> quantityMultiplier() const { return std::nullopt; }
    // Stores a value that has an integer value; anything else removes the quantity.
    virtual void setQuantityMultiplier(const QVariant& quantity) { Q_UNUSED(quantity); }

    QString documentClassName() const override { return QStringLiteral("QAVO_Package"); }

protected:
    // Saved packages carry their PLU code, or the text "pluCode" when they have none.
    std::optional<QString> pluCodeForSaving() const override;
};

using QAVO_PackagePtr = std::shared_ptr<QAVO_Package>;
