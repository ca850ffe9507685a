/*
 * Builds workflow controllers with fake children and checks the outcome in their widgets, in
 * Defaults and in the fakes. A typical test calls makeWorkflow, then changes a default or lets a
 * fake report a choice, and looks at what the workflow passed on. Hooks and registrations that
 * shape the loading are set before makeWorkflow, because the children are created there. Outcomes
 * that arrive through the event loop are awaited with spinUntil, the others are checked straight
 * after the call. The tests without the fixture cover menu items, the prompter and drawn images on
 * their own.
 */
#include "WorkflowFakes.h"

#include "AppDelegate.h"
#include "CapturedStderr.h"
#include "CustomPrompter.h"
#include "MultiModeAdder.h"
#include "PartialPathControl.h"
#include "PopUpButtonItem.h"
#include "QAVO_SymbolImage.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

// The child controllers are widgets themselves, so after loading a view accessor such as viewTVC
// returns the very pointer that templateViewController returns.
TEST_F(WorkflowTest, ChildrenTakeThePlaceOfTheirPlaceholders)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    ASSERT_TRUE(workflow->templateViewController());
    ASSERT_TRUE(workflow->templatesListViewController());
    ASSERT_TRUE(workflow->imageBrowserViewController());
    ASSERT_TRUE(workflow->zoomShiftViewController());
    ASSERT_TRUE(workflow->shoppingCartViewController());
    ASSERT_TRUE(workflow->packageCanvasTabViewController());
    ASSERT_TRUE(workflow->packagesButtonsViewController());
    ASSERT_TRUE(workflow->printCanvasViewController());
    EXPECT_EQ(workflow->viewTVC(), workflow->templateViewController());
    EXPECT_EQ(workflow->viewImageBrowser(), workflow->imageBrowserViewController());
    EXPECT_EQ(workflow->viewZoomShift(), workflow->zoomShiftViewController());
    // The zoom/shift editor goes into the tab view, not directly into the workflow. Cart mode
    // later takes it out of there and puts it back.
    EXPECT_EQ(workflow->viewZoomShift()->parentWidget(), workflow->viewTabView());
    // The tabs are a sibling of their placeholder, which stays as the frame they follow.
    EXPECT_EQ(workflow->viewPackageCanvasTabViewActual(), workflow->packageCanvasTabViewController());
    EXPECT_EQ(workflow->viewPackageCanvasTabViewActual()->parentWidget(), workflow->viewPackageCanvasTabView()->parentWidget());
    // Because the tabs lie beside their placeholder and not inside it, equal geometry is what
    // shows that they cover it.
    EXPECT_EQ(workflow->viewPackageCanvasTabViewActual()->geometry(), workflow->viewPackageCanvasTabView()->geometry());
    EXPECT_EQ(browserOf(workflow)->parentWidget(), workflow);
}

TEST_F(WorkflowTest, AMissingChildLeavesItsPlaceholderAndIsLogged)
{
    // A scene whose controller does not come is an error; one that this build has no controller
    // for (its library is not part of the station yet) is expected and logged below error level.
    QAVO_Storyboard::registerController(WorkflowViewControllerQV::kImageBrowserStoryboard, [] { return nullptr; });
    // An empty maker means that there is no controller for the scene, while the maker above exists
    // but returns null. The first case must stay out of the captured log, the second must be in
    // it.
    QAVO_Storyboard::registerController(WorkflowViewControllerQV::kShoppingCartStoryboard, {});
    // Capturing has to begin before makeWorkflow, since the failure is reported while the children
    // load.
    CapturedStderr captured;
    WorkflowViewControllerQV* workflow = makeWorkflow();
    const QString log = captured.text();
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to load <QWidget: viewImageBrowser> with storyboard named ImageBrowser"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("with storyboard named ShoppingCart"))) << log.toStdString();
    EXPECT_FALSE(workflow->imageBrowserViewController());
    ASSERT_TRUE(workflow->viewImageBrowser());
    // The object name shows that the accessor still gives the original plain widget.
    EXPECT_EQ(workflow->viewImageBrowser()->objectName(), QStringLiteral("viewImageBrowser"));
    // Operations that reach a missing child do nothing.
    workflow->deselectAll(nullptr);
    workflow->refreshThumbnails();
    workflow->submitScannedCode(nullptr);
    // Cart mode would bring up the cart, which has no controller here. The workflow has to come
    // through the switch with its other children in place.
    Defaults::standard().setBool(QStringLiteral("prefShoppingCartMode"), true);
    EXPECT_TRUE(workflow->templateViewController());
}

