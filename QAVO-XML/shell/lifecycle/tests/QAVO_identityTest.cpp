// What the application knows of itself: its version, its role, and the hook the job queue fills.
#include "QAVO.h"

#include "MRVKLN_NSBundle.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace {

// Restores the bundle identity that other tests see.
class IdentityGuard
{
public:
    // Both values are captured before the test body changes them, so the guard has to be the first
    // thing a test creates.
    IdentityGuard() : m_info(MRVKLN_NSBundle::infoDictionary()), m_env(qgetenv("QAVO_BUNDLE_IDENTIFIER")) {}
    ~IdentityGuard()
    {
        MRVKLN_NSBundle::setInfoDictionary(m_info);
        // A null array means the variable was unset, which differs from set but empty; putting
        // back an empty value would leave it defined.
        if (m_env.isNull())
            qunsetenv("QAVO_BUNDLE_IDENTIFIER");
        else
            qputenv("QAVO_BUNDLE_IDENTIFIER", m_env);
    }

private:
    QVariantMap m_info;
    QByteArray m_env;
};

} // namespace

TEST(QAVO_identity, VersionIsTheShortVersionsFirstWord)
{
    IdentityGuard guard;
    // The version ends at the first space, and an empty short version gives an empty version. The
    // build number stays the same throughout, whatever the short version holds.
    const struct { const char* shortVersion; const char* version; } cases[] = {
        {"3.14.2 (release candidate)", "3.14.2"}, {"3.14.2", "3.14.2"}, {"", ""}};
    for (const auto& c : cases) {
        MRVKLN_NSBundle::setInfoDictionary({{MRVKLN_NSBundle::kShortVersionKey, QString::fromUtf8(c.shortVersion)},
                                            {MRVKLN_NSBundle::kBundleVersionKey, QStringLiteral("4711")}});
        EXPECT_EQ(QAVO::applicationVersion(), QString::fromUtf8(c.version)) << c.shortVersion;
        EXPECT_EQ(QAVO::applicationBuildNumber(), QStringLiteral("4711"));
    }
}

TEST(QAVO_identity, RoleFollowsTheBundleIdentifier)
{
    IdentityGuard guard;
    // The last identifier belongs to neither role, so both answers must be no.
    const struct { const char* identifier; bool processor; bool station; } cases[] = {
        {"com.vantorel.QAVO-Processor64", true, false},
        {"com.vantorel.QAVO-Vantorel", false, true},
        {"com.vantorel.QAVO-XML", false, false}};
    for (const auto& c : cases) {
        // The variable changes within one process, so the role has to be worked out on each call;
        // an answer kept from the first case would fail the second.
        qputenv("QAVO_BUNDLE_IDENTIFIER", c.identifier);
        EXPECT_EQ(QAVO::thisProcessIsQAVOProcessor(), c.processor) << c.identifier;
        EXPECT_EQ(QAVO::thisProcessIsQAVOVantorel(), c.station) << c.identifier;
    }
    // The environment still names the last case here, yet both identifiers come back unchanged.
    EXPECT_EQ(QAVO::bundleIdentifierForQAVOProcessor(), QStringLiteral("com.vantorel.QAVO-Processor64"));
    EXPECT_EQ(QAVO::bundleIdentifierForQAVOVantorel(), QStringLiteral("com.vantorel.QAVO-Vantorel"));
}

TEST(QAVO_identity, JobActivityIsWhatTheJobQueueSet)
{
    bool asked = false;
    QAVO::setJobActivity({[&] { asked = true; return true; }, nullptr});
    const QAVO_JobActivity activity = QAVO::jobActivity();
    ASSERT_TRUE(activity.isProcessingJob);
    EXPECT_TRUE(activity.isProcessingJob());
    EXPECT_TRUE(asked);
    // The hook outlives this test unless cleared, and its function refers to the local variable
    // above.
    QAVO::setJobActivity({});
    EXPECT_FALSE(QAVO::jobActivity().isProcessingJob);
    EXPECT_FALSE(QAVO::isAutoRelaunchPending());
}

TEST(QAVO_identity, ProcessControlWithoutLaunchctlOrPath)
{
    QAVO::replaceWithExecutable(QString());   // an empty path does nothing: we are still here
    // No result is checked; the call only has to return and let the test go on.
    QAVO::runLaunchCtlWithArgs({QStringLiteral("list")});
    EXPECT_FALSE(QAVO::canOutputImages());
}
