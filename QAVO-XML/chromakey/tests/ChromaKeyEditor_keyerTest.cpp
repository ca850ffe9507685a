// The multi-step key with the real keying service, started from the build's stage.
#include "ChromaKeyEditor.h"

#include "ChromaKeyEditorTestSupport.h"

#include "CKEditorView.h"
#include "VisibleDialogs.h"

#include "Defaults.h"
#include "NSURL_QAVOXMP.h"
#include "SpindrelProtocol.h"

#include "ImageSource.h"
#include "TimeScale.h"

#include <QProcess>
#include <QTest>

#include <csignal>
#include <future>

using namespace cktest;

namespace {

const QString kKeyerZ = QStringLiteral("CKZorvanta");

class MultiStepKeying : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loadChromaKeyFilter());
        SpindrelProtocol::setTimeout(60);
        ASSERT_TRUE(m_service.started);
        m_photo = makeGreenScreenPhoto(QStringLiteral("keyed-%1.jpg").arg(++s_count));
        ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(m_photo),
                                              QVariantMap{{QStringLiteral("CKSettings"), QVariantMap{{QStringLiteral("useMultiStep"), true}}}}));
        m_editor = m_host.open(m_photo);
        ASSERT_TRUE(m_editor);
        ASSERT_EQ(m_editor->identifierCKMode(), ChromaKeyEditor::kModeMultiStepCK);
        m_editor->viewEditor()->setPreferredSize(QSize(200, 100));
        ASSERT_TRUE(spinUntil([&] { return m_editor->viewEditor()->size() == QSize(200, 100); }));
    }
    void TearDown() override { SpindrelProtocol::setTimeout(SpindrelProtocol::kDefaultTimeout); }

    QPoint at(double x, double y) const { return QPoint(int(x), int(100 - y)); }
    void drawRectangle(QPointF from, QPointF to)
    {
        QWidget* view = m_editor->viewEditor();
        QTest::mousePress(view, Qt::LeftButton, {}, at(from.x(), from.y()));
        QTest::mouseMove(view, at(to.x(), to.y()));
        QTest::mouseRelease(view, Qt::LeftButton, {}, at(to.x(), to.y()));
    }
    // Until every request asked for has been answered.
    bool waitForKeyer(int timeoutMs = 60000)
    {
        return spinUntil([&] { return !m_editor->isKeyerBusy(); }, timeoutMs);
    }

    KeyingService m_service;   // made first, ended last
    QString m_photo;
    Host m_host;
    ChromaKeyEditor* m_editor = nullptr;
    static inline int s_count = 0;
};

// Alpha of a picture at a point of the samples' coordinates (origin at the lower left).
int keyerAlphaAt(const QImage& picture, int x, int y)
{
    return qAlpha(picture.convertToFormat(QImage::Format_ARGB32).pixel(x, picture.height() - 1 - y));
}

} // namespace

TEST_F(MultiStepKeying, AnEditorWrittenMapKeepsIncludeAreasAndClearsExcludeAreas)
{
    ASSERT_TRUE(waitForKeyer());
    // Step 1: the background's colour.
    m_editor->setCurrentStepZorvanta(1);
    QTest::mouseClick(m_editor->viewEditor(), Qt::LeftButton, {}, at(5, 95));
    ASSERT_TRUE(waitForKeyer());
    ASSERT_FALSE(m_editor->zorvantaImage().isNull());

    // An include area on the green ground, an exclude area on the subject.
    m_editor->setCurrentStepZorvanta(std::nullopt);
    m_editor->setCurrentModeOverrideArea(1);
    m_editor->setCkObjectType(1);
    drawRectangle({5, 5}, {45, 20});
    m_editor->setCkObjectType(0);
    drawRectangle({90, 40}, {110, 60});
    const QString map = m_editor->inputMaskingMap();
    ASSERT_EQ(map, QStringLiteral("FG.025.050.200.150FR.450.400.100.200"));
    // The hand-over writes the map and asks the service again.
    ASSERT_TRUE(spinUntil([&] { return m_editor->isKeyerBusy(); }, 5000));
    ASSERT_TRUE(waitForKeyer());
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(m_photo))->value(kKeyerZ).toMap().value(QStringLiteral("inputMaskingMap")), map);
    // The editor's keyed image shows the areas as the render below applies them.
    const QImage shown = m_editor->zorvantaImage();
    ASSERT_EQ(shown.size(), QSize(200, 100));
    EXPECT_EQ(keyerAlphaAt(shown, 25, 12), 255);
    EXPECT_EQ(keyerAlphaAt(shown, 100, 50), 0);
    EXPECT_EQ(keyerAlphaAt(shown, 70, 50), 255);

    // The photo keyed as the renderer has it keyed, from its record.
    std::promise<std::pair<QByteArray, Error>> answer;
    SpindrelProtocol::importCKImageOverClear(QUrl::fromLocalFile(m_photo), [&](const QByteArray& data, const Error& error) {
        answer.set_value({data, error});
    });
    auto future = answer.get_future();
    ASSERT_TRUE(spinUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
    const auto [data, error] = future.get();
    ASSERT_FALSE(error) << error.toLogString().toStdString();
    const QImage keyed = ImageSource::openData(data).decode(ImageSource::DecodeOptions(0, false));
    ASSERT_EQ(keyed.size(), QSize(200, 100));
    EXPECT_EQ(keyerAlphaAt(keyed, 25, 12), 255);   // include area on the screen: kept
    EXPECT_EQ(keyerAlphaAt(keyed, 100, 50), 0);    // exclude area on the subject: gone
    EXPECT_EQ(keyerAlphaAt(keyed, 180, 90), 0);    // the screen elsewhere: keyed away
    EXPECT_EQ(keyerAlphaAt(keyed, 70, 50), 255);   // the subject elsewhere: kept
    // The service used the step's input and kept the result in the record.
    const QVariantMap zorvanta = NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(m_photo))->value(kKeyerZ).toMap();
    EXPECT_FALSE(zorvanta.contains(QStringLiteral("colorMatchPoint")));
    EXPECT_TRUE(zorvanta.contains(QStringLiteral("fixcoef")));
}

