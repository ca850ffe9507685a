/*
 * Exercises a button that shows a package, through an in-memory package that counts what is
 * written into it. The tests build buttons with a factory, then compare title, font size and style
 * with the package's values or, where it has none, with the defaults. Style setters on the button
 * go through to the package it shows, while switching packages must not write at all. The last
 * button test sets up a process-wide lookup function and a stored default, and has to undo both
 * because they outlive the test.
 */
#include "QAVOPackageButton.h"
#include "QAVOPackagePopupButton.h"

#include "ControlSnapshot.h"

#include "Defaults.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A package as the button sees it; records what the button wrote into it.
struct FakePackage : QAVOPackageButton::Package
{
    QString packageName, plu;
    QColor background, border, text;
    // Left unset, these make the button use its own default width and radius.
    std::optional<qreal> width, radius;
    // Goes up on each setter call, even if the value is the same, so a needless write shows up
    // too.
    int writes = 0;

    QString name() const override { return packageName; }
    QString pluCode() const override { return plu; }
    QColor backgroundColor() const override { return background; }
    void setBackgroundColor(const QColor& c) override { background = c; ++writes; }
    QColor borderColor() const override { return border; }
    void setBorderColor(const QColor& c) override { border = c; ++writes; }
    QColor textColor() const override { return text; }
    void setTextColor(const QColor& c) override { text = c; ++writes; }
    std::optional<qreal> borderWidth() const override { return width; }
    void setBorderWidth(std::optional<qreal> w) override { width = w; ++writes; }
    std::optional<qreal> cornerRadius() const override { return radius; }
    void setCornerRadius(std::optional<qreal> r) override { radius = r; ++writes; }
};

// Colours stay invalid and both optionals unset, so a test sees the button's defaults until it
// fills in a style.
std::shared_ptr<FakePackage> package(const QString& name, const QString& plu = QStringLiteral("1001"))
{
    auto p = std::make_shared<FakePackage>();
    p->packageName = name;
    p->plu = plu;
    return p;
}

} // namespace

TEST(QAVOPackageButton, TitleIsNameElsePLUElseEmpty)
{
    struct Case { QString name, plu, title; };
    // The three cases go down the fallback order: the name wins even though a PLU is present, an
    // empty name gives way to "42", and with both empty the title is empty.
    for (const Case& c : {Case{QStringLiteral("Two 4x6"), QStringLiteral("42"), QStringLiteral("Two 4x6")},
                          Case{{}, QStringLiteral("42"), QStringLiteral("42")}, Case{{}, {}, {}}}) {
        std::unique_ptr<QAVOPackageButton> button(QAVOPackageButton::buttonForPackage(package(c.name, c.plu)));
        EXPECT_EQ(button->text(), c.title);
        EXPECT_EQ(button->geometry(), QRect(0, 0, 90, 40));
        EXPECT_EQ(button->font().pointSizeF(), 13);
    }
}

TEST(QAVOPackageButton, LongNameShrinksOnePointAtATimeDownToNineAndNoFurther)
{
    // Fits at 13 points.
    std::unique_ptr<QAVOPackageButton> shortName(QAVOPackageButton::buttonForPackage(package(QStringLiteral("Prints"))));
    EXPECT_EQ(shortName->font().pointSizeF(), 13);

    // Needs a smaller size, but fits before the floor: the largest size that fits, in whole points.
    const QString medium = QStringLiteral("Deluxe Family Photo Package");
    std::unique_ptr<QAVOPackageButton> mediumName(QAVOPackageButton::buttonForPackage(package(medium)));
    const qreal size = mediumName->font().pointSizeF();
    EXPECT_LT(size, 13);
    EXPECT_GE(size, 9);
    QFont font = mediumName->font();
    // At exactly 9 points the shrinking may have stopped at the floor with the title still too
    // high, so the fit is only required above that.
    if (size > 9) {
        EXPECT_LE(QAVOPackageButton::titleHeight(medium, font), 40);
    }
    // One point larger must overflow the 40-point height, which proves that the shrinking did not
    // go a step too far. If the size is 11, for example, 12 must not fit.
    font.setPointSizeF(size + 1);
    EXPECT_GT(QAVOPackageButton::titleHeight(medium, font), 40);

    // Far too long: stops at 9 points although it still does not fit.
    const QString longName = QStringLiteral("Grand Graduation Memories Collection with Wallet Prints, Digital Copies and a Framed Enlargement");
    std::unique_ptr<QAVOPackageButton> longButton(QAVOPackageButton::buttonForPackage(package(longName)));
    EXPECT_EQ(longButton->font().pointSizeF(), 9);
    EXPECT_GT(QAVOPackageButton::titleHeight(longName, longButton->font()), 40);
    EXPECT_FALSE(saveControlSnapshot(longButton.get(), QStringLiteral("QAVOPackageButton-long-name")).isEmpty());
    EXPECT_FALSE(saveControlSnapshot(mediumName.get(), QStringLiteral("QAVOPackageButton-medium-name")).isEmpty());
}

