/*
 * Checks a preferences store that keeps one property-list file per domain, looking at what its
 * getters answer, which signals it sends and what ends up on disk. The fixture gives each test its
 * own environment, and the tests then open Defaults objects on files below its config folder. What
 * was really saved is read back through a second object, through Plist::readFile or as raw bytes,
 * and a helper program plays the other process. Saving and noticing foreign changes happen on the
 * event loop, so a test either calls synchronize or spins the loop with QTest::qWaitFor before it
 * looks.
 */
#include "Defaults.h"

#include "Paths.h"
#include "Plist.h"
#include "RunProcess.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QPoint>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Also passed to the writer program as its first argument, so that both processes work on the same
// file.
const QString kDomain = QStringLiteral("com.vantorel.QAVO-Vantorel");

// The environment is a member, so it exists before a test body starts and outlives the Defaults
// objects declared in that body. An object that still has something to do in its destructor
// therefore finds its folder in place.
class DefaultsTest : public testing::Test
{
protected:
    QString plistPath(const QString& domain = kDomain) const { return env.configHome() + "/" + domain + ".plist"; }

    // Answers empty bytes for a file that cannot be opened, so a missing file and an empty one
    // look alike here. Callers compare with content that is not empty.
    QByteArray fileBytes(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A failed ASSERT leaves only this helper, not the calling test, and it needs a function
    // returning void. The file is closed when the local goes, so the bytes are written out before
    // the caller continues.
    void writeBytes(const QString& path, const QByteArray& bytes) const
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Takes a domain, a key prefix and a count, and stores the numbers from 0 up under prefix0,
    // prefix1 and so on: "other" with 1 stores other0 = 0.
    static QString writerProgram() { return Paths::executableFolder() + "/qavo_defaults_writer"; }

    QavoTest::TestEnvironment env;
};

TEST_F(DefaultsTest, StoredValuesWinOverRegisteredOnes)
{
    Defaults defaults(kDomain);
    defaults.registerDefaults({{"prefSlideshowTransitionDelay", 5}, {"prefSlideshowTransitionName", "Random"}});
    EXPECT_EQ(defaults.integerForKey("prefSlideshowTransitionDelay"), 5);
    EXPECT_FALSE(defaults.objectForKey("prefUnregistered").isValid());

    defaults.setInteger("prefSlideshowTransitionDelay", 9);
    EXPECT_EQ(defaults.integerForKey("prefSlideshowTransitionDelay"), 9);
    defaults.registerDefaults({{"prefSlideshowTransitionDelay", 7}});   // a later registration merges
    EXPECT_EQ(defaults.integerForKey("prefSlideshowTransitionDelay"), 9);
    // The later registration did replace 5 by 7, although the stored 9 hides it from the getters.
    EXPECT_EQ(defaults.volatileRegistrationDomain().value("prefSlideshowTransitionDelay").toInt(), 7);
    EXPECT_EQ(defaults.stringForKey("prefSlideshowTransitionName"), "Random");

    const QVariantMap all = defaults.dictionaryRepresentation();
    EXPECT_EQ(all.value("prefSlideshowTransitionDelay").toInt(), 9);
    EXPECT_EQ(all.value("prefSlideshowTransitionName").toString(), "Random");
    // Registered values show up in the merged dictionary above but are not part of the persistent
    // domain, which lists just what was set.
    EXPECT_EQ(defaults.persistentDomainForName(kDomain).keys(), QStringList{"prefSlideshowTransitionDelay"});

    // Removing the stored 9 uncovers the registered value, which is 7 by now and not the 5
    // registered first.
    defaults.removeObjectForKey("prefSlideshowTransitionDelay");
    EXPECT_EQ(defaults.integerForKey("prefSlideshowTransitionDelay"), 7);
    EXPECT_TRUE(defaults.persistentDomainForName(kDomain).isEmpty());
}

// One stored value and what each scalar getter must answer for it. Fractions are cut towards zero
// for the integer: 3.75 gives 3 and -2.7 gives -2.
struct GetterCase
{
    QVariant value;
    QString string;   // stringForKey; null when it answers none
    qint64 integer;
    double number;
    bool boolean;
};

// Names the case in test listings instead of its raw bytes.
void PrintTo(const GetterCase& c, std::ostream* os)
{
    *os << c.value.toString().toStdString();
}

// Built on the fixture, so each case starts with an empty domain and the value stored under "key"
// by one case cannot be seen by the next.
class DefaultsGetters : public DefaultsTest, public testing::WithParamInterface<GetterCase> {};

TEST_P(DefaultsGetters, ConvertLikeThePlatform)
{
    const GetterCase& c = GetParam();
    Defaults defaults(kDomain);
    defaults.setObject("key", c.value);
    const QString what = c.value.toString();
    EXPECT_EQ(defaults.stringForKey("key"), c.string) << what.toStdString();
    // A null QString compares equal to an empty one, so the line above cannot tell "no answer"
    // from an empty string. This one can.
    EXPECT_EQ(defaults.stringForKey("key").isNull(), c.string.isNull()) << what.toStdString();
    EXPECT_EQ(defaults.integerForKey("key"), c.integer) << what.toStdString();
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("key"), c.number) << what.toStdString();
    EXPECT_EQ(defaults.boolForKey("key"), c.boolean) << what.toStdString();
}

