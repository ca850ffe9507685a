/*
 * Runs the chroma-key editor on JPEGs made for each test and checks what reaches the photo's
 * record, the undo stack and the filter. Results are mostly read back from the file, with outside
 * tools or as a hash of its bytes, so a wrong write cannot hide behind the editor's own state.
 * Host opens the editor, waits until the settings are shown and closes it at the end. Loads and
 * some writes are delayed, so a test has to run the event loop before it can conclude that nothing
 * happened.
 */
#include "ChromaKeyEditor.h"

#include "ChromaKeyEditorTestSupport.h"

#include "CIFilter.h"
#include "CapturedStderr.h"
#include "Defaults.h"
#include "NSURL_QAVOXMP.h"
#include "NotificationCenter.h"
#include "QAVO_TemplateViewController.h"
#include "TimeScale.h"

#include <QCryptographicHash>

#include <cmath>

using namespace cktest;

namespace {

const QString kCK = QStringLiteral("CKSettings");
const QString kZ = QStringLiteral("CKZorvanta");

// Covers the whole file, so a write that alters any byte shows up even if the record would still
// read as equal.
QByteArray digest(const QString& path)
{
    return QCryptographicHash::hash(QavoTest::fileBytes(path), QCryptographicHash::Sha256);
}

QString photoWithRecord(const QString& name, const QVariantMap& record)
{
    // With an empty record nothing is written, which leaves a photo that has no record at all, not
    // one with an empty dictionary.
    const QString path = makeGreenScreenPhoto(name);
    if (!record.isEmpty())
        EXPECT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(path), record));
    return path;
}

// The window's list of photos, wrapping at its ends.
class PhotoList : public QAVO_TemplateViewController
{
public:
    explicit PhotoList(QList<QUrl> photos) : m_photos(std::move(photos)) {}
    QUrl nextImageBeforeImage(const QUrl& url) const override { return step(url, -1); }
    QUrl nextImageAfterImage(const QUrl& url) const override { return step(url, 1); }

private:
    QUrl step(const QUrl& url, int by) const
    {
        // Also keeps the remainder below from dividing by zero.
        if (m_photos.isEmpty())
            return url;
        const qsizetype at = m_photos.indexOf(url);
        // A photo that is not in the list leads to the first one, whichever the direction.
        if (at < 0)
            return m_photos.first();
        // Adding the size keeps the remainder from going negative. With three photos, one back
        // from index 0 gives (0 - 1 + 3) % 3 = 2, and one on from index 2 gives (2 + 1 + 3) % 3 =
        // 0.
        return m_photos[(at + by + m_photos.size()) % m_photos.size()];
    }
    QList<QUrl> m_photos;
};

class ChromaKeyEditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without the filter.
        ASSERT_TRUE(loadChromaKeyFilter());
        // Defaults outlive a single test, and one test below sets both of these keys. Left in
        // place, they would make the editor write a default into photos that other tests expect to
        // stay untouched.
        Defaults::standard().removeObjectForKey(ChromaKeyEditor::kPrefApplyDefaultSettingsCK);
        Defaults::standard().removeObjectForKey(ChromaKeyEditor::kSavedSettingsKey);
    }
};

} // namespace

TEST_F(ChromaKeyEditorTest, OpeningAPhotoWritesNothingAndDerivesTheMode)
{
    struct Case
    {
        const char* name;
        QVariantMap record;
        QString mode;
    };
    // A record with only a crop counts as one without chroma-key settings. A stored "person" shows
    // the scene mode, so the mode is derived from the record and is not a copy of its text.
    const Case cases[] = {
        {"empty.jpg", {}, ChromaKeyEditor::kModeFastCK},   // no segmentation here: the fast key
        {"other.jpg", {{QStringLiteral("crop"), QStringLiteral("{{0, 0}, {1, 1}}")}}, ChromaKeyEditor::kModeFastCK},
        {"fast.jpg", {{kCK, QVariantMap{{QStringLiteral("inputColorAMax"), 0.2}, {QStringLiteral("inputMaskingMap"), QStringLiteral("fg.5.5.25.25")}}}},
         ChromaKeyEditor::kModeFastCK},
        {"person.jpg", {{kCK, QVariantMap{{QStringLiteral("bgRemovalMode"), QStringLiteral("person")}}}}, ChromaKeyEditor::kModeScene},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString photo = photoWithRecord(QString::fromLatin1(c.name), c.record);
        const QByteArray before = digest(photo);
        Host host;
        ChromaKeyEditor* editor = host.open(photo);
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->identifierCKMode(), c.mode);
        spinFor(900);   // every delayed write would have run
        // Closing comes before the comparison, so a write made on the way out would be noticed as
        // well.
        editor->closeEditor();
        spinFor(50);
        EXPECT_EQ(digest(photo), before);
        EXPECT_EQ(host.stack->count(), 0);
    }
}

