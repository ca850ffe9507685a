// The naming-token editors: completions, the stored keyed archive, the live preview, and when the
// pattern is stored (Save, the host window closing) or kept (Cancel, an unreadable archive).
#include "TokenEditor.h"

#include "QAVO_TokenField.h"

#include "ControlSnapshot.h"
#include "RunProcess.h"
#include "SpinUntil.h"

#include "QAVO_Token.h"

#include "Defaults.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Turns a token's display name into a variant the field accepts. A name that is not a token gives
// an invalid variant and not a text element.
QVariant token(const char* displayString)
{
    const std::optional<QAVO_Token> made = QAVO_Token::tokenForEditingString(QString::fromLatin1(displayString));
    return made ? QVariant::fromValue(*made) : QVariant();
}

// Five elements in which tokens and plain text alternate, so a stored pattern has to keep both
// kinds and their order.
QVariantList dateWithHyphens()
{
    return {token("Year"), QStringLiteral("-"), token("Month"), QStringLiteral("-"), token("Day")};
}

} // namespace

// Holds a shown host window with a button from which the editors' popovers open. The window and
// the editor are tracked by guarded pointers, because a test may close the one and the other is
// destroyed when its popover closes.
class TokenEditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        window = new QWidget;
        window->resize(300, 200);
        auto* layout = new QVBoxLayout(window);
        host = new QPushButton(QStringLiteral("Edit"), window);
        layout->addWidget(host);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    // Deleting is harmless when the window is already gone, since the guarded pointer is null by
    // then. The host button goes with the window as its child.
    void TearDown() override { delete window.data(); }

    template <class Editor>
    Editor* show()
    {
        // Returns the exact editor type to the test and keeps a second, guarded pointer for
        // closed(). The editor must derive from TokenEditor for that.
        Editor* shown = nullptr;
        PopoverHostedViewController::showPopoverForHostingView<Editor>(host, [&](Editor* made) { shown = made; }, {});
        editor = shown;
        return shown;
    }
    // Waits until the editor is destroyed, not merely hidden, so the caller's own pointer must not
    // be used after it.
    bool closed() { return spinUntil([&] { return editor.isNull(); }); }

    QPointer<QWidget> window;
    QPushButton* host = nullptr;
    QPointer<TokenEditor> editor;
};

TEST(TokenField, CompletionsBeginWithTheTypedTextInNumericOrder)
{
    const QStringList expected = {"Day", "Day of Month", "Day of Week", "Day of Year"};
    EXPECT_EQ(QAVO_TokenField::completionsForSubstring(QStringLiteral("day")), expected);
    EXPECT_EQ(QAVO_TokenField::completionsForSubstring(QStringLiteral("DAY")), expected);
    // The accent is ignored like the case, so "dáy" gives the same four names as "day".
    EXPECT_EQ(QAVO_TokenField::completionsForSubstring(QStringLiteral("dáy")), expected);
    EXPECT_TRUE(QAVO_TokenField::completionsForSubstring(QStringLiteral("xyz")).isEmpty());
    // An empty text is the beginning of any name, so the available tokens are offered in full.
    EXPECT_EQ(QAVO_TokenField::completionsForSubstring(QString()).size(), QAVO_Token::availableTokens().size());
}

