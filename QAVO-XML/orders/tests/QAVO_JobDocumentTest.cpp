// The job model: its fields, derived values, value look-up, adding operations and identity.
#include "QAVO_JobDocument.h"
#include "QAVO_PackageDocument.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Builds jobs in memory through setObject and the adding methods and checks what they derive: type
// label, prices, paths, look-ups, merged replacements and equality. The helpers make package
// dictionaries and store a list of them under "package", the form from which the price and look-up
// tests start. Every test makes its own jobs, so nothing passes from one test to the next. Inside
// a test the order counts: later expectations often rest on a value set some lines before.
QVariantMap entry(const QString& plu, const QString& name, const QVariantMap& key = {})
{
    QVariantMap made{{QStringLiteral("plucode"), plu}, {QStringLiteral("name"), name}};
    // An empty map leaves "key" out altogether, so such an entry stands for a package that brings
    // no values of its own.
    if (!key.isEmpty())
        made.insert(QStringLiteral("key"), key);
    return made;
}

QAVO_JobDocumentPtr jobWithEntries(const QVariantList& entries)
{
    auto job = QAVO_JobDocument::make();
    job->setObject(entries, QStringLiteral("package"));
    return job;
}

} // namespace

TEST(QAVO_JobDocument, ANewJobIsAWorkflowJobWithoutNameOrCode)
{
    const auto job = QAVO_JobDocument::make();
    EXPECT_EQ(job->jobType(), QStringLiteral("qavo_job"));
    EXPECT_DOUBLE_EQ(job->version(), 1.1);
    EXPECT_EQ(job->jobTypeLocalized(), QStringLiteral("Workflow"));
    // Empty and null are tested apart because a default QString is both; a new job has to answer
    // with an empty string that is not null.
    EXPECT_TRUE(job->name().isEmpty());
    EXPECT_FALSE(job->name().isNull());
    EXPECT_TRUE(job->customerCode().isEmpty());
    EXPECT_FALSE(job->customerCode().isNull());
    EXPECT_EQ(job->progressTotalUnitCount(), 0);

    // The label depends on type and version together. With the type still "qavo_job", going from
    // 1.1 to "1.0" turns "Workflow" into "QAVO-X"; the version may be given as text.
    job->setObject(QStringLiteral("1.0"), QStringLiteral("version"));
    EXPECT_EQ(job->jobTypeLocalized(), QStringLiteral("QAVO-X"));
    // The version is still "1.0" here, so this also shows that this type decides the label before
    // the version is looked at.
    job->setObject(QStringLiteral("QAVO_Job_osierbank"), QStringLiteral("type"));
    EXPECT_EQ(job->jobTypeLocalized(), QStringLiteral("Osierbank"));
}

TEST(QAVO_JobDocument, AJobsAuditRecordKeepsTheThumbnailAndEndsWithTheJob)
{
    const MRVKLN_Audited* address = nullptr;
    {
        // The inner block holds the only shared pointer, so the job is destroyed at its closing
        // brace. The address outlives it just as the key for asking whether an audit record is
        // left.
        const auto job = QAVO_JobDocument::make();
        address = job.get();
        EXPECT_EQ(job->auditedProductKeys(), QStringList{QStringLiteral("thumbnail")});
        MRVKLN_Audit::start(job.get());
        EXPECT_TRUE(job->audit());
    }
    EXPECT_FALSE(MRVKLN_Audit::audit(address));
}

