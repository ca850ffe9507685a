/*
 * Exercises the shared store of keyed texts: its default contents, the prompting flags, saving and
 * loading, and reading from a second thread during writes. Texts and flags live in one map that is
 * written through to a user default, so the tests look at it from several sides: the object list,
 * the raw map and the default itself. An object carries a key and finds its text and flag in the
 * store. As that state outlives a single test, the fixture clears it before and after each one.
 */
#include "QAVO_EditableText.h"

#include "QAVO_SavedSettings.h"

#include "Defaults.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Each test starts from an empty user default and a store made afresh from it.
class QAVO_EditableTextTest : public testing::Test
{
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        // Both have to go: the store is rebuilt from the default, so texts left in either could
        // reach the next test.
        Defaults::standard().removeObjectForKey(QAVO_EditableText::kDefaultsKey);
        QAVO_EditableText::discardStorage();
    }
    // Keeps the order of the object list, so comparisons check order as well as membership.
    static QStringList keys()
    {
        QStringList found;
        for (const QAVO_EditableTextPtr& object : QAVO_EditableText::editableTextObjects())
            found.append(object->key());
        return found;
    }
};

} // namespace

TEST_F(QAVO_EditableTextTest, AFreshStoreHasTwentyNumberedTexts)
{
    // The slots are expected in numeric order; sorting the keys as strings would put "10" before
    // "2".
    QStringList expected;
    for (int slot = 1; slot <= 20; ++slot)
        expected.append(QString::number(slot));
    EXPECT_EQ(keys(), expected);
    EXPECT_EQ(QAVO_EditableText::editableTextForKey(QStringLiteral("7")), QStringLiteral("Editable Text #7"));
    // The prefixed form "text_5" reaches the same slot as plain "5".
    EXPECT_EQ(QAVO_EditableText::editableTextForKey(QStringLiteral("text_5")), QStringLiteral("Editable Text #5"));
    EXPECT_TRUE(QAVO_EditableText::editableTextForKey(QStringLiteral("21")).isNull());

    QAVO_EditableText::setEditableText(QString(), QStringLiteral("2"));
    EXPECT_EQ(QAVO_EditableText::editableTextForKey(QStringLiteral("2")), QString(""));
    // Qt compares a null string equal to an empty one, so only this check shows that the null text
    // was stored as empty and still differs from an unknown key such as "21".
    EXPECT_FALSE(QAVO_EditableText::editableTextForKey(QStringLiteral("2")).isNull());
    // Every change reaches the user default.
    EXPECT_EQ(Defaults::standard().dictionaryForKey(QAVO_EditableText::kDefaultsKey).size(), 20);

    // A stored set of twenty or more entries gets no slots added, flags counted.
    QVariantMap stored;
    // Nineteen texts, k0 to k18, and one flag make exactly 20 entries. If flags were not counted,
    // slots would be added and the list would exceed 19.
    for (int i = 0; i < 19; ++i)
        stored.insert(QStringLiteral("k%1").arg(i), QStringLiteral("t"));
    stored.insert(QStringLiteral("skip_prompting_for_k1"), QStringLiteral("Y"));
    Defaults::standard().setObject(QAVO_EditableText::kDefaultsKey, stored);
    // The store is already loaded by now, so it must be discarded before the map planted in the
    // default is read.
    QAVO_EditableText::discardStorage();
    EXPECT_EQ(keys().size(), 19);
}

