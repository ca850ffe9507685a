#pragma once

#include "Error.h"
#include "QAVO_ManagedObject.h"

#include <QDateTime>
#include <QStringList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

class QAVO_Template;
using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;

// A customer's order as the shell moves it around: the job folders make one for every job file they
// find, the processor's queue hands it to processing and files it afterwards, and the cart catalogue
// lists the ones parked in Jobs/Cart. The orders library provides the real class and registers its
// makers at start-up (setMakers); until then no file becomes a job.
class QAVO_Job
{
public:
    virtual ~QAVO_Job() = default;

    // Makers registered by the orders library. Each answers a new job or null.
    struct Makers
    {
        // A job bundle (reads its "job.xml") or a bare job XML file. Files whose lower-cased name
        // begins with "receipt" are not jobs.
        std::function<std::shared_ptr<QAVO_Job>(const QUrl& url)> instanceWithXMLObject;
        // A property-list order ("imagesBasePath", "listOfImages", "listOfPackages").
        std::function<std::shared_ptr<QAVO_Job>(const QUrl& url)> instanceWithPlistObject;
    };
    static void setMakers(Makers makers);
    // A new empty job (previews make one to carry their keyed photos); null until one is registered.
    using EmptyMaker = std::function<std::shared_ptr<QAVO_Job>()>;
    static void setEmptyMaker(EmptyMaker maker);
    static std::shared_ptr<QAVO_Job> instanceWithXMLObject(const QUrl& url);
    static std::shared_ptr<QAVO_Job> instanceWithPlistObject(const QUrl& url);
    static std::shared_ptr<QAVO_Job> makeEmpty();

    // Writes the job as a bundle directory at `url` ("job.xml" and the folders Graphics, Images,
    // Templates, Nodes); on success the job's container becomes `url`. `result` runs once, before
    // this returns.
    virtual void writeToURL(const QUrl& url, const std::function<void(bool ok, const Error& error)>& result) = 0;

    // The "printid" value, or empty.
    virtual QString printJobID() const = 0;
    // The job's XML document.
    virtual QUrl documentURL() const = 0;
    // The bundle holding the document, or empty for a bare XML file outside a bundle.
    virtual QUrl urlJobContainer() const = 0;
    // The document's modification date, or now when there is none; the processor's queue takes the
    // oldest first.
    virtual QDateTime dateStarted() const;
    // True after processing found a destination unavailable, until processing starts again.
    virtual bool isWaitingForProcessing() const = 0;

    // Processes the job and blocks the caller until it is done. `done` runs exactly once, on the
    // caller's thread, before this returns: with a null error on success. An error of domain
    // "QAVO ERRORS" and code 22 means a destination was temporarily unavailable: the job stays
    // pending and is marked waiting.
    using Completion = std::function<void(const QVariant& ignored, const Error& error)>;
    virtual void processJob(const Completion& done) = 0;

    // How the job appears in log lines.
    virtual QString description() const;

    // The paths the job's files named outside the folders they may name ("key: path", refused and
    // logged as they were read). A job with any fails as a whole, so nothing of it is half done.
    virtual QStringList refusedPaths() const { return {}; }
    // Adds a path refused by a part of the job read with it (an inline package's output template).
    virtual void noteRefusedPath(const QString& key, const QString& path, const Error& error) const
    {
        Q_UNUSED(key) Q_UNUSED(path) Q_UNUSED(error)
    }

    // What templates ask of the job they render for. The orders library's job answers from its
    // replacement values (its values' entry "key") and its packages; a job that has none answers
    // none (an invalid QVariant, a null string, a null template), as these defaults do.

    // Merges the entries into the job's replacement values (they become them when there are none).
    virtual void addReplacements(const QVariantMap& replacements) { Q_UNUSED(replacements); }
    // The replacement value of `key` in the job's package whose "plucode" or "name" equals
    // `packageName` (ignoring case and a trailing "PRT" or "LS"), else in its first package; when
    // that package has none, the job's own value.
    virtual QVariant valueForKey(const QString& key, const QString& packageName) const;
    // The same lookup in the categories "template" (path of a template for the photo of the key),
    // "croprect" and "croppeddestrect" (rectangle texts), "maxdestrect" (size text), "rotation".
    virtual QVariant templateForKey(const QString& key, const QString& packageName) const;
    virtual QVariant cropRectForKey(const QString& key, const QString& packageName) const;
    virtual QVariant destinationRectForKey(const QString& key, const QString& packageName) const;
    virtual QVariant destinationSizeForKey(const QString& key, const QString& packageName) const;
    virtual QVariant rotationForKey(const QString& key, const QString& packageName) const;
    // The job's own replacement value for `key`.
    virtual QVariant replacementForKey(const QString& key) const;
    // The path of the job's main photo (a relative one taken inside the bundle's "Images" folder).
    virtual QString graphicPath() const { return {}; }
    // "groupcode", "templateInput", "type" and the format version.
    virtual QString groupCode() const { return {}; }
    virtual QAVO_TemplatePtr inputTemplate() const { return nullptr; }
    virtual QString jobType() const { return {}; }
    virtual double version() const { return 0; }

    // What deliveries ask of the job: the members of its group ("groupCodeMembers"), and where
    // their records of delivered files and prints go (the job's record and the store's background
    // context it lives in). A job without a record answers a temporary identifier and no context.
    virtual QStringList groupCodeMembers() const { return {}; }
    virtual QAVO_ManagedObjectID managedJobObjectID() const { return {}; }
    virtual std::shared_ptr<QAVO_ManagedObjectContext> backgroundContext() const { return nullptr; }
};

using QAVO_JobPtr = std::shared_ptr<QAVO_Job>;
