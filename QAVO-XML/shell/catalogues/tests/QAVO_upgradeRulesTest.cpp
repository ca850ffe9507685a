// Upgrade rules gathered from the packages of the package catalogue, the parking lot in the user
// defaults and the drift log, with a small stand-in for the bundle-pricing engine's rule operations.
#include "QAVO.h"

#include "MRVKLN_FileEvent.h"
#include "QAVO_PackageBundle.h"
#include "QAVO_TestDocuments.h"

#include "Defaults.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace testdocs;

namespace {

// A condition with a fixed value. Each call of TestRule::conditions() wraps the rule's current
// threshold in a new one, so a later change to the rule shows up in the next call but not in a
// condition already handed out.
struct Threshold : QAVO_BundleCondition
{
    explicit Threshold(double v) : v(v) {}
    double value() const override { return v; }
    double v;
};

// A rule as the stand-in engine reads it from <upgrade id="" label="" threshold="" drift="1">.
class TestRule : public QAVO_PackageBundleRule
{
public:
    QString id, label;
    double threshold = 0;
    bool drifted = false;
    QList<std::shared_ptr<QAVO_BundleAssignment>> members;
    QDateTime sourceDate;

    QString identifier() const override { return id; }
    QList<std::shared_ptr<QAVO_BundleAssignment>> assignments() const override { return members; }
    void setAssignments(const QList<std::shared_ptr<QAVO_BundleAssignment>>& list) override { members = list; }
    QString displayLabel() const override { return label; }
    QList<std::shared_ptr<QAVO_BundleCondition>> conditions() const override { return {std::make_shared<Threshold>(threshold)}; }
    bool hasDriftedDefinitions() const override { return drifted; }
    void setSourceDate(const QDateTime& date) override { sourceDate = date; }
};

// Only the PLU code is set, which is all these tests read back from an assignment.
std::shared_ptr<QAVO_BundleAssignment> member(const QString& plu)
{
    auto assignment = std::make_shared<QAVO_BundleAssignment>();
    assignment->setPluCode(plu);
    return assignment;
}

// With the default empty list the rule starts without members. The merge hook relies on that,
// because it appends the members of every fragment itself.
std::shared_ptr<TestRule> rule(const QString& id, const QString& label, double threshold, bool drifted, const QStringList& plus = {})
{
    auto made = std::make_shared<TestRule>();
    made->id = id;
    made->label = label;
    made->threshold = threshold;
    made->drifted = drifted;
    for (const QString& plu : plus)
        made->members.append(member(plu));
    return made;
}

// The lambdas capture nothing, so installing them again before each test leaves no state behind
// from the previous one.
void registerEngine()
{
    QAVO_PackageBundle::Hooks hooks;
    hooks.ruleFromUpgradeElement = [](const XmlElement& element, const QString& owner) -> QAVO_PackageBundleRulePtr {
        // Refusing the element with null is what keeps the bare <upgrade/> of b.xml and the
        // <other/> entry of the parking lot out of the results.
        if (element.name() != QLatin1String("upgrade") || element.attribute(QStringLiteral("id")).isEmpty())
            return nullptr;
        return rule(element.attribute(QStringLiteral("id")), element.attribute(QStringLiteral("label")),
                    element.attribute(QStringLiteral("threshold")).toDouble(), element.attribute(QStringLiteral("drift")) == QLatin1String("1"),
                    {owner});
    };
    // One rule per identifier; fragments that disagree on the threshold have drifted.
    hooks.rulesByMergingFragments = [](const QList<QAVO_PackageBundleRulePtr>& fragments) {
        // QMap iterates in ascending key order, so the merged rules come out sorted by identifier,
        // whatever the order of the fragments. The gathering test counts on this when it expects
        // R1 at index 0.
        QMap<QString, std::shared_ptr<TestRule>> merged;
        for (const auto& fragment : fragments) {
            // The cast is unchecked and holds because the fragments were made by
            // ruleFromUpgradeElement above, which returns TestRule objects. A rule of another
            // class would be undefined behaviour here.
            auto piece = std::static_pointer_cast<TestRule>(fragment);
            // For a new identifier operator[] inserts a null pointer, which marks the first
            // fragment. The reference is needed so that the assignment below lands in the map.
            auto& target = merged[piece->id];
            if (!target) {
                // The first fragment decides label and threshold. Its members are left out here
                // since the append below adds them for every fragment, and passing them here too
                // would list them twice.
                target = rule(piece->id, piece->label, piece->threshold, piece->drifted);
            } else if (target->threshold != piece->threshold) {
                // The threshold of the first fragment stays: with fragments of 2 and then 3 the
                // merged rule keeps 2 and is marked as drifted.
                target->drifted = true;
            }
            target->members += piece->members;
        }
        QList<QAVO_PackageBundleRulePtr> rules;
        for (const auto& made : merged)
            rules.append(made);
        return rules;
    };
    // The drift flag is not written, so a rule that goes through this element and back is not
    // drifted. The member child is ignored by ruleFromUpgradeElement and is there for the parking
    // test, which looks for its plu attribute.
    hooks.upgradeElementForRule = [](const QAVO_PackageBundleRulePtr& made, const std::shared_ptr<QAVO_BundleAssignment>& assignment) {
        const auto test = std::static_pointer_cast<TestRule>(made);
        XmlElement element = XmlElement::create(QStringLiteral("upgrade"));
        element.setAttribute(QStringLiteral("id"), test->id);
        element.setAttribute(QStringLiteral("label"), test->label);
        element.setAttribute(QStringLiteral("threshold"), QString::number(test->threshold));
        element.addChildElement(QStringLiteral("member")).setAttribute(QStringLiteral("plu"), assignment->pluCode());
        return element;
    };
    hooks.ruleIdentifierOfUpgradeElement = [](const XmlElement& element) { return element.attribute(QStringLiteral("id")); };
    QAVO_PackageBundle::setHooks(hooks);
}

QString driftLogPath()
{
    return QDir(QAVO::qavoDirectoryMisc().toLocalFile()).filePath(QStringLiteral("UpgradeRules.log"));
}

QStringList driftLogLines()
{
    // A log that is absent and one that cannot be opened both read as no lines, so callers cannot
    // tell them from an empty log.
    QFile log(driftLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // Skipping empty parts drops the piece after a final line break, so the size of the list is
    // the number of entries written.
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList parkedIdentifiers()
{
    // Reading the parked rules also removes unusable entries from the stored lot, so calling this
    // helper can change the defaults that a test looks at afterwards.
    QStringList ids;
    for (const auto& parked : QAVO::parkedUpgradeRules())
        ids.append(parked->identifier());
    return ids;
}

class UpgradeRulesTest : public testing::Test
{
protected:
    // The hooks have to be in place before anything reads packages or parked rules. The drift log
    // file itself is left alone, which is why tests that count its lines remove it first.
    void SetUp() override
    {
        registerMakers();
        registerEngine();
        QAVO::logUpgradeRuleDriftChanges({});   // forget what earlier tests left drifted
        Defaults::standard().removeObjectForKey(QAVO::kUpgradeRuleParkingLotKey);
        // The result is dropped on purpose of order: the next line needs the folder's entry in
        // fileEvents() to exist and to observe at least one path.
        QAVO::packagesInQavoDirectory();
        m_packages = QAVO::fileEvents().objectForKey(QDir::cleanPath(QAVO::qavoDirectoryPackages().toLocalFile()))->observedPaths().first();
    }
    void TearDown() override
    {
        for (const QString& file : std::as_const(m_files))
            QFile::remove(file);
        // The package list follows the disk with a delay, so the removal is waited for; otherwise
        // the next test could still see these packages.
        spinUntil([] { return QAVO::packagesInQavoDirectory().isEmpty(); });
        Defaults::standard().removeObjectForKey(QAVO::kUpgradeRuleParkingLotKey);
    }

    // A failed ASSERT_TRUE returns from this helper only and not from the calling test, though the
    // test is marked as failed. The path is noted after a successful write, for TearDown to
    // remove.
    void writePackage(const QString& file, const QString& body)
    {
        const QString path = m_packages + u'/' + file;
        ASSERT_TRUE(writeFile(path, body.toUtf8()));
        m_files.append(path);
    }

    QString m_packages;
    QStringList m_files;
};

TEST_F(UpgradeRulesTest, DriftIsLoggedWhenItStartsAndWhenItEndsOnly)
{
    QFile::remove(driftLogPath());
    const auto drifted = rule(QStringLiteral("R1"), QStringLiteral("Two Prints"), 2.5, true, {QStringLiteral("A"), QStringLiteral("B")});
    const auto steady = rule(QStringLiteral("R2"), QStringLiteral("Steady"), 1, false, {QStringLiteral("C")});

    QAVO::logUpgradeRuleDriftChanges({drifted, steady});
    QStringList lines = driftLogLines();
    ASSERT_EQ(lines.size(), 1);
    // The threshold 2.5 is expected with two decimals, as 2.50, and the members in the order of
    // the rule's list. The steady rule R2 must leave no line.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  DRIFT DETECTED  'Two Prints' \\(R1\\)  "
                                                  "winning definition: threshold 2.50  members: \\[A, B\\]$"))
                    .match(lines.at(0)).hasMatch())
        << lines.at(0).toStdString();