// YES, yes and true count as true; for other strings the boolean follows the integer, so "0.5" is
// false although its double is 0.5. Numbers are read from the front: "  -7 days" skips the blanks
// and stops after -7. Twenty nines do not fit 64 bits, so the integer stops at the largest qint64
// while the double is 1e20. Data and arrays are not converted, even when the bytes spell YES.
INSTANTIATE_TEST_SUITE_P(Values, DefaultsGetters, testing::Values(
    GetterCase{QString("YES"), "YES", 0, 0, true},
    GetterCase{QString("yes"), "yes", 0, 0, true},
    GetterCase{QString("true"), "true", 0, 0, true},
    GetterCase{QString("NO"), "NO", 0, 0, false},
    GetterCase{QString("no"), "no", 0, 0, false},
    GetterCase{QString("1"), "1", 1, 1, true},
    GetterCase{QString("0"), "0", 0, 0, false},
    GetterCase{QString("  -7 days"), "  -7 days", -7, -7, true},
    GetterCase{QString("3.75"), "3.75", 3, 3.75, true},
    GetterCase{QString("0.5"), "0.5", 0, 0.5, false},
    GetterCase{QString("abc"), "abc", 0, 0, false},
    GetterCase{QString("99999999999999999999"), "99999999999999999999", std::numeric_limits<qint64>::max(), 1e20, true},
    GetterCase{QVariant(true), "1", 1, 1, true},
    GetterCase{QVariant(false), "0", 0, 0, false},
    GetterCase{QVariant(42), "42", 42, 42, true},
    GetterCase{QVariant(2.5), "2.5", 2, 2.5, true},
    GetterCase{QVariant(-2.7), "-2.7", -2, -2.7, true},
    GetterCase{QVariant(0.0), "0", 0, 0, false},
    GetterCase{QVariant(QByteArray("YES")), QString(), 0, 0, false},
    GetterCase{QVariant(QVariantList{1}), QString(), 0, 0, false},
    GetterCase{QVariant(), QString(), 0, 0, false}));

