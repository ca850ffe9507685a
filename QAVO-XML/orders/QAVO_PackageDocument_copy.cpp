// Making packages: a new one, one of a file, and copies.
#include "QAVO_PackageDocument.h"

#include "QAVO.h"
#include "QAVO_Template.h"

#include <QMutexLocker>

// Makes package documents from nothing, from a file or XML text, from an element of a job, or from
// another package. The blank one is inline and has the default name, which emptyPackageWithName
// then overwrites. For copies, makeBare gives the empty target, copyArchivedFieldsTo fills in
// outputs and templates, and copyObject hands over the job.
QAVO_PackageDocumentPtr QAVO_PackageDocument::make()
{
    auto package = std::make_shared<QAVO_PackageDocument>();
    package->setObject(kDefaultName, kNameKey);
    package->setObject(kInlineType, kTypeKey);
    return package;
}

QAVO_PackageDocumentPtr QAVO_PackageDocument::emptyPackageWithName(const QString& name)
{
    auto package = make();
    package->setObject(name.isNull() ? QVariant() : QVariant(name), kNameKey);
    return package;
}

QAVO_PackageDocumentPtr QAVO_PackageDocument::withObject(const QVariant& source)
{
    auto package = std::make_shared<QAVO_PackageDocument>();
    QVariant from = source;
    // Text whose first visible character is an angle bracket is passed on as XML; other strings
    // are taken as local file paths.
    if (source.typeId() == QMetaType::QString && !source.toString().trimmed().startsWith(u'<'))
        from = QUrl::fromLocalFile(source.toString());
    return package->initWithObject(from) ? package : nullptr;
}

QAVO_XML_objectPtr QAVO_PackageDocument::makeBare() const
{
    return std::make_shared<QAVO_PackageDocument>();
}

QAVO_XML_objectPtr QAVO_PackageDocument::copyObject() const
{
    const QAVO_XML_objectPtr clone = archiveClone();
    if (auto* made = dynamic_cast<QAVO_PackageDocument*>(clone.get()))
        made->setJob(job());
    return clone;
}

void QAVO_PackageDocument::copyArchivedFieldsTo(QAVO_XML_object& clone) const
{
    auto& made = static_cast<QAVO_PackageDocument&>(clone);
    // Null unless a shared pointer already owns the clone; the copied outputs need it to point to
    // their new package, not the source.
    const auto self = std::dynamic_pointer_cast<QAVO_Package>(made.weak_from_this().lock());
    const QList<QAVO_OutputPtr> outputs = this->outputs();
    const Templates templates = qavoNodes();
    QList<QAVO_OutputPtr> copiedOutputs;
    for (const QAVO_OutputPtr& output : outputs) {
        if (QAVO_OutputPtr copied = output->copy()) {
            copied->setPackage(self);
            copiedOutputs.append(copied);
        }
    }
    Templates copiedTemplates;
    for (const auto& [key, kept] : templates) {
        const auto copied = kept ? std::dynamic_pointer_cast<QAVO_Template>(kept->copy()) : nullptr;
        // A template that cannot be copied is shared with the source, so its key is not lost.
        copiedTemplates.append({key, copied ? copied : kept});
    }
    // The copying is done before the clone's mutex is taken; just the two assignments happen under
    // it.
    QMutexLocker locker(&made.m_contentMutex);
    made.m_outputs = copiedOutputs;
    made.m_templates = copiedTemplates;
}

QAVO_PackageDocumentPtr QAVO_PackageDocument::withNode(const XmlElement& element, const QAVO_JobPtr& job)
{
    // The job is set before parsing, so it is already in place while the element is read.
    auto package = std::make_shared<QAVO_PackageDocument>();
    package->setJob(job);
    package->parseXMLNode(element);
    return package;
}

QUrl QAVO_PackageDocument::baseDirectoryRoot() const
{
    return QAVO::qavoDirectoryPackages();
}