// The operator keys a photo at once, before its settings are shown: the mode, the step and the
// screen's colour picked stay when the delayed show comes.
TEST_F(MultiStepKeying, AModeAndStepChosenBeforeThePhotosSettingsShowStay)
{
    ASSERT_TRUE(waitForKeyer());
    const auto button = [&](const QString& name) -> QPushButton* {
        for (QPushButton* candidate : m_editor->findChildren<QPushButton*>())
            if (candidate->text() == name || candidate->toolTip() == name)
                return candidate;
        return nullptr;
    };
    QPushButton* multiStep = button(QStringLiteral("Multi-Step"));
    QPushButton* step1 = button(QStringLiteral("Step 1"));
    ASSERT_TRUE(multiStep && step1);
    const QString photo = makeGreenScreenPhoto(QStringLiteral("keyed-early.jpg"));
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(photo),
                                          QVariantMap{{QStringLiteral("CKSettings"), QVariantMap{{QStringLiteral("useMultiStep"), false}}}}));
    m_editor->setUrlImage(QUrl::fromLocalFile(photo));
    m_editor->viewEditor()->setPreferredSize(QSize(200, 100));

    multiStep->click();
    step1->click();
    QTest::mouseClick(m_editor->viewEditor(), Qt::LeftButton, {}, at(5, 95));
    ASSERT_TRUE(waitPastTheLoadDelay());
    EXPECT_EQ(m_editor->identifierCKMode().toStdString(), ChromaKeyEditor::kModeMultiStepCK.toStdString());
    EXPECT_EQ(m_editor->currentStepZorvanta(), 1);
    EXPECT_TRUE(step1->isChecked());

    ASSERT_TRUE(waitForKeyer());
    const QImage keyed = m_editor->zorvantaImage();
    ASSERT_EQ(keyed.size(), QSize(200, 100));
    EXPECT_EQ(keyerAlphaAt(keyed, 180, 90), 0);    // the screen
    EXPECT_EQ(keyerAlphaAt(keyed, 100, 50), 255);  // the subject
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(photo))->value(QStringLiteral("CKSettings")).toMap().value(QStringLiteral("useMultiStep")), true);
}

TEST_F(MultiStepKeying, ABurstOfDefocusChangesMakesOneRequest)
{
    ASSERT_TRUE(waitForKeyer());
    const int before = m_editor->keyerRequestCount();
    for (int value = 1; value <= 5; ++value)
        m_editor->setDefocusZorvanta(value);
    ASSERT_TRUE(spinUntil([&] { return m_editor->keyerRequestCount() > before; }, 5000));
    ASSERT_TRUE(waitForKeyer());
    spinFor(600);
    EXPECT_EQ(m_editor->keyerRequestCount(), before + 1);
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(m_photo))->value(kKeyerZ).toMap().value(QStringLiteral("defocusValue")).toInt(), 5);

    // Requests asked for while one is out: one follows it, the latest.
    m_editor->getZorvantaImages();
    m_editor->getZorvantaImages();
    m_editor->getZorvantaImages();
    ASSERT_TRUE(waitForKeyer());
    EXPECT_EQ(m_editor->keyerRequestCount(), before + 3);
}

