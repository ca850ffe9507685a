// Audit records: nesting under the stack, the store by identity, archiving and copying.
#include "MRVKLN_Audit.h"

#include <gtest/gtest.h>

namespace {

// Runs audit records through the real process-wide stack and store, so the fixture empties both
// before and after each test. AuditedThing supplies two fixed product keys and an optional name.
// Tests build records from it with initForObject, or with start when the store is under test. The
// archive and copy tests compare whole trees through expectSameRecord and check parents
// separately, because a decoded or copied record may have a different parent from its source.
class AuditedThing : public MRVKLN_Audited
{
public:
    explicit AuditedThing(std::optional<QString> name = std::nullopt, int value = 0)
        : m_name(std::move(name)), m_value(value) {}
    QStringList auditedProductKeys() const override { return {QStringLiteral("prints"), QStringLiteral("files")}; }
    std::optional<QString> auditedDisplayName() const override { return m_name; }
    // Equality is by value, so two distinct objects can compare equal while the store must still
    // tell them apart.
    bool operator==(const AuditedThing& other) const { return m_name == other.m_name && m_value == other.m_value; }

private:
    std::optional<QString> m_name;
    int m_value;
};

class Audit : public testing::Test
{
protected:
    void SetUp() override
    {
        // A record with an identifier left on the stack would become the parent of the next test's
        // first record.
        MRVKLN_Audit::clearStack();
        // The store's keys are addresses, and a later test's local object may reuse the address of
        // one that is gone.
        MRVKLN_Audit::store().clear();
    }
    void TearDown() override { SetUp(); }
};

// Values and the subtree's shape, without identity.
void expectSameRecord(const MRVKLN_Audit::Ptr& a, const MRVKLN_Audit::Ptr& b)
{
    // ASSERT leaves only this helper, not the calling test, but that is enough to keep the lines
    // below from using a null record.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->uuid(), b->uuid());
    EXPECT_EQ(a->displayName(), b->displayName());
    EXPECT_EQ(a->start(), b->start());
    EXPECT_EQ(a->end(), b->end());
    EXPECT_EQ(a->providerKeys(), b->providerKeys());
    EXPECT_EQ(a->products(), b->products());
    EXPECT_EQ(a->errors(), b->errors());
    // Must come before the loop, which indexes both lists by the size of the first.
    ASSERT_EQ(a->children().size(), b->children().size());
    for (qsizetype i = 0; i < a->children().size(); ++i)
        expectSameRecord(a->children().at(i), b->children().at(i));
}

} // namespace

TEST_F(Audit, ARecordNestsUnderTheTopOfTheStackAndSharesItsIdentifier)
{
    const AuditedThing job(QStringLiteral("Job 7"));
    const AuditedThing package;
    const MRVKLN_Audit::Ptr top = MRVKLN_Audit::initForObject(job);
    EXPECT_FALSE(top->uuid().isEmpty());
    // The stack is empty here, so the record becomes a root with a fresh identifier.
    EXPECT_FALSE(top->parent());
    EXPECT_EQ(top->displayName(), QStringLiteral("Job 7"));
    EXPECT_EQ(top->providerKeys(), (QStringList{QStringLiteral("prints"), QStringLiteral("files")}));
    EXPECT_TRUE(top->start().isValid());
    EXPECT_FALSE(top->end().isValid());

    MRVKLN_Audit::push(top);
    const MRVKLN_Audit::Ptr child = MRVKLN_Audit::initForObject(package);
    EXPECT_EQ(child->uuid(), top->uuid());
    EXPECT_EQ(child->parent(), top);
    EXPECT_EQ(top->children(), QList<MRVKLN_Audit::Ptr>{child});
    // This object declares no name, so the record falls back to a text containing the class name;
    // only that part is checked.
    EXPECT_TRUE(child->displayName().contains(QLatin1String("AuditedThing"))) << qPrintable(child->displayName());

    // A top without an identifier nests nothing.
    MRVKLN_Audit::push(std::make_shared<MRVKLN_Audit>());
    // Only the top record counts: the one with an identifier lies just below, yet it is not used
    // as parent.
    const MRVKLN_Audit::Ptr loose = MRVKLN_Audit::initForObject(package);
    EXPECT_FALSE(loose->parent());
    EXPECT_NE(loose->uuid(), top->uuid());
    MRVKLN_Audit::pop();
    MRVKLN_Audit::pop();
    EXPECT_FALSE(MRVKLN_Audit::current());
    MRVKLN_Audit::pop();   // popping an empty stack is harmless
    EXPECT_NE(MRVKLN_Audit::initForObject(package)->uuid(), MRVKLN_Audit::initForObject(package)->uuid());
}

