/*
 * Checks the tie between a QObject property and a key of the shared defaults, and two controllers
 * that publish how many rows a filter leaves. A binding first pushes the key's value into the
 * property, then carries each later change of the key the same way; where the property has a
 * notify signal, edits go back to the key, through a named transformer if one is given. The
 * defaults store is one for the whole process, so the tests set or remove their keys before they
 * bind.
 */
#include "MRVKLN_binding.h"

#include "CountableArrayController.h"
#include "CountableDictionaryController.h"
#include "Defaults.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringListModel>
#include "MRVKLN_ValueTransformer.h"

#include <memory>

namespace {

// Offers one property of each sort: text announces its changes, so a binding can hear an edit,
// while number has no notify signal and can only be written to.
class BoundLabel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int number READ number WRITE setNumber)
public:
    QString text() const { return m_text; }
    void setText(const QString& text)
    {
        // An equal text ends here without a signal. A value that travels label, key, label
        // therefore stops at this line instead of starting another round.
        if (text == m_text)
            return;
        m_text = text;
        Q_EMIT textChanged();
    }
    int number() const { return m_number; }
    void setNumber(int number) { m_number = number; }

Q_SIGNALS:
    void textChanged();

private:
    QString m_text;
    int m_number = 0;
};

TEST(MRVKLN_binding, FollowsTheKeyBothWays)
{
    Defaults& defaults = Defaults::standard();
    defaults.setString(QStringLiteral("prefBindingTitle"), QStringLiteral("first"));
    auto label = std::make_unique<BoundLabel>();
    // Binding delivers the present value at once: the label reads "first" although the key has not
    // changed since the bind.
    ASSERT_TRUE(MRVKLN_binding::bind(label.get(), "text", QStringLiteral("prefBindingTitle")));
    EXPECT_EQ(label->text(), QStringLiteral("first"));

    // No event loop runs between this write and the check, so the new value has to reach the label
    // inside the setString call.
    defaults.setString(QStringLiteral("prefBindingTitle"), QStringLiteral("second"));
    EXPECT_EQ(label->text(), QStringLiteral("second"));

    // The way back: setText emits textChanged, and on that signal the binding reads the property
    // and stores it under the key.
    label->setText(QStringLiteral("typed"));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("prefBindingTitle")), QStringLiteral("typed"));

    // Unbound, the two go their own ways; a destroyed object is no longer served.
    MRVKLN_binding::unbind(label.get(), "text");
    defaults.setString(QStringLiteral("prefBindingTitle"), QStringLiteral("later"));
    EXPECT_EQ(label->text(), QStringLiteral("typed"));
    ASSERT_TRUE(MRVKLN_binding::bind(label.get(), "text", QStringLiteral("prefBindingTitle")));
    // The label goes while its binding is live. The write that follows has no check of its own on
    // the label; getting through it without touching the freed object is what counts.
    label.reset();
    defaults.setString(QStringLiteral("prefBindingTitle"), QStringLiteral("after"));
    EXPECT_EQ(MRVKLN_binding::keyPathForUserDefaultsKey(QStringLiteral("prefX")), QStringLiteral("values.prefX"));
}

TEST(MRVKLN_binding, PlaceholderAndRefusals)
{
    BoundLabel label;
    // A value left under this key would be shown instead of the placeholder, so the key is removed
    // first.
    Defaults::standard().removeObjectForKey(QStringLiteral("prefBindingUnset"));
    ASSERT_TRUE(MRVKLN_binding::bind(&label, "text", QStringLiteral("prefBindingUnset"),
                                     {{MRVKLN_binding::kNullPlaceholderOption, QStringLiteral("none yet")}}));
    EXPECT_EQ(label.text(), QStringLiteral("none yet"));
    // An unknown property name is reported by the return value alone, and the text binding made
    // above stays in force.
    EXPECT_FALSE(MRVKLN_binding::bind(&label, "noSuchProperty", QStringLiteral("prefBindingUnset")));

    // A property without a notify signal still follows the key.
    Defaults::standard().setInteger(QStringLiteral("prefBindingNumber"), 7);
    // The same object now holds two bindings, one for each property, each with its own key.
    ASSERT_TRUE(MRVKLN_binding::bind(&label, "number", QStringLiteral("prefBindingNumber")));
    EXPECT_EQ(label.number(), 7);
    Defaults::standard().setInteger(QStringLiteral("prefBindingNumber"), 8);
    EXPECT_EQ(label.number(), 8);
}

