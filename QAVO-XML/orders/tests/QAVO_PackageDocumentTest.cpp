// The package's fields: how its texts read as numbers, flags and colours.
#include "QAVO_PackageDocument.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using FieldsPackage = QAVO_PackageDocument;

} // namespace

// A comma is read by its context. Alone with two digits after it ("12,50") it is a decimal comma,
// alone with three ("1,250") it groups thousands, and beside a point the separator that comes last
// is the decimal one, so "1,250.00" gives 1250 and "1.234,50" gives 1234.5.
TEST(QAVO_PackageDocument, PriceNumberReadsTheNumberOfThePriceText)
{
    // The expected number is optional so that a text without a readable price stays distinct from
    // a price of zero.
    const struct
    {
        QString text;
        std::optional<double> number;
    } cases[] = {
        {QStringLiteral("$12.50 each"), 12.5},
        {QStringLiteral("free"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("12,50"), 12.5},        // a decimal comma
        {QStringLiteral("12,5 €"), 12.5},
        {QStringLiteral("1,250.00"), 1250.0},   // a thousands comma beside a point
        {QStringLiteral("1,250"), 1250.0},      // three digits after the comma: thousands
        {QStringLiteral("20"), 20.0},
        {QStringLiteral("."), std::nullopt},
        // The first number with its separator, not every digit of the text joined.
        {QStringLiteral("$5 for 2"), 5.0},
        {QStringLiteral("1.234,50"), 1234.5},
        {QStringLiteral("1.5.2"), std::nullopt},
        // Nothing that is no plain amount of money reads as one.
        {QStringLiteral("-5.00"), std::nullopt},
        {QStringLiteral("1e3"), std::nullopt},
        {QStringLiteral("0x10"), std::nullopt},
        {QStringLiteral("1e309"), std::nullopt},
        {QStringLiteral("NaN"), std::nullopt},
        {QStringLiteral("1,250,000"), std::nullopt},   // above any price of a photo station
    };
    FieldsPackage package;
    // One package takes all the texts in turn, so a number from an earlier row must not survive a
    // later text that has none.
    for (const auto& c : cases) {
        package.setPrice(c.text);
        EXPECT_EQ(package.priceNumber(), c.number) << c.text.toStdString();
    }
}

TEST(QAVO_PackageDocument, FlagsAreStoredAsYesAndRemovedWhenOff)
{
    FieldsPackage package;
    package.setPromptForQuantity(true);
    // The flag is kept as the text "yes" and not as a boolean, because the values are the texts of
    // the file's elements.
    EXPECT_EQ(package.objectForKeyedSubscript(QStringLiteral("shouldPromptQuantity")), QVariant(QStringLiteral("yes")));
    EXPECT_TRUE(package.promptForQuantity());
    package.setPromptForQuantity(false);
    // Switching a flag off takes the key away and does not store "no", so an absent element and a
    // flag that is off are the same state.
    EXPECT_FALSE(package.hasValue(QStringLiteral("shouldPromptQuantity")));

    // Each accessor reads its own element of the file.
    package.setPromptForEmail(true);
    package.setOpenQavoBrowser(true);
    // The keys do not follow the accessor names. Two setters were called and two different keys
    // must exist; if both setters wrote the same element, one of these checks would fail.
    EXPECT_TRUE(package.hasValue(QStringLiteral("shouldPromptContactInfo")));
    EXPECT_TRUE(package.hasValue(QStringLiteral("shouldPromptEmail")));

    // Case and surrounding blanks do not count, as "YES" and " Yes" show.
    for (const char* truth : {"yes", "YES", "true", "1", " Yes"})
        EXPECT_TRUE(QAVO_PackageDocument::flagValue(QString::fromLatin1(truth))) << truth;
    // Unknown words such as "maybe" count as off, so a misspelt flag never switches a prompt on.
    for (const char* falsehood : {"", "no", "NO", "0", "false", "maybe"})
        EXPECT_FALSE(QAVO_PackageDocument::flagValue(QString::fromLatin1(falsehood))) << falsehood;
    EXPECT_FALSE(QAVO_PackageDocument::flagValue(QVariant()));
}

TEST(QAVO_PackageDocument, QuantityHasAnIntegerValueOrNone)
{
    FieldsPackage package;
    // No quantity is reported as none, not as 0 or 1; the caller has to choose its own default.
    EXPECT_EQ(package.quantityMultiplier(), std::nullopt);
    package.setQuantityMultiplier(QStringLiteral("3"));
    // The value stays a text in the dictionary, and the getter turns it into a number on each
    // read.
    EXPECT_EQ(package.objectForKeyedSubscript(QStringLiteral("quantity")), QVariant(QStringLiteral("3")));
    EXPECT_EQ(package.quantityMultiplier(), 3);
    package.setQuantityMultiplier(5);
    EXPECT_EQ(package.quantityMultiplier(), 5);
    package.setQuantityMultiplier(QStringLiteral("lots"));
    // The text setter drops what is no number, and the 5 stored before goes with it.
    EXPECT_FALSE(package.hasValue(QStringLiteral("quantity")));
    // A quantity is a whole number and nothing else: words around it make it none.
    package.setObject(QStringLiteral("2 sets"), QStringLiteral("quantity"));
    // Writing through setObject skips the setter's check, as a value from a file might, so the
    // getter must reject bad text itself.
    EXPECT_EQ(package.quantityMultiplier(), std::nullopt);
    package.setObject(QStringLiteral(" 2 "), QStringLiteral("quantity"));
    EXPECT_EQ(package.quantityMultiplier(), 2);
    package.setObject(QStringLiteral("99999999999999999999999"), QStringLiteral("quantity"));
    // Too many digits for an integer give none, not a wrapped or clamped number.
    EXPECT_EQ(package.quantityMultiplier(), std::nullopt);
}

TEST(QAVO_PackageDocument, ButtonLookIsKeptAsHexCodesAndDecimalTexts)
{
    FieldsPackage package;
    // A missing colour is an invalid QColor, so callers test isValid() before they use it.
    EXPECT_FALSE(package.backgroundColor().isValid());
    EXPECT_EQ(package.borderWidth(), std::nullopt);

    package.setBackgroundColor(QColor(255, 0, 0));
    // The hex digits are written in upper case; a comparison of the stored text depends on that.
    EXPECT_EQ(package.objectForKeyedSubscript(QStringLiteral("backgroundcolor")), QVariant(QStringLiteral("#FF0000")));
    EXPECT_EQ(package.backgroundColor(), QColor(255, 0, 0));
    package.setTextColor(QColor(0, 0, 255));
    EXPECT_TRUE(package.hasValue(QStringLiteral("color")));

    package.setBorderWidth(2.5);
    EXPECT_EQ(package.objectForKeyedSubscript(QStringLiteral("borderWidth")), QVariant(QStringLiteral("2.5")));
    // The stored text keeps "2.5" but the getter returns only the whole part, so setting a width
    // and reading it back can lose the fraction.
    EXPECT_EQ(package.borderWidth(), 2.0);   // read back as its integer
    package.setObject(QStringLiteral("8px"), QStringLiteral("cornerRadius"));
    // Unlike a quantity, a measure may carry a unit: "8px" reads as 8.
    EXPECT_EQ(package.cornerRadius(), 8.0);
    package.setBorderWidth(std::nullopt);
    EXPECT_FALSE(package.hasValue(QStringLiteral("borderWidth")));
}

TEST(QAVO_PackageDocument, AnEmptyCustomPromptRemovesIt)
{
    FieldsPackage package;
    package.setCustomPrompt(QStringLiteral("Which frame?"));
    EXPECT_EQ(package.customPrompt(), QStringLiteral("Which frame?"));
    package.setCustomPrompt(QString(""));
    // QString("") is empty but not null, so the setter must test for emptiness; a null test alone
    // would keep the element.
    EXPECT_FALSE(package.hasValue(QStringLiteral("customPromptMessage")));
}

TEST(QAVO_PackageDocument, AuditRecordKeepsTheThumbnailAndEndsWithThePackage)
{
    // The address outlives the package on purpose. It serves only as the key of the lookup and
    // must not be dereferenced after the inner scope ends.
    const MRVKLN_Audited* address = nullptr;
    {
        auto package = QAVO_PackageDocument::make();
        address = package.get();
        EXPECT_EQ(package->auditedProductKeys(), QStringList{QStringLiteral("thumbnail")});
        MRVKLN_Audit::start(package.get());
        ASSERT_TRUE(package->audit());
    }
    EXPECT_FALSE(MRVKLN_Audit::audit(address));

    // Packages of a job are dropped on the rendering threads while other records start and end.
    std::vector<std::thread> threads;
    // Four threads with 200 packages each start and end 800 records at once, which exercises the
    // locking of the shared audit records.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                auto package = QAVO_PackageDocument::make();
                MRVKLN_Audit::start(package.get());
                MRVKLN_Audit::auditedSetProduct(package.get(), QStringLiteral("thumb"), QStringLiteral("thumbnail"));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // One of the threads' packages may have been allocated at the old address, but those packages
    // are gone too, so the lookup must still find nothing.
    EXPECT_FALSE(MRVKLN_Audit::audit(address));
}

TEST(QAVO_PackageDocument, AtomicQueueIsOneSerialQueueForAllPackages)
{
    const DispatchQueue queue = QAVO_PackageDocument::atomicQueue();
    EXPECT_EQ(queue.label(), QByteArrayLiteral("com.vantorel.qavo.queue.sharedSynchronized.package"));
    // Handles are returned by value, so it is their identity that shows whether two calls gave the
    // same queue.
    EXPECT_EQ(queue.identity(), QAVO_PackageDocument::atomicQueue().identity());
}