    QAVO::logUpgradeRuleDriftChanges({drifted, steady});   // no change in drift: nothing written
    EXPECT_EQ(driftLogLines().size(), 1);

    drifted->drifted = false;
    QAVO::logUpgradeRuleDriftChanges({drifted, steady});
    lines = driftLogLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral("  DRIFT RESOLVED  'Two Prints' (R1)"))) << lines.at(1).toStdString();

    // Rules without an identifier never count as drifted.
    QAVO::logUpgradeRuleDriftChanges({rule(QString(), QStringLiteral("Nameless"), 1, true)});
    EXPECT_EQ(driftLogLines().size(), 2);
}

TEST_F(UpgradeRulesTest, AnUnwritableDriftLogLosesTheLinesButKeepsTheTable)
{
    const QString path = driftLogPath();
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));   // a folder where the log should be: it cannot be opened
    QAVO::logUpgradeRuleDriftChanges({rule(QStringLiteral("R9"), QStringLiteral("Blocked"), 1, true)});
    // With the folder gone the log could be written again, so an empty log after the next call can
    // only come from the remembered drift.
    ASSERT_TRUE(QDir(path).removeRecursively());
    // This is a new object with the same identifier, so the drift must be remembered by identifier
    // and not by object.
    QAVO::logUpgradeRuleDriftChanges({rule(QStringLiteral("R9"), QStringLiteral("Blocked"), 1, true)});
    EXPECT_TRUE(driftLogLines().isEmpty());   // already known as drifted: not detected again
}