TEST_F(DefaultsTest, CollectionDataAndUrlGetters)
{
    Defaults defaults(kDomain);
    defaults.setObject("list", QStringList{"a", "b"});
    defaults.setObject("mixed", QVariantList{"a", 1});
    defaults.setObject("map", QVariantMap{{"Main", QVariantList{1, 2}}});
    // The length is given because the first byte is zero; without it the constructor would stop
    // there and store nothing.
    defaults.setObject("data", QByteArray("\x00\x01", 2));
    EXPECT_EQ(defaults.arrayForKey("list"), (QVariantList{"a", "b"}));
    EXPECT_EQ(defaults.stringArrayForKey("list"), (QStringList{"a", "b"}));
    // A single element that is no string empties the whole answer; the strings beside it are not
    // returned on their own.
    EXPECT_TRUE(defaults.stringArrayForKey("mixed").isEmpty());
    EXPECT_EQ(defaults.dictionaryForKey("map").value("Main").toList().size(), 2);
    EXPECT_TRUE(defaults.dictionaryForKey("list").isEmpty());
    EXPECT_EQ(defaults.dataForKey("data"), QByteArray("\x00\x01", 2));
    EXPECT_TRUE(defaults.dataForKey("list").isEmpty());

    const QUrl folder = QUrl::fromLocalFile("/Users/Shared/Vantorel/Main Images/");
    defaults.setURL("prefURLFolderMainImages", folder);
    EXPECT_EQ(defaults.urlForKey("prefURLFolderMainImages"), folder);
    // A plain string also answers as a URL: an absolute path becomes a file URL, a leading tilde
    // is replaced by the home folder, and text with a scheme is taken as it stands. Words that are
    // none of these give an empty URL.
    defaults.setString("path", "/Users/Shared/Vantorel/QAVO");
    EXPECT_EQ(defaults.urlForKey("path"), QUrl::fromLocalFile("/Users/Shared/Vantorel/QAVO"));
    defaults.setString("tilde", "~/Library/Preferences/MacPOSx/");
    EXPECT_EQ(defaults.urlForKey("tilde"), QUrl::fromLocalFile(env.home() + "/Library/Preferences/MacPOSx/"));
    defaults.setString("web", "https://example.invalid/api?x=1");
    EXPECT_EQ(defaults.urlForKey("web"), QUrl("https://example.invalid/api?x=1"));
    defaults.setString("words", "not a url");
    EXPECT_TRUE(defaults.urlForKey("words").isEmpty());
    // Storing an empty URL removes the key, so afterwards there is no object at all rather than an
    // empty value.
    defaults.setURL("prefURLFolderMainImages", QUrl());
    EXPECT_FALSE(defaults.objectForKey("prefURLFolderMainImages").isValid());
}

TEST_F(DefaultsTest, SavesAnXmlPropertyListThatReadsBackTheSame)
{
    // The extra 250 ms added below must be gone after reading back, since the comparison is with
    // midnight itself.
    const QDateTime midnight(QDate(2026, 12, 16), QTime(0, 0), Qt::UTC);
    const QVariantMap values{{"int", 42}, {"double", 1.3333333333333333}, {"bool", true}, {"string", "Main"},
                             {"date", midnight.addMSecs(250)}, {"data", QByteArray("abc")},
                             {"nested", QVariantMap{{"list", QVariantList{1, "two", false}}}}};
    {
        // The inner scope ends this object before the file is read again, so the later checks rest
        // on what was saved and not on its memory.
        Defaults defaults(kDomain);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            defaults.setObject(it.key(), it.value());
        defaults.setObject("refused", QVariant::fromValue(QPoint(1, 2)));   // not a property-list value
        Error error;
        ASSERT_TRUE(defaults.synchronize(&error)) << error.toLogString().toStdString();
    }
    EXPECT_TRUE(fileBytes(plistPath()).startsWith("<?xml"));
    // A separate reader checks the file, because a mistake shared by the reading and writing code
    // here would cancel itself out in a round trip.
    const QavoTest::ProcessResult check = QavoTest::runProcess("plistutil", {"-i", plistPath(), "-f", "xml"});
    ASSERT_TRUE(check.succeeded()) << check.standardError.toStdString();
    EXPECT_TRUE(check.standardOutput.contains("<key>nested</key>"));
    // Written aside and renamed: nothing but the file and its lock is left in the folder.
    EXPECT_EQ(QDir(env.configHome()).entryList(QDir::Files),
              (QStringList{kDomain + ".plist", kDomain + ".plist.lock"}));

    Defaults reread(kDomain);
    EXPECT_EQ(reread.integerForKey("int"), 42);
    // Compared exactly, not nearly: the text in the file must carry enough digits to give back the
    // same double.
    EXPECT_EQ(reread.doubleForKey("double"), 1.3333333333333333);
    EXPECT_TRUE(reread.boolForKey("bool"));
    EXPECT_EQ(reread.objectForKey("date").toDateTime(), midnight);   // whole seconds, as the file keeps them
    EXPECT_EQ(reread.dataForKey("data"), QByteArray("abc"));
    EXPECT_EQ(reread.dictionaryForKey("nested").value("list").toList(), (QVariantList{1, "two", false}));
    EXPECT_FALSE(reread.objectForKey("refused").isValid());
}

TEST_F(DefaultsTest, ChangesAreSavedShortlyAfterwardsWithoutSynchronize)
{
    Defaults defaults(kDomain);
    defaults.setBool("qavoProcessorIsRunning", true);
    // Saving happens on the object's thread's event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(plistPath()); }, 5000));
    // A new object is asked because the first one would answer true from memory whether or not
    // anything had been saved.
    EXPECT_TRUE(Defaults(kDomain).boolForKey("qavoProcessorIsRunning"));
}

