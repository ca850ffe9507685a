/*
 * Checks the error value: its empty state, the text it shows, the helper that fills a caller's
 * error, and errors nested in one another.
 */
#include "Error.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(Error, DefaultIsNoError)
{
    Error error;
    EXPECT_TRUE(error.isNull());
    EXPECT_FALSE(bool(error));
    EXPECT_TRUE(error.localizedDescription().isEmpty());
}

TEST(Error, DescriptionFallsBackToDomainAndCode)
{
    // With no description given, the text is built from the domain and the code, here QAVO_errors
    // and 51.
    const Error plain(QStringLiteral("QAVO_errors"), 51);
    EXPECT_EQ(plain.localizedDescription(),
              QStringLiteral("The operation couldn\u2019t be completed. (QAVO_errors error 51.)"));

    const Error described(QStringLiteral("QAVO_errors"), 7, QStringLiteral("Unreachable"), QStringLiteral("Mount it"));
    EXPECT_EQ(described.localizedDescription(), QStringLiteral("Unreachable"));
    EXPECT_EQ(described.localizedRecoverySuggestion(), QStringLiteral("Mount it"));
    EXPECT_TRUE(described.is(QStringLiteral("QAVO_errors"), 7));
}

TEST(Error, FailSetsTheCallersErrorAndAnswersFalse)
{
    Error error;
    // Because fail() answers false, a function returning bool can set the error and leave in a
    // single return statement.
    EXPECT_FALSE(fail(&error, QStringLiteral("defaults"), 6, QStringLiteral("bad")));
    EXPECT_EQ(error.domain(), QStringLiteral("defaults"));
    EXPECT_EQ(error.code(), 6);
    EXPECT_FALSE(fail(nullptr, QStringLiteral("defaults"), 6)); // a caller may not want the error
}

TEST(Error, ErrnoKeepsPathAndUnderlyingErrorShowsInLog)
{
    Error posix = Error::fromErrno(ENOENT, QStringLiteral("/x/y.jpg"));
    EXPECT_EQ(posix.domain(), Error::kPOSIXDomain);
    EXPECT_EQ(posix.code(), ENOENT);
    EXPECT_EQ(posix.userInfoValue(Error::kFilePathKey).toString(), QStringLiteral("/x/y.jpg"));

    // The outer error has a different domain, so NSPOSIXErrorDomain can only get into the log text
    // by way of the underlying error.
    Error outer(QStringLiteral("QAVO ERRORS"), 22, QStringLiteral("job left pending"));
    outer.setUnderlyingError(posix);
    ASSERT_TRUE(outer.underlyingError());
    EXPECT_TRUE(outer.toLogString().contains(QStringLiteral("NSPOSIXErrorDomain")));
}
