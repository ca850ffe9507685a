// The road of one sitting through the operator's own windows: the template is picked in the
// templates list, one photo is framed in the template area with the photo adjustments up, another
// is keyed in the chroma-key editor with an include area (the keying service answers), the package
// button sends both to the cart, the register releases the order and the processor, a process of
// its own, prints them. The printed pages show the framing and the keyed ground. At the end the
// kiosk layout's gate opens with the day's service code typed into its panel.
#include "RoadChecks.h"
#include "RoadFixture.h"
#include "RoadStation.h"

#include "ChromaKeyEditor.h"
#include "CKEditorView.h"
#include "ImageBrowserViewControllerQV.h"
#include "QAVO_ImageURL.h"
#include "QAVO_ServiceCode.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateEditorView2.h"
#include "QAVO_TemplateViewController.h"
#include "QAVO_WorkflowItem.h"
#include "QAVO_ZoomShiftPane.h"
#include "WorkflowViewControllerQV.h"

#include "Fixtures.h"
#include "SpinUntil.h"
#include "SpindrelProtocol.h"
#include "TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <csignal>

using QavoRoad::RoadFixture;
using QavoRoad::RoadStation;

namespace {

const QString kCustomer = QStringLiteral("C4060");
// The installation's fixed part of the service code, kept in the user's private file.
const QString kFixedPart = QStringLiteral("2468");

std::string windowsText(const QString& value)
{
    return value.toStdString();
}

QStringList windowsPhotosIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.JPG")}, QDir::Files, QDir::Name);
}

QStringList windowsBundlesIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QString freshWindowsFolder(const QString& name)
{
    const QString folder = QavoTest::tempPath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

bool writeFixedPart(const QString& digits)
{
    const QString secret = QAVO_ServiceCode::secretFilePath();
    QDir().mkpath(QFileInfo(secret).absolutePath());
    QFile file(secret);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(digits.toLatin1() + '\n') <= 0)
        return false;
    file.close();
    return QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner);
}

// The staged keying service as a child of the test; the editor's and the processor's requests go
// to its socket.
struct KeyingService
{
    KeyingService()
    {
        process.start(QavoTest::stagePath(QStringLiteral("libexec/Spindrel")), {QStringLiteral("--idle-exit"), QStringLiteral("300")});
        started = process.waitForStarted(10000) && spinUntil([] { return QFileInfo::exists(SpindrelProtocol::socketPath()); }, 10000);
    }
    ~KeyingService()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGKILL);
            process.waitForFinished(10000);
        }
    }
    QProcess process;
    bool started = false;
};

// Runs the camera writer on the folder with the arguments and waits until it has written all.
void runCamera(const QString& folder, const QStringList& arguments)
{
    QString why;
    const std::unique_ptr<QProcess> camera = QavoRoad::startCameraWriter(folder, arguments, &why);
    ASSERT_TRUE(camera) << windowsText(why);
    ASSERT_TRUE(spinUntil([&] { return camera->state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(camera->exitCode(), 0) << camera->readAllStandardError().constData();
}

template <class Button>
Button* buttonNamed(QWidget* parent, const QString& textOrToolTip)
{
    for (Button* button : parent->findChildren<Button*>())
        if (button->text() == textOrToolTip || button->toolTip() == textOrToolTip)
            return button;
    return nullptr;
}

ChromaKeyEditor* shownChromaKeyEditor()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            if (auto* editor = top->findChild<ChromaKeyEditor*>(); editor && editor->isVisible())
                return editor;
    return nullptr;
}

// A point of the editor's image view at fractions of its width and height from the top left.
QPoint inView(QWidget* view, double x, double y)
{
    return QPoint(int(x * view->width()), int(y * view->height()));
}

// The slot of the page where the template places the photo, as RoadStationTest draws it.
QRect photoSlot()
{
    return QRect(30, 200, RoadFixture::kPageWidth - 60, RoadFixture::kPageHeight - 230);
}

// The mean colour of a small square of the page at fractions of the slot.
QRgb slotColour(const QImage& page, double x, double y)
{
    const QRect slot = photoSlot();
    const QPoint at(slot.left() + int(x * slot.width()), slot.top() + int(y * slot.height()));
    int r = 0, g = 0, b = 0, n = 0;
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx, ++n) {
            const QRgb pixel = page.pixel(at + QPoint(dx, dy));
            r += qRed(pixel);
            g += qGreen(pixel);
            b += qBlue(pixel);
        }
    return qRgb(r / n, g / n, b / n);
}

QString colourText(QRgb colour)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(colour)).arg(qGreen(colour)).arg(qBlue(colour));
}