TEST_F(TokenEditorTest, DatePatternIsStoredAsAFiveElementArchiveAndPreviewsTheDate)
{
    const QString key = QStringLiteral("savedTokensCustomerBaseName");
    auto* shown = show<TokenEditor>();
    ASSERT_TRUE(shown);
    // Typed as the operator would: a token name, text, and Return after each.
    QLineEdit* typing = shown->tokenField()->editor();
    // Empties the field, so that a pattern it opened with does not add to the five parts typed
    // next.
    shown->tokenField()->setObjectValue({});
    // "Year", "Month" and "Day" turn into tokens on Return, while "-" names none and stays a
    // string. The types of the first two elements are checked below.
    for (const char* part : {"Year", "-", "Month", "-", "Day"}) {
        QTest::keyClicks(typing, QLatin1String(part));
        QTest::keyClick(typing, Qt::Key_Return);
    }
    const QVariantList value = shown->tokenField()->objectValue();
    ASSERT_EQ(value.size(), 5);
    EXPECT_EQ(value.at(1).typeId(), QMetaType::QString);
    EXPECT_EQ(value.at(0).typeId(), qMetaTypeId<QAVO_Token>());
    // A fixed date with a one-digit month and day shows the zero padding: 7 March 2025 becomes
    // "2025-03-07".
    EXPECT_EQ(QAVO_Token::stringValueForTokens(value, QDateTime(QDate(2025, 3, 7), QTime(9, 30))), QStringLiteral("2025-03-07"));
    EXPECT_EQ(shown->tokenizedString(), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_TRUE(shown->labelPreview()->text().contains(shown->tokenizedString()));
    EXPECT_FALSE(saveControlSnapshot(shown->popover(), QStringLiteral("TokenEditor")).isEmpty());

    shown->saveChanges();
    ASSERT_TRUE(closed());
    const QByteArray stored = Defaults::standard().dataForKey(key);
    ASSERT_FALSE(stored.isEmpty());
    const QVariant pattern = QAVO_Token::unarchivedPattern(stored);
    ASSERT_EQ(pattern.toList().size(), 5);

    // The stored form is the keyed archiver's binary property list: its root is a five-element array.
    const QString plistutil = QStandardPaths::findExecutable(QStringLiteral("plistutil"));
    ASSERT_FALSE(plistutil.isEmpty());
    const QString path = QDir::temp().filePath(QStringLiteral("tokens.plist"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(stored);
    // Closed before the external tool starts, so that the tool reads the complete archive.
    file.close();
    const QavoTest::ProcessResult xml = QavoTest::runProcess(plistutil, {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml")});
    ASSERT_TRUE(xml.succeeded()) << xml.standardError.constData();
    const QString text = QString::fromUtf8(xml.standardOutput);
    EXPECT_TRUE(text.contains(QStringLiteral("NSKeyedArchiver")));
    EXPECT_TRUE(text.contains(QStringLiteral("QAVO_Token")));
    EXPECT_TRUE(text.contains(QStringLiteral("self.valuesDict")));
    // The array's members: five references under NS.objects.
    const qsizetype objects = text.indexOf(QStringLiteral("<key>NS.objects</key>"));
    ASSERT_GE(objects, 0);
    // Cuts the text from the first NS.objects key to the end of its array. The converter writes
    // each reference as a small dictionary, so counting these gives the number of elements: three
    // tokens and two hyphens make five.
    const QString array = text.mid(objects, text.indexOf(QStringLiteral("</array>"), objects) - objects);
    EXPECT_EQ(array.count(QStringLiteral("<dict>")), 5);
}

TEST_F(TokenEditorTest, TextThatNamesNoTokenStaysLiteral)
{
    auto* shown = show<SittingFolderEditor>();
    shown->tokenField()->setObjectValue({});
    QTest::keyClicks(shown->tokenField()->editor(), QStringLiteral("Studio"));
    QTest::keyClick(shown->tokenField()->editor(), Qt::Key_Return);
    // The name contains spaces and begins with another token's name, "Day", yet must become one
    // token, as nothing is converted before Return.
    QTest::keyClicks(shown->tokenField()->editor(), QStringLiteral("Day of Year"));
    QTest::keyClick(shown->tokenField()->editor(), Qt::Key_Return);
    const QVariantList value = shown->tokenField()->objectValue();
    ASSERT_EQ(value.size(), 2);
    EXPECT_EQ(value.at(0), QVariant(QStringLiteral("Studio")));
    EXPECT_TRUE(shown->tokenField()->isToken(value.at(1)));
    // Backspace in the empty editor takes the last element back.
    QTest::keyClick(shown->tokenField()->editor(), Qt::Key_Backspace);
    EXPECT_EQ(shown->tokenField()->objectValue().size(), 1);
    // Discards the edit, because closing the host window with the editor still open would store
    // the pattern.
    shown->discardEditing();
}

TEST_F(TokenEditorTest, CancelKeepsTheStoredPatternAndClosingTheHostWindowStoresIt)
{
    const QString key = QStringLiteral("savedTokensSittingFolder");
    const QByteArray before = QAVO_Token::archivedPattern(dateWithHyphens());
    // Stores a known pattern first, so that the comparison after Cancel is made with bytes that
    // really exist and not with an empty setting.
    Defaults::standard().setObject(key, before);

    auto* shown = show<SittingFolderEditor>();
    ASSERT_EQ(shown->tokenField()->objectValue().size(), 5);
    // Changes the field on purpose. Without an edit, Cancel and Save could not be told apart.
    shown->tokenField()->setObjectValue({QStringLiteral("edited")});
    shown->discardEditing();
    ASSERT_TRUE(closed());
    EXPECT_EQ(Defaults::standard().dataForKey(key), before);

    shown = show<SittingFolderEditor>();
    // One token in place of the five stored elements, so the size read at the end shows which
    // pattern was written.
    shown->tokenField()->setObjectValue({token("Year")});
    window->close();
    ASSERT_TRUE(closed());
    EXPECT_EQ(QAVO_Token::unarchivedPattern(Defaults::standard().dataForKey(key)).toList().size(), 1);
}

TEST_F(TokenEditorTest, UnreadableArchiveGivesAnEmptyFieldThatSaveReplaces)
{
    const QString key = QStringLiteral("savedTokensCustomerBaseNameTag");
    // Three kinds of damage: plain text, a valid property list header followed by bytes that make
    // no sense, and a real archive cut off after 20 bytes. The length 11 is the 8 header
    // characters plus those 3 bytes.
    for (const QByteArray& hostile : {QByteArray("not a property list"), QByteArray("bplist00\xff\xff\xff", 11),
                                      QAVO_Token::archivedPattern({}).left(20)}) {
        Defaults::standard().setObject(key, hostile);
        auto* shown = show<BasenameTagEditor>();
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->tokenField()->objectValue().isEmpty());
        shown->tokenField()->setObjectValue({token("Seconds")});
        shown->saveChanges();
        // Each round waits for its editor to be destroyed, so the next one opens a new editor that
        // reads the next damaged value.
        ASSERT_TRUE(closed());
        EXPECT_EQ(QAVO_Token::unarchivedPattern(Defaults::standard().dataForKey(key)).toList().size(), 1);
    }
}
