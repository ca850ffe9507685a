/*
 * Checks the running of other programs and the reading of their output. With a program and an
 * argument list, the arguments arrive untouched and no shell is involved; a fixed command line is
 * handed to a shell as a whole. A null answer means that nothing was run, an empty one that the
 * program wrote nothing.
 */
#include "MRVKLN_shell.h"

#include "QavoNSStringAdditions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(MRVKLN_shell, ArgumentsReachTheProgramUnchanged)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // This file would appear only if one of the arguments below were run as a command.
    const QString planted = dir.filePath(QStringLiteral("planted"));
    const QStringList arguments = {QStringLiteral("a;b c"),
                                   QStringLiteral("; touch ") + planted,
                                   QStringLiteral("$(touch ") + planted + u')',
                                   QStringLiteral("`touch ") + planted + u'`',
                                   QStringLiteral("'\"\\"),
                                   QStringLiteral("*"),
                                   QStringLiteral("")};
    // printf repeats its format for each argument, so every argument gets a bracketed line of its
    // own. The empty last one must still arrive and print "[]".
    QStringList printfArguments{QStringLiteral("[%s]\\n")};
    printfArguments += arguments;
    const QString output = MRVKLN_shell::outputWhenRunWithArguments(QStringLiteral("/usr/bin/printf"), printfArguments);

    QString expected;
    for (const QString& argument : arguments)
        expected += u'[' + argument + QStringLiteral("]\n");
    EXPECT_EQ(output, expected);
    EXPECT_FALSE(QFile::exists(planted)) << "an argument went through a shell";
}

TEST(MRVKLN_shell, FailuresAndExitCodes)
{
    EXPECT_TRUE(MRVKLN_shell::outputWhenRunWithArguments(QStringLiteral("/nonexistent/program"), {}).isNull());
    EXPECT_TRUE(MRVKLN_shell::outputWhenRunWithArguments(QString(), {}).isNull());
    // A non-zero exit is logged; what was written is still the answer.
    EXPECT_EQ(MRVKLN_shell::outputWhenRunWithArguments(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf out; exit 3")}),
              QStringLiteral("out"));
    // No output is an empty answer, not a failure.
    const QString none = MRVKLN_shell::outputWhenRunWithArguments(QStringLiteral("/bin/true"), {});
    // Both checks are needed, because isEmpty is also true for the null text that reports a
    // failure.
    EXPECT_FALSE(none.isNull());
    EXPECT_TRUE(none.isEmpty());
}

TEST(MRVKLN_shell, OutputLargerThanAPipeIsReadWhole)
{
    // 300000 bytes are more than a pipe holds by default on Linux. A reader that waited for the
    // exit first would hang, as the program blocks on the full pipe. The zero bytes must not end
    // the text early either.
    const QString output = MRVKLN_shell::outputWhenRunWithArguments(QStringLiteral("/usr/bin/head"),
                                                                    {QStringLiteral("-c"), QStringLiteral("300000"), QStringLiteral("/dev/zero")});
    EXPECT_EQ(output.size(), 300000);
}

TEST(MRVKLN_shell, FixedCommandLinesRunInBash)
{
    EXPECT_EQ(MRVKLN_shell::outputWhenRunAsShellCommand(QStringLiteral("echo one; echo two")), QStringLiteral("one\ntwo\n"));
    // The two bytes C3 A9 are one character in UTF-8, so the output is decoded and not taken byte
    // by byte.
    EXPECT_EQ(MRVKLN_shell::outputWhenRunAsShellCommand(QStringLiteral("printf '\\xc3\\xa9'")), QStringLiteral("\u00E9"));
    EXPECT_TRUE(MRVKLN_shell::outputWhenRunAsShellCommand(QString()).isNull());
    EXPECT_EQ(QavoNSStringAdditions::runAsShellCmd2(QStringLiteral("echo sh")), QStringLiteral("sh\n"));
}

} // namespace
