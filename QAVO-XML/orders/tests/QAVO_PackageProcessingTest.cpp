// Processing a package: the output queues, the runs an output makes over the job's photos, movies
// handed on with their thumbnails, and the result the package reports.
#include "QAVO_PackageDocument.h"

#include "QAVO_Destination.h"
#include "QAVO_JobDocument.h"
#include "QAVO_OutputDocument.h"
#include "QAVO_OutputRunGate.h"
#include "QAVO_Template.h"

#include "Defaults.h"
#include "Fixtures.h"
#include "TimeScale.h"
#include "MRVKLN_Extras_NSURL.h"
#include "Uti.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// What the runs of an output and its copies did.
struct RunLog
{
    // Runs finish on several queues at once, so both lists are changed only under this lock. The
    // tests read them without it, after processing has returned.
    QMutex mutex;
    QList<QVariantMap> runs;        // "path" (all-images path) and the replacements
    QStringList handedOn;           // "<photo> with <companion>"
};

// An output that records its runs instead of rendering; copies share the log and the answer.
class RecordingOutput : public QAVO_OutputDocument
{
public:
    std::shared_ptr<RunLog> log = std::make_shared<RunLog>();
    bool fails = false;
    Error failure;
    int delayMs = 0;
    Error sidecarFailure;   // set: copying a sidecar fails with it

    // Stands in for rendering: it notes what the run was given and answers with the preset result.
    void processToCompletion(const Reply& reply) override
    {
        if (delayMs > 0)
            QThread::msleep(delayMs);
        {
            // The inner block ends the lock before the reply is called, so code that the reply
            // sets off can never wait on a log this thread still holds.
            QMutexLocker lock(&log->mutex);
            QVariantMap run = replacements();
            // The photo's path is added to the replacements, so a single map tells both the slots
            // and the photo of a run.
            run.insert(QStringLiteral("path"), allImagesPath());
            log->runs.append(run);
        }
        if (reply)
            reply(!fails, failure);
    }
    // Notes the handing on of a file instead of copying it. The output's own path names the photo
    // or thumbnail, and the companion is the file that goes with it.
    void processSaveOriginalDestination(const std::shared_ptr<QAVO_Destination>&, const QUrl& companion, const Reply& reply) override
    {
        {
            QMutexLocker lock(&log->mutex);
            log->handedOn.append(QFileInfo(allImagesPath()).fileName() + QStringLiteral(" with ") + companion.fileName());
        }
        if (reply)
            reply(sidecarFailure.isNull(), sidecarFailure);
    }

protected:
    // Copies of an output start from this object, so every field a test sets must be carried over
    // here. A field left out would fall back to its default in the copy, and a run meant to fail
    // would succeed.
    QAVO_XML_objectPtr makeBare() const override
    {
        auto made = std::make_shared<RecordingOutput>();
        // The pointer is shared and not the log's content; that is how the test sees the runs of
        // copies it never holds.
        made->log = log;
        made->fails = fails;
        made->failure = failure;
        made->delayMs = delayMs;
        made->sidecarFailure = sidecarFailure;
        return made;
    }
};

// Keeps a job and a package together and alive for one test. Outputs and photos are added first,
// and process() then joins the two and runs them.
struct Order
{
    QAVO_JobDocumentPtr job = QAVO_JobDocument::make();
    QAVO_PackageDocumentPtr package = QAVO_PackageDocument::make();

    // Adds an output that prints either all photos or the current one. The returned pointer stays
    // valid for setting failures afterwards and for reading the log.
    std::shared_ptr<RecordingOutput> addOutput(bool allImages, const QString& uploadSite = {})
    {
        auto output = std::make_shared<RecordingOutput>();
        // The choice is stored under two keys, which are set to agree so that the output gets no
        // contradictory settings.
        output->setObject(allImages ? QStringLiteral("allimages") : QStringLiteral("current"), QAVO_Output::kWhatToPrintKey);
        output->setObject(allImages ? QStringLiteral("YES") : QStringLiteral("NO"), QAVO_Output::kAllImagesKey);
        auto destination = std::make_shared<QAVO_Destination>();
        destination->setKind(QAVO_Destination::KindFilePath);
        // Without an upload site the destination has only its kind; the movie test is the one that
        // passes a folder.
        if (!uploadSite.isEmpty())
            destination->setValuesDict({{QStringLiteral("uploadsite"), uploadSite}});
        output->addDestinations({destination});
        output->setPackage(package);
        package->addOutputs({output});
        return output;
    }

