// The output picker: the outputs of the outputs folder, searched by name, and what a close hands back.
#include "CanvasPicker.h"

#include "CanvasEditorTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace canvastest;

namespace {

// Drives the output picker in a real window. Four outputs are saved and waited for in the
// catalogue, then the picker is opened from a button, searched with several texts and closed
// twice: first with a sender that is no output, then with Return on a row. Both openings share one
// callback that appends to the same list, so an empty list after the first close shows that
// nothing was handed back. Outputs are compared by name through the small helper below.
QStringList names(const QList<QAVO_OutputPtr>& outputs)
{
    QStringList result;
    for (const QAVO_OutputPtr& output : outputs)
        result.append(output->name());
    return result;
}

TEST(CanvasPicker, SearchesNamesAndHandsBackOnlyAnOutput)
{
    registerMakers();
    const QAVO_TemplatePtr canvas = makeTemplate(QStringLiteral("Portrait"));
    for (const char* name : {"Portrait 6x8", "Wallet portrait", "Passport Étude", "Landscape 4x6"})
        saveOutput(QString::fromUtf8(name), QAVO_Destination::destinationWithFilepath({}, QStringLiteral("1")), canvas);
    // The wait asks for exactly four, so a further output in the outputs folder would make it
    // fail. The picker is opened after the wait, when the catalogue already lists them all.
    ASSERT_TRUE(spinUntil([] { return QAVO::outputsInQavoDirectory().size() == 4; }));

    // The package editor's "Add" button in its window.
    QWidget window;
    auto* host = new QPushButton(QStringLiteral("Add"), &window);
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QList<QAVO_OutputPtr> picked;
    // Opens the picker and answers it, as shown.
    const auto open = [&]() -> CanvasPicker* {
        CanvasPicker::open(host, [&](const QAVO_OutputPtr& output) { picked.append(output); });
        CanvasPicker* shown = nullptr;
        // The picker is looked for inside the top-level widgets and has to be visible. On a
        // timeout the result is null, which the caller asserts on.
        spinUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* found = top->findChild<CanvasPicker*>(); found && found->isVisible())
                    shown = found;
            return shown != nullptr;
        });
        return shown;
    };
    CanvasPicker* picker = open();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->arrangedObjects().size(), 4);

    struct Case { const char* typed; QStringList expected; };
    // Case and accents do not count: "ETUDE" finds "Étude". In "*x?" the star stands for any text
    // and the question mark for one character, so "6x8" and "4x6" match. An empty text brings all
    // four back.
    const Case cases[] = {
        {"portrait", {"Portrait 6x8", "Wallet portrait"}},
        {"ETUDE", {"Passport Étude"}},
        {"*x?", {"Portrait 6x8", "Landscape 4x6"}},
        {"nothing", {}},
        {"", {"Landscape 4x6", "Passport Étude", "Portrait 6x8", "Wallet portrait"}}};
    for (const Case& c : cases) {
        picker->searchField()->setText(QString::fromUtf8(c.typed));
        QStringList shown = names(picker->arrangedObjects());
        QStringList expected = c.expected;
        // Both lists are sorted because the check is about which outputs match, not their order.
        shown.sort();
        expected.sort();
        EXPECT_EQ(shown, expected) << c.typed;
        EXPECT_EQ(picker->tableView()->rowCount(), c.expected.size()) << c.typed;
    }

    // A sender that is no output closes without a pick.
    picker->addSelectedCanvas(QVariant(QStringLiteral("Portrait 6x8")));
    EXPECT_TRUE(spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = top->findChild<CanvasPicker*>(); found && found->isVisible())
                return false;
        return true;
    }));
    EXPECT_TRUE(picked.isEmpty());

    // Return picks the selected row.
    picker = open();
    ASSERT_TRUE(picker);
    // "wallet" leaves a single row, so row 0 is known to be "Wallet portrait".
    picker->searchField()->setText(QStringLiteral("wallet"));
    picker->tableView()->setCurrentCell(0, 0);
    QTest::keyClick(picker, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return !picked.isEmpty(); }));
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked.first()->name(), QStringLiteral("Wallet portrait"));
}

} // namespace