// Both labels follow their sources after a short delay, so each text is awaited for up to two
// seconds.
TEST_F(WorkflowTest, ImageCountAndStoreLabels)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    QLabel* count = workflow->labelImageCount();
    QLabel* store = workflow->labelStoreLocation();
    ASSERT_TRUE(count && store);
    // The singular belongs to 1 alone: 0 is written as "0 images", like 2 and 17. Starting with 1
    // and going on to 0 makes the text change between singular and plural in both directions.
    const QList<std::pair<qint64, QString>> counts = {{1, QStringLiteral("1 image")}, {0, QStringLiteral("0 images")},
                                                      {2, QStringLiteral("2 images")}, {17, QStringLiteral("17 images")}};
    for (const auto& [number, text] : counts) {
        browserOf(workflow)->setCount(number);
        EXPECT_TRUE(spinUntil([&] { return count->text() == text; }, 2000)) << text.toStdString() << " != " << count->text().toStdString();
    }
    // No location has been stored yet, so the label shows its fallback text.
    EXPECT_TRUE(spinUntil([&] { return store->text() == QStringLiteral("<Empty Store Location>"); }, 2000)) << store->text().toStdString();
    Defaults::standard().setString(QStringLiteral("prefPackageUploaderLocationID"), QStringLiteral("Pier 39"));
    EXPECT_TRUE(spinUntil([&] { return store->text() == QStringLiteral("Pier 39"); }, 2000));
    // A stored empty string is treated like a missing key and brings the fallback text back.
    Defaults::standard().setString(QStringLiteral("prefPackageUploaderLocationID"), QString());
    EXPECT_TRUE(spinUntil([&] { return store->text() == QStringLiteral("<Empty Store Location>"); }, 2000));
}

// A scene may bring its own widgets. Whatever it leaves out is made by the workflow, but a label
// that the scene supplies is left alone, including its text.
TEST_F(WorkflowTest, SceneControlsGivenByTheSceneAreKept)
{
    QLabel* ownCount = nullptr;
    // The lambda writes to ownCount by reference, so the pointer is meaningful only after the
    // workflow has run the scene. The standard scene is taken as the base and one member is
    // replaced.
    auto scene = [&ownCount](WorkflowViewControllerQV* root) {
        WorkflowViewControllerQV::Scene scene = WorkflowViewControllerQV::buildStandardScene(root);
        ownCount = new QLabel(QStringLiteral("mine"), root);
        scene.labelImageCount = ownCount;
        return scene;
    };
    window = std::make_unique<QMainWindow>();
    auto* workflow = new WorkflowViewControllerQV(nullptr, scene);
    window->setCentralWidget(workflow);
    EXPECT_EQ(workflow->labelImageCount(), ownCount);
    browserOf(workflow)->setCount(3);
    // That something does not happen cannot be awaited with a condition, so the event loop gets a
    // fixed time in which a wrong update would show.
    spinFor(50);
    EXPECT_EQ(ownCount->text(), QStringLiteral("mine"));   // the count is not observed
    EXPECT_TRUE(workflow->labelStoreLocation());            // the store label is still made
}