TEST_F(ChromaKeyEditorTest, EachModeSwitchWritesExactlyItsKeysAndKeepsTheDate)
{
    const QString photo = photoWithRecord(QStringLiteral("modes.jpg"), {{QStringLiteral("crop"), QStringLiteral("{{0, 0}, {1, 1}}")}});
    // Three days back is far enough that a write which let the file's date move to now could not
    // pass for the old date. It is set after the record is written, since that write touches the
    // file too.
    const QDateTime past = QDateTime::currentDateTime().addDays(-3);
    setModified(photo, past);
    Host host;
    ChromaKeyEditor* editor = host.open(photo);
    ASSERT_TRUE(editor);

    editor->setIdentifierCKMode(ChromaKeyEditor::kModeScene);
    QVariantMap record = recordByTools(photo);
    // Compares the whole dictionary, so an extra key fails the test as surely as a missing one.
    // The crop must survive, and no second dictionary may appear.
    EXPECT_EQ(record.value(kCK).toMap(), (QVariantMap{{QStringLiteral("bgRemovalMode"), QStringLiteral("scene")},
                                                      {QStringLiteral("useMultiStep"), false}}));
    EXPECT_EQ(record.value(QStringLiteral("crop")), QStringLiteral("{{0, 0}, {1, 1}}"));
    EXPECT_FALSE(record.contains(kZ));
    EXPECT_EQ(host.stack->count(), 1);
    EXPECT_EQ(host.stack->undoText(), ChromaKeyEditor::kChangeActionName);

    editor->setIdentifierCKMode(ChromaKeyEditor::kModeFastCK);
    record = recordByTools(photo);
    // Going back to the fast key removes bgRemovalMode instead of storing another value for it,
    // while useMultiStep stays as an explicit false.
    EXPECT_EQ(record.value(kCK).toMap(), (QVariantMap{{QStringLiteral("useMultiStep"), false}}));
    EXPECT_EQ(host.stack->count(), 2);
    EXPECT_EQ(modified(photo).toSecsSinceEpoch(), past.toSecsSinceEpoch());

    // Undo gives back the whole previous record and shows it.
    host.stack->undo();
    EXPECT_EQ(ckSettings(photo).value(QStringLiteral("bgRemovalMode")), QStringLiteral("scene"));
    EXPECT_EQ(editor->identifierCKMode(), ChromaKeyEditor::kModeScene);
    host.stack->redo();
    EXPECT_FALSE(ckSettings(photo).contains(QStringLiteral("bgRemovalMode")));
    EXPECT_EQ(editor->identifierCKMode(), ChromaKeyEditor::kModeFastCK);

    // Undone back to a record without chroma-key settings: the mode of a photo without settings,
    // not the mode just taken back; redone, the mode again.
    host.stack->undo();
    // Both switches are applied again at this point, so two undos lead to the record that held
    // only the crop.
    host.stack->undo();
    EXPECT_FALSE(recordByTools(photo).contains(kCK));
    EXPECT_EQ(editor->identifierCKMode(), ChromaKeyEditor::kModeFastCK);   // no segmentation here
    EXPECT_FALSE(editor->hideOverrideArea());
    // A single redo reapplies just the first switch, to the scene mode, and hideOverrideArea has
    // to follow the mode both ways.
    host.stack->redo();
    EXPECT_EQ(editor->identifierCKMode(), ChromaKeyEditor::kModeScene);
    EXPECT_TRUE(editor->hideOverrideArea());
}

