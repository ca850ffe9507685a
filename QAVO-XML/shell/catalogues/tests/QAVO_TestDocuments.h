/*
 * Supplies small document classes and installs them as the makers through which the shell turns
 * files into objects. A maker for templates, outputs or packages passes the URL to readRoot, which
 * counts the call and reads the file, and then wraps the root element in an object or answers
 * null. Jobs take a shorter way: their maker only looks for a job.xml inside the bundle. The tests
 * call registerMakers before they watch a folder, and then use writeFile to put documents where
 * the catalogues will find them.
 */
#pragma once

// Test stand-ins for the documents the catalogues hold (the real classes live in libraries above the
// shell; templates are plain documents here, as the shell sees them). Each reads its file's root
// element: "name" and "plucode" attributes; a root named "reject" (or unreadable XML) makes the
// maker answer null. Packages also read their <upgrade> and <requires plu="..."/> children.

#include "QAVO_Job.h"
#include "QAVO_Output.h"
#include "QAVO_Package.h"
#include "QAVO_XML_object.h"

#include "XmlDocument.h"

#include <QAtomicInt>
#include <QColor>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace testdocs {

// Counts the files offered to readRoot, rejected ones included; the job maker is not counted. It
// is atomic so that makers may run on a thread other than the test's. The count runs on through
// the whole process, so a test must compare it with an earlier reading.
inline QAtomicInt& makerCalls()
{
    static QAtomicInt calls;
    return calls;
}

inline QAtomicInt& parseCalls()
{
    static QAtomicInt calls;
    return calls;
}

inline XmlElement readRoot(const QUrl& url)
{
    makerCalls().ref();
    const XmlDocument document = XmlDocument::fromFile(url.toLocalFile(), XmlDocument::NoOptions);
    if (document.isNull() || document.rootElement().isNull() || document.rootElement().name() == QLatin1String("reject"))
        return {};
    return document.rootElement();
}

// Puts the two attributes into the keyed values of whichever base class it is given. The base
// depends on the template parameter, so its members have to be reached through "this->".
template<class Base>
class Document : public Base
{
public:
    Document(const QUrl& url, const XmlElement& root)
    {
        this->setDocumentURL(url);
        const QString name = root.attribute(QStringLiteral("name"));
        const QString plu = root.attribute(QStringLiteral("plucode"));
        // Only a null string is skipped; an empty one is stored as a value.
        if (!name.isNull())
            this->setObject(name, QStringLiteral("name"));
        if (!plu.isNull())
            this->setObject(plu, QStringLiteral("plucode"));
    }
    QString plu() const { return this->objectForKeyedSubscript(QStringLiteral("plucode")).toString(); }
};

using TestTemplate = Document<QAVO_XML_object>;
using TestOutput = Document<QAVO_Output>;

// Keeps the root element, because upgrade rules and requirements are read from it on demand and
// not in parseXML.
class TestPackage : public Document<QAVO_Package>
{
public:
    TestPackage(const QUrl& url, const XmlElement& root) : Document(url, root), m_root(root) {}
    // Only records that it was called, and runs the completion before it returns, so a caller must
    // be ready for an answer within its own call.
    void parseXML(const std::function<void()>& completion) override
    {
        parseCalls().ref();
        m_parsed = true;
        if (completion)
            completion();
    }
    bool isParsed() const { return m_parsed; }
    QAVO_JobPtr job() const override { return m_job; }
    void setJob(const QAVO_JobPtr& job) override { m_job = job; }
    QList<XmlElement> upgradeElements() const override { return m_root.elementsForName(QStringLiteral("upgrade")); }
    // The requirements are made once and then handed out again as the same objects, so a name set
    // on one by companionRequirementsInPackages is still there at the next call.
    QList<QAVO_PackageRequirementPtr> companionRequirements() const override
    {
        if (m_requirements.isEmpty()) {
            for (const XmlElement& element : m_root.elementsForName(QStringLiteral("requires")))
                m_requirements.append(std::make_shared<QAVO_PackageRequirement>(element.attribute(QStringLiteral("plu"))));
        }
        return m_requirements;
    }
    QColor backgroundColor() const override { return {}; }
    void setBackgroundColor(const QColor&) override {}
    QColor borderColor() const override { return {}; }
    void setBorderColor(const QColor&) override {}
    QColor textColor() const override { return {}; }
    void setTextColor(const QColor&) override {}
    std::optional<qreal> borderWidth() const override { return std::nullopt; }
    void setBorderWidth(std::optional<qreal>) override {}
    std::optional<qreal> cornerRadius() const override { return std::nullopt; }
    void setCornerRadius(std::optional<qreal>) override {}

private:
    XmlElement m_root;
    bool m_parsed = false;
    QAVO_JobPtr m_job;
    mutable QList<QAVO_PackageRequirementPtr> m_requirements;
};

// A job bundle "<name>.qavojob" holding "job.xml".
class TestJob : public QAVO_Job
{
public:
    explicit TestJob(const QUrl& bundle) : m_bundle(bundle) {}
    // Reports failure at once and writes nothing.
    void writeToURL(const QUrl&, const std::function<void(bool, const Error&)>& result) override { result(false, Error()); }
    QString printJobID() const override { return {}; }
    // For the bundle "/cart/a.qavojob" this gives "/cart/a.qavojob/job.xml".
    QUrl documentURL() const override { return QUrl::fromLocalFile(m_bundle.toLocalFile() + QStringLiteral("/job.xml")); }
    QUrl urlJobContainer() const override { return m_bundle; }
    bool isWaitingForProcessing() const override { return false; }
    void processJob(const Completion& done) override { done({}, Error()); }

private:
    QUrl m_bundle;
};

inline void registerMakers()
{
    QAVO_XML_object::setTemplateMaker([](const QUrl& url) -> QAVO_XML_objectPtr {
        const XmlElement root = readRoot(url);
        return root.isNull() ? nullptr : std::make_shared<TestTemplate>(url, root);
    });
    QAVO_Output::setMaker([](const QUrl& url) -> std::shared_ptr<QAVO_Output> {
        const XmlElement root = readRoot(url);
        return root.isNull() ? nullptr : std::make_shared<TestOutput>(url, root);
    });
    QAVO_Package::setMaker([](const QUrl& url) -> std::shared_ptr<QAVO_Package> {
        const XmlElement root = readRoot(url);
        return root.isNull() ? nullptr : std::make_shared<TestPackage>(url, root);
    });
    QAVO_Job::Makers jobs;
    jobs.instanceWithXMLObject = [](const QUrl& url) -> std::shared_ptr<QAVO_Job> {
        // The presence of job.xml is what makes a folder a job here; its content is not read.
        return QFileInfo(url.toLocalFile() + QStringLiteral("/job.xml")).isFile() ? std::make_shared<TestJob>(url) : nullptr;
    };
    QAVO_Job::setMakers(jobs);
}

// Writes the file whole (write, then rename), with a modification time of its own so that a
// rewrite always counts as a change.
inline bool writeFile(const QString& path, const QByteArray& bytes, const QDateTime& modified = {})
{
    QSaveFile file(path);
    // A short write counts as failure. Without a commit QSaveFile throws its temporary file away
    // and leaves any earlier file at the path as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return false;
    if (modified.isValid()) {
        QFile touched(path);
        // Setting the time needs an open file, and ReadWrite opens it without cutting off its
        // content. This comes after the rename, so for a moment the file carries the time of the
        // write.
        return touched.open(QIODevice::ReadWrite) && touched.setFileTime(modified, QFileDevice::FileModificationTime);
    }
    return true;
}

} // namespace testdocs