TEST_F(MultiStepKeying, AServiceKilledDuringARequestStopsTheSpinnerAndSaysSo)
{
    ASSERT_TRUE(waitForKeyer());
    // Frozen, the service takes the request into its backlog and answers nothing.
    ASSERT_EQ(::kill(pid_t(m_service.process.processId()), SIGSTOP), 0);
    m_editor->getZorvantaImages();
    ASSERT_TRUE(m_editor->isKeyerBusy());
    spinFor(300);
    ASSERT_EQ(::kill(pid_t(m_service.process.processId()), SIGKILL), 0);
    m_service.process.waitForFinished(scaledTimeoutMs(10000));
    ASSERT_TRUE(spinUntil([&] { return !m_editor->isKeyerBusy(); }, 30000));
    EXPECT_TRUE(QavoTest::answerAlert(QStringLiteral("The keying service is unavailable."), QStringLiteral("OK")));
}

TEST_F(MultiStepKeying, StepInputsGoToTheServiceOnce)
{
    ASSERT_TRUE(waitForKeyer());
    m_editor->setCurrentStepZorvanta(1);
    QTest::mouseClick(m_editor->viewEditor(), Qt::LeftButton, {}, at(5, 95));
    ASSERT_TRUE(waitForKeyer());

    // Step 2 shows the mask; a drag over the background stores its rectangle, flipped to the top left.
    m_editor->setCurrentStepZorvanta(2);
    EXPECT_EQ(m_editor->viewModeZorvanta(), 2);
    EXPECT_EQ(m_editor->coachingLabelZorvanta(), QStringLiteral("Clean the BACKground"));
    ASSERT_TRUE(waitForKeyer());
    const int before = m_editor->keyerRequestCount();
    QWidget* view = m_editor->viewEditor();
    QTest::mousePress(view, Qt::LeftButton, {}, at(160, 90));
    QTest::mouseMove(view, at(190, 70));
    EXPECT_TRUE(m_editor->selectedShape());   // the grey step rectangle while dragging
    QTest::mouseRelease(view, Qt::LeftButton, {}, at(190, 70));
    EXPECT_FALSE(m_editor->selectedShape());
    EXPECT_TRUE(m_editor->mapObjects().isEmpty());
    ASSERT_TRUE(waitForKeyer());
    EXPECT_EQ(m_editor->keyerRequestCount(), before + 1);
    const QVariantMap zorvanta = NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(m_photo))->value(kKeyerZ).toMap();
    EXPECT_FALSE(zorvanta.contains(QStringLiteral("rectCleanBackground")));   // used once, then cleared
    EXPECT_TRUE(zorvanta.contains(QStringLiteral("fixcoef")));

    // Another step value leaves the steps.
    m_editor->setCurrentStepZorvanta(5);
    EXPECT_TRUE(m_editor->coachingLabelZorvanta().isEmpty());
}