TEST(QAVO_JobDocument, APackageWithoutAPriceHasNoneInsteadOfAnInventedOne)
{
    // Without a price the number is 0, the same as for a free package, so hasPackagePrice is what
    // tells the two apart. The quantity falls back to 1, which gives an extended price of 1 x 0 =
    // 0.
    const auto job = jobWithEntries({entry(QStringLiteral("4x6"), QStringLiteral("Print"))});
    EXPECT_FALSE(job->hasPackagePrice());
    EXPECT_DOUBLE_EQ(job->packagePrice(), 0);
    EXPECT_DOUBLE_EQ(*job->packageQuantity(), 1);
    EXPECT_DOUBLE_EQ(*job->priceExtended(), 0);

    // Price as text and quantity as a number are both accepted: 12.5 x 2 = 25.
    const auto priced = jobWithEntries({entry(QStringLiteral("4x6"), QStringLiteral("Print"), {{QStringLiteral("price"), QStringLiteral("12.5")}, {QStringLiteral("quantity"), 2}})});
    EXPECT_TRUE(priced->hasPackagePrice());
    EXPECT_DOUBLE_EQ(*priced->priceExtended(), 25);

    // The package's own price text is read as the package reads it.
    const auto held = QAVO_JobDocument::make();
    auto package = QAVO_PackageDocument::make();
    package->setPrice(QStringLiteral("$12.50 each"));
    package->setQuantityMultiplier(2);
    // The price now comes from a package object instead of an entry dictionary: the currency sign
    // and the word after the number are passed over, and 12.5 x 2 is 25 again.
    held->addPackages({package});
    EXPECT_DOUBLE_EQ(held->packagePrice(), 12.5);
    EXPECT_DOUBLE_EQ(*held->priceExtended(), 25);
}

TEST(QAVO_JobDocument, DisplayPricesFollowTheBundleSaving)
{
    struct Case { double saved; int units; double extended; double unit; };
    // The entry below costs 10 with a quantity of 3, so 30 in full. A saving of 8 leaves 22. The
    // unit price becomes 22 / 3 when the saved units equal the quantity; with 2 of 3 units saved
    // it stays at 10, since the units no longer share one price.
    const Case cases[] = {
        {0, 0, 30, 10},
        {8, 3, 22, 22.0 / 3},
        {8, 2, 22, 10},
        {50, 3, 0, 0},   // never below 0
    };
    for (const Case& c : cases) {
        const auto job = jobWithEntries({entry(QStringLiteral("4x6"), {}, {{QStringLiteral("price"), 10}, {QStringLiteral("quantity"), QStringLiteral("3")}})});
        job->setPendingBundleSavedAmount(c.saved);
        job->setPendingBundleSavedUnits(c.units);
        EXPECT_DOUBLE_EQ(job->displayPriceExtended(), c.extended) << c.saved << " " << c.units;
        EXPECT_DOUBLE_EQ(job->displayPackagePrice(), c.unit) << c.saved << " " << c.units;
    }
}

TEST(QAVO_JobDocument, ObserversHearOfPendingBundleChangesAndOfRealChangesOnly)
{
    const auto job = QAVO_JobDocument::make();
    // The spy has to exist before the setters run, as it records only the signals sent after it
    // was made.
    QSignalSpy changed(job.get(), &QAVO_JobDocument::didChangeValueForKey);
    job->setPendingBundleNote(QStringLiteral("3 for 2"));
    job->setPendingBundleSavedAmount(4);
    QStringList keys;
    for (const auto& arguments : changed)
        keys.append(arguments.at(0).toString());
    // The keys reported are those of the values derived from the note and the amount, so that a
    // view showing a label or a price knows to read it again.
    EXPECT_TRUE(keys.contains(QStringLiteral("packageLabelWithBundleNote")));
    EXPECT_TRUE(keys.contains(QStringLiteral("displayPriceExtended")));
    EXPECT_TRUE(keys.contains(QStringLiteral("displayPackagePrice")));

    // Clearing makes the counts below start at 0: the first setter adds one signal, and neither
    // the equal value nor the null output adds another.
    changed.clear();
    job->setObject(QStringLiteral("A1"), QStringLiteral("code"));
    job->setObject(QStringLiteral("A1"), QStringLiteral("code"));   // equal: nobody is told
    EXPECT_EQ(changed.size(), 1);
    job->addOutputs({nullptr});   // no output: nothing changes
    EXPECT_EQ(changed.size(), 1);

    job->setObject(QVariantList{entry(QStringLiteral("4x6"), QStringLiteral("Print 4x6"))}, QStringLiteral("package"));
    // The note set at the start of the test is still pending, so the label is the entry's name,
    // two spaces and the note.
    EXPECT_EQ(job->packageLabelWithBundleNote(), QStringLiteral("Print 4x6  3 for 2"));
}