// Three lists are in play: the supported names, the enabled ones among them, and the menu items.
// Defaults store a name, while the menu works with an index into the enabled list, so disabling an
// effect shifts the index of those after it.
TEST_F(WorkflowTest, PhotoEffectMenu)
{
    // The dash is an ordinary entry of the supported list and takes up an index, which is why
    // "tonal" is at 2 and not at 1.
    const QString dash(QChar(0x2013));
    QAVO_Output::setSupportedPhotoEffectsHook([dash] {
        return QStringList{QStringLiteral("none"), dash, QStringLiteral("tonal"), QStringLiteral("noir"), QStringLiteral("mono")};
    });
    WorkflowViewControllerQV* workflow = makeWorkflow();
    QComboBox* menu = workflow->popUpPhotoEffect();
    ASSERT_TRUE(menu);
    ASSERT_EQ(workflow->enabledPhotoEffects().size(), 5);
    // Items compare equal to their plain names; the dash is a separator in the menu.
    EXPECT_TRUE(workflow->enabledPhotoEffects().at(2) == QStringLiteral("tonal"));
    EXPECT_EQ(menu->count(), 5);
    // A separator has no text but is still counted, so menu indexes and list indexes stay in step.
    EXPECT_TRUE(menu->itemText(1).isEmpty());
    EXPECT_EQ(menu->itemText(2), QStringLiteral("tonal"));

    // Choosing the third effect in the menu stores the third supported name.
    workflow->setIndexSelectedPhotoEffect(2);
    EXPECT_EQ(Defaults::standard().stringForKey(QStringLiteral("prefSelectedPhotoEffect")), QStringLiteral("tonal"));
    // An index past the end removes the key.
    workflow->setIndexSelectedPhotoEffect(9);
    // An invalid variant means that the key is gone, which differs from a stored empty string.
    EXPECT_FALSE(Defaults::standard().objectForKey(QStringLiteral("prefSelectedPhotoEffect")).isValid());

    // NO drops an effect; a name missing from the dictionary, or a value without a truth, stays.
    Defaults::standard().setObject(QStringLiteral("PhotoEffectIsEnabled"),
                                   QVariantMap{{QStringLiteral("tonal"), false}, {QStringLiteral("mono"), QVariantList{}}});
    // Of the five names, "tonal" is dropped because its value is false. "mono" has an empty list
    // as its value, which is neither true nor false, and stays. "none", the dash and "noir" are
    // not in the dictionary and stay too.
    QStringList titles;
    for (const PopUpButtonItem& item : workflow->enabledPhotoEffects())
        titles.append(item.title());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("none"), dash, QStringLiteral("noir"), QStringLiteral("mono")}));

    // With the first effect disabled, the third supported name selects the second item.
    Defaults::standard().setObject(QStringLiteral("PhotoEffectIsEnabled"), QVariantMap{{QStringLiteral("none"), QStringLiteral("NO")}});
    // The text "NO" counts as false just like the boolean. With "none" dropped, the list is dash,
    // "tonal", "noir", "mono", so "tonal" moves from index 2 to index 1.
    Defaults::standard().setString(QStringLiteral("prefSelectedPhotoEffect"), QStringLiteral("tonal"));
    EXPECT_EQ(workflow->indexSelectedPhotoEffect(), 1);
    EXPECT_EQ(menu->currentText(), QStringLiteral("tonal"));
    // A name that is not offered leaves the menu without a selection.
    Defaults::standard().setString(QStringLiteral("prefSelectedPhotoEffect"), QStringLiteral("sepia"));
    // The controller reports kNotFound for an unknown name, and the combo box expresses the same
    // state as -1.
    EXPECT_EQ(workflow->indexSelectedPhotoEffect(), WorkflowViewControllerQV::kNotFound);
    EXPECT_EQ(menu->currentIndex(), -1);
    // No effect stored is the first item.
    Defaults::standard().removeObjectForKey(QStringLiteral("prefSelectedPhotoEffect"));
    // "none" is still disabled here, so index 0 is the first entry of the enabled list, not the
    // effect called "none".
    EXPECT_EQ(workflow->indexSelectedPhotoEffect(), 0);
}