TEST_F(MultiStepKeying, ThePopoversAskOncePerBurstAndCancelPutsBackWhatWas)
{
    ASSERT_TRUE(waitForKeyer());
    m_editor->setCurrentStepZorvanta(1);
    QTest::mouseClick(m_editor->viewEditor(), Qt::LeftButton, {}, at(5, 95));
    ASSERT_TRUE(waitForKeyer());

    // The defocus popover: five changes, one request; Cancel puts the values back with one more.
    m_editor->editDefocusSettings(m_host.anchor);
    ZCKDefocusEditor* defocus = m_editor->defocusEditor();
    ASSERT_TRUE(defocus);
    int before = m_editor->keyerRequestCount();
    for (int value = 1; value <= 5; ++value)
        defocus->setDefocusZorvanta(value);
    ASSERT_TRUE(spinUntil([&] { return m_editor->keyerRequestCount() == before + 1; }, 5000));
    ASSERT_TRUE(waitForKeyer());
    EXPECT_EQ(m_editor->defocusZorvanta().toInt(), 5);
    defocus->cancelSettings();
    ASSERT_TRUE(spinUntil([&] { return m_editor->keyerRequestCount() == before + 2; }, 5000));
    ASSERT_TRUE(waitForKeyer());
    EXPECT_EQ(m_editor->defocusZorvanta().toInt(), 0);
    EXPECT_FALSE(m_editor->defocusEditor());

    // Step 4: a pixel chosen on the photo, the spill to 3 and back to 0 (two requests), then Cancel
    // sends the coefficient records of the popover's opening (a third). The controls are veiled meanwhile.
    m_editor->setCurrentStepZorvanta(4);
    ASSERT_TRUE(waitForKeyer());
    m_editor->showStep4Editor(m_host.anchor);
    ZCKStep4Editor* step4 = m_editor->step4Editor();
    ASSERT_TRUE(step4);
    EXPECT_TRUE(m_editor->blockingVeil());
    ASSERT_TRUE(spinUntil([&] { return step4->hasPixels(); }, 10000));
    QTest::mouseClick(m_editor->viewEditor(), Qt::LeftButton, {}, at(60, 40));   // on the subject
    EXPECT_GT(step4->sampledColor().redF(), 0.6);
    EXPECT_LT(step4->sampledColor().greenF(), 0.4);
    QTest::mouseClick(m_editor->viewEditor(), Qt::LeftButton, {}, at(199, 0));   // the far bottom right
    EXPECT_EQ(step4->colorPoint(), QPointF(0.995, 1));
    EXPECT_GT(step4->sampledColor().greenF(), 0.6);   // the green screen's last pixel
    before = m_editor->keyerRequestCount();
    step4->setAdjustment(ZCKStep4Editor::Spill, 3);
    ASSERT_TRUE(spinUntil([&] { return m_editor->keyerRequestCount() == before + 1; }, 5000));
    ASSERT_TRUE(waitForKeyer());
    step4->setAdjustment(ZCKStep4Editor::Spill, 0);
    ASSERT_TRUE(spinUntil([&] { return m_editor->keyerRequestCount() == before + 2; }, 5000));
    ASSERT_TRUE(waitForKeyer());
    step4->cancelSettings();
    ASSERT_TRUE(spinUntil([&] { return m_editor->keyerRequestCount() == before + 3; }, 5000));
    ASSERT_TRUE(waitForKeyer());
    EXPECT_FALSE(m_editor->step4Editor());
    EXPECT_FALSE(m_editor->blockingVeil());
    EXPECT_EQ(m_editor->currentModeOverrideArea(), std::optional<int>(0));
}

// "Save PNG…" in the multi-step mode writes the photo as the keying service keys it at its full
// size: the keyed image, or the mask while the mask shows, not the picture fitted to the view.
TEST_F(MultiStepKeying, SavingWritesTheKeyedPhotoOrItsMaskAtFullSize)
{
    ASSERT_TRUE(waitForKeyer());
    const QString photo = makeGreenScreenPhoto(QStringLiteral("keyed-large.jpg"), {800, 400});
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(photo),
                                          QVariantMap{{QStringLiteral("CKSettings"), QVariantMap{{QStringLiteral("useMultiStep"), true}}}}));
    QSignalSpy applied(m_editor, &ChromaKeyEditor::settingsApplied);
    m_editor->setUrlImage(QUrl::fromLocalFile(photo));
    ASSERT_TRUE(applied.wait(5000));
    m_editor->setCurrentStepZorvanta(1);
    QTest::mouseClick(m_editor->viewEditor(), Qt::LeftButton, {}, at(5, 95));
    ASSERT_TRUE(waitForKeyer());
    ASSERT_LT(m_editor->zorvantaImage().width(), 800) << "the view shows a picture fitted to it";

    const auto save = [&](const QString& name) {
        const QString png = QavoTest::tempPath(name);
        QSignalSpy saved(m_editor, &ChromaKeyEditor::foregroundSaved);
        EXPECT_TRUE(m_editor->writeForegroundPNG(QUrl::fromLocalFile(png)));
        EXPECT_TRUE(spinUntil([&] { return saved.count() == 1; }, 60000));
        return saved.count() == 1 && saved.first().at(1).toBool() ? QImage(png) : QImage();
    };
    const QImage keyed = save(QStringLiteral("keyed-large.png"));
    ASSERT_EQ(keyed.size(), QSize(800, 400));
    EXPECT_EQ(keyerAlphaAt(keyed, 720, 360), 0);     // the screen
    EXPECT_EQ(keyerAlphaAt(keyed, 400, 200), 255);   // the subject

    m_editor->setViewModeZorvanta(2);
    const QImage mask = save(QStringLiteral("keyed-large-mask.png"));
    ASSERT_EQ(mask.size(), QSize(800, 400));
    EXPECT_EQ(qGray(mask.pixel(720, 40)), 0);
    EXPECT_EQ(qGray(mask.pixel(400, 200)), 255);
}
