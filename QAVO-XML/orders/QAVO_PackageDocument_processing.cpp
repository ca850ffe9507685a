// Processing a package: its outputs fanned out over the job's photos into output runs on the
// output queues, and their replies gathered into one result.
#include "QAVO_PackageDocument.h"

#include "QAVO_Destination.h"
#include "QAVO_JobDocument.h"
#include "QAVO_OutputDocument.h"
#include "QAVO_OutputRunGate.h"
#include "QAVO_PrintToFileSet.h"
#include "QAVO_Template.h"

#include "Defaults.h"
#include "DispatchGroup.h"
#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSString.h"
#include "MRVKLN_SystemInfo.h"
#include "Uti.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <algorithm>

// Turns a package's outputs into runs over the job's photos, spreads the runs over a pool of
// serial queues and reports one result when they are done. processToCompletion plans the runs on
// the calling thread: with an input template it fills the template's slots with photos, without
// one it takes a photo per run. Movies and their thumbnails are split off to upload folders first.
// The runs share one PackageRun, which collects failures and movie claims under its mutex. The
// call blocks until the group is empty, so it must not be made from a pool queue that its own runs
// could land on.
const QString QAVO_PackageDocument::kPrefersSerialOutputKey = QStringLiteral("prefPrefersSerialOutputOverPerformance");

namespace {

const QString kDestinationLabelKey = QStringLiteral("destinationLabel");
const QString kOperation = QStringLiteral("processToCompletion:");

// Made once, then read and advanced only on the package class's atomic queue.
struct OutputQueuePool
{
    QList<DispatchQueue> queues;
    // Index of the queue to hand out next; it stays between 0 and the queue count minus one.
    qsizetype next = 0;
};

OutputQueuePool& outputQueuePool()
{
    static OutputQueuePool* pool = [] {
        auto* made = new OutputQueuePool;   // lives for the process
        // Two queues per logical processor, so 8 processors give 16. The lower bound of 1 keeps
        // the list from being empty, which taking its first entry and the modulo in outputQueue
        // rely on.
        const qint64 count = std::max<qint64>(1, 2 * MRVKLN_SystemInfo().cpuCountLogical());
        for (qint64 i = 0; i < count; ++i)
            made->queues.append(MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(
                QString::asprintf("com.vantorel.qavo.template.rendering.%lld", i)));
        return made;
    }();
    return *pool;
}

// What one processToCompletion call shares with its runs.
struct PackageRun
{
    DispatchGroup group;
    QMutex mutex;
    // Starts as true, so a package with no runs to make reports success.
    bool success = true;
    Error error;
    // A movie's path followed by an upload folder: when it was handed there.
    QHash<QString, QDateTime> companions;

