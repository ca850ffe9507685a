// The XML document base: where the file lies, and saving the XML object document.
#include "QAVO_XML_object.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "QAVO.h"

#include "ImageFileRewriter.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kDataElement = QStringLiteral("data");
const QString kFilepathElement = QStringLiteral("filepath");
// Stands in front of the error text in the log when a save fails and the caller gave no reply.
const QString kSaveOperation = QStringLiteral("-[QAVO_XML_object filePath:saveChanges:]");

// An empty component gives the folder itself, without a trailing separator being added.
QUrl folderInside(const QUrl& folder, const QString& component)
{
    if (component.isEmpty())
        return folder;
    return QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(component));
}

} // namespace

QUrl QAVO_XML_object::baseDirectoryRoot() const
{
    return QAVO::qavoDirectory();
}

// The container counts only while the document lies in its folder; a document that has a container
// but sits elsewhere falls back to the root. With container "Job 1.qavojob" and component
// "Templates" the base is "Job 1.qavojob/Templates".
QUrl QAVO_XML_object::baseDirectory() const
{
    const QUrl container = urlJobContainer();
    if (!container.isEmpty() && container.isLocalFile()) {
        const QUrl folder = folderInside(container, parentDirectoryPathComponent());
        if (MRVKLN_Extras_NSURL::hasParentDirectory(documentURL(), folder))
            return folder;
    }
    return baseDirectoryRoot();
}

// Tries the base directory first, then the temporary directory, and ends with the bare file name:
// "/elsewhere/Wedding.xml", which lies in neither, gives "Wedding.xml".
QString QAVO_XML_object::relativePath() const
{
    const QUrl document = documentURL();
    QString relative;
    if (MRVKLN_Extras_NSURL::hasParentDirectory(document, baseDirectory(), &relative))
        return relative;
    if (MRVKLN_Extras_NSURL::hasParentDirectory(document, QAVO::temporaryDirectory(), &relative))
        return relative;
    return lastPathComponent();
}

// A document without a file name gets no filepath child, rather than an empty one.
QList<XmlElement> QAVO_XML_object::xmlElementChildren() const
{
    const QString file = lastPathComponent();
    if (file.isEmpty())
        return {};
    return {XmlElement::create(kFilepathElement, file)};
}

XmlElement QAVO_XML_object::asXMLElement() const
{
    XmlElement element = XmlElement::create(xmlElementName());
    for (const XmlElement& child : xmlElementChildren())
        element.addChild(child);
    for (const XmlElement::Attribute& attribute : xmlElementAttributes())
        element.setAttribute(attribute.first, attribute.second);
    return element;
}

void QAVO_XML_object::saveChanges(const SaveReply& reply)
{
    filePath(QUrl(), reply);
}

void QAVO_XML_object::saveChangesToURL(const QUrl& url, const SaveReply& reply)
{
    filePath(url, reply);
}

// A file that already stands at the URL makes the save fail instead of being overwritten. An empty
// URL still means the document's own file.
void QAVO_XML_object::saveChangesToNewURL(const QUrl& url, const SaveReply& reply)
{
    writeDocument(url, reply, kSaveOperation, {}, WriteMode::WithoutReplacing);
}

void QAVO_XML_object::filePath(const QUrl& url, const SaveReply& reply)
{
    writeDocument(url, reply, kSaveOperation, {});
}

QByteArray QAVO_XML_object::contentsAsXMLData() const
{
    // The root's attributes in this order: type, version, name, and for packages plucode.
    XmlElement root = XmlElement::create(kDataElement);
    root.setAttribute(kTypeKey, documentClassName());
    root.setAttribute(kVersionKey, xmlVersionString());
    root.setAttribute(kNameKey, name());
    // Without a value the attribute is left out altogether, so an empty code and no code stay
    // distinct in the file.
    if (const std::optional<QString> pluCode = pluCodeForSaving())
        root.setAttribute(QStringLiteral("plucode"), *pluCode);
    root.addChild(asXMLElement());
    XmlDocument document = XmlDocument::withRootElement(root);
    document.setStandalone(true);
    return document.toData(XmlNode::PrettyPrint);
}

// The common path of the saves above. The contents are built whole in memory before the file is
// touched, so a failure up to then leaves an existing file as it was. The outcome is reported
// once, before the function returns: a failure with an empty URL and the error, a success with the
// target and a null error.
void QAVO_XML_object::writeDocument(const QUrl& url, const SaveReply& reply, const QString& operation,
                                    const std::function<void(const QUrl& target)>& prepare, WriteMode mode)
{
    auto report = [&](const Error& error) {
        if (reply)
            reply(QUrl(), error);
        else
            Logger::error(QStringLiteral("%1:%2").arg(operation, Logger::escaped(error.localizedDescription())));
    };

    const QUrl documentFile = documentURL();
    const QUrl target = url.isEmpty() ? documentFile : url;
    if (target.isEmpty() || !target.isLocalFile())
        return report(Error(Error::kURLDomain, -1, QStringLiteral("No filepathURL specified")));
    const QString path = target.toLocalFile();
    if (!MRVKLN_Extras_NSURL::makeAsFolder(QUrl::fromLocalFile(QFileInfo(path).absolutePath())))
        return report(Error(Error::kURLDomain, -2, QStringLiteral("Could not make a directory at %1").arg(target.toString())));
    // Runs once the folder exists and before the contents are built, so changes it makes to the
    // document still reach the saved bytes.
    if (prepare)
        prepare(target);

    const QByteArray bytes = contentsAsXMLData();
    if (bytes.isEmpty())
        return report(Error(Error::kCocoaDomain, 111, QStringLiteral("failed to generate XML contents?")));
    Error writeError;
    const bool written = mode == WriteMode::WithoutReplacing
                             ? !ImageFileRewriter::writeWithoutReplacing(path, {bytes}, {}, 0644, &writeError).isEmpty()
                             : ImageFileRewriter::writeAtomically(path, {bytes}, -1, &writeError);
    if (!written) {
        // A null error means success to the reply, so a failed write that left none is reported as
        // EIO.
        if (writeError.isNull())
            writeError = Error::fromErrno(EIO, path);
        return report(writeError);
    }
    // Only a write to the document's own file renews the snapshot, also when that URL was passed
    // in explicitly. It is set before the reply runs, so the reply already sees it.
    if (target == documentFile)
        setLastSaved(copy());
    if (reply)
        reply(target, Error());
}