TEST_F(UpgradeRulesTest, RulesAreGatheredFromEveryPackageWithTheirSourceDates)
{
    QFile::remove(driftLogPath());
    writePackage(QStringLiteral("a.xml"), QStringLiteral("<package name=\"A\" plucode=\"A1\"><upgrade id=\"R1\" label=\"Pair\" threshold=\"2\"/></package>"));
    // R1 has threshold 3 here and 2 in a.xml, which makes it drift.
    writePackage(QStringLiteral("b.xml"), QStringLiteral("<package name=\"B\" plucode=\"B1\"><upgrade id=\"R1\" label=\"Pair\" threshold=\"3\"/>"
                                                         "<upgrade id=\"R2\" label=\"Solo\" threshold=\"1\"/><upgrade/></package>"));
    ASSERT_TRUE(spinUntil([] { return QAVO::packagesInQavoDirectory().size() == 2; }));

    const QList<QAVO_PackageBundleRulePtr> rules = QAVO::upgradeRulesInPackages();
    ASSERT_EQ(rules.size(), 2);
    const auto pair = std::static_pointer_cast<TestRule>(rules.at(0));
    EXPECT_EQ(pair->id, QStringLiteral("R1"));
    EXPECT_TRUE(pair->drifted);
    QStringList members;
    for (const auto& assignment : pair->members)
        members.append(assignment->pluCode());
    // The members follow the order in which the packages were read, which the test does not fix,
    // so they are sorted before the comparison.
    members.sort();
    EXPECT_EQ(members, (QStringList{QStringLiteral("A1"), QStringLiteral("B1")}));
    // The test never calls the drift logging itself, so this line must come from gathering the
    // rules.
    const QStringList lines = driftLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("DRIFT DETECTED  'Pair' (R1)")));
}

TEST_F(UpgradeRulesTest, CompanionRequirementsGetTheNameOfTheLastPackageWithTheCode)
{
    writePackage(QStringLiteral("1.xml"), QStringLiteral("<package name=\"Upper\" plucode=\"ABC\"/>"));
    writePackage(QStringLiteral("2.xml"), QStringLiteral("<package name=\"Lower\" plucode=\"abc\"/>"));
    writePackage(QStringLiteral("3.xml"), QStringLiteral("<package name=\"Frame\" plucode=\"F\"><requires plu=\"Abc\"/><requires plu=\"none\"/></package>"));
    ASSERT_TRUE(spinUntil([] { return QAVO::packagesInQavoDirectory().size() == 3; }));

    // The expected name is worked out from the actual order of the package list, so the test holds
    // whichever of ABC and abc comes last.
    QString lastMet;
    for (const QAVO_PackagePtr& package : QAVO::packagesInQavoDirectory()) {
        if (package->pluCode().toLower() == QLatin1String("abc"))
            lastMet = package->name();
    }
    const QList<QAVO_PackageRequirementPtr> requirements = QAVO::companionRequirementsInPackages();
    ASSERT_EQ(requirements.size(), 2);
    EXPECT_EQ(requirements.at(0)->requiredPLU(), QStringLiteral("Abc"));
    EXPECT_EQ(requirements.at(0)->requiredName(), lastMet);
    // No package has the code "none", and the name must then be null, not merely empty.
    EXPECT_TRUE(requirements.at(1)->requiredName().isNull());
}