TEST(QAVOPackageButton, StyleComesFromThePackageWithDefaults)
{
    auto bare = package(QStringLiteral("Bare"));
    std::unique_ptr<QAVOPackageButton> button(QAVOPackageButton::buttonForPackage(bare));
    // The package has neither width nor radius set, so 1 and 3 are the button's own defaults.
    EXPECT_EQ(button->borderWidth(), 1);
    EXPECT_EQ(button->cornerRadius(), 3);
    EXPECT_EQ(button->textColor(), button->palette().color(QPalette::Text));
    EXPECT_FALSE(button->backgroundColor().isValid());

    auto styled = package(QStringLiteral("Styled"));
    styled->background = QColor(0x10, 0x80, 0x30);
    styled->border = Qt::white;
    styled->text = Qt::yellow;
    styled->width = 2.5;
    styled->radius = 10;
    // Reuses the button that showed the bare package, so the defaults must give way to the new
    // package's values.
    button->setPackage(styled);
    EXPECT_EQ(button->backgroundColor(), styled->background);
    EXPECT_EQ(button->borderColor(), QColor(Qt::white));
    EXPECT_EQ(button->textColor(), QColor(Qt::yellow));
    EXPECT_EQ(button->borderWidth(), 2.5);
    EXPECT_EQ(button->cornerRadius(), 10);
    EXPECT_FALSE(saveControlSnapshot(button.get(), QStringLiteral("QAVOPackageButton-styled")).isEmpty());
}

TEST(QAVOPackageButton, RestylingWritesIntoThePackageClearingLeavesItAlone)
{
    auto shown = package(QStringLiteral("Keychain"));
    shown->background = Qt::blue;
    shown->radius = 8;
    std::unique_ptr<QAVOPackageButton> button(QAVOPackageButton::buttonForPackage(shown));
    EXPECT_EQ(shown->writes, 0);   // showing a package writes nothing into it

    // The setters are called on the button, yet the values are read back from the package, which
    // holds the style.
    button->setBackgroundColor(Qt::red);
    button->setCornerRadius(6);
    EXPECT_EQ(shown->background, QColor(Qt::red));
    EXPECT_EQ(shown->radius, 6);

    // Switching to another package or to none leaves the old one's style as it was.
    const int writes = shown->writes;
    button->setPackage(nullptr);
    EXPECT_EQ(shown->writes, writes);
    EXPECT_EQ(shown->background, QColor(Qt::red));
    EXPECT_EQ(button->package(), nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("*NOT ACTIVE*\n(click to set)"));
    // The radius of 6 went into the old package and stays there; the button without a package is
    // back at the default 3.
    EXPECT_EQ(button->cornerRadius(), 3);
    EXPECT_FALSE(button->backgroundColor().isValid());
    button->setBorderWidth(4);   // nothing to write into
    EXPECT_EQ(shown->writes, writes);
    EXPECT_FALSE(saveControlSnapshot(button.get(), QStringLiteral("QAVOPackageButton-empty")).isEmpty());
}

TEST(QAVOPackageButton, ClickSendsTheAction)
{
    QWidget window;
    // The window is the parent and deletes the button, so the pointer is left raw here, unlike in
    // the tests that own a button without a parent.
    QAVOPackageButton* button = QAVOPackageButton::buttonForPackage(package(QStringLiteral("Mug")), &window);
    window.resize(120, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    // The middle of the 90 x 40 button.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(45, 20));
    EXPECT_EQ(clicked.count(), 1);
}

TEST(QAVOPackageButton, AwakeFromNibShowsThePackageOfItsStoredPLU)
{
    std::shared_ptr<FakePackage> found = package(QStringLiteral("Stored"), QStringLiteral("777"));
    // The lookup is shared by all buttons and captures a local by reference, so it must be cleared
    // before this test returns.
    QAVOPackageButton::setPackageForPLU([&](const QString& plu) -> QAVOPackageButton::PackagePointer {
        return plu == QStringLiteral("777") ? found : nullptr;
    });
    // The key ends in the button's object name, here "leftButton". Both the stored value and the
    // name must therefore be in place before awakeFromNib() reads them.
    Defaults::standard().setString(QStringLiteral("packagePLUCodeForSendOnleftButton"), QStringLiteral("777"));
    QAVOPackageButton named;
    named.setObjectName(QStringLiteral("leftButton"));
    named.awakeFromNib();
    EXPECT_EQ(named.package(), found);
    EXPECT_EQ(named.text(), QStringLiteral("Stored"));

    QAVOPackageButton unnamed;   // looks under "packagePLUCodeForSendOnmissingID!", which is unset
    unnamed.awakeFromNib();
    EXPECT_EQ(unnamed.package(), nullptr);
    // Without these two lines a later button could call a lookup whose captured variable is gone,
    // or find the stored 777.
    QAVOPackageButton::setPackageForPLU({});
    Defaults::standard().removeObjectForKey(QStringLiteral("packagePLUCodeForSendOnleftButton"));
}

TEST(QAVOPackagePopupButton, RemembersItsPackage)
{
    QAVOPackagePopupButton popup;
    EXPECT_EQ(popup.package(), nullptr);
    auto p = package(QStringLiteral("Frame"));
    popup.setPackage(p);
    EXPECT_EQ(popup.package(), p);
}