TEST_F(QAVO_EditableTextTest, PromptFlagsStayWithTheirTexts)
{
    QAVO_EditableText three(QStringLiteral("3"));
    three.setSkipForPrompting(true);
    EXPECT_TRUE(three.skipForPrompting());
    // The flag sits in the same map as the texts, under a prefixed key, yet must not show up as a
    // text of its own.
    EXPECT_EQ(QAVO_EditableText::privateStorage().value(QStringLiteral("skip_prompting_for_3")).toString(), QStringLiteral("Y"));
    EXPECT_FALSE(keys().contains(QStringLiteral("skip_prompting_for_3")));
    EXPECT_EQ(QAVO_EditableText::removeSkippedKeys({QStringLiteral("3"), QStringLiteral("4")}), QSet<QString>{QStringLiteral("4")});

    QAVO_EditableText(QStringLiteral("9")).setSkipForPrompting(true);
    // Created after the flag writes, so the count covers the list replacement alone: one signal
    // for the whole list, not one per object.
    QSignalSpy changes(QAVO_EditableText::classObject(), &QAVO_EditableText::didChangeValueForKey);
    QAVO_EditableText::setEditableTextObjects({std::make_shared<QAVO_EditableText>(QStringLiteral("3")),
                                               std::make_shared<QAVO_EditableText>(QStringLiteral("10"))});
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(keys(), (QStringList{QStringLiteral("3"), QStringLiteral("10")}));
    // Replacing the list keeps the text and flag of a key that stays, even through this older
    // object, while the flag of the dropped key 9 goes with it.
    EXPECT_TRUE(three.skipForPrompting());
    EXPECT_FALSE(QAVO_EditableText::privateStorage().contains(QStringLiteral("skip_prompting_for_9")));
    EXPECT_EQ(three.value(), QStringLiteral("Editable Text #3"));

    three.setSkipForPrompting(false);
    // Clearing a flag removes its entry instead of storing a negative value.
    EXPECT_FALSE(QAVO_EditableText::privateStorage().contains(QStringLiteral("skip_prompting_for_3")));
    EXPECT_EQ(QAVO_EditableText().description(), QStringLiteral("Normal Text"));
    EXPECT_EQ(three.description(), QStringLiteral("Editable Text 3 - Editable Text #3"));
    Defaults::standard().setBool(QAVO_EditableText::kShowValuesInMenuKey, true);
    EXPECT_EQ(three.description(), QStringLiteral("Editable Text 3"));
    // The fixture's reset does not touch this setting, so it is removed here to keep it from later
    // tests.
    Defaults::standard().removeObjectForKey(QAVO_EditableText::kShowValuesInMenuKey);
}

TEST_F(QAVO_EditableTextTest, FilesOfTexts)
{
    QTemporaryDir dir;
    const QUrl saved = QUrl::fromLocalFile(dir.filePath(QStringLiteral("texts.plist")));
    QAVO_EditableText::setEditableText(QStringLiteral("Saved"), QStringLiteral("1"));
    ASSERT_TRUE(QAVO_EditableText::saveToURL(saved));
    // Changing the text after the save means that only a real load can bring "Saved" back.
    QAVO_EditableText::setEditableText(QStringLiteral("Changed"), QStringLiteral("1"));
    ASSERT_TRUE(QAVO_EditableText::loadFromURL(saved));
    EXPECT_EQ(QAVO_EditableText::editableTextForKey(QStringLiteral("1")), QStringLiteral("Saved"));

    // A file of another kind, or no file at all, changes nothing.
    const QUrl other = QUrl::fromLocalFile(dir.filePath(QStringLiteral("other.plist")));
    // This file is written properly but under another kind name, and it holds key 1, so loading it
    // by mistake would show in the last check.
    ASSERT_TRUE(QAVO_SavedSettings::saveDictionary({{QStringLiteral("1"), QStringLiteral("Other")}}, QStringLiteral("QAVO_Preferences"), other));
    EXPECT_FALSE(QAVO_EditableText::loadFromURL(other));
    EXPECT_FALSE(QAVO_EditableText::loadFromURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.plist")))));
    EXPECT_EQ(QAVO_EditableText::editableTextForKey(QStringLiteral("1")), QStringLiteral("Saved"));
}

TEST_F(QAVO_EditableTextTest, RenderThreadsReadWhileTextsChange)
{
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            const QString text = QAVO_EditableText::editableTextForKey(QStringLiteral("text_3"));
            const QVariantMap all = QAVO_EditableText::privateStorage();
            if (!text.isNull() || !all.isEmpty())
                reads.fetch_add(1);
        }
    });
    // Waits for one full read, so the writes below start while the reader is known to be running.
    while (reads.load() == 0)
        std::this_thread::yield();
    for (int round = 0; round < 200; ++round) {
        QAVO_EditableText::setEditableText(QStringLiteral("Round %1").arg(round), QStringLiteral("3"));
        // The list is replaced right after the text is set, so the new text of key 3 must survive
        // it. In round 3 both objects carry the key "3", which also passes a duplicate once.
        QAVO_EditableText::setEditableTextObjects({std::make_shared<QAVO_EditableText>(QStringLiteral("3")),
                                                   std::make_shared<QAVO_EditableText>(QString::number(round))});
    }
    // The reader loops until this is set, so it has to come before the join, which would otherwise
    // never return.
    done.store(true);
    reader.join();
    EXPECT_EQ(QAVO_EditableText::editableTextForKey(QStringLiteral("3")), QStringLiteral("Round 199"));
}