TEST_F(UpgradeRulesTest, ParkingKeepsOneEntryPerRuleAndOnlyTheFourNewestOrphans)
{
    QAVO::parkUpgradeRule(rule(QStringLiteral("K"), QStringLiteral("Kept"), 1, false), false);
    QAVO::parkUpgradeRule(rule(QStringLiteral("K"), QStringLiteral("Kept newer"), 2, false), false);
    QAVO::parkUpgradeRule(rule(QString(), QStringLiteral("No id"), 1, false), true);   // ignored
    QVariantList lot = Defaults::standard().arrayForKey(QAVO::kUpgradeRuleParkingLotKey);
    ASSERT_EQ(lot.size(), 1);
    const QVariantMap entry = lot.first().toMap();
    EXPECT_TRUE(entry.value(QStringLiteral("upgradeXML")).toString().contains(QStringLiteral("Kept newer")));
    // The rule was passed without members, so the parking code must supply an assignment with the
    // code "parked" for the element hook.
    EXPECT_TRUE(entry.value(QStringLiteral("upgradeXML")).toString().contains(QStringLiteral("plu=\"parked\"")));
    EXPECT_FALSE(entry.value(QStringLiteral("orphaned")).toBool());
    EXPECT_TRUE(entry.value(QStringLiteral("date")).toDateTime().isValid());

    // Six orphans are parked and four may stay, so O1 and O2 go. K was parked as not orphaned and
    // does not count towards the limit, which leaves 1 + 4 = 5 entries.
    for (int i = 1; i <= 6; ++i)
        QAVO::parkUpgradeRule(rule(QStringLiteral("O%1").arg(i), QStringLiteral("Orphan %1").arg(i), 1, false), true);
    lot = Defaults::standard().arrayForKey(QAVO::kUpgradeRuleParkingLotKey);
    EXPECT_EQ(lot.size(), 5);

    // Read back: the rules without members, in the order they were parked.
    const QList<QAVO_PackageBundleRulePtr> parked = QAVO::parkedUpgradeRules();
    QStringList ids;
    for (const auto& one : parked) {
        ids.append(one->identifier());
        // The element hook gives every rule one member, its owner, so reading the lot has to clear
        // the list.
        EXPECT_TRUE(one->assignments().isEmpty());
    }
    EXPECT_EQ(ids, (QStringList{QStringLiteral("K"), QStringLiteral("O3"), QStringLiteral("O4"), QStringLiteral("O5"), QStringLiteral("O6")}));
}

TEST_F(UpgradeRulesTest, ReadingTheLotDropsBrokenEntriesAndRulesThatAreLiveAgain)
{
    QAVO::parkUpgradeRule(rule(QStringLiteral("LIVE"), QStringLiteral("Back again"), 1, false), true);
    QAVO::parkUpgradeRule(rule(QStringLiteral("GONE"), QStringLiteral("Still parked"), 1, false), true);
    QVariantList lot = Defaults::standard().arrayForKey(QAVO::kUpgradeRuleParkingLotKey);
    // Three kinds of broken entry follow: no map at all, a value that is not XML, and an element
    // that the hook refuses.
    lot.append(QStringLiteral("not a dictionary"));
    lot.append(QVariantMap{{QStringLiteral("upgradeXML"), 42}});
    lot.append(QVariantMap{{QStringLiteral("upgradeXML"), QStringLiteral("<other/>")}});
    Defaults::standard().setObject(QAVO::kUpgradeRuleParkingLotKey, lot);
    ASSERT_EQ(parkedIdentifiers(), (QStringList{QStringLiteral("LIVE"), QStringLiteral("GONE")}));
    // The stored lot must have shrunk from five entries to two, so reading writes the cleaned list
    // back.
    EXPECT_EQ(Defaults::standard().arrayForKey(QAVO::kUpgradeRuleParkingLotKey).size(), 2);

    writePackage(QStringLiteral("live.xml"), QStringLiteral("<package name=\"L\" plucode=\"L1\"><upgrade id=\"LIVE\" threshold=\"1\"/></package>"));
    ASSERT_TRUE(spinUntil([] { return QAVO::packagesInQavoDirectory().size() == 1; }));
    // LIVE is matched by its identifier alone, as the package gives it no label. It must leave
    // both the result and the stored lot.
    EXPECT_EQ(parkedIdentifiers(), QStringList{QStringLiteral("GONE")});
    EXPECT_EQ(Defaults::standard().arrayForKey(QAVO::kUpgradeRuleParkingLotKey).size(), 1);
}

} // namespace
