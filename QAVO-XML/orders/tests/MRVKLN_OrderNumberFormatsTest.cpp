// Money, quantities and copies as every format of the orders reads them: package files, job files,
// bundle rules, outside orders and the outputs' copies all go through the one bounded reader, so a
// hostile value is refused alike wherever it stands.
#include "MRVKLN_OrderNumber.h"

#include "BundleTestSupport.h"
#include "QAVO_Destination.h"
#include "QAVO_JobDocument.h"
#include "QAVO_OutputDocument.h"
#include "QAVO_PackageBundleEngine.h"
#include "QAVO_PackageDocument.h"

#include "CapturedStderr.h"

#include <gtest/gtest.h>

namespace {

struct Case
{
    const char* text;
    std::optional<qint64> cents;      // as a price; none: no price
    std::optional<qint64> quantity;   // as a package's or an entry's quantity (1 to 999); none: refused
    std::optional<qint64> copies;     // as a destination's copies (0 counts as 1); none: refused
};

const Case kCases[] = {
    {"3", 300, 3, 3},            {"12.50", 1250, {}, {}},   {"0", 0, {}, 1},          {"999", 99900, 999, 999},
    {"-5.00", {}, {}, {}},       {"1e3", {}, {}, {}},       {"0x10", {}, {}, {}},     {"1e309", {}, {}, {}},
    {"NaN", {}, {}, {}},         {"-3", {}, {}, {}},        {"99999999999", {}, {}, {}}, {"2147483648", {}, {}, {}},
    {"1e20", {}, {}, {}},        {"1000", 100000, {}, {}},
};

std::shared_ptr<QAVO_PackageDocument> packageFile(const QString& price, const QString& quantity)
{
    auto package = std::make_shared<QAVO_PackageDocument>();
    EXPECT_TRUE(package->initWithObject(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                       "<data type=\"QAVO_Package\" version=\"1.0\" name=\"P\" plucode=\"P\">"
                                                       "<package><price>%1</price><quantity>%2</quantity></package></data>")
                                            .arg(price, quantity)));
    package->parseXMLWithReply([](const QVariantMap&, const Error&, bool&) {});
    return package;
}

QAVO_JobDocumentPtr jobWithEntry(const QString& price, const QString& quantity, bool outsideOrder = false)
{
    auto job = QAVO_JobDocument::make();
    job->setObject(QVariantList{QVariantMap{{QStringLiteral("plucode"), QStringLiteral("P")},
                                            {QStringLiteral("name"), QStringLiteral("P")},
                                            {QStringLiteral("key"), QVariantMap{{QStringLiteral("price"), price},
                                                                                {QStringLiteral("quantity"), quantity}}}}},
                   QAVO_JobDocument::kPackageKey);
    if (outsideOrder) {
        job->setObject(QAVO_JobDocument::kOsierbankType, QAVO_JobDocument::kTypeKey);
        job->setObject(quantity, QAVO_JobDocument::kQuantityKey);
    }
    return job;
}

} // namespace

TEST(MRVKLN_OrderNumberFormats, EveryFormatReadsMoneyAndQuantitiesAlike)
{
    CapturedStderr quiet;
    for (const Case& c : kCases) {
        const QString text = QString::fromLatin1(c.text);
        SCOPED_TRACE(c.text);
        const std::optional<double> amount = c.cents ? std::optional<double>(double(*c.cents) / 100) : std::nullopt;

        // A package file.
        const auto package = packageFile(text, text);
        EXPECT_EQ(package->priceNumber(), amount);
        EXPECT_EQ(package->quantityMultiplier(), c.quantity);

        // A job file's package entry: no price is no price (never 0 sold), a quantity that is none
        // (0 included: it sold at full price and printed once) fails the entry with its error.
        const QAVO_JobDocumentPtr job = jobWithEntry(text, text);
        EXPECT_EQ(job->hasPackagePrice(), c.cents.has_value());
        EXPECT_EQ(job->packagePrice(), amount.value_or(0));
        EXPECT_EQ(job->hasPackageQuantity(), c.quantity.has_value());
        Error error;
        const std::optional<qint64> multiplier = job->quantityMultiplierForEntry(job->jobPackages().first().toMap(), &error);
        EXPECT_EQ(multiplier, c.quantity);
        EXPECT_EQ(error.is(Error::kPOSIXDomain, QAVO_JobDocument::kQuantityRefusedCode), !c.quantity.has_value());
        EXPECT_GE(job->priceExtended().value_or(0), 0.0);

        // An outside order's own quantity multiplies its entry's; together at most 999 prints.
        const QAVO_JobDocumentPtr outside = jobWithEntry(QStringLiteral("1"), text, true);
        const std::optional<qint64> outsideCount = outside->quantityMultiplierForEntry(outside->jobPackages().first().toMap());
        if (!c.quantity)
            EXPECT_FALSE(outsideCount);
        else if (*c.quantity >= 2)
            EXPECT_EQ(outsideCount, *c.quantity * *c.quantity <= 999 ? std::optional<qint64>(*c.quantity * *c.quantity) : std::nullopt);

        // A bundle rule's discount.
        const auto rule = QAVO_PackageBundleEngine::ruleFromUpgradeElement(
            bundletest::element(QStringLiteral("<upgrade><rule id='R1'/><action type='discount' amount='%1'/></upgrade>").arg(text)),
            QStringLiteral("P"));
        EXPECT_EQ(rule != nullptr, c.cents.has_value());
        if (rule)
            EXPECT_EQ(rule->assignments().first()->amount, *amount);

        // An output's copies, times no package quantity.
        const auto output = QAVO_OutputDocument::make();
        auto destination = std::make_shared<QAVO_Destination>();
        destination->setKind(1);
        destination->setValuesDict({{QStringLiteral("copies"), text}});
        const std::optional<qint64> copies = output->copyCountForDestination(*destination);
        EXPECT_EQ(copies, c.copies);
    }
}