TEST_F(DefaultsTest, SignalsOnlyWhenTheEffectiveValueChanges)
{
    Defaults defaults(kDomain);
    // The spy is attached before the registration because that is the first of the three expected
    // signals: nothing becomes true. Storing true changes nothing, storing false is the second,
    // storing it again is silent, and removing it goes back to the registered true for the third.
    // Removing an absent key is silent too.
    QSignalSpy spy(&defaults, &Defaults::valueChanged);
    defaults.registerDefaults({{"prefShowCustomerInfo", true}});
    defaults.setBool("prefShowCustomerInfo", true);   // same effective value
    defaults.setBool("prefShowCustomerInfo", false);
    defaults.setBool("prefShowCustomerInfo", false);
    defaults.removeObjectForKey("prefShowCustomerInfo"); // back to the registered YES
    defaults.removeObjectForKey("prefAbsent");
    QStringList keys;
    for (const QList<QVariant>& call : spy)
        keys.append(call.at(0).toString());
    EXPECT_EQ(keys, (QStringList{"prefShowCustomerInfo", "prefShowCustomerInfo", "prefShowCustomerInfo"}));
}

TEST_F(DefaultsTest, ObserversGetNewValuesOnTheChangingThreadUntilTheirContextGoes)
{
    Defaults defaults(kDomain);
    // Held by pointer so that the test can end the context while the store lives on.
    auto context = std::make_unique<QObject>();
    QVariantList seen;
    QThread* deliveredOn = nullptr;
    defaults.observe("prefDateWorkingMidnight", context.get(), [&](const QVariant& value) {
        seen.append(value);
        deliveredOn = QThread::currentThread();
    });
    QThread* emittedOn = nullptr;
    QVariant readInSlot;
    // A direct connection runs the slot on whichever thread emits, so it records where the signal
    // came from. The observer above is instead called on the thread its context lives on, and the
    // two are compared below.
    QObject::connect(&defaults, &Defaults::valueChanged, &defaults, [&](const QString& key) {
        emittedOn = QThread::currentThread();
        readInSlot = defaults.objectForKey(key);   // would dead-lock if emitted under the lock
    }, Qt::DirectConnection);

    // A change to another key must not reach the observer; the count of one below covers this as
    // well.
    defaults.setObject("other", 1);
    defaults.setObject("prefDateWorkingMidnight", QDateTime(QDate(2026, 1, 1), QTime(3, 0), Qt::UTC));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.at(0).toDateTime(), QDateTime(QDate(2026, 1, 1), QTime(3, 0), Qt::UTC));

    // A change on a worker thread: emitted there; the observer's context lives on this thread.
    std::unique_ptr<QThread> worker(QThread::create([&] { defaults.setInteger("prefDateWorkingMidnight", 7); }));
    worker->start();
    // Blocks this thread without running its event loop, so the observer's call is still waiting
    // when the worker ends. That is why the second value is awaited with qWaitFor, while the first
    // was there at once.
    ASSERT_TRUE(worker->wait(5000));
    EXPECT_EQ(emittedOn, worker.get());
    EXPECT_EQ(readInSlot.toLongLong(), 7);
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 5000));
    EXPECT_EQ(deliveredOn, QThread::currentThread());
    EXPECT_EQ(seen.at(1).toLongLong(), 7);

    // Destroying the context ends the observation. The change that follows is made on this thread,
    // where delivery was immediate before, so the count can be checked without waiting.
    context.reset();
    defaults.setInteger("prefDateWorkingMidnight", 8);
    EXPECT_EQ(seen.size(), 2);
}

