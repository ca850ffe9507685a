// The point-of-sale lines of a job: the order file's line item and the sibling program's tuple.
#include "QAVO_JobDocument.h"

#include <gtest/gtest.h>

namespace {

// An invalid price leaves the key out altogether, which is not the same as a price of 0. The
// quantity is always the text "2".
QAVO_JobDocumentPtr printJob(const QString& packageName, const QString& photo, const QVariant& price)
{
    auto job = QAVO_JobDocument::make();
    QVariantMap key{{QStringLiteral("quantity"), QStringLiteral("2")}};
    if (price.isValid())
        key.insert(QStringLiteral("price"), price);
    job->setObject(QVariantList{QVariantMap{{QStringLiteral("plucode"), QStringLiteral("4x6")},
                                            {QStringLiteral("name"), packageName},
                                            {QStringLiteral("key"), key}}},
                   QStringLiteral("package"));
    job->setObject(photo, QStringLiteral("imagepath"));
    return job;
}

} // namespace

TEST(QAVO_JobDocumentPOS, LinesCarryThePricesTheCartShows)
{
    // Two prints at 5.00 make 10.00, and a saving of 4 leaves 6.00. Spread over both units, each
    // shows 3.00. If it covers only one of the two, no single unit price fits, so the line keeps
    // 5.00 beside the total of 6.00.
    struct Case { double saved; int units; QString line; QString tuple; };
    const Case cases[] = {
        {0, 0, QStringLiteral("4x6B,Print 4x6,K4711_0003.jpg,2,5.00,10.00"), QStringLiteral("4x6B,2,K4711_0003.jpg,5.00,10.00")},
        {4, 2, QStringLiteral("4x6B,Print 4x6,K4711_0003.jpg,2,3.00,6.00"), QStringLiteral("4x6B,2,K4711_0003.jpg,3.00,6.00")},
        {4, 1, QStringLiteral("4x6B,Print 4x6,K4711_0003.jpg,2,5.00,6.00"), QStringLiteral("4x6B,2,K4711_0003.jpg,5.00,6.00")},
    };
    for (const Case& c : cases) {
        const auto job = printJob(QStringLiteral("Print 4x6"), QStringLiteral("/Images/K4711_0003.jpg"), 5);
        job->setPendingBundleSavedAmount(c.saved);
        job->setPendingBundleSavedUnits(c.units);
        EXPECT_EQ(job->orderFileLineItemWithPLUSuffix(QStringLiteral("B")), c.line);
        EXPECT_EQ(job->transactItemTupleWithPLUSuffix(QStringLiteral("B")), c.tuple);
    }
    const auto plain = printJob(QStringLiteral("Print 4x6"), QStringLiteral("/Images/K4711_0003.jpg"), 5);
    EXPECT_EQ(plain->orderFileLineItem(), QStringLiteral("4x6,Print 4x6,K4711_0003.jpg,2,5.00,10.00"));
}

TEST(QAVO_JobDocumentPOS, NoFieldCarriesASeparator)
{
    const auto job = printJob(QStringLiteral("Prints, 4x6\r\nextra"), QStringLiteral("/Images/K4711, B_0001.jpg"), 5);
    const QString line = job->orderFileLineItem();
    // Six fields means exactly five commas, so the one in the package name and the one in the
    // photo's name are both gone.
    EXPECT_EQ(line.split(QLatin1Char(',')).size(), 6) << line.toStdString();
    EXPECT_FALSE(line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')));
    // The comma becomes a blank and the blank after it stays, hence two in a row: they are not
    // merged.
    EXPECT_EQ(job->transactItemTupleWithPLUSuffix({}), QStringLiteral("4x6,2,K4711  B_0001.jpg,5.00,10.00"));

    // "~" splits the order file's items, ";" the order URL's item list.
    const auto other = printJob(QStringLiteral("Prints;4x6"), QStringLiteral("/Images/K4711~B;2_0001.jpg"), 5);
    EXPECT_EQ(other->transactItemTupleWithPLUSuffix({}), QStringLiteral("4x6,2,K4711 B 2_0001.jpg,5.00,10.00"));
    // Sections count from 0, so 1 to 2 are the package name and the photo.
    EXPECT_EQ(other->orderFileLineItem().section(u',', 1, 2), QStringLiteral("Prints 4x6,K4711 B 2_0001.jpg"));
    // Each separator, tab and line-end character turns into one blank, so the text keeps its
    // length.
    EXPECT_EQ(QAVO_JobDocument::orderFieldText(QStringLiteral("a,b~c\td\re\nf;g")), QStringLiteral("a b c d e f g"));
}

TEST(QAVO_JobDocumentPOS, AJobWithoutAPriceShowsZero)
{
    // The job can still be sold: both amounts read 0.00 and the quantity stays 2.
    const auto job = printJob(QStringLiteral("Print 4x6"), QStringLiteral("/Images/K4711_0003.jpg"), QVariant());
    EXPECT_EQ(job->orderFileLineItem(), QStringLiteral("4x6,Print 4x6,K4711_0003.jpg,2,0.00,0.00"));
    const auto halves = printJob(QStringLiteral("Print"), {}, 5);
    // Replaces the whole package entry, this time with numbers instead of text and without a name.
    halves->setObject(QVariantList{QVariantMap{{QStringLiteral("plucode"), QStringLiteral("4x6")},
                                               {QStringLiteral("key"), QVariantMap{{QStringLiteral("quantity"), 2.5}, {QStringLiteral("price"), 2}}}}},
                      QStringLiteral("package"));
    // Half a print is no quantity: the line counts as one (the cart asks before selling it).
    EXPECT_FALSE(halves->hasPackageQuantity());
    // One print at 2.00 makes 2.00, not the 5.00 that 2.5 would give. The job has no photo, so its
    // field stays empty between two commas and the later fields keep their places.
    EXPECT_EQ(halves->transactItemTupleWithPLUSuffix({}), QStringLiteral("4x6,1,,2.00,2.00"));
}