// Here both keys are in place before the workflow exists, so the very first filling of the menu
// has to get the selection right without a later change notification.
TEST_F(WorkflowTest, PhotoEffectStoredBeforeLoadIsFoundInTheFilteredList)
{
    QAVO_Output::setSupportedPhotoEffectsHook([] {
        return QStringList{QStringLiteral("none"), QStringLiteral("tonal"), QStringLiteral("noir")};
    });
    Defaults::standard().setObject(QStringLiteral("PhotoEffectIsEnabled"), QVariantMap{{QStringLiteral("none"), false}});
    Defaults::standard().setString(QStringLiteral("prefSelectedPhotoEffect"), QStringLiteral("noir"));
    WorkflowViewControllerQV* workflow = makeWorkflow();
    // "noir" is at index 2 of the supported names but at 1 once "none" is filtered out. An index
    // taken from the unfiltered list would point past the end of the two-item menu.
    EXPECT_EQ(workflow->indexSelectedPhotoEffect(), 1);
    EXPECT_EQ(workflow->popUpPhotoEffect()->currentText(), QStringLiteral("noir"));
}

// The button is enabled while three conditions hold together: a template is shown, a photo is
// shown and output is not disabled. The test takes each one away in turn and checks the button at
// once, without running the event loop.
TEST_F(WorkflowTest, PackageButtonsWorkExactlyWhileATemplateAndAPhotoAreShown)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    FakePackageButtons* buttons = buttonsOf(workflow);
    ASSERT_TRUE(buttons);
    FakeTemplateArea* area = areaOf(workflow);
    // The cast relies on the fixture having registered the fake list for this scene.
    auto* list = static_cast<FakeTemplatesList*>(workflow->templatesListViewController());
    EXPECT_FALSE(workflow->canOutputImages());
    EXPECT_FALSE(buttons->button->isEnabled());

    // A template chosen in the list opens in the template area; a photo chosen in the browser too.
    list->choose(makeFakeTemplate());
    // A template without a photo is not enough.
    EXPECT_FALSE(buttons->button->isEnabled());
    browserOf(workflow)->choose(QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg")));
    EXPECT_EQ(area->urlImage(), QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg")));
    EXPECT_TRUE(workflow->canOutputImages());
    EXPECT_TRUE(buttons->button->isEnabled());
    // The print canvas must hold the same answer as the workflow, not work out one of its own.
    EXPECT_TRUE(static_cast<PrintCanvasViewController*>(workflow->printCanvasViewController())->canOutputImages());

    // Disabling output overrides the other two conditions without clearing them, so the button
    // comes back as soon as it is lifted.
    workflow->setDisabledOutputImages(true);
    EXPECT_FALSE(buttons->button->isEnabled());
    workflow->setDisabledOutputImages(false);
    EXPECT_TRUE(buttons->button->isEnabled());
    // An empty URL means that no photo is chosen.
    browserOf(workflow)->choose(QUrl());
    EXPECT_FALSE(buttons->button->isEnabled());
    // With a photo chosen again, clearing the template has to disable the button by itself.
    browserOf(workflow)->choose(QUrl::fromLocalFile(QStringLiteral("/tmp/b.jpg")));
    list->choose(nullptr);
    EXPECT_FALSE(buttons->button->isEnabled());

    // Teardown ends the binding.
    list->choose(makeFakeTemplate());
    // The button has to be enabled before teardown; otherwise the last check could not tell an
    // ended binding from one that is still at work.
    EXPECT_TRUE(buttons->button->isEnabled());
    workflow->teardown();
    EXPECT_FALSE(buttons->isCanOutputImagesBound());
    browserOf(workflow)->choose(QUrl());
    // Losing the photo would have disabled a bound button. It keeps its last state instead.
    EXPECT_TRUE(buttons->button->isEnabled());
}

// A click on a package button is followed through the application delegate to the workflow
// controller, which the recording subclass notes down together with its sender.
TEST_F(WorkflowTest, APackageButtonPressReachesTheWorkflowController)
{
    // The maker has to be set before the delegate instantiates its window controller, because that
    // is when the workflow is made.
    ViewControllerQV::setMaker([] { return new RecordingWorkflow; });
    auto delegate = std::make_unique<AppDelegate>();
    delegate->instantiateWorkflowWindowController();
    auto* workflow = dynamic_cast<RecordingWorkflow*>(delegate->vcqv());
    // The dynamic cast doubles as the check that the delegate really used the maker.
    ASSERT_TRUE(workflow);
    FakePackageButtons* buttons = buttonsOf(workflow);
    areaOf(workflow)->setTemplateObject(makeFakeTemplate());
    browserOf(workflow)->choose(QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg")));
    // The free function gives the answer of the delegate's workflow, so it turns true once
    // template and photo are set.
    EXPECT_TRUE(QAVO::canOutputImages());
    buttons->button->click();
    ASSERT_EQ(workflow->sent.size(), 1);
    EXPECT_EQ(workflow->sent.first(), buttons->button);
    // The delegate goes first, then the maker is cleared so that later tests get the default
    // controller. With no delegate left, the free function has to answer false.
    delegate.reset();
    ViewControllerQV::setMaker({});
    EXPECT_FALSE(QAVO::canOutputImages());
}

// The tabs start on the second tab and move to the first one a little later, by way of the event
// loop.
TEST_F(WorkflowTest, PackageCanvasTabsEndOnTheirFirstTab)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    PackageCanvasTabViewController* tabs = workflow->packageCanvasTabViewController();
    ASSERT_EQ(tabs->tabViewItemCount(), 2);
    // This has to be read before the event loop runs, as the move to the first tab is still
    // pending.
    EXPECT_EQ(tabs->selectedTabViewItemIndex(), 1);
    EXPECT_TRUE(spinUntil([&] { return tabs->selectedTabViewItemIndex() == 0; }, 3000));

    // A single tab stays where it is.
    QAVO_Storyboard::registerController(PackageCanvasTabViewController::kPrintCanvasSceneName, {});
    // The print canvas scene now has no maker, so a fresh workflow gets one tab. The pointer to
    // the earlier tabs is not used after this.
    workflow = makeWorkflow();
    EXPECT_EQ(workflow->packageCanvasTabViewController()->tabViewItemCount(), 1);
    EXPECT_EQ(workflow->packageCanvasTabViewController()->selectedTabViewItemIndex(), 0);
    EXPECT_FALSE(workflow->printCanvasViewController());
}

// The button takes its title from the template area. The text changes immediately, but the colour
// follows later and is therefore awaited.
TEST_F(WorkflowTest, FullScreenPreviewTitleTurnsRedForAlternate)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    // The button is found by its object name, which is the name of its action including the colon.
    auto* button = workflow->findChild<QPushButton*>(QStringLiteral("showFullscreenPreview:"));
    ASSERT_TRUE(button);
    // The normal colour is taken from the palette before any change, so the test does not depend
    // on the style in use.
    const QColor normal = button->palette().color(QPalette::ButtonText);
    EXPECT_EQ(button->text(), QStringLiteral("Preview"));
    areaOf(workflow)->setTitle(QStringLiteral("Alternate Preview"));
    EXPECT_EQ(button->text(), QStringLiteral("Alternate Preview"));
    EXPECT_TRUE(spinUntil([&] { return button->palette().color(QPalette::ButtonText) != normal; }, 2000));
    areaOf(workflow)->setTitle(QStringLiteral("Preview"));
    spinFor(150);
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), normal);
}