TEST_F(DefaultsTest, NoticesValuesSavedByAnotherProcess)
{
    Defaults defaults(kDomain);
    // integerForKey answers 0 for an absent key too. With 99 registered, a 0 can come only from
    // the value the other process stored.
    defaults.registerDefaults({{"other0", 99}});
    defaults.setString("mine", "unsaved");
    QSignalSpy spy(&defaults, &Defaults::valueChanged);
    QProcess writer;
    writer.start(writerProgram(), {kDomain, "other", "1"});
    ASSERT_TRUE(writer.waitForFinished(30000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return defaults.integerForKey("other0") == 0; }, 5000));
    EXPECT_TRUE(std::any_of(spy.cbegin(), spy.cend(), [](const QList<QVariant>& call) { return call.at(0) == "other0"; }));
    // Taking in the other process's file must not drop a value set here. The synchronize that
    // follows must then leave both values in the file.
    EXPECT_EQ(defaults.stringForKey("mine"), "unsaved");
    ASSERT_TRUE(defaults.synchronize());
    const QVariantMap stored = Plist::readFile(plistPath()).toMap();
    EXPECT_EQ(stored.value("other0").toInt(), 0);
    EXPECT_EQ(stored.value("mine").toString(), "unsaved");

    // Our own save is not announced again when the watcher sees it: by the time a later change of
    // another process arrives, only that one has been added.
    spy.clear();
    writer.start(writerProgram(), {kDomain, "later", "1"});
    ASSERT_TRUE(writer.waitForFinished(30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return defaults.objectForKey("later0").isValid(); }, 5000));
    QStringList keys;
    for (const QList<QVariant>& call : spy)
        keys.append(call.at(0).toString());
    EXPECT_EQ(keys, QStringList{"later0"});
}

TEST_F(DefaultsTest, ProcessesWritingDifferentKeysAtOnceKeepEachOthersValues)
{
    constexpr int kCount = 40;
    QProcess first, second;
    first.start(writerProgram(), {kDomain, "first", QString::number(kCount)});
    // Both writers are started before either is waited for, so their saves overlap with each other
    // and with the loop below.
    second.start(writerProgram(), {kDomain, "second", QString::number(kCount)});
    {
        Defaults defaults(kDomain);   // and this process writes too, meanwhile
        for (int n = 0; n < kCount; ++n) {
            defaults.setInteger("third" + QString::number(n), n);
            // Saving after each key rather than once at the end gives every turn a chance to
            // overwrite what another process has just stored, if the save did not take in the
            // file's current content first.
            ASSERT_TRUE(defaults.synchronize());
        }
    }
    ASSERT_TRUE(first.waitForFinished(60000));
    ASSERT_TRUE(second.waitForFinished(60000));
    ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    ASSERT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    const QVariantMap stored = Plist::readFile(plistPath()).toMap();
    // 3 times 40 keys make 120. The size shows that nothing was lost or added, and the loop names
    // the key when a value is wrong.
    EXPECT_EQ(stored.size(), 3 * kCount);
    for (const char* prefix : {"first", "second", "third"})
        for (int n = 0; n < kCount; ++n)
            EXPECT_EQ(stored.value(prefix + QString::number(n)), QVariant(qlonglong(n))) << prefix << n;
}

TEST_F(DefaultsTest, ReadsAndWritesOtherProgramsDomains)
{
    ASSERT_TRUE(Plist::writeFile(plistPath("com.vantorel.QavoPrintCenter64"),
                                 QVariantMap{{"prefUrlQavoPrintCenterFolder", "/Users/Shared/PrintCenter"}},
                                 Plist::Format::Xml));
    // The slashes belong to the keys. Each nested level is looked up by its literal key, not by
    // splitting a path.
    ASSERT_TRUE(Plist::writeFile(plistPath("com.apple.java.util.prefs"),
                                 QVariantMap{{"/", QVariantMap{{"Osierbank/", QVariantMap{{"searchfolder", "/srv/x"}}}}}},
                                 Plist::Format::Xml));
    Defaults printCenter("com.vantorel.QavoPrintCenter64");
    EXPECT_EQ(printCenter.urlForKey("prefUrlQavoPrintCenterFolder"), QUrl::fromLocalFile("/Users/Shared/PrintCenter"));

    Defaults mine(kDomain);
    const QVariantMap java = mine.persistentDomainForName("com.apple.java.util.prefs");
    EXPECT_EQ(java.value("/").toMap().value("Osierbank/").toMap().value("searchfolder").toString(), "/srv/x");
    EXPECT_TRUE(mine.persistentDomainForName("com.vantorel.Missing").isEmpty());
    // A name that would lead out of the folder gives an empty domain, just like one that has no
    // file.
    EXPECT_TRUE(mine.persistentDomainForName("../etc/passwd").isEmpty());

    // Here both objects live in one process: a domain replaced through one must reach the other,
    // which has that domain as its own, and be announced there.
    QSignalSpy spy(&printCenter, &Defaults::valueChanged);
    Error error;
    ASSERT_TRUE(mine.setPersistentDomain({{"prefUrlQavoPrintCenterFolder", "/srv/pc"}}, "com.vantorel.QavoPrintCenter64", &error))
        << error.toLogString().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return printCenter.stringForKey("prefUrlQavoPrintCenterFolder") == "/srv/pc"; }, 5000));
    EXPECT_FALSE(spy.isEmpty());

    // Replacing the own domain removes what the new one lacks.
    mine.setString("a", "1");
    mine.setString("b", "2");
    // Neither a nor b was explicitly saved before this call. Both must be gone from the file, so
    // the replacement also covers changes that were still waiting to be written.
    ASSERT_TRUE(mine.setPersistentDomain({{"c", "3"}}, kDomain));
    EXPECT_EQ(Plist::readFile(plistPath()).toMap(), (QVariantMap{{"c", "3"}}));
}

