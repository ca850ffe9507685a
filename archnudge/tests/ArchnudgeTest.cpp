/*
 * Runs the built program as a child process, once without and once with arguments, and expects the
 * same exit status, error text and empty standard output both times.
 */
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

TEST(Archnudge, LogsDidRunAndExitsWithZero)
{
    for (const QStringList& arguments : {QStringList{}, QStringList{"--lauchedByQAVO-Vantorel", "extra"}}) {
        QProcess program;
        program.start(QStringLiteral(QAVO_ARCHNUDGE_PATH), arguments);
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_EQ(program.readAllStandardError(), QByteArray("Did Run\n"));
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    }
}