// The stored value is the width of the buttons; the column adds 18 to it. A stored 400 therefore
// gives a column of 418 and a tab view of 400, and the default column of 327 leaves 309 for the
// tab view.
TEST_F(WorkflowTest, ColumnWidthsFollowTheirKeys)
{
    WorkflowViewControllerQV* workflow = makeWorkflow({1200, 800});
    // Measures from the right edge of the template area to the right edge of the workflow.
    // QRect::right() is the last pixel inside the rectangle, one less than the edge, hence the
    // extra 1.
    auto columnWidth = [&] { return workflow->width() - workflow->viewTVC()->geometry().right() - 1; };
    EXPECT_EQ(workflow->widthRHSColumn(), 327);
    EXPECT_EQ(columnWidth(), 327);
    EXPECT_EQ(workflow->viewTabView()->width(), 309);
    Defaults::standard().setDouble(QStringLiteral("packageButtonsWidth"), 400);
    EXPECT_EQ(columnWidth(), 418);
    EXPECT_EQ(workflow->viewTabView()->width(), 400);
    Defaults::standard().setDouble(QStringLiteral("packageButtonsWidthPortrait"), 300);
    // The portrait panel has its own key: 300 + 18 = 318.
    EXPECT_EQ(workflow->portraitPanelWidthConstant(), 318);
    Defaults::standard().removeObjectForKey(QStringLiteral("packageButtonsWidthPortrait"));
    // Without its own key the portrait panel falls back to the general one, which still holds 400,
    // so 418 comes out.
    EXPECT_EQ(workflow->portraitPanelWidthConstant(), 418);
    Defaults::standard().removeObjectForKey(QStringLiteral("packageButtonsWidth"));
    EXPECT_EQ(columnWidth(), 327);

    // Closing the column gives the template area all but 9 of its width.
    const int open = workflow->viewTVC()->width();
    Defaults::standard().setBool(QStringLiteral("prefHideRHSColumn"), true);
    // The column shrinks from 327 to 9, so the template area gains 318.
    EXPECT_EQ(workflow->viewTVC()->width(), open + 327 - 9);
    EXPECT_EQ(workflow->tooltipButtonShowRHSColumn(), QStringLiteral("Show Righthand Column"));
    Defaults::standard().setBool(QStringLiteral("prefHideRHSColumn"), false);
    EXPECT_EQ(workflow->viewTVC()->width(), open);

    // The templates list slides out to the left.
    Defaults::standard().setBool(QStringLiteral("prefHidePreviewTemplatesList"), true);
    // An edge at 0 means that the whole list lies to the left of the workflow, just out of view.
    // It is moved and not hidden.
    EXPECT_EQ(workflow->viewTemplatesList()->geometry().right() + 1, 0);
    EXPECT_EQ(workflow->tooltipButtonShowPreviewTemplates(), QStringLiteral("Show Preview Templates"));
}

