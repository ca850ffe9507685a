// A file held open for writing, by this process or another, is told from one nobody writes.
#include "FileWriters.h"

#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using FileWriters::State;

TEST(FileWriters, TellsAFileHeldOpenForWriting)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("photo.jpg"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial");
        file.flush();
        EXPECT_EQ(FileWriters::openForWriting(path), State::OpenForWriting);
    }
    EXPECT_EQ(FileWriters::openForWriting(path), State::NotOpenForWriting);

    // Readers do not count.
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    EXPECT_EQ(FileWriters::openForWriting(path), State::NotOpenForWriting);
    reader.close();

    // Another process appending to it.
    QProcess writer;
    writer.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec 3>>\"$0\"; echo open; exec sleep 30"), path});
    ASSERT_TRUE(writer.waitForReadyRead(10000));
    EXPECT_EQ(FileWriters::openForWriting(path), State::OpenForWriting);
    writer.kill();
    writer.waitForFinished();
    EXPECT_EQ(FileWriters::openForWriting(path), State::NotOpenForWriting);

    // Nothing there to ask.
    EXPECT_EQ(FileWriters::openForWriting(folder.filePath(QStringLiteral("missing.jpg"))), State::Unknown);
}