TEST(CountableArrayController, PublishesTheArrangedCount)
{
    // Declared before the controller and so destroyed after it; the controller is handed a plain
    // pointer to this model.
    QStringListModel content({QStringLiteral("apple"), QStringLiteral("banana"), QStringLiteral("cherry")});
    CountableArrayController controller;
    // The spy is connected before the content is set, so the step from 0 to 3 rows is its first
    // and only entry.
    QSignalSpy changes(&controller, &CountableArrayController::countOfArrangedObjectsChanged);
    controller.setContent(&content);
    EXPECT_EQ(controller.countOfArrangedObjects(), 3u);
    EXPECT_EQ(changes.size(), 1);

    // Of the three words only "banana" contains "an", so the count falls from 3 to 1.
    controller.setFilterFixedString(QStringLiteral("an"));
    EXPECT_EQ(controller.countOfArrangedObjects(), 1u);
    // The new row is empty and does not match yet. It counts only once setData makes it "mango",
    // so the controller has to follow changed data as well as inserted rows: 1 becomes 2.
    content.insertRows(0, 1);
    content.setData(content.index(0), QStringLiteral("mango"));
    EXPECT_EQ(controller.countOfArrangedObjects(), 2u);

    controller.setContent(&content);   // the same content again: nothing changes
    EXPECT_EQ(controller.countOfArrangedObjects(), 2u);
    // Of the two filter calls that follow, the first moves the count from 2 to 3 and signals; the
    // second leaves it at 3 and must stay silent.
    const qsizetype before = changes.size();
    controller.setFilterFixedString(QStringLiteral("a"));   // mango, apple, banana: 3
    controller.setFilterFixedString(QStringLiteral("a"));
    EXPECT_EQ(controller.countOfArrangedObjects(), 3u);
    EXPECT_EQ(changes.size(), before + 1);

    // A null model is allowed and counts as no rows.
    controller.setContent(nullptr);
    EXPECT_EQ(controller.countOfArrangedObjects(), 0u);
}

TEST(CountableDictionaryController, CountsPairs)
{
    CountableDictionaryController controller;
    QSignalSpy changes(&controller, &CountableDictionaryController::countOfArrangedObjectsChanged);
    controller.setContent({{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}, {QStringLiteral("c"), 3}});
    EXPECT_EQ(controller.countOfArrangedObjects(), 3u);
    // Each pair is a row, with the key in column 0 and the value in column 1; the rows follow the
    // order of the keys.
    EXPECT_EQ(controller.index(1, 0).data().toString(), QStringLiteral("b"));
    EXPECT_EQ(controller.index(1, 1).data().toInt(), 2);
    controller.setFilterFixedString(QStringLiteral("b"));
    EXPECT_EQ(controller.countOfArrangedObjects(), 1u);
    controller.setContent({});
    EXPECT_EQ(controller.countOfArrangedObjects(), 0u);
    ASSERT_FALSE(changes.isEmpty());
    // The signal carries the new count as its first argument, so a listener need not ask the
    // controller for it.
    EXPECT_EQ(changes.last().at(0).toULongLong(), 0u);
}


// A control whose setter binds its own property anew (as a window does when it appears).
class RebindingLabel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    QString text() const { return m_text; }
    void setText(const QString& text)
    {
        // Stored before the bind, because bind calls this setter again with the new key's value.
        // In the other order "rebind" would overwrite "second" at the end.
        m_text = text;
        if (text == QLatin1String("rebind"))
            MRVKLN_binding::bind(this, "text", QStringLiteral("prefBindingRebound"));
    }

private:
    QString m_text;
};