TEST_F(ChromaKeyEditorTest, PendingKeysMergeIntoTheRecord)
{
    const QString photo = photoWithRecord(
        QStringLiteral("merge.jpg"),
        {{kCK, QVariantMap{{QStringLiteral("useMultiStep"), false}}}, {kZ, QVariantMap{{QStringLiteral("inputMaskingMap"), QStringLiteral("FR.1.1.1.1")}}}});
    Host host;
    ChromaKeyEditor* editor = host.open(photo);
    ASSERT_TRUE(editor);
    int notified = 0;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(
        ChromaKeyEditor::kDidUpdateImageNotification, {}, DispatchQueue::main(), [&](const Notification&) { ++notified; }, &observer);

    // Equal values and deletions of keys that are not there change nothing, but still announce.
    const QByteArray before = digest(photo);
    // useMultiStep is already false, and neither inputApplyBlur nor fixcoef is in the record, so
    // the merge yields what is already stored.
    editor->addToCKSettings({{QStringLiteral("useMultiStep"), false}, {QStringLiteral("inputApplyBlur"), ChromaKeyEditor::deletion()}});
    editor->addToCKZorvanta({{QStringLiteral("fixcoef"), ChromaKeyEditor::deletion()}});
    editor->writeKeysToXMP();
    EXPECT_TRUE(spinUntil([&] { return notified == 1; }));
    EXPECT_EQ(digest(photo), before);
    EXPECT_EQ(host.stack->count(), 0);
    // Pending keys are used up even when nothing was written; otherwise they would slip into the
    // next write.
    EXPECT_TRUE(editor->keysCKSettings().isEmpty());

    // A dictionary emptied of its last key leaves the record.
    editor->addToCKZorvanta({{QStringLiteral("inputMaskingMap"), ChromaKeyEditor::deletion()}});
    editor->writeKeysToXMP();
    QVariantMap record = recordByTools(photo);
    EXPECT_FALSE(record.contains(kZ));
    EXPECT_EQ(record.value(kCK).toMap(), (QVariantMap{{QStringLiteral("useMultiStep"), false}}));

    // Without an undo stack the change is still written.
    editor->setUndoStack(nullptr);
    editor->addToCKSettings({{QStringLiteral("inputApplyBlur"), true}});
    editor->writeKeysToXMP();
    EXPECT_EQ(ckSettings(photo).value(QStringLiteral("inputApplyBlur")), true);
    // The one step is the removal of the masking map above; the write without a stack added none.
    EXPECT_EQ(host.stack->count(), 1);
}

TEST_F(ChromaKeyEditorTest, StepsToOtherPhotosKeepEachPhotosSettingsApart)
{
    // The values 0.2 and 0.6 differ, and B has none, so the filter's value tells whose settings
    // are shown.
    const QString a = photoWithRecord(QStringLiteral("a.jpg"), {{kCK, QVariantMap{{QStringLiteral("inputColorAMax"), 0.2}}}});
    const QString b = photoWithRecord(QStringLiteral("b.jpg"), {});
    const QString c = photoWithRecord(QStringLiteral("c.jpg"), {{kCK, QVariantMap{{QStringLiteral("inputColorAMax"), 0.6}}}});
    const QByteArray bBefore = digest(b);
    const QByteArray cBefore = digest(c);
    // Declared before the host, so it is destroyed after it: the editor is closed while its list
    // of photos still exists.
    PhotoList list({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c)});
    Host host;
    ChromaKeyEditor* editor = host.open(a, &list);
    ASSERT_TRUE(editor);
    EXPECT_DOUBLE_EQ(editor->filterCK()->value(QStringLiteral("inputColorAMax")).toDouble(), 0.2);

    // A change on A, then two steps within the load delay: A keeps its change, B and C get nothing.
    editor->setFilterValue(QStringLiteral("inputColorAMax"), 0.3);
    editor->loadNextImage();
    editor->loadNextImage();
    EXPECT_EQ(editor->urlImage(), QUrl::fromLocalFile(c));
    // The photo's URL changes at once, but its settings follow after a delay. The spy can
    // therefore be set up after both steps and still see each load that runs.
    QSignalSpy applied(editor, &ChromaKeyEditor::settingsApplied);
    ASSERT_TRUE(applied.wait(scaledTimeoutMs(5000)));
    // Allows time for a second, late load or a stray write to show itself before the count and the
    // hashes are checked.
    spinFor(900);
    EXPECT_EQ(applied.count(), 1);   // B's load was dropped when the photo changed
    EXPECT_DOUBLE_EQ(editor->filterCK()->value(QStringLiteral("inputColorAMax")).toDouble(), 0.6);
    EXPECT_DOUBLE_EQ(ckSettings(a).value(QStringLiteral("inputColorAMax")).toDouble(), 0.3);
    EXPECT_EQ(digest(b), bBefore);
    EXPECT_EQ(digest(c), cBefore);

    // The list wraps; without a window's list the editor ends without a photo.
    editor->loadNextImage();
    EXPECT_EQ(editor->urlImage(), QUrl::fromLocalFile(a));
    editor->loadPreviousImage();
    EXPECT_EQ(editor->urlImage(), QUrl::fromLocalFile(c));
    editor->setVcTemplate(nullptr);
    editor->loadNextImage();
    EXPECT_TRUE(editor->urlImage().isEmpty());
}