TEST(QAVO_JobDocument, TheLookUpFindsTheEntryByItsOrientedNameElseTheFirst)
{
    const QVariantMap side{{QStringLiteral("image1"), QStringLiteral("{{1, 2}, {3, 4}}")}};
    QVariantMap big = entry(QStringLiteral("8x10"), QStringLiteral("Big"), {{QStringLiteral("text_1"), QStringLiteral("big")}});
    big.insert(QStringLiteral("croprect"), side);
    const auto job = jobWithEntries({entry(QStringLiteral("4x6"), QStringLiteral("Small"), {{QStringLiteral("text_1"), QStringLiteral("small")}}), big});
    job->setObject(QVariantMap{{QStringLiteral("text_2"), QStringLiteral("job's")}}, QStringLiteral("key"));

    struct Case { QString package; QString key; QString expected; };
    // A PLU code matches even with an orientation ending such as PRT or LS, and a name matches
    // whatever its case. An unknown package falls back to the first entry, hence "small" for
    // "none". A null package reaches the job's own "key" map, the only place that holds text_2.
    const Case cases[] = {
        {QStringLiteral("4x6PRT"), QStringLiteral("text_1"), QStringLiteral("small")},
        {QStringLiteral("8x10LS"), QStringLiteral("text_1"), QStringLiteral("big")},
        {QStringLiteral("big"), QStringLiteral("text_1"), QStringLiteral("big")},
        {QStringLiteral("none"), QStringLiteral("text_1"), QStringLiteral("small")},
        {{}, QStringLiteral("text_2"), QStringLiteral("job's")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(job->valueForKey(c.key, c.package).toString(), c.expected) << c.package.toStdString();
    EXPECT_EQ(job->cropRectForKey(QStringLiteral("image1"), QStringLiteral("8x10")).toString(), QStringLiteral("{{1, 2}, {3, 4}}"));
    // The 4x6 entry is found but has no crop, and the answer stays invalid: the crop of the 8x10
    // entry is not borrowed.
    EXPECT_FALSE(job->cropRectForKey(QStringLiteral("image1"), QStringLiteral("4x6")).isValid());

    // A stamp key that names no value is returned as the text to print, while "filename" is
    // replaced by the last part of the job's image path.
    EXPECT_EQ(job->stampForKey(QStringLiteral("Hello"), {}).toString(), QStringLiteral("Hello"));
    job->setObject(QStringLiteral("/a/b/K4711_0003.jpg"), QStringLiteral("imagepath"));
    EXPECT_EQ(job->stampForKey(QStringLiteral("filename"), {}).toString(), QStringLiteral("K4711_0003.jpg"));
}

TEST(QAVO_JobDocument, GraphicPathLiesInTheBundleForARelativePath)
{
    const auto job = QAVO_JobDocument::make();
    // The container must be set for a relative path to resolve: the image is looked for in its
    // Images folder. The job's name is the container's name without the ending.
    job->setUrlJobContainer(QUrl::fromLocalFile(QStringLiteral("/Jobs/a.qavojob")));
    job->setObject(QStringList{QStringLiteral("2024/K4711_0001.jpg")}, QStringLiteral("allimages"));
    EXPECT_EQ(job->graphicPath(), QStringLiteral("/Jobs/a.qavojob/Images/2024/K4711_0001.jpg"));
    EXPECT_EQ(job->name(), QStringLiteral("a"));
    // Marked images go before all images, and an absolute path is used as it stands. The index is
    // the part after the underscore, "0002", followed by a hyphen.
    job->setObject(QStringList{QStringLiteral("/Shoot/K4711_0002.jpg")}, QStringLiteral("markedimages"));
    EXPECT_EQ(job->graphicPath(), QStringLiteral("/Shoot/K4711_0002.jpg"));
    EXPECT_EQ(job->imageIndex(), QStringLiteral("0002-"));
}

TEST(QAVO_JobDocument, AddingReplacementsMergesCollectionsOfTheSameKindOnly)
{
    const auto job = QAVO_JobDocument::make();
    job->addReplacements({{QStringLiteral("text_1"), QStringLiteral("a")},
                          {QStringLiteral("image1"), QVariantMap{{QStringLiteral("filepath"), QStringLiteral("x.jpg")}}},
                          {QStringLiteral("list"), QVariantList{1}}});
    // The second call meets each case once: a text replaces a text, a dictionary joins its keys to
    // the one already there (filepath and croprect, so 2), a dictionary meets a list, and a new
    // key is added.
    job->addReplacements({{QStringLiteral("text_1"), QStringLiteral("b")},
                          {QStringLiteral("image1"), QVariantMap{{QStringLiteral("croprect"), QStringLiteral("{{0, 0}, {1, 1}}")}}},
                          {QStringLiteral("list"), QVariantMap{{QStringLiteral("x"), 1}}},
                          {QStringLiteral("text_2"), QStringLiteral("c")}});
    const QVariantMap merged = job->replacements();
    EXPECT_EQ(merged.value(QStringLiteral("text_1")).toString(), QStringLiteral("b"));
    EXPECT_EQ(merged.value(QStringLiteral("image1")).toMap().size(), 2);
    EXPECT_EQ(merged.value(QStringLiteral("list")).toList(), QVariantList{1});   // a dictionary leaves a list alone
    EXPECT_EQ(merged.value(QStringLiteral("text_2")).toString(), QStringLiteral("c"));
}

TEST(QAVO_JobDocument, ImagesAreTakenByTypeAndVisitedMarkedFirst)
{
    const auto job = QAVO_JobDocument::make();
    // Links and plain path texts may be mixed in one list; the text file is dropped by its type,
    // so 3 of the 4 remain.
    job->addImages({QUrl::fromLocalFile(QStringLiteral("/a/notes.txt")), QStringLiteral("/a/K_1.jpg"), QStringLiteral("/a/K_2.jpg"), QStringLiteral("/a/K_3.jpg")});
    EXPECT_EQ(job->images().size(), 3);
    job->addMarkedImages({QStringLiteral("/a/K_2.jpg"), QStringLiteral("/a/K_3.jpg")});
    job->addImages({});
    QStringList visited;
    job->enumerateImagesUsingBlock([&](const QUrl& image) { visited.append(image.fileName()); });
    // The marked images come first and then the full list, so a marked image is visited twice: 2 +
    // 3 = 5 visits. Code that counts or copies images has to allow for the repeats.
    EXPECT_EQ(visited, (QStringList{QStringLiteral("K_2.jpg"), QStringLiteral("K_3.jpg"), QStringLiteral("K_1.jpg"),
                                    QStringLiteral("K_2.jpg"), QStringLiteral("K_3.jpg")}));
}

TEST(QAVO_JobDocument, JobsWithoutADocumentAreEqualOnlyToThemselves)
{
    const auto a = QAVO_JobDocument::make();
    const auto b = QAVO_JobDocument::make();
    EXPECT_TRUE(a->isEqual(*a));
    // Two new jobs both have an empty document address, and that must not make them equal.
    EXPECT_FALSE(a->isEqual(*b));
    a->setDocumentURL(QUrl::fromLocalFile(QStringLiteral("/Jobs/a.qavojob/job.xml")));
    b->setDocumentURL(QUrl::fromLocalFile(QStringLiteral("/Jobs/a.qavojob/job.xml")));
    EXPECT_TRUE(a->isEqual(*b));
    // Equal jobs need equal hashes, or a hash container would hold the same document twice.
    EXPECT_EQ(a->hash(), b->hash());
}