    void setPhotos(const QStringList& paths)
    {
        job->setObject(paths, QStringLiteral("allimages"));
    }

    // Runs the package and returns what it reported. The reply writes to locals of this function,
    // so processing must be complete when processToCompletion returns.
    std::pair<bool, Error> process()
    {
        package->setJob(job);
        // The result starts as a failure, so a reply that never comes cannot pass for a success.
        std::pair<bool, Error> result{false, Error(QStringLiteral("not called"), 0)};
        int calls = 0;
        package->processToCompletion([&](bool success, const Error& error) {
            ++calls;
            result = {success, error};
        });
        // Exactly one reply is required: none would leave a caller waiting, and a second would
        // report the same package twice.
        EXPECT_EQ(calls, 1);
        return result;
    }
};

// Builds an image layer whose key names a photo slot, such as "image2"; grouping goes by that key.
QAVO_TemplatePtr slotLayer(const QString& key)
{
    const QAVO_TemplatePtr made = QAVO_Template::makeForCopy();
    made->setLayerType(QAVO_Template::LayerTypeImage);
    made->setObject(key, QAVO_Template::kKeyKey);
    return made;
}

// Restores the serial-output setting.
struct SerialOutput
{
    explicit SerialOutput(bool on) { Defaults::standard().setBool(QAVO_PackageDocument::kPrefersSerialOutputKey, on); }
    // The key is removed and not set back to an earlier value, so these objects must follow each
    // other and not nest: the end of an inner one would unset the outer one's choice.
    ~SerialOutput() { Defaults::standard().removeObjectForKey(QAVO_PackageDocument::kPrefersSerialOutputKey); }
};

} // namespace

TEST(QAVO_PackageProcessing, OutputQueuesTakeTurnsUnlessOutputIsSerial)
{
    const qsizetype size = QAVO_PackageDocument::outputQueuePoolSize();
    // The pool is an even number of queues and never fewer than two, whatever machine the test
    // runs on; the loops below therefore take the size from the class.
    EXPECT_GE(size, 2);
    EXPECT_EQ(size % 2, 0);
    {
        // The setting is made explicitly, so a value left in the defaults cannot decide the
        // outcome. The block ends it before the serial one starts.
        SerialOutput serial(false);
        const DispatchQueue first = QAVO_PackageDocument::outputQueue();
        QSet<void*> seen{first.identity()};
        // The loop starts at 1 because the first queue is in the set already. With a size of 8,
        // seven more calls must bring eight different queues, and the next call is back at the
        // first.
        for (qsizetype i = 1; i < size; ++i)
            seen.insert(QAVO_PackageDocument::outputQueue().identity());
        EXPECT_EQ(seen.size(), size);
        EXPECT_EQ(QAVO_PackageDocument::outputQueue(), first);   // round again
        EXPECT_TRUE(first.label().startsWith("com.vantorel.qavo.template.rendering."));
    }
    SerialOutput serial(true);
    // The turn was somewhere in the pool before this, yet serial output always gives the queue
    // numbered 0.
    const DispatchQueue only = QAVO_PackageDocument::outputQueue();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QAVO_PackageDocument::outputQueue(), only);
    EXPECT_EQ(only.label(), QByteArray("com.vantorel.qavo.template.rendering.0"));
}

// With nothing to wait for, the reply must still come, once and as a success.
TEST(QAVO_PackageProcessing, APackageWithoutOutputsSucceedsAtOnce)
{
    Order setup;
    const auto [success, error] = setup.process();
    EXPECT_TRUE(success);
    EXPECT_TRUE(error.isNull());
}