TEST(MRVKLN_binding, ASetterThatBindsAnewEndsTheOldBindingSafely)
{
    Defaults& defaults = Defaults::standard();
    RebindingLabel label;
    ASSERT_TRUE(MRVKLN_binding::bind(&label, "text", QStringLiteral("prefBindingFirst")));
    // Filled before anything is bound to it, so the bind made inside the setter finds "second" and
    // delivers it at once.
    defaults.setString(QStringLiteral("prefBindingRebound"), QStringLiteral("second"));
    // Nested run: this write calls setText("rebind"), which binds the label to the other key,
    // which calls setText("second"). When the calls unwind, the binding that started them has
    // already been replaced.
    defaults.setString(QStringLiteral("prefBindingFirst"), QStringLiteral("rebind"));
    // The new binding took over: the old key no longer reaches the label.
    EXPECT_EQ(label.text(), QStringLiteral("second"));
    defaults.setString(QStringLiteral("prefBindingFirst"), QStringLiteral("later"));
    EXPECT_EQ(label.text(), QStringLiteral("second"));
    defaults.removeObjectForKey(QStringLiteral("prefBindingFirst"));
    defaults.removeObjectForKey(QStringLiteral("prefBindingRebound"));
}

TEST(MRVKLN_binding, ShowsAndStoresThroughANamedTransformer)
{
    Defaults& defaults = Defaults::standard();
    const QString key = QStringLiteral("prefBindingEffect");
    defaults.setString(key, QStringLiteral("mono"));
    auto label = std::make_unique<BoundLabel>();
    const QVariantMap options{{MRVKLN_binding::kValueTransformerNameOption, QStringLiteral("QAVO_PhotoEffectTransformer")},
                              {MRVKLN_binding::kNullPlaceholderOption, QStringLiteral("(none)")}};
    ASSERT_TRUE(MRVKLN_binding::bind(label.get(), "text", key, options));
    // The key keeps the short name "mono"; the label gets what the transformer makes of it.
    EXPECT_EQ(label->text(), QStringLiteral("Black and White (Low Contrast)"));

    // What the control shows goes back through the reverse conversion.
    label->setText(QStringLiteral("Sepia Tone"));
    EXPECT_EQ(defaults.stringForKey(key), QStringLiteral("sepia"));

    // No value and no translation: the placeholder.
    defaults.removeObjectForKey(key);
    EXPECT_EQ(label->text(), QStringLiteral("(none)"));

    // A one-way transformer never writes the key back.
    class Doubled : public MRVKLN_ValueTransformer
    {
    public:
        QString transformedValueClass() const override { return QStringLiteral("QString"); }
        bool allowsReverseTransformation() const override { return false; }
        // 21 in the key shows as "42" in the label.
        QVariant transformedValue(const QVariant& value) const override { return QString::number(value.toInt() * 2); }
    };
    // Registered by name, since the options of a binding name their transformer instead of holding
    // it.
    ASSERT_TRUE(MRVKLN_ValueTransformer::setValueTransformer(QStringLiteral("DoubledForTest"), std::make_shared<Doubled>()));
    defaults.setInteger(key, 21);
    // Bound again without an unbind, so this binding has to take the place of the earlier one,
    // whose transformer can convert back and would store the edit below.
    ASSERT_TRUE(MRVKLN_binding::bind(label.get(), "text", key,
                                     {{MRVKLN_binding::kValueTransformerNameOption, QStringLiteral("DoubledForTest")}}));
    EXPECT_EQ(label->text(), QStringLiteral("42"));
    label->setText(QStringLiteral("typed"));
    // The edit stays in the label, and the key still holds the 21 set above.
    EXPECT_EQ(defaults.objectForKey(key).toInt(), 21);

    // An unknown transformer is refused and leaves no binding.
    EXPECT_FALSE(MRVKLN_binding::bind(label.get(), "text", key,
                                      {{MRVKLN_binding::kValueTransformerNameOption, QStringLiteral("NoSuchTransformer")}}));
    defaults.removeObjectForKey(key);
}

} // namespace

#include "MRVKLN_bindingTest.moc"
