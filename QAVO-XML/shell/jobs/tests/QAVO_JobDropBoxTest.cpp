// The station's side of the pending folder: bundles arrive whole under a name of their own, a
// taken name gets a fresh one, a missing pending folder is never made, and an interrupted copy
// across file systems is settled at the next start without sending an order twice or losing it.
#include "QAVO_JobDropBox.h"

#include "QAVO.h"
#include "QAVO_JobClaims.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class JobDropBoxTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(outgoingRoot.isValid());
        QDir().mkpath(outgoing());
        QDir().mkpath(QAVO::qavoDirectoryDatabase().toLocalFile());
        // /dev/shm is another file system than the test's temporary folder: the copying road.
        share = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/qavo-dropbox-XXXXXX"));
        if (!share->isValid())
            share = std::make_unique<QTemporaryDir>();
        QDir().mkpath(pending());
    }
    QString outgoing() const { return outgoingRoot.filePath("Outgoing"); }
    QString pending() const { return share->filePath("Pending"); }
    QString order(const QString& name, const QByteArray& content = "<job/>") const
    {
        const QString path = QDir(outgoing()).filePath(name);
        QDir().mkpath(QDir(path).filePath("Images"));
        QFile xml(QDir(path).filePath("job.xml"));
        xml.open(QIODevice::WriteOnly);
        xml.write(content);
        return path;
    }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList inPending() const { return QDir(pending()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name); }
    bool acrossFileSystems() const { return QFileInfo(pending()).absoluteFilePath().startsWith("/dev/shm/"); }

    QTemporaryDir outgoingRoot;
    std::unique_ptr<QTemporaryDir> share;
    int freshNames = 0;
    QAVO_JobDropBox::FreshName fresh = [this](const QString&) { return QStringLiteral("fresh%1.qavojob").arg(++freshNames); };
};

} // namespace

TEST_F(JobDropBoxTest, ABundleArrivesWholeAndATakenNameGetsAFreshOne)
{
    const QString first = order("2026-01-01_10-00-00.000_A.qavojob", "first");
    Error error;
    const QString landed = QAVO_JobDropBox::deliver(first, pending(), fresh, &error);
    ASSERT_FALSE(landed.isEmpty()) << error.localizedDescription().toStdString();
    EXPECT_EQ(read(QDir(landed).filePath("job.xml")), "first");
    EXPECT_FALSE(QFileInfo::exists(first));

    // Another station's order under the same name: it goes in at once under a fresh name.
    const QString second = order("2026-01-01_10-00-00.000_A.qavojob", "second");
    QString keptAs;
    const QString again = QAVO_JobDropBox::deliver(second, pending(), fresh, &error, &keptAs);
    ASSERT_FALSE(again.isEmpty()) << error.localizedDescription().toStdString();
    EXPECT_EQ(QFileInfo(again).fileName(), "fresh1.qavojob");
    EXPECT_EQ(read(QDir(landed).filePath("job.xml")), "first");
    EXPECT_EQ(read(QDir(again).filePath("job.xml")), "second");
    EXPECT_EQ(inPending(), QStringList({"2026-01-01_10-00-00.000_A.qavojob", "fresh1.qavojob"}));
    // Nothing of the copy is left where a processor or the station looks.
    EXPECT_TRUE(QDir(QAVO_JobDropBox::stagingFolder(pending())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(QDir(outgoing()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// A share that is not there is not made on the local disk: the order stays where it is.
TEST_F(JobDropBoxTest, AMissingPendingFolderIsNeverMade)
{
    const QString bundle = order("Kept.qavojob");
    const QString away = share->filePath("Away");
    ASSERT_TRUE(QDir().rename(pending(), away));
    Error error;
    EXPECT_TRUE(QAVO_JobDropBox::deliver(bundle, pending(), fresh, &error).isEmpty());
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, QAVO_JobDropBox::kUnreachableCode)) << error.toLogString().toStdString();
    EXPECT_FALSE(QFileInfo::exists(pending()));
    EXPECT_TRUE(QFileInfo(QDir(bundle).filePath("job.xml")).isFile());
    ASSERT_TRUE(QDir().rename(away, pending()));
    EXPECT_FALSE(QAVO_JobDropBox::deliver(bundle, pending(), fresh, &error).isEmpty());
}

// The station ended during a copy across file systems. A staged copy that is still there was never
// renamed in: it goes and the order is sent again. One that is gone became the pending job: the
// order arrived and is not sent twice. Parts of copies left by this installation go; another
// installation's staging folder is not touched.
TEST_F(JobDropBoxTest, AnInterruptedCopyIsSettledWithoutLossOrRepeat)
{
    if (!acrossFileSystems())
        GTEST_SKIP() << "no second file system for the copying road";
    const QString staging = QAVO_JobDropBox::stagingFolder(pending());
    ASSERT_TRUE(QDir().mkpath(staging));

    // Interrupted before the rename: the note names a staged copy that is still there.
    const QString notSent = order("NotSent.qavojob");
    ASSERT_TRUE(QDir().mkpath(QDir(staging).filePath("NotSent.qavojob")));
    QFile note(QDir(notSent).filePath(QAVO_JobDropBox::kSendingNoteName));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write(QDir(staging).filePath("NotSent.qavojob").toUtf8());
    note.close();
    // Interrupted after the rename: the staged copy is gone, the job is pending.
    const QString sent = order("Sent.qavojob");
    QFile sentNote(QDir(sent).filePath(QAVO_JobDropBox::kSendingNoteName));
    ASSERT_TRUE(sentNote.open(QIODevice::WriteOnly));
    sentNote.write(QDir(staging).filePath("Sent.qavojob").toUtf8());
    sentNote.close();
    ASSERT_TRUE(QDir().mkpath(QDir(pending()).filePath("Sent.qavojob")));
    // A part of a copy this installation left, and another installation's staging folder.
    ASSERT_TRUE(QDir().mkpath(QDir(staging).filePath(".Half.qavojob.AbC123")));
    const QString others = QDir(QDir(pending()).filePath(QAVO_JobDropBox::kIncomingFolderName)).filePath("OTHERINSTALLATION");
    ASSERT_TRUE(QDir().mkpath(QDir(others).filePath("Theirs.qavojob")));

    Error error;
    EXPECT_FALSE(QAVO_JobDropBox::settleInterrupted(notSent, pending(), &error));
    EXPECT_TRUE(QFileInfo(QDir(notSent).filePath("job.xml")).isFile());
    EXPECT_FALSE(QFileInfo::exists(QDir(notSent).filePath(QAVO_JobDropBox::kSendingNoteName)));
    EXPECT_TRUE(QAVO_JobDropBox::settleInterrupted(sent, pending(), &error));
    EXPECT_FALSE(QFileInfo::exists(sent));
    EXPECT_EQ(QAVO_JobDropBox::removeStaleStaging(pending()), 1);
    EXPECT_TRUE(QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(QFileInfo(QDir(others).filePath("Theirs.qavojob")).isDir());

    // The order not sent goes now, once.
    EXPECT_FALSE(QAVO_JobDropBox::deliver(notSent, pending(), fresh, &error).isEmpty()) << error.localizedDescription().toStdString();
    EXPECT_EQ(inPending(), QStringList({"NotSent.qavojob", "Sent.qavojob"}));
}