// The cart waits below the window and is moved up in cart mode. How far up it ends depends on an
// offset reported by the browser, which may arrive while the cart is still down.
TEST_F(WorkflowTest, CartComesUpInCartMode)
{
    WorkflowViewControllerQV* workflow = makeWorkflow({1200, 800});
    QWidget* cart = workflow->viewShoppingCart();
    EXPECT_EQ(cart->geometry().top(), 800);   // below the window's bottom edge
    // The offset is remembered but must not move the cart yet.
    Q_EMIT browserOf(workflow)->shoppingCartOffsetChanged(40);
    EXPECT_EQ(cart->geometry().top(), 800);
    workflow->setScreenProvider([](const QWidget*) {
        return WorkflowViewControllerQV::ScreenFrames{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080)};
    });
    Defaults::standard().setBool(QStringLiteral("prefShoppingCartMode"), true);
    // The cart's lower edge is at 760, which is the window height of 800 less the offset of 40.
    // With a height of 200 its top is at 560.
    EXPECT_EQ(cart->geometry().bottom() + 1, 800 - 40);
    EXPECT_EQ(cart->height(), 200);
    // The zoom/shift editor leaves the window for its popover.
    EXPECT_NE(workflow->viewZoomShift(), workflow->zoomShiftViewController());
    Defaults::standard().setBool(QStringLiteral("prefShoppingCartExpanded"), true);
    // The expanded cart starts 133 to the left of the tab view and so reaches over the template
    // area.
    EXPECT_EQ(cart->geometry().left(), workflow->viewTabView()->geometry().left() - 133);
    Defaults::standard().setBool(QStringLiteral("prefShoppingCartMode"), false);
    // Leaving cart mode has to undo both effects: the cart returns below the window and the editor
    // returns from its popover to the tab view.
    EXPECT_EQ(cart->geometry().top(), 800);
    EXPECT_EQ(workflow->viewZoomShift(), workflow->zoomShiftViewController());
}