TEST_F(ChromaKeyEditorTest, ThePhotoWithoutSettingsTakesTheSavedDefaultWhenAsked)
{
    Defaults::standard().setBool(ChromaKeyEditor::kPrefApplyDefaultSettingsCK, true);
    // Saved settings are keyed by name, and each holds a record shaped like a photo's. Both
    // defaults must be in place before the editor opens, because the first load is what applies
    // them.
    Defaults::standard().setObject(
        ChromaKeyEditor::kSavedSettingsKey,
        QVariantMap{{ChromaKeyEditor::kDefaultSettingName,
                     QVariantMap{{kCK, QVariantMap{{QStringLiteral("inputColorAMax"), 0.25},
                                                   {QStringLiteral("inputColorBMin"), QStringLiteral("0.5")}}}}}});
    const QString photo = photoWithRecord(QStringLiteral("default.jpg"), {});
    const QString keyed = photoWithRecord(QStringLiteral("keyed.jpg"), {{kCK, QVariantMap{{QStringLiteral("inputColorAMax"), 0.4}}}});
    Host host;
    ChromaKeyEditor* editor = host.open(photo);
    ASSERT_TRUE(editor);
    // The default's values of the right kind, without an undo step; the text where a number belongs is left out.
    EXPECT_EQ(ckSettings(photo), (QVariantMap{{QStringLiteral("inputColorAMax"), 0.25}}));
    EXPECT_DOUBLE_EQ(editor->filterCK()->value(QStringLiteral("inputColorAMax")).toDouble(), 0.25);
    EXPECT_EQ(host.stack->count(), 0);
    // A photo with settings keeps them.
    editor->setUrlImage(QUrl::fromLocalFile(keyed));
    QSignalSpy applied(editor, &ChromaKeyEditor::settingsApplied);
    ASSERT_TRUE(applied.wait(scaledTimeoutMs(5000)));
    EXPECT_DOUBLE_EQ(ckSettings(keyed).value(QStringLiteral("inputColorAMax")).toDouble(), 0.4);
}

TEST_F(ChromaKeyEditorTest, ValuesOfTheWrongKindAreIgnoredWithALogLineNamingTheKey)
{
    // Each key of CKSettings holds a value that its kind refuses, and CKZorvanta is a list, so
    // nothing in this record is usable.
    const QString photo = photoWithRecord(
        QStringLiteral("hostile.jpg"),
        {{kCK, QVariantMap{{QStringLiteral("inputColorAMax"), QStringLiteral("0.5")},
                           {QStringLiteral("inputColorAMin"), std::nan("")},
                           {QStringLiteral("inputMaskingMap"), QVariantList{1, 2}},
                           {QStringLiteral("bgRemovalMode"), QStringLiteral("everything")},
                           {QStringLiteral("useMultiStep"), QStringLiteral("YES")}}},
         {kZ, QVariantList{QStringLiteral("not a dictionary")}}});
    const QByteArray before = digest(photo);
    // Capturing starts before the editor opens, and the text is taken after open has waited for
    // the settings, so the lines logged during the load are included.
    CapturedStderr captured;
    Host host;
    ChromaKeyEditor* editor = host.open(photo);
    const QString log = captured.text();
    ASSERT_TRUE(editor);
    for (const char* key : {"inputColorAMax", "inputColorAMin", "inputMaskingMap", "bgRemovalMode", "useMultiStep"})
        EXPECT_TRUE(log.contains(QStringLiteral("\"%1\" of \"CKSettings\"").arg(QLatin1String(key)))) << key;
    EXPECT_TRUE(log.contains(QStringLiteral("\"CKZorvanta\" is no dictionary")));
    EXPECT_EQ(editor->identifierCKMode(), ChromaKeyEditor::kModeFastCK);
    // The stored text "0.5" would give 0.5 if it were converted; 0.133 shows that it never reached
    // the filter.
    EXPECT_DOUBLE_EQ(editor->filterCK()->value(QStringLiteral("inputColorAMax")).toDouble(), 0.133);
    EXPECT_TRUE(editor->mapObjects().isEmpty());
    spinFor(700);
    // Ignored values are left in the file as they were: opening a photo does not clean up its
    // record.
    EXPECT_EQ(digest(photo), before);
}

TEST_F(ChromaKeyEditorTest, AppearanceCodesPickALightOrDarkLook)
{
    const QString photo = photoWithRecord(QStringLiteral("look.jpg"), {});
    Host host;
    ChromaKeyEditor* editor = host.open(photo);
    ASSERT_TRUE(editor);
    // Taken from the running editor, because the starting colour depends on the platform's theme.
    // Codes 0 and 5 are tried first, while that colour is still in effect.
    const QColor initial = editor->palette().color(QPalette::Window);
    for (int code : {0, 5}) {
        editor->setPrefAppearance(code);
        EXPECT_EQ(editor->palette().color(QPalette::Window), initial) << code;
    }
    editor->setPrefAppearance(2);
    // Lightness runs from 0 to 255. The gap between 100 and 180 keeps a middling grey from passing
    // as either look without tying the test to exact colours.
    EXPECT_LT(editor->palette().color(QPalette::Window).lightness(), 100);
    editor->setPrefAppearance(3);
    EXPECT_GT(editor->palette().color(QPalette::Window).lightness(), 180);
}