    // One failure settles the result, since a later success does not reset it, while the latest
    // non-null error replaces an earlier one. Replies of failure with A, success, then failure
    // with B end as failure with B.
    void record(bool ok, const Error& failure)
    {
        QMutexLocker lock(&mutex);
        if (!ok)
            success = false;
        if (!failure.isNull())
            error = failure;
    }
    // True when the key was not there; it is then noted with the current date.
    bool claimCompanion(const QString& key, QDateTime* noted)
    {
        // Lookup and insert share one lock; otherwise two runs on different queues could both find
        // the key absent and hand over the same movie.
        QMutexLocker lock(&mutex);
        const auto found = companions.constFind(key);
        if (found != companions.constEnd()) {
            *noted = found.value();
            return false;
        }
        companions.insert(key, QDateTime::currentDateTime());
        return true;
    }
};
using PackageRunPtr = std::shared_ptr<PackageRun>;

// The reply holds the shared pointer, so the run's state stays alive as long as any reply can
// still be called.
QAVO_Output::Reply recorder(const PackageRunPtr& run)
{
    return [run](bool ok, const Error& error) { run->record(ok, error); };
}

// Runs the work in the package's group on the next output queue, inside the memory gate.
void dispatchRun(const PackageRunPtr& run, const QAVO_OutputPtr& output, std::function<void()> work)
{
    // The size is worked out on the calling thread, before the work is queued; a null output
    // counts as zero bytes.
    const quint64 bytes = output ? QAVO_OutputRunGate::bytesForRun(*output) : 0;
    run->group.async(QAVO_PackageDocument::outputQueue(), [bytes, work = std::move(work)] {
        // The pass is taken on the queue's thread, not the caller's, and is held until the work
        // returns.
        QAVO_OutputRunGate::Pass pass(QAVO_OutputRunGate::shared(), bytes);
        work();
    });
}

// A photo of the order that is gone (deleted or moved after ordering) fails the package: skipped
// like a file of another type, the order would be filed as done with prints missing.
bool recordMissingPhoto(const PackageRunPtr& run, const QUrl& url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    // An empty or non-local address cannot be checked on disk and is not counted as missing. A
    // false answer leaves it to the caller to log the file as skipped.
    if (path.isEmpty() || QFileInfo::exists(path))
        return false;
    Error error(Error::kCocoaDomain, 260,
                QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened because there is no such file.").arg(QFileInfo(path).fileName()));
    error.setUserInfoValue(Error::kFilePathKey, path);
    Logger::error(QStringLiteral("Missing image ... (%1)").arg(Logger::escaped(path)));
    run->record(false, error);
    return true;
}

bool isImage(const QUrl& url)
{
    return MRVKLN_Extras_NSURL::conformsToUTType(url, Uti::kImage);
}

bool isMovie(const QUrl& url)
{
    return MRVKLN_Extras_NSURL::conformsToUTType(url, Uti::kMovie);
}

bool isPropertyList(const QUrl& url)
{
    return MRVKLN_Extras_NSURL::conformsToUTType(url, Uti::kPropertyList);
}

// Accepts both forms a file can have in the job's values. A URL is returned unchanged, even when
// it is not local; anything else is read as a path, and an empty path gives an empty URL.
QUrl fileURLOf(const QVariant& value)
{
    if (value.canConvert<QUrl>() && value.metaType() == QMetaType::fromType<QUrl>())
        return value.toUrl();
    const QString path = value.toString();
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QStringList pathsOf(const QVariant& list)
{
    QStringList paths;
    for (const QVariant& entry : list.toList()) {
        const QUrl url = fileURLOf(entry);
        // Entries without a local file are dropped, so the result can be shorter than the list.
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

QStringList sortedSlotKeys(const QVariantMap& keyedImages)
{
    QStringList keys = keyedImages.keys();
    // Numbers in the keys count as numbers, so image2 comes before image10. This order decides
    // which photo goes into which slot.
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
        return MRVKLN_NSString::compareCaseInsensitiveNumerical(a, b) < 0;
    });
    return keys;
}

QAVO_Output::Templates templatesOf(const QAVO_PackageDocument::Templates& nodes)
{
    QAVO_Output::Templates templates;
    for (const auto& [key, templ] : nodes)
        templates.insert(key, templ);
    return templates;
}

// The ledger of one run of an output.
QAVO_DeliveryLedger runLedger(const QAVO_DeliveryLedger& output, qsizetype run)
{
    // Scopes are built from positions: the third run of the second output is o1, then r2. The same
    // outputs and photos must come in the same order to reach the same scope again.
    return output.scoped(QStringLiteral("r%1").arg(run));
}

// The movie handling of one photo of an output (movies with their thumbnails go to upload folders
// unless the output leaves movies out); answers the files it took care of.
QStringList handleCompanion(const QString& packageName, const QUrl& url, const QAVO_OutputPtr& output,
                            const PackageRunPtr& run, const QAVO_DeliveryLedger& outputLedger)
{
    // An empty answer tells the caller that the file is not taken care of here and stays its own
    // to process.
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    QString movie;
    QString thumbnail;
    const QFileInfo info(path);
    // Only the last suffix is cut, so a thumbnail clip.mov.jpg leads to its movie clip.mov. An
    // ordinary photo.jpg leaves photo, which has no movie type, and is not taken for a thumbnail.
    const QString stem = info.dir().filePath(info.completeBaseName());
    if (isImage(url) && !info.suffix().isEmpty() && isMovie(QUrl::fromLocalFile(stem))) {
        movie = stem;
        thumbnail = path;
    } else if (isMovie(url)) {
        movie = path;
        const QString candidate = path + QStringLiteral(".jpg");
        if (isImage(QUrl::fromLocalFile(candidate)))
            thumbnail = candidate;
    } else {
        return {};
    }
    // Movies that are left out are still answered as handled, so that the caller does not try to
    // print them or their thumbnails.
    if (output->excludeMovieFiles())
        return thumbnail.isEmpty() ? QStringList{movie} : QStringList{movie, thumbnail};
    if (thumbnail.isEmpty()) {
        const QString candidate = movie + QStringLiteral(".jpg");
        if (!isImage(QUrl::fromLocalFile(candidate))) {
            Logger::error(QStringLiteral("Failed to find thumbnail (%1) for movie (%2) ... ignoring orphaned movie file")
                              .arg(Logger::escaped(candidate), Logger::escaped(movie)));
            return {};
        }
        thumbnail = candidate;
    }
    const QAVO_OutputPtr copy = output->copy();
    if (!copy)
        return {movie, thumbnail};
    // The path is set on a copy because the output itself is used for other photos and may be
    // running on another queue.
    copy->setAllImagesPath(thumbnail);
    // A movie's hand-offs are known by its name (a hash keeps the record's name short and plain).
    const QAVO_DeliveryLedger ledger = outputLedger.scoped(
        QStringLiteral("m%1").arg(QString::fromLatin1(QCryptographicHash::hash(movie.toUtf8(), QCryptographicHash::Sha1).toHex().left(16))));
    // No output is passed, so the gate counts this hand-off as zero bytes.
    dispatchRun(run, nullptr, [packageName, copy, movie, run, ledger] {
        const QAVO_Output::Destinations destinations = copy->destinations();
        for (qsizetype index = 0; index < destinations.size(); ++index) {
            const std::shared_ptr<QAVO_Destination>& destination = destinations.at(index);
            const QString what = QStringLiteral("%1 to %2").arg(QFileInfo(movie).fileName(), destination->description());
            QString uploadFolder = destination->uploadSite();
            const QString setName = destination->printToFileSetPathIndex();
            if (!setName.isEmpty()) {
                const QAVO_PrintToFileSet set = QAVO_PrintToFileSet::folderSetWithName(setName);
                // An existing file set replaces the destination's own upload site, even when the
                // set's folder is empty.
                if (!set.isNull())
                    uploadFolder = set.uploadFolder();
            }
            // A destination without an upload folder is passed over; this does not make the
            // package fail.
            if (uploadFolder.isEmpty()) {
                Logger::error(QStringLiteral("Inside %1 => %2...HERE XXXXXX uploadSite.length = ZERO; Either doNotUploadforWeb is True or May Need to RePoint Folder..")
                                  .arg(Logger::escaped(packageName), kOperation));
                continue;
            }
            // Movie and folder together form the claim. A job that lists both clip.mov and
            // clip.mov.jpg gets here twice for the same movie, as do two destinations with the
            // same folder; the first claim wins and the others are skipped.
            const QString key = movie + uploadFolder;
            QDateTime handed;
            if (!run->claimCompanion(key, &handed)) {
                Logger::error(QStringLiteral("skipping movie/thumbnail/upload (%1) already processed at %2")
                                  .arg(Logger::escaped(key), handed.toString(Qt::ISODate)));
                continue;
            }
            // The claim comes before this check, so a movie the ledger skips here is not handed to
            // the same folder by another destination of this call either.
            if (ledger.skips(index, what))
                continue;
            copy->processSaveOriginalDestination(destination, QUrl::fromLocalFile(movie), ledger.noting(index, what, recorder(run)));
        }
    });
    // Answered as soon as the hand-off is queued; its outcome reaches the package through the
    // recorder.
    return {movie, thumbnail};
}

// The template for the photo's orientation: the companion file of a template of the output for
// the layout's orientation, else the templates as they are.
QAVO_Output::Templates matchedTemplates(const QAVO_OutputPtr& output, const QUrl& image,
                                        const QAVO_Output::Templates& templates, const QAVO_TemplatePtr& input,
                                        const QUrl& jobContainer)
{
    if (image.isEmpty())
        return templates;
    QAVO_TemplatePtr layout;
    if (input) {
        const QString orientation = input->defaultMatchingLayoutName();
        // A layout named by the input template decides the orientation only when the output prints
        // the current photo; in other cases the photo itself picks the layout.
        if (!orientation.isEmpty() && output->whatToPrint() == QAVO_Output::WhatToPrintCurrent) {
            const QAVO_TemplatePtr matching = input->matchingLayoutForOrientation(orientation == QLatin1String("landscape"));
            // The copy is needed because the alternate layouts are removed next, and the input
            // template is shared by all outputs of the job.
            layout = matching ? matching->copy() : nullptr;
            if (layout)
                layout->removeAlternateLayouts();
        } else {
            const QAVO_TemplatePtr matching = input->matchingLayoutForImage(image);
            layout = matching ? matching->copy() : nullptr;
        }
    }
    output->setInputTemplate(layout);
    // No layout, or a square one, counts as landscape: 1000 by 1000 is landscape, 1000 by 1500 is
    // not.
    const bool landscape = !layout || layout->frame().width() >= layout->frame().height();
    // The first template with a companion file for the orientation settles the answer; later ones
    // are not looked at.
    for (auto it = templates.constBegin(); it != templates.constEnd(); ++it) {
        if (!it.value())
            continue;
        bool isLandscapeImage = false;
        const QUrl file = it.value()->filePathForTemplateNamedForMatchingOrientationOfImage(landscape, &isLandscapeImage);
        if (file.isEmpty())
            continue;
        Logger::error(QStringLiteral("matcher is %1").arg(Logger::escaped(QFileInfo(file.toLocalFile()).fileName())));
        const QAVO_TemplatePtr loaded = QAVO_Template::templateWithPath(file.toLocalFile(), false, jobContainer, nullptr);
        if (!loaded) {
            Logger::error(QStringLiteral("The template %1 for the photo's orientation could not be loaded; the output's templates are used")
                              .arg(Logger::escaped(file.toLocalFile())));
            // A companion that fails to load ends the search as well, and the output keeps its
            // full set of templates.
            return templates;
        }
        // The result holds this one template under its old key, so the output's other templates
        // are not used for this photo.
        return {{it.key(), loaded}};
    }
    return templates;
}

} // namespace

qsizetype QAVO_PackageDocument::outputQueuePoolSize()
{
    // Read without the atomic queue: the list does not change once the pool is made, only the next
    // index does.
    return outputQueuePool().queues.size();
}

DispatchQueue QAVO_PackageDocument::outputQueue()
{
    OutputQueuePool& pool = outputQueuePool();
    DispatchQueue chosen;
    // The call has to be synchronous, since the block writes to a local variable that is returned
    // right after it.
    MRVKLN_Dispatch::performSyncOnQueue(atomicQueue(), [&pool, &chosen] {
        // The preference is read for each run, so a change takes effect at the next one. Runs that
        // all get the first queue follow one another, and the round-robin position stays where it
        // was.
        if (Defaults::standard().boolForKey(kPrefersSerialOutputKey)) {
            chosen = pool.queues.first();
            return;
        }
        chosen = pool.queues.at(pool.next);
        // Wraps round at the end: with 4 queues the runs get 0, 1, 2, 3 and then 0 again.
        pool.next = (pool.next + 1) % pool.queues.size();
    });
    return chosen;
}

void QAVO_PackageDocument::processToCompletion(const Completion& completion)
{
    const auto run = std::make_shared<PackageRun>();
    const QString packageName = name();
    // Without a job document the values below stay empty or null, and the outputs take the path
    // without an input template.
    const auto job = std::dynamic_pointer_cast<QAVO_JobDocument>(this->job());
    const QString destinationLabel = job ? job->destinationLabel() : QString();
    const QAVO_TemplatePtr input = job ? job->inputTemplate() : nullptr;
    const QVariantMap jobValues = job ? job->valuesDict() : QVariantMap();
    const QUrl jobContainer = job ? job->urlJobContainer() : QUrl();
    const Templates nodes = qavoNodes();
    const QAVO_DeliveryLedger packageLedger = deliveryLedger();
    const QList<QAVO_OutputPtr> all = outputs();

    for (qsizetype outputIndex = 0; outputIndex < all.size(); ++outputIndex) {
        const QAVO_OutputPtr& output = all.at(outputIndex);
        if (!output)
            continue;
        // The index counts null outputs too, so a gap in the list does not shift the ledger scopes
        // of the outputs after it.
        const QAVO_DeliveryLedger outputLedger = packageLedger.scoped(QStringLiteral("o%1").arg(outputIndex));
        if (!destinationLabel.isEmpty()) {
            for (const std::shared_ptr<QAVO_Destination>& destination : output->destinations()) {
                QVariantMap values = destination->valuesDict();
                // The label is added before any copy of the output is made, so that the copies
                // start from labelled destinations. The changed values must be set back, as the
                // edit is made on a local map.
                values.insert(kDestinationLabelKey, destinationLabel);
                destination->setValuesDict(values);
            }
        }

        if (input) {
            // The output's own templates take precedence; the package's are used only when it has
            // none.
            const QAVO_Output::Templates templates = output->templates().isEmpty() ? templatesOf(nodes) : output->templates();
            QStringList slotKeys = sortedSlotKeys(input->keyedImages());
            // An input template with fewer than two slots says little about the layout, so the
            // first template's slots are used if it has several. One input slot and a template
            // with four gives four photos per run.
            if (slotKeys.size() < 2 && !templates.isEmpty() && templates.first()) {
                const QStringList others = sortedSlotKeys(templates.first()->keyedImages());
                if (others.size() > 1)
                    slotKeys = others;
            }
            if (output->allImages()) {
                QStringList list = pathsOf(jobValues.value(output->whatToPrintString()));
                // Walks a freshly built list, because the handled paths are removed from the other
                // one inside the loop.
                for (const QString& path : pathsOf(jobValues.value(output->whatToPrintString())))
                    for (const QString& handled : handleCompanion(packageName, QUrl::fromLocalFile(path), output, run, outputLedger))
                        list.removeAll(handled);
                const QStringList images = list;
                QVariantMap replacements;
                qsizetype next = 0;
                // Each pass takes as many photos as there are slots. Five photos in two slots give
                // runs of photos 1 and 2, 3 and 4, then 5 with an empty second slot.
                for (qsizetype runIndex = 0; next < images.size(); ++runIndex) {
                    const QString first = images.at(next);
                    for (const QString& key : std::as_const(slotKeys)) {
                        // Slots past the last photo are set to an empty value; the map is reused
                        // between runs and would otherwise still hold the previous run's photo.
                        replacements.insert(key, next < images.size() ? images.at(next) : QString());
                        ++next;
                    }
                    // With no slot keys the inner loop moves nothing forward, so this step is what
                    // ends the outer loop; each photo then gets its own run.
                    if (slotKeys.isEmpty())
                        ++next;
                    const QAVO_OutputPtr copy = output->copy();
                    if (!copy)
                        continue;
                    // The group's first photo decides the orientation for all photos in the run.
                    copy->useTheseTemplates(matchedTemplates(output, QUrl::fromLocalFile(first), templates, input, jobContainer));
                    copy->setReplacements(replacements);
                    // The copy gets its replacements and ledger scope before it is queued, because
                    // it may start at once on another thread.
                    copy->setDeliveryLedger(runLedger(outputLedger, runIndex));
                    dispatchRun(run, copy, [copy, run] { copy->processToCompletion(recorder(run)); });
                }
            } else {
                output->setDeliveryLedger(runLedger(outputLedger, 0));
                dispatchRun(run, output, [output, job, input, slotKeys, templates, packageName, jobContainer, run, outputLedger] {
                    const QString jobGraphic = job ? job->graphicPath() : QString();
                    // The job's graphic comes first; the input template's own graphic is used when
                    // the job names none.
                    const QUrl graphic = !jobGraphic.isEmpty() ? QUrl::fromLocalFile(jobGraphic) : fileURLOf(input->graphicPath());
                    // A movie found here queues a further run from inside this one. This run still
                    // counts in the group at that moment, so the wait at the end cannot finish
                    // between the two.
                    if (!handleCompanion(packageName, graphic, output, run, outputLedger).isEmpty() || !isImage(graphic))
                        return;
                    QVariantMap replacements;
                    for (qsizetype i = 0; i < slotKeys.size(); ++i) {
                        const QVariant own = job ? job->replacementForKey(slotKeys.at(i)) : QVariant();
                        // A replacement from the job wins for any slot. Otherwise the first slot
                        // gets the graphic and the rest are emptied: with a job value for image2
                        // only, image1 shows the graphic and image2 the job's value.
                        replacements.insert(slotKeys.at(i), own.isValid() ? own : QVariant(i == 0 ? graphic.toLocalFile() : QString()));
                    }
                    output->setReplacements(replacements);
                    output->useTheseTemplates(matchedTemplates(output, graphic, templates, input, jobContainer));
                    output->processToCompletion(recorder(run));
                });
            }
            continue;
        }

        if (output->allImages()) {
            QStringList list = pathsOf(jobValues.value(output->whatToPrintString()));
            for (const QString& path : pathsOf(jobValues.value(output->whatToPrintString())))
                for (const QString& handled : handleCompanion(packageName, QUrl::fromLocalFile(path), output, run, outputLedger))
                    list.removeAll(handled);
            for (qsizetype pathIndex = 0; pathIndex < list.size(); ++pathIndex) {
                const QString& path = list.at(pathIndex);
                const QUrl url = QUrl::fromLocalFile(path);
                // The position is that in the list after movies and thumbnails were removed, not
                // in the job's original list.
                const QAVO_DeliveryLedger ledger = runLedger(outputLedger, pathIndex);
                // Property lists are not rendered: each destination gets the file itself, and only
                // if the output asks for sidecars.
                if (output->includeSidecarFiles() && isPropertyList(url)) {
                    const QAVO_Output::Destinations destinations = output->destinations();
                    for (qsizetype index = 0; index < destinations.size(); ++index) {
                        const std::shared_ptr<QAVO_Destination>& destination = destinations.at(index);
                        const QString what = QStringLiteral("%1 to %2").arg(QFileInfo(path).fileName(), destination->description());
                        if (ledger.skips(index, what))
                            continue;
                        const QAVO_OutputPtr copy = output->copy();
                        if (!copy)
                            break;
                        // Each destination works on its own copy, since the path would otherwise
                        // stay set on the output shared with the other photos.
                        copy->setAllImagesPath(path);
                        // A sidecar that could not be copied fails the package, as a photo does.
                        copy->processSaveOriginalDestination(destination, QUrl(), ledger.noting(index, what, [path, destination, run](bool ok, const Error& error) {
                            if (ok)
                                Logger::error(QStringLiteral("copied sidecar (plist) file (%1) to %2").arg(Logger::escaped(QFileInfo(path).fileName()), Logger::escaped(destination->description())));
                            else
                                Logger::error(QStringLiteral("copied sidecar FAILED %1").arg(Logger::escaped(error.localizedDescription())));
                            run->record(ok, error);
                        }));
                    }
                } else if (isImage(url)) {
                    // The package's templates must be added before the copy is taken, or the copy
                    // would run without them.
                    output->addTemplates(templatesOf(nodes));
                    const QAVO_OutputPtr copy = output->copy();
                    if (!copy)
                        continue;
                    copy->setAllImagesPath(path);
                    copy->setDeliveryLedger(ledger);
                    dispatchRun(run, copy, [copy, run] { copy->processToCompletion(recorder(run)); });
                } else if (!recordMissingPhoto(run, url)) {
                    Logger::error(QStringLiteral("Skip processing image that is not an image type ... (%1)").arg(Logger::escaped(MRVKLN_Extras_NSURL::UTI(url))));
                }
            }
            continue;
        }

        const auto document = std::dynamic_pointer_cast<QAVO_OutputDocument>(output);
        // An output of another class has no original image, and the empty URL makes
        // handleCompanion answer that it handled nothing.
        const QUrl url = document ? document->urlOriginalImage() : QUrl();
        if (!handleCompanion(packageName, url, output, run, outputLedger).isEmpty())
            continue;
        const QAVO_DeliveryLedger ledger = runLedger(outputLedger, 0);
        if (output->includeSidecarFiles() && isPropertyList(url)) {
            const QAVO_Output::Destinations destinations = output->destinations();
            for (qsizetype index = 0; index < destinations.size(); ++index) {
                const std::shared_ptr<QAVO_Destination>& destination = destinations.at(index);
                const QString what = QStringLiteral("%1 to %2").arg(url.fileName(), destination->description());
                if (ledger.skips(index, what))
                    continue;
                // There is a single file here, so the output is used directly, without the copy
                // made for lists of photos.
                output->processSaveOriginalDestination(destination, QUrl(), ledger.noting(index, what, [url, destination, run](bool ok, const Error& error) {
                    if (ok)
                        Logger::error(QStringLiteral("copied sidecar (plist) file (%1) to %2").arg(Logger::escaped(url.fileName()), Logger::escaped(destination->description())));
                    else
                        Logger::error(Logger::escaped(error.localizedDescription()));
                    run->record(ok, error);
                }));
            }
        } else if (isImage(url)) {
            output->setDeliveryLedger(ledger);
            dispatchRun(run, output, [output, nodes, run] {
                output->addTemplates(templatesOf(nodes));
                output->processToCompletion(recorder(run));
            });
        } else if (!recordMissingPhoto(run, url)) {
            Logger::error(QStringLiteral("Skip processing image that is not an image type ... (%1)").arg(Logger::escaped(MRVKLN_Extras_NSURL::UTI(url))));
        }
    }

    // Returns once the queued runs have ended, including movie hand-offs queued by other runs. It
    // is reached even without a completion, so the call blocks in either case.
    run->group.wait();
    if (completion) {
        bool success = false;
        Error error;
        {
            // Both values are copied under the mutex, so that they belong together, and the
            // completion is called after its release, on the calling thread. A completion that
            // takes long or starts other work thus does not hold the lock.
            QMutexLocker lock(&run->mutex);
            success = run->success;
            error = run->error;
        }
        completion(success, error);
    }
}