// What is wrong with the keyed photo's page, or nothing: the green screen gives way to the
// template's ground, except in the include area (the lower left, where the operator drew it),
// and the subject in the middle stays.
QString keyedPageFaults(const QImage& printed)
{
    if (printed.size() != QSize(RoadFixture::kPageWidth, RoadFixture::kPageHeight))
        return QStringLiteral("a page of %1 x %2").arg(printed.width()).arg(printed.height());
    const QImage page = printed.convertToFormat(QImage::Format_RGB32);
    const auto near = [](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) < 60 && qAbs(qGreen(a) - qGreen(b)) < 60 && qAbs(qBlue(a) - qBlue(b)) < 60;
    };
    const QRgb green = qRgb(20, 200, 40), red = qRgb(200, 30, 30), ground = RoadFixture::kKeyedGround;
    struct Probe
    {
        double x, y;
        QRgb expected;
        const char* what;
    };
    const Probe probes[] = {{0.85, 0.10, ground, "the screen at the top right"},
                            {0.85, 0.90, ground, "the screen at the bottom right"},
                            {0.50, 0.10, ground, "the screen above the subject"},
                            {0.15, 0.87, green, "the screen in the include area"},
                            {0.50, 0.50, red, "the subject"}};
    QStringList faults;
    for (const Probe& probe : probes) {
        const QRgb seen = slotColour(page, probe.x, probe.y);
        if (!near(seen, probe.expected))
            faults.append(QStringLiteral("%1 is %2, not %3").arg(QLatin1String(probe.what), colourText(seen), colourText(probe.expected)));
    }
    return faults.join(QStringLiteral("; "));
}

// The spans of the camera photo's two ramps down the middle of the slot (the last rows left out:
// the photo's fine detail wraps its red at the far edge).
struct RampSpans
{
    int red = 0;
    int green = 0;
    QString values;
};

RampSpans rampSpans(const QImage& printed)
{
    const QImage page = printed.convertToFormat(QImage::Format_RGB32);
    const QRect slot = photoSlot();
    QList<int> reds, greens;
    for (int y = slot.top() + 10; y <= slot.bottom() - 30; y += 20) {
        int red = 0, green = 0;
        for (int x = page.width() / 2 - 40; x < page.width() / 2 + 40; ++x) {
            red += qRed(page.pixel(x, y));
            green += qGreen(page.pixel(x, y));
        }
        reds.append(red / 80);
        greens.append(green / 80);
    }
    RampSpans spans;
    spans.red = qAbs(reds.last() - reds.first());
    spans.green = qAbs(greens.last() - greens.first());
    for (qsizetype i = 0; i < reds.size(); ++i)
        spans.values += QStringLiteral("%1/%2 ").arg(reds[i]).arg(greens[i]);
    return spans;
}

} // namespace