// The fakes count the calls they get, so a count of exactly 1 shows that an operation was passed
// on and not repeated.
TEST_F(WorkflowTest, OperationsReachTheirChildren)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    workflow->revertToSaved();
    EXPECT_EQ(static_cast<FakeTemplatesList*>(workflow->templatesListViewController())->reverts, 1);
    workflow->deselectAll(nullptr);
    EXPECT_EQ(browserOf(workflow)->deselects, 1);
    EXPECT_EQ(workflow->buttonAddMore(), workflow->findChild<QPushButton*>(QStringLiteral("addMore:")));
    EXPECT_EQ(workflow->buttonVisualSearch(), workflow->findChild<QPushButton*>(QStringLiteral("visualSearch:")));

    // The visual searcher is shown for the row's button with the browser.
    QWidget* host = nullptr;
    ImageBrowserViewController* ibvc = nullptr;
    // The presenter takes the place of the real popover and writes to local variables by
    // reference. It has to be cleared again below, before those variables go out of scope.
    WorkflowViewControllerQV::setVisualSearcherPresenter([&](QWidget* h, ImageBrowserViewController* b, const QUrl&) {
        host = h;
        ibvc = b;
    });
    // There is no sender, so the workflow has to use its own search button as the host.
    workflow->visualSearch(nullptr);
    EXPECT_EQ(host, workflow->buttonVisualSearch());
    EXPECT_EQ(ibvc, workflow->imageBrowserViewController());
    WorkflowViewControllerQV::setVisualSearcherPresenter({});

    // The window going away tells the template area.
    window->show();
    // The window must really be visible first, because hiding a window that was never shown sends
    // no hide event.
    ASSERT_TRUE(spinUntil([&] { return workflow->isVisible(); }, 2000));
    window->hide();
    EXPECT_EQ(areaOf(workflow)->disappeared, 1);
}

// An item can be compared with a plain name as well as with another item.
TEST(PopUpButtonItem, ShowsItsLocalizedTitleAndComparesByName)
{
    const PopUpButtonItem item = PopUpButtonItem::itemWithString(QStringLiteral("noir"));
    EXPECT_EQ(item.description(), QStringLiteral("noir"));
    EXPECT_TRUE(item == QStringLiteral("noir"));
    EXPECT_TRUE(item == PopUpButtonItem::itemWithString(QStringLiteral("noir")));
    EXPECT_FALSE(item == PopUpButtonItem::itemWithString(QStringLiteral("mono")));
    // Since an item equals its plain name, both must have the same hash; otherwise a hash lookup
    // by name would miss the item.
    EXPECT_EQ(qHash(item), qHash(QStringLiteral("noir")));
}