TEST_F(Audit, TheStoreKeepsOneRecordPerObjectByIdentity)
{
    const AuditedThing first(QStringLiteral("same"), 1);
    const AuditedThing second(QStringLiteral("same"), 1);
    // Secures the premise: since the two objects are equal, separate records can only come from
    // their addresses.
    ASSERT_TRUE(first == second);

    MRVKLN_Audit::end(&first);   // never started: nothing happens
    EXPECT_TRUE(MRVKLN_Audit::store().isEmpty());
    // Setting a product on an object without a record does not create one.
    MRVKLN_Audit::auditedSetProduct(&first, 3, QStringLiteral("prints"));
    EXPECT_FALSE(first.audit());

    MRVKLN_Audit::start(&first);
    MRVKLN_Audit::start(&second);
    ASSERT_EQ(MRVKLN_Audit::store().size(), 2);
    EXPECT_NE(first.audit(), second.audit());
    MRVKLN_Audit::auditedSetProduct(&first, 3, QStringLiteral("prints"));
    MRVKLN_Audit::auditedAddError(&first, QStringLiteral("printer offline"));
    EXPECT_EQ((*first.audit()).objectForKeyedSubscript(QStringLiteral("prints")), QVariant(3));
    EXPECT_EQ(first.audit()->errors(), QVariantList{QStringLiteral("printer offline")});
    EXPECT_TRUE(second.audit()->products().isEmpty());

    // Keeps the record alive past end(), which drops it from the store, so that its end time can
    // still be read.
    const MRVKLN_Audit::Ptr record = first.audit();
    MRVKLN_Audit::end(&first);
    EXPECT_TRUE(record->end().isValid());
    EXPECT_FALSE(first.audit());
    EXPECT_TRUE(second.audit());
}

TEST_F(Audit, ArchivingKeepsTheSubtreeAndAChildAloneHasNoParent)
{
    const AuditedThing job(QStringLiteral("Job"));
    const MRVKLN_Audit::Ptr root = MRVKLN_Audit::initForObject(job);
    root->setObjectForKeyedSubscript(QStringLiteral("4x6"), QStringLiteral("prints"));
    root->addError(QStringLiteral("late"));
    // A product without a key lands behind the earlier error, which gives the list {"late", 7}
    // checked below.
    root->addProduct(7);
    MRVKLN_Audit::push(root);
    const MRVKLN_Audit::Ptr child = MRVKLN_Audit::initForObject(AuditedThing(QStringLiteral("Package")));
    child->setObjectForKeyedSubscript(2, QStringLiteral("files"));
    // With Package on top, the next record nests one level deeper: Job, then Package, then Output.
    MRVKLN_Audit::push(child);
    // The returned pointer can be dropped because Package's list of children keeps the record.
    MRVKLN_Audit::initForObject(AuditedThing(QStringLiteral("Output")));
    // Only the root gets an end, so both a set and an unset date pass through the archive.
    root->setEnd(QDateTime::currentDateTimeUtc());

    Error error;
    const MRVKLN_Audit::Ptr decoded = MRVKLN_Audit::unarchivedRecord(root->archivedData(&error), &error);
    ASSERT_TRUE(decoded) << qPrintable(error.toLogString());
    expectSameRecord(decoded, root);
    EXPECT_EQ(decoded->errors(), (QVariantList{QStringLiteral("late"), 7}));
    EXPECT_EQ(decoded->children().constFirst()->parent(), decoded);
    EXPECT_EQ(decoded->children().constFirst()->children().constFirst()->parent(), decoded->children().constFirst());

    // The child still has a parent in memory, but that parent lies outside this archive.
    const MRVKLN_Audit::Ptr alone = MRVKLN_Audit::unarchivedRecord(child->archivedData(&error), &error);
    ASSERT_TRUE(alone) << qPrintable(error.toLogString());
    expectSameRecord(alone, child);
    EXPECT_FALSE(alone->parent());

    EXPECT_FALSE(MRVKLN_Audit::unarchivedRecord(QByteArray("not an archive"), &error));
    EXPECT_FALSE(error.isNull());
}

TEST_F(Audit, ACopyHasEqualValuesItsOwnChildrenAndTheSameParent)
{
    const MRVKLN_Audit::Ptr root = MRVKLN_Audit::initForObject(AuditedThing(QStringLiteral("Job")));
    MRVKLN_Audit::push(root);
    const MRVKLN_Audit::Ptr child = MRVKLN_Audit::initForObject(AuditedThing(QStringLiteral("Package")));
    MRVKLN_Audit::push(child);
    const MRVKLN_Audit::Ptr grandchild = MRVKLN_Audit::initForObject(AuditedThing(QStringLiteral("Output")));
    grandchild->setObjectForKeyedSubscript(QStringLiteral("done"), QStringLiteral("prints"));

    const MRVKLN_Audit::Ptr copy = child->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, child);
    expectSameRecord(copy, child);
    EXPECT_EQ(copy->parent(), root);
    ASSERT_EQ(copy->children().size(), 1);
    // A different pointer shows that the grandchild was copied too, not shared between the trees.
    EXPECT_NE(copy->children().constFirst(), grandchild);
    EXPECT_EQ(copy->children().constFirst()->parent(), copy);

    // Writing to the copied leaf must leave the original at "done", which a shared child would
    // not.
    copy->children().constFirst()->setObjectForKeyedSubscript(QStringLiteral("changed"), QStringLiteral("prints"));
    EXPECT_EQ(grandchild->objectForKeyedSubscript(QStringLiteral("prints")), QVariant(QStringLiteral("done")));
}