TEST_F(DefaultsTest, UnreadableFileIsSkippedUntilAWriteReplacesIt)
{
    // Cut off in the middle of a key, as an interrupted write might leave it, so it starts like a
    // property list but cannot be parsed.
    const QByteArray garbage("<?xml version=\"1.0\"?><plist><dict><key>half");
    writeBytes(plistPath(), garbage);
    {
        Defaults defaults(kDomain);
        defaults.registerDefaults({{"prefQavoMarkedImagesMaximum", 6}});
        EXPECT_EQ(defaults.integerForKey("prefQavoMarkedImagesMaximum"), 6);
        EXPECT_TRUE(defaults.persistentDomainForName(kDomain).isEmpty());
        ASSERT_TRUE(defaults.synchronize());   // nothing to save: the file stays as it is
        EXPECT_EQ(fileBytes(plistPath()), garbage);

        // The first real change is what makes a write necessary. Only then is the broken file
        // replaced, and its bytes are kept beside it under the .corrupt suffix.
        defaults.setInteger("prefQavoMarkedImagesMaximum", 8);
        ASSERT_TRUE(defaults.synchronize());
    }
    EXPECT_EQ(Plist::readFile(plistPath()).toMap(), (QVariantMap{{"prefQavoMarkedImagesMaximum", 8}}));
    EXPECT_EQ(fileBytes(plistPath() + ".corrupt"), garbage);

    // Another process leaving a broken file behind does not wipe what this one knows.
    Defaults defaults(kDomain);
    QSignalSpy spy(&defaults, &Defaults::valueChanged);
    writeBytes(plistPath() + ".new", "garbage");
    // QFile::rename does not overwrite an existing file, so when the first attempt fails the
    // target is removed and the rename tried again. Either way the broken content arrives under
    // the final name complete, not while it is being written.
    ASSERT_TRUE(QFile::rename(plistPath() + ".new", plistPath()) || (QFile::remove(plistPath()) && QFile::rename(plistPath() + ".new", plistPath())));
    // Nothing is waiting to be saved here, so the broken file gives no reason for a write. The 8
    // loaded earlier must stay, and no signal may report it as changed.
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.integerForKey("prefQavoMarkedImagesMaximum"), 8);
    EXPECT_TRUE(spy.isEmpty());
}

TEST_F(DefaultsTest, DomainNamesThatAreNotFileNamesStayInMemory)
{
    Defaults defaults("../escape");
    defaults.setString("key", "value");
    EXPECT_EQ(defaults.stringForKey("key"), "value");
    Error error;
    // The value can be set and read in memory, but saving must fail and fill in the error instead
    // of passing silently.
    EXPECT_FALSE(defaults.synchronize(&error));
    EXPECT_FALSE(error.isNull());
    // Seen from a config folder directly below home, the name would resolve to a file in home
    // itself, so both spellings of that place are checked.
    EXPECT_FALSE(QFile::exists(env.home() + "/escape.plist"));
    EXPECT_FALSE(QFile::exists(env.home() + "/.config/../escape.plist"));
}

TEST_F(DefaultsTest, StandardDefaultsUseTheProgramsBundleIdentifier)
{
    // Neither the shared object nor a default-constructed one is given a domain, and both must
    // settle on the same one.
    EXPECT_EQ(Defaults::standard().domainName(), Paths::bundleIdentifier());
    EXPECT_EQ(Defaults().domainName(), Paths::bundleIdentifier());
}

} // namespace