// An editor class has to derive from CustomPrompter. A class that does not is reported and the
// current registration stays as it was.
TEST(RegisteredEditor, TheRegisteredClassIsShownAndOthersAreRefused)
{
    EXPECT_EQ(CustomPrompter::editorClass(), &CustomPrompter::staticMetaObject);
    CapturedStderr captured;
    CustomPrompter::setEditorClass(&MultiModeAdder::staticMetaObject);
    EXPECT_TRUE(captured.text().contains(QStringLiteral("MultiModeAdder is not a CustomPrompter")));
    // The class registered before the refused call is still in place.
    EXPECT_EQ(CustomPrompter::editorClass(), &CustomPrompter::staticMetaObject);

    // The stand-in can only be cancelled.
    QWidget hostWindow;
    hostWindow.resize(200, 100);
    auto* host = new QPushButton(QStringLiteral("Prompt"), &hostWindow);
    hostWindow.show();
    // The first callback sets up the prompter and the second runs when it ends. Both write to
    // these flags by reference, so the flags have to outlive the popover.
    bool configured = false;
    bool cancelled = false;
    CustomPrompter::showPopoverForHostingView(
        host, [&configured](CustomPrompter* prompter) { configured = true; prompter->setTitle(QStringLiteral("Your name?")); },
        [&cancelled](CustomPrompter* prompter) { cancelled = prompter->didCancel(); });
    // The set-up callback has already run when the call returns, so no waiting is needed here.
    EXPECT_TRUE(configured);
    QPushButton* cancel = nullptr;
    // The popover is a window of its own and not a child of the host, so all top-level widgets are
    // searched. The visibility check passes over a Cancel button that is not on screen.
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QPushButton* found : top->findChildren<QPushButton*>())
                if (found->text() == QStringLiteral("Cancel") && found->isVisible())
                    cancel = found;
        return cancel != nullptr;
    }, 2000));
    cancel->click();
    // The end callback comes through the event loop after the click and reports the cancellation
    // through didCancel().
    EXPECT_TRUE(spinUntil([&] { return cancelled; }, 2000));
}

// The right-hand image must be the left-hand one flipped from side to side, pixel for pixel.
TEST(WorkflowImages, SidebarTogglesAreMirrorImages)
{
    const QImage left = WorkflowViewControllerQV::imageToggleLowerLeftSidebar(QSize(20, 15));
    const QImage right = WorkflowViewControllerQV::imageToggleLowerRightSidebar(QSize(20, 15));
    ASSERT_EQ(left.size(), QSize(40, 30));   // drawn at twice the points
    EXPECT_EQ(right, left.mirrored(true, false));
    // The filled sidebar lies at the lower left: inside it the image is opaque, beside it clear.
    EXPECT_GT(qAlpha(left.pixel(7, 24)), 200);
    EXPECT_EQ(qAlpha(left.pixel(20, 24)), 0);
    // The image is 40 pixels wide, so column 7 on the left becomes column 39 - 7 = 32 on the
    // right.
    EXPECT_GT(qAlpha(right.pixel(32, 24)), 200);
}

// An icon is found by symbol name. An unknown name gives a null icon and a message in the log, not
// a substitute picture.
TEST(WorkflowImages, SymbolsComeFromTheResourcesOrNotAtAll)
{
    const QIcon hamburger = QAVO_SymbolImage::icon(QStringLiteral("line.3.horizontal"), 24, Qt::black);
    ASSERT_FALSE(hamburger.isNull());
    const QImage drawn = hamburger.pixmap(QSize(24, 24)).toImage();
    // Transparency is tested and not colour: a point on a line must be drawn, a point between two
    // lines must be empty.
    EXPECT_GT(qAlpha(drawn.pixel(12, 6)), 100);   // the top line
    EXPECT_EQ(qAlpha(drawn.pixel(12, 9)), 0);     // between the lines
    CapturedStderr captured;
    EXPECT_TRUE(QAVO_SymbolImage::icon(QStringLiteral("no.such.symbol"), 24, Qt::black).isNull());
    EXPECT_TRUE(captured.text().contains(QStringLiteral("Symbol no.such.symbol is missing")));
}