TEST(QAVO_PackageProcessing, PhotosAreGroupedByTheInputTemplatesSlotsInNumericOrder)
{
    QTemporaryDir work;
    QStringList photos;
    for (int i = 1; i <= 5; ++i) {
        photos.append(work.filePath(QStringLiteral("p%1.jpg").arg(i)));
        ASSERT_TRUE(QavoTest::makeJpeg(photos.last(), {40, 30}));
    }
    Order setup;
    const QAVO_TemplatePtr input = QAVO_Template::make();
    // The layers are added out of order, and "image10" sorts before "image2" as text. Only an
    // order by number puts the photos into slots 1, 2 and 10 as expected below.
    input->setLayers({slotLayer(QStringLiteral("image10")), slotLayer(QStringLiteral("image2")), slotLayer(QStringLiteral("image1"))});
    setup.job->setInputTemplate(input);
    setup.setPhotos(photos);
    const auto output = setup.addOutput(true);
    const auto [success, error] = setup.process();
    EXPECT_TRUE(success);

    QList<QVariantMap> runs = output->log->runs;
    // Five photos over three slots make two runs: the first takes three, the second the remaining
    // two.
    ASSERT_EQ(runs.size(), 2);
    // The runs may end in any order on their queues, so they are sorted by their first photo
    // before they are compared by index.
    std::sort(runs.begin(), runs.end(), [](const QVariantMap& a, const QVariantMap& b) {
        return a.value(QStringLiteral("image1")).toString() < b.value(QStringLiteral("image1")).toString();
    });
    EXPECT_EQ(runs.at(0).value(QStringLiteral("image1")).toString(), photos.at(0));
    EXPECT_EQ(runs.at(0).value(QStringLiteral("image2")).toString(), photos.at(1));
    EXPECT_EQ(runs.at(0).value(QStringLiteral("image10")).toString(), photos.at(2));
    EXPECT_EQ(runs.at(1).value(QStringLiteral("image1")).toString(), photos.at(3));
    EXPECT_EQ(runs.at(1).value(QStringLiteral("image2")).toString(), photos.at(4));
    // The last run is short by one photo; its third slot must read as empty and not repeat a photo
    // of the run before.
    EXPECT_EQ(runs.at(1).value(QStringLiteral("image10")).toString(), QString());
}

TEST(QAVO_PackageProcessing, WithoutSlotsEveryPhotoIsARun)
{
    QTemporaryDir work;
    QStringList photos;
    for (int i = 1; i <= 3; ++i) {
        photos.append(work.filePath(QStringLiteral("p%1.jpg").arg(i)));
        ASSERT_TRUE(QavoTest::makeJpeg(photos.last(), {40, 30}));
    }
    // An input template without layers and no template at all must behave alike, with each photo
    // as a group of its own.
    for (const bool withInput : {true, false}) {
        Order setup;
        if (withInput)
            setup.job->setInputTemplate(QAVO_Template::make());
        setup.setPhotos(photos);
        const auto output = setup.addOutput(true);
        EXPECT_TRUE(setup.process().first);
        EXPECT_EQ(output->log->runs.size(), 3) << (withInput ? "with" : "without") << " an input template";
    }
}