TEST(Road, ThroughTheOperatorsWindows)
{
    RoadFixture fixture;
    ASSERT_TRUE(fixture.failure().isEmpty()) << windowsText(fixture.failure());
    QString why;
    const QString keyedTemplate = RoadFixture::writeKeyedPreviewTemplate(&why);
    ASSERT_FALSE(keyedTemplate.isEmpty()) << windowsText(why);
    ASSERT_TRUE(writeFixedPart(kFixedPart));
    SpindrelProtocol::setTimeout(120);
    KeyingService keyer;
    ASSERT_TRUE(keyer.started) << keyer.process.readAllStandardError().constData();
    ASSERT_TRUE(fixture.startProcessor()) << windowsText(fixture.failure());

    // The operator picks the keyed template in the templates list.
    RoadStation::Settings settings;
    settings.hotFolder = freshWindowsFolder(QStringLiteral("windows-hot"));
    settings.mainImagesFolder = freshWindowsFolder(QStringLiteral("windows-images"));
    settings.packagePLU = RoadFixture::kPackagePLU;
    settings.templateFile = keyedTemplate;
    RoadStation station(settings);
    ASSERT_TRUE(station.failure().isEmpty()) << windowsText(station.failure());
    ASSERT_TRUE(station.templateArea()->templateObject());
    EXPECT_EQ(station.templateArea()->templateObject()->objectForKeyedSubscript(QStringLiteral("name")).toString(), QStringLiteral("Road Keyed"));

    // Two camera photos, then one of a subject in front of the green screen, upright.
    ASSERT_TRUE(station.startSitting(kCustomer)) << windowsText(station.failure());
    runCamera(station.hotFolder(), {QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--width"), QStringLiteral("1500"),
                                    QStringLiteral("--height"), QStringLiteral("1000")});
    if (HasFatalFailure())
        return;
    const QString sitting = station.sittingFolder();
    ASSERT_TRUE(spinUntil([&] { return windowsPhotosIn(sitting).size() == 2; }, 30000)) << windowsText(windowsPhotosIn(sitting).join(u' '));
    runCamera(station.hotFolder(), {QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--first"), QStringLiteral("3"),
                                    QStringLiteral("--width"), QStringLiteral("804"), QStringLiteral("--height"), QStringLiteral("1000"),
                                    QStringLiteral("--green-screen")});
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(spinUntil([&] { return windowsPhotosIn(sitting).size() == 3; }, 30000)) << windowsText(windowsPhotosIn(sitting).join(u' '));
    ASSERT_TRUE(station.waitForPhotosWithThumbnails(3, 30000)) << windowsText(station.failure());
    const QStringList photos = windowsPhotosIn(sitting);
    const QString framedPhoto = QDir(sitting).filePath(photos[0]);
    const QString keyedPhoto = QDir(sitting).filePath(photos[2]);

    // The station puts the newest arrival into the template area half a second after the last one;
    // the operator picks the first photo once the newest shows, or that late pick would replace it.
    QAVO_TemplateEditorView2* canvas = station.canvas();
    ASSERT_TRUE(canvas);
    const auto areaShows = [&](const QString& photo) {
        return QFileInfo(canvas->urlImage().toLocalFile()).canonicalFilePath() == QFileInfo(photo).canonicalFilePath();
    };
    ASSERT_TRUE(spinUntil([&] { return areaShows(keyedPhoto); }, 20000)) << windowsText(canvas->urlImage().toLocalFile());

    // The first photo, framed: a click on it in the template area brings the photo adjustments up,
    // and the scroll wheel (with Ctrl, in whole steps) zooms in on it.
    ASSERT_TRUE(station.selectPhoto(0, 20000)) << windowsText(station.failure());
    const QPoint middle = canvas->rect().center();
    ASSERT_TRUE(spinUntil([&] { return canvas->imageLayerUnderPoint(middle) != nullptr; }, 20000));
    QAVO_ZoomShiftPane* adjustments = station.workflow()->zoomShiftViewController();
    ASSERT_TRUE(adjustments);
    const auto framed = [&] { return QavoRoad::settingsRecordByExiv2(framedPhoto, &why).contains(QStringLiteral("<key>crop</key>")); };
    QTest::mouseClick(canvas, Qt::LeftButton, {}, middle);
    EXPECT_TRUE(spinUntil([&] { return adjustments->popover() && adjustments->popover()->isVisible(); }, 10000))
        << "the photo adjustments did not come up";
    ASSERT_TRUE(spinUntil([&] { return canvas->templateWithEditFocus() && !canvas->inputImage().isNull(); }, 10000))
        << "the photo took no focus";
    for (int notch = 0; notch < 5; ++notch) {
        QWheelEvent wheel(middle, canvas->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &wheel);
    }
    spinUntil(framed, 60000);
    ASSERT_TRUE(framed()) << "no crop in the record of " << windowsText(framedPhoto) << ": " << windowsText(why);

    // The third photo, keyed: the cell's "Edit Chroma Key Settings…" opens the editor; the operator
    // chooses the multi-step key, shows the service the screen's colour and draws an include area
    // over the lower left of the screen.
    QAVO_WorkflowItem* cell = station.photoCell(2);
    ASSERT_TRUE(cell);
    cell->menuNeedsUpdate(cell->contextMenu());
    QAction* editKey = nullptr;
    for (QAction* action : cell->contextMenu()->actions())
        if (action->text() == QStringLiteral("Edit Chroma Key Settings…"))
            editKey = action;
    ASSERT_TRUE(editKey && editKey->isEnabled());
    editKey->trigger();
    ChromaKeyEditor* editor = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (editor = shownChromaKeyEditor()) != nullptr; }, 20000));
    ASSERT_EQ(editor->urlImage(), QUrl::fromLocalFile(keyedPhoto));
    QPushButton* multiStep = buttonNamed<QPushButton>(editor, QStringLiteral("Multi-Step"));
    ASSERT_TRUE(multiStep);
    multiStep->click();
    ASSERT_TRUE(spinUntil([&] { return editor->identifierCKMode() == ChromaKeyEditor::kModeMultiStepCK; }, 10000));
    ASSERT_TRUE(spinUntil([&] { return !editor->isKeyerBusy(); }, 120000));
    CKEditorView* view = editor->viewEditor();
    // The image view takes the photo's shape (804 x 1000) once the editor has sized it.
    ASSERT_TRUE(spinUntil([&] { return view->height() > 40 && qAbs(double(view->width()) / view->height() - 0.804) < 0.02; }, 10000))
        << view->width() << " x " << view->height();
    QPushButton* step1 = buttonNamed<QPushButton>(editor, QStringLiteral("Step 1"));
    ASSERT_TRUE(step1);
    step1->click();
    // One click on the screen picks its colour; the editor then shows the photo as the service keyed it.
    QTest::mouseClick(view, Qt::LeftButton, {}, inView(view, 0.12, 0.12));
    const auto keyedShows = [&](double x, double y, int alpha) {
        const QImage keyed = editor->zorvantaImage().convertToFormat(QImage::Format_ARGB32);
        return !keyed.isNull() && qAlpha(keyed.pixel(int(x * (keyed.width() - 1)), int(y * (keyed.height() - 1)))) == alpha;
    };
    const auto screenKeyed = [&] { return !editor->isKeyerBusy() && keyedShows(0.85, 0.10, 0) && keyedShows(0.50, 0.50, 255); };
    ASSERT_TRUE(spinUntil(screenKeyed, 120000)) << "the keying service did not key the screen (step "
                                                << editor->currentStepZorvanta().value_or(0) << ", keyed photo "
                                                << editor->zorvantaImage().width() << " x " << editor->zorvantaImage().height() << ", "
                                                << editor->keyerRequestCount() << " requests)";
    EXPECT_EQ(editor->currentStepZorvanta(), 1);
    QToolButton* rectangle = buttonNamed<QToolButton>(editor, QStringLiteral("Rectangle"));
    ASSERT_TRUE(rectangle);
    rectangle->click();
    QComboBox* areaType = nullptr;
    for (QComboBox* box : editor->findChildren<QComboBox*>())
        if (box->count() > 1 && box->itemText(1) == QStringLiteral("Include"))
            areaType = box;
    ASSERT_TRUE(areaType);
    areaType->setFocus();
    while (areaType->currentIndex() < 1)
        QTest::keyClick(areaType, Qt::Key_Down);
    ASSERT_EQ(areaType->currentText(), QStringLiteral("Include"));
    QTest::mousePress(view, Qt::LeftButton, {}, inView(view, 0.04, 0.78));
    QTest::mouseMove(view, inView(view, 0.15, 0.86));
    QTest::mouseMove(view, inView(view, 0.26, 0.96));
    QTest::mouseRelease(view, Qt::LeftButton, {}, inView(view, 0.26, 0.96));
    ASSERT_EQ(editor->mapObjects().size(), 1);
    const QString map = editor->inputMaskingMap();
    ASSERT_TRUE(map.startsWith(QStringLiteral("FG"))) << windowsText(map);
    // The map is handed to the service and kept in the record with the key's coefficients, where the
    // processor's render reads them.
    ASSERT_TRUE(spinUntil([&] { return screenKeyed() && keyedShows(0.15, 0.87, 255); }, 120000))
        << "the keying service did not keep the include area";
    QString record;
    ASSERT_TRUE(spinUntil(
        [&] {
            record = QavoRoad::settingsRecordByExiv2(keyedPhoto, &why);
            return record.contains(QStringLiteral("<string>%1</string>").arg(map)) && record.contains(QStringLiteral("<key>fixcoef</key>"));
        },
        30000))
        << "the key is not in the record of " << windowsText(keyedPhoto) << ": " << windowsText(why) << "\n" << windowsText(record);
    editor->closeEditor();
    ASSERT_TRUE(spinUntil([] { return shownChromaKeyEditor() == nullptr; }, 10000));

    // Both into the cart with the package button; the register releases the order.
    station.markPhotos({0, 2});
    ASSERT_TRUE(station.pressPackageButton(1, 30000)) << windowsText(station.failure());
    ASSERT_TRUE(station.checkOut(kCustomer, 30000)) << windowsText(station.failure());

    // Still in the sitting, the owner turns the kiosk layout on: its gate opens to the day's code
    // (the fixed part and the day of the month), typed into the service-code panel.
    RoadStation::setKioskLayout(true);
    ASSERT_TRUE(spinUntil([&] { return station.workflow()->ondrivuAdminGateActive(); }, 10000));
    EXPECT_TRUE(station.openKioskGate(kFixedPart + QDate::currentDate().toString(QStringLiteral("dd")), 10000)) << windowsText(station.failure());
    RoadStation::setKioskLayout(false);

    // The processor files the job and writes one page per photo.
    const QString completed = RoadFixture::completedFolder();
    ASSERT_TRUE(spinUntil([&] { return windowsBundlesIn(completed).size() == 1 || !windowsBundlesIn(RoadFixture::failedFolder()).isEmpty(); }, 180000))
        << windowsText(fixture.processorLog().right(6000));
    ASSERT_EQ(windowsBundlesIn(completed).size(), 1) << "failed: " << windowsText(windowsBundlesIn(RoadFixture::failedFolder()).join(u' ')) << "\n"
                                              << windowsText(fixture.processorLog().right(6000));
    ASSERT_TRUE(fixture.cups().waitForDocuments(2));
    const QString pages = RoadFixture::printToFileFolder();
    const auto pageOf = [&](const QString& photo) {
        return QImage(QDir(pages).filePath(QFileInfo(photo).completeBaseName() + u'_' + RoadFixture::kTemplateName + QStringLiteral(".jpg")));
    };

    // The framed photo: zoomed in to about half, its ramp runs over about half the range it runs
    // unframed (more than 200 of 255).
    const QImage framedPage = pageOf(framedPhoto);
    ASSERT_FALSE(framedPage.isNull()) << windowsText(QDir(pages).entryList(QDir::Files).join(u' '));
    const RampSpans spans = rampSpans(framedPage);
    const int span = qMax(spans.red, spans.green);
    EXPECT_GT(span, 60) << windowsText(spans.values);
    EXPECT_LT(span, 170) << windowsText(spans.values);

    // The keyed photo: the template's ground where the screen was, the screen in the include area.
    const QImage keyedPage = pageOf(keyedPhoto);
    ASSERT_FALSE(keyedPage.isNull()) << windowsText(QDir(pages).entryList(QDir::Files).join(u' '));
    EXPECT_EQ(windowsText(keyedPageFaults(keyedPage)), "") << keyer.process.readAllStandardError().right(3000).constData() << "\n"
                                                    << windowsText(fixture.processorLog().right(3000));
    SpindrelProtocol::setTimeout(SpindrelProtocol::kDefaultTimeout);
}