TEST(QAVO_PackageProcessing, MoviesGoToTheUploadFolderWithTheirThumbnailsOnce)
{
    QTemporaryDir work;
    const QString movie = work.filePath(QStringLiteral("a.mov"));
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The literal is split after \x14 because the "f" that follows is a hex digit and would be
    // taken into the escape. The length 12 is given since the text starts with zero bytes, where a
    // plain C string would end.
    file.write(QByteArray("\x00\x00\x00\x14" "ftypqt  ", 12) + QByteArray(64, '\0'));
    file.close();
    // The thumbnail's name is the movie's full name with ".jpg" added, "a.mov.jpg"; the pair is
    // recognised from files named in this way.
    const QString thumbnail = movie + QStringLiteral(".jpg");
    const QString photo = work.filePath(QStringLiteral("b.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(thumbnail, {40, 30}));
    ASSERT_TRUE(QavoTest::makeJpeg(photo, {40, 30}));
    // Recognising the movie depends on the type database of the system, so the test is skipped
    // where that lacks the type rather than failing for a reason outside the package.
    if (!MRVKLN_Extras_NSURL::conformsToUTType(QUrl::fromLocalFile(movie), Uti::kMovie))
        GTEST_SKIP() << "the type database does not know QuickTime movies";

    for (const bool exclude : {false, true}) {
        Order setup;
        setup.setPhotos({movie, thumbnail, photo});
        // Two outputs sharing one upload folder: the movie is handed on once.
        const auto first = setup.addOutput(true, work.filePath(QStringLiteral("upload")));
        // The same folder as the first output's; the shared target is what makes a second handing
        // on superfluous.
        const auto second = setup.addOutput(true, work.filePath(QStringLiteral("upload")));
        first->setExcludeMovieFiles(exclude);
        second->setExcludeMovieFiles(exclude);
        EXPECT_TRUE(setup.process().first);
        QStringList rendered;
        // Both logs are joined, because the test must not depend on which of the two outputs does
        // the handing on.
        for (const QVariantMap& run : first->log->runs + second->log->runs)
            rendered.append(QFileInfo(run.value(QStringLiteral("path")).toString()).fileName());
        // Each output renders the ordinary photo once. The movie and its thumbnail are never
        // rendered, even when movies are excluded.
        EXPECT_EQ(rendered, (QStringList{QStringLiteral("b.jpg"), QStringLiteral("b.jpg")}));
        const QStringList handed = first->log->handedOn + second->log->handedOn;
        if (exclude)
            EXPECT_TRUE(handed.isEmpty()) << handed.join(QLatin1Char('|')).toStdString();
        else
            EXPECT_EQ(handed, QStringList{QStringLiteral("a.mov.jpg with a.mov")});
    }
}

// A failed run does not stop the others, and the package answers only after all of them.
TEST(QAVO_PackageProcessing, FailedRunsFailThePackageWithTheLastError)
{
    SerialOutput serial(true);   // one queue: the runs reply in order
    QTemporaryDir work;
    const QString photo = work.filePath(QStringLiteral("p.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(photo, {40, 30}));
    Order setup;
    setup.setPhotos({photo});
    const auto first = setup.addOutput(true);
    first->fails = true;
    first->failure = Error(QStringLiteral("first"), 1);
    // A run that succeeds stands between the two failures; it must not clear the error already
    // noted.
    const auto fine = setup.addOutput(true);
    const auto second = setup.addOutput(true);
    second->fails = true;
    second->failure = Error(QStringLiteral("second"), 2);
    const auto [success, error] = setup.process();
    EXPECT_FALSE(success);
    // The later failure replaces the earlier one. Without the single queue either error could be
    // the last.
    EXPECT_TRUE(error.is(QStringLiteral("second"), 2));
    EXPECT_EQ(fine->log->runs.size(), 1);   // the other runs still ran
}

// A file of another type is left out without an error. The package therefore succeeds although
// neither output has anything to run, and the reply must come all the same.
TEST(QAVO_PackageProcessing, FilesThatAreNoPhotosAreSkipped)
{
    QTemporaryDir work;
    const QString text = work.filePath(QStringLiteral("notes.txt"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a photo");
    file.close();
    Order setup;
    setup.setPhotos({text});
    const auto output = setup.addOutput(true);
    const auto single = setup.addOutput(false);   // no original photo either
    const auto [success, error] = setup.process();
    EXPECT_TRUE(success);
    EXPECT_TRUE(output->log->runs.isEmpty());
    EXPECT_TRUE(single->log->runs.isEmpty());
}

// A photo deleted after ordering is no file of another type: the package fails naming it (so the
// job is filed as failed), while the photos that are there still run.
TEST(QAVO_PackageProcessing, APhotoGoneSinceOrderingFailsThePackage)
{
    QTemporaryDir work;
    const QString photo = work.filePath(QStringLiteral("here.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(photo, {40, 30}));
    // This path is only named and never created, which is how a photo deleted after ordering looks
    // to the package.
    const QString gone = work.filePath(QStringLiteral("gone.jpg"));
    Order setup;
    setup.setPhotos({photo, gone});
    const auto output = setup.addOutput(true);
    const auto [success, error] = setup.process();
    EXPECT_FALSE(success);
    EXPECT_TRUE(error.is(Error::kCocoaDomain, 260)) << error.localizedDescription().toStdString();
    // The message shows the file's name to the user, while the user info holds the full path for
    // code that needs it.
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("gone.jpg"))) << error.localizedDescription().toStdString();
    EXPECT_EQ(error.userInfo().value(Error::kFilePathKey).toString(), gone);
    // Exactly one run, for the photo that exists: the missing one is reported but does not hold up
    // the rest.
    ASSERT_EQ(output->log->runs.size(), 1);
    EXPECT_EQ(output->log->runs.first().value(QStringLiteral("path")).toString(), photo);
}

TEST(QAVO_OutputRunGate, RunsWaitUntilTheyFitAndALargeRunRunsAlone)
{
    // The gate admits runs by the amount they ask for. The budget here is 100, so one run of 60
    // fits and a second does not.
    QAVO_OutputRunGate gate(100);
    gate.acquire(60);
    std::atomic<int> admitted{0};
    DispatchGroup group;
    // The second acquire has to block, so it runs on another thread; on this one it would wait for
    // a release that could never come.
    group.async(DispatchQueue::global(), [&] {
        gate.acquire(60);
        ++admitted;
    });
    // Gives the other thread time to reach the gate, so that the zero below means it is held back.
    QThread::msleep(100);
    EXPECT_EQ(admitted.load(), 0);   // 120 does not fit in 100
    gate.release(60);
    // The scaled timeout is in milliseconds and wait() takes seconds, hence the division.
    EXPECT_TRUE(group.wait(scaledTimeoutMs(5000) / 1000.0));
    EXPECT_EQ(admitted.load(), 1);
    // The first 60 were given back and the second 60 are still held, since the worker does not
    // release them; this thread does so next.
    EXPECT_EQ(gate.inUse(), 60u);
    gate.release(60);
    // A run larger than the whole budget is let in when nothing else runs.
    gate.acquire(500);
    // The oversized run is counted in full, 500 against a budget of 100, so nothing else gets in
    // until it ends. Without this exception it would wait forever.
    EXPECT_EQ(gate.inUse(), 500u);
    gate.release(500);
    EXPECT_EQ(gate.inUse(), 0u);
}

TEST(QAVO_OutputRunGate, NoMoreRunsThanItsLimitGoAtOnce)
{
    // The second argument limits the number of runs. Three runs of 10 use only 30 of the 1000, so
    // here the number alone can hold one back.
    QAVO_OutputRunGate gate(1000, 2);
    gate.acquire(10);
    gate.acquire(10);
    std::atomic<int> admitted{0};
    DispatchGroup group;
    group.async(DispatchQueue::global(), [&] {
        gate.acquire(10);   // fits in memory, but two runs go already
        ++admitted;
    });
    QThread::msleep(100);
    EXPECT_EQ(admitted.load(), 0);
    EXPECT_EQ(gate.running(), 2);
    // One release makes room for exactly one waiting run, so the count is two again afterwards:
    // one old run and the new one.
    gate.release(10);
    EXPECT_TRUE(group.wait(scaledTimeoutMs(5000) / 1000.0));
    EXPECT_EQ(admitted.load(), 1);
    EXPECT_EQ(gate.running(), 2);
    gate.release(10);
    // One release for each run still going brings both counters to zero; amount and number must
    // always be given back together.
    gate.release(10);
    EXPECT_EQ(gate.running(), 0);
    EXPECT_EQ(gate.inUse(), 0u);
}

TEST(QAVO_OutputRunGate, ARunNeedsItsOutputsBitmaps)
{
    QAVO_OutputDocument output;
    // The estimate is width times height times 16 bytes. An output without a size is counted as
    // 6000 by 4000, which makes 384,000,000 bytes.
    EXPECT_EQ(QAVO_OutputRunGate::bytesForRun(output), 6000ull * 4000ull * 16ull);   // no size: a camera photo
    output.setWidth(1800);
    output.setHeight(1200);
    // With its size set, the same output needs 34,560,000 bytes, less than a tenth of the estimate
    // used before.
    EXPECT_EQ(QAVO_OutputRunGate::bytesForRun(output), 1800ull * 1200ull * 16ull);
    EXPECT_GT(QAVO_OutputRunGate::availableMemory(), 0u);
}

TEST(QAVO_PackageProcessing, ASidecarThatCannotBeCopiedFailsThePackage)
{
    QTemporaryDir work;
    const QString photo = work.filePath(QStringLiteral("K4711_0001.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(photo, {40, 30}));
    // The sidecar has the photo's base name and another extension, and it is listed among the
    // job's files beside the photo.
    const QString sidecar = work.filePath(QStringLiteral("K4711_0001.plist"));
    QFile file(sidecar);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n");
    file.close();
    // The same order runs twice, once with a copy that works and once with one that fails, so the
    // failed copy is the only difference between the two results.
    for (const bool copied : {true, false}) {
        Order setup;
        setup.setPhotos({photo, sidecar});
        const auto output = setup.addOutput(true);
        // Sidecars are handed on because the output asks for them here.
        output->setIncludeSidecarFiles(true);
        if (!copied)
            output->sidecarFailure = Error(Error::kPOSIXDomain, 28, QStringLiteral("No space left on device"));
        const auto [success, error] = setup.process();
        EXPECT_EQ(success, copied);
        // The copy's own error must reach the package's reply unchanged, so the user learns why
        // the file is missing at its destination.
        EXPECT_EQ(error.is(Error::kPOSIXDomain, 28), !copied) << error.localizedDescription().toStdString();
        EXPECT_EQ(output->log->handedOn.size(), 1);   // the sidecar went to its destination
        EXPECT_EQ(output->log->runs.size(), 1);        // and the photo was printed all the same
    }
}
