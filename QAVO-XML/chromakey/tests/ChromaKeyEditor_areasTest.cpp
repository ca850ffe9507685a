#include "ChromaKeyEditor.h"

#include "ChromaKeyEditorTestSupport.h"

#include "CKEditorView.h"
#include "CKMapObjectsModel.h"

#include "CIFilter.h"
#include "Defaults.h"
#include "NSURL_QAVOXMP.h"

#include <QMimeData>
#include <QTest>

using namespace cktest;

namespace {

const QString kAreasCK = QStringLiteral("CKSettings");
const QString kAreasZ = QStringLiteral("CKZorvanta");

// The editor on a fresh photo, its image view 200 x 100 points as the samples assume.
class AreaEditing : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loadChromaKeyFilter());
        Defaults::standard().removeObjectForKey(ChromaKeyEditor::kPrefHideOverrideAreaOutlines);
        m_photo = makeGreenScreenPhoto(QStringLiteral("areas-%1.jpg").arg(++s_count));
        ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(m_photo), QVariantMap{{kAreasCK, QVariantMap{{QStringLiteral("useMultiStep"), false}}}}));
        m_editor = m_host.open(m_photo);
        ASSERT_TRUE(m_editor);
        m_editor->viewEditor()->setPreferredSize(QSize(200, 100));
        ASSERT_TRUE(spinUntil([&] { return m_editor->viewEditor()->size() == QSize(200, 100); }));
        ASSERT_EQ(m_editor->sublayerCK()->size(), QSizeF(200, 100));
    }

    // A point of the samples (origin at the lower left) on the widget.
    QPoint at(double x, double y) const { return QPoint(int(x), int(100 - y)); }

    void drag(QPointF from, QPointF to)
    {
        QWidget* view = m_editor->viewEditor();
        QTest::mousePress(view, Qt::LeftButton, {}, at(from.x(), from.y()));
        QTest::mouseMove(view, at((from.x() + to.x()) / 2, (from.y() + to.y()) / 2));
        QTest::mouseMove(view, at(to.x(), to.y()));
    }
    void release(QPointF to) { QTest::mouseRelease(m_editor->viewEditor(), Qt::LeftButton, {}, at(to.x(), to.y())); }
    void click(QPointF point) { QTest::mouseClick(m_editor->viewEditor(), Qt::LeftButton, {}, at(point.x(), point.y())); }

    QStringList codes() const
    {
        QStringList list;
        for (const CKMapObject::Ptr& object : m_editor->mapObjects())
            list << object->mapcode();
        return list;
    }

    QString m_photo;
    Host m_host;
    ChromaKeyEditor* m_editor = nullptr;
    static inline int s_count = 0;
};

} // namespace

TEST_F(AreaEditing, ARectangleDragGivesItsCodeAndGoesOnTop)
{
    m_editor->setCurrentModeOverrideArea(1);
    m_editor->setCkObjectType(1);
    drag({30, 40}, {10, 10});
    EXPECT_EQ(m_editor->ckMask(), QStringLiteral("FG.05.10.10.30"));
    release({10, 10});
    ASSERT_EQ(m_editor->mapObjects().size(), 1);
    EXPECT_EQ(m_editor->mapObjects()[0]->mapcode(), QStringLiteral("FG.050.100.100.300"));
    EXPECT_TRUE(m_editor->ckMask().isEmpty());

    // The next one lies above it; an ellipse keeps its shape letter.
    m_editor->setCurrentModeOverrideArea(2);
    m_editor->setCkObjectType(0);
    drag({100, 20}, {140, 80});
    release({140, 80});
    EXPECT_EQ(codes(), (QStringList{QStringLiteral("ER.500.200.200.600"), QStringLiteral("FG.050.100.100.300")}));
    EXPECT_EQ(m_editor->inputMaskingMap(), QStringLiteral("FG.050.100.100.300ER.500.200.200.600"));
    EXPECT_EQ(m_editor->filterCK()->value(QStringLiteral("inputMaskingMap")).toString(), m_editor->inputMaskingMap());

    // A press released without a drag adds nothing.
    click({60, 60});
    EXPECT_EQ(m_editor->mapObjects().size(), 2);

    // The hand-over reaches the record's keyer settings and the fast key's settings.
    EXPECT_TRUE(spinUntil([&] { return zorvanta(m_photo).value(QStringLiteral("inputMaskingMap")) == m_editor->inputMaskingMap(); }, 10000));
    EXPECT_TRUE(spinUntil([&] { return ckSettings(m_photo).value(QStringLiteral("inputMaskingMap")) == m_editor->inputMaskingMap(); }, 10000));
}

// The photo's settings are shown a moment after it opens. What the operator does before that is
// done on top of them, and the delayed show takes none of it back: neither the area drawn nor the
// limit moved, and the stored area and limit are there too.
TEST_F(AreaEditing, ChangesBeforeThePhotosSettingsShowAreKeptWithTheStoredOnes)
{
    const QString stored = QStringLiteral("FG.100.100.200.200");
    const QString photo = makeGreenScreenPhoto(QStringLiteral("areas-early.jpg"));
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(photo),
                                          QVariantMap{{kAreasCK, QVariantMap{{QStringLiteral("useMultiStep"), false},
                                                                        {QStringLiteral("inputColorAMax"), 0.2},
                                                                        {QStringLiteral("inputMaskingMap"), stored}}}}));
    m_editor->setUrlImage(QUrl::fromLocalFile(photo));
    m_editor->viewEditor()->setPreferredSize(QSize(200, 100));
    ASSERT_EQ(m_editor->viewEditor()->size(), QSize(200, 100));

    m_editor->setFilterValue(QStringLiteral("inputColorBMin"), 0.4);
    EXPECT_TRUE(m_editor->isRecordShown());
    m_editor->setCurrentModeOverrideArea(1);
    m_editor->setCkObjectType(0);
    drag({100, 20}, {140, 80});
    release({140, 80});
    ASSERT_TRUE(waitPastTheLoadDelay());

    EXPECT_EQ(codes().join(u' ').toStdString(), "FR.500.200.200.600 " + stored.toStdString());
    EXPECT_EQ(m_editor->identifierCKMode().toStdString(), ChromaKeyEditor::kModeFastCK.toStdString());
    EXPECT_DOUBLE_EQ(m_editor->filterCK()->value(QStringLiteral("inputColorAMax")).toDouble(), 0.2);
    EXPECT_DOUBLE_EQ(m_editor->filterCK()->value(QStringLiteral("inputColorBMin")).toDouble(), 0.4);
    const QString map = stored + QStringLiteral("FR.500.200.200.600");
    ASSERT_EQ(m_editor->inputMaskingMap().toStdString(), map.toStdString());
    QVariantMap written;
    EXPECT_TRUE(spinUntil([&] { return (written = ckSettings(photo)).value(QStringLiteral("inputMaskingMap")) == map; }, 10000)) << written.size();
    EXPECT_DOUBLE_EQ(written.value(QStringLiteral("inputColorAMax")).toDouble(), 0.2);
    EXPECT_DOUBLE_EQ(written.value(QStringLiteral("inputColorBMin")).toDouble(), 0.4);
}

TEST_F(AreaEditing, AreasOfType4ClearOneFullImageExclusion)
{
    m_editor->setCurrentModeOverrideArea(1);
    m_editor->setCkObjectType(4);
    drag({30, 40}, {10, 10});
    release({10, 10});
    ASSERT_EQ(m_editor->mapObjects().size(), 2);
    EXPECT_EQ(m_editor->inputMaskingMap(), QStringLiteral("FR.001.001.998.998FA.050.100.100.300"));
    // Stored with the letter A, the area reads back as type 2 and is stroked as one.
    EXPECT_EQ(m_editor->mapObjects()[0]->type(), CKMapObject::Clear);
    EXPECT_EQ(m_editor->mapObjects()[0]->shapeLayer()->strokeColor(), CKMapObject::colorForType(CKMapObject::Clear));
    drag({150, 50}, {190, 90});
    release({190, 90});
    // Each new one goes just above the exclusion, under the earlier ones.
    EXPECT_EQ(m_editor->inputMaskingMap(), QStringLiteral("FR.001.001.998.998FA.750.500.200.400FA.050.100.100.300"));
}

TEST_F(AreaEditing, AFreeFormIsWrittenInStepsAndEscapeDropsAPendingOne)
{
    m_editor->setCurrentModeOverrideArea(3);
    m_editor->setCkObjectType(0);
    click({20, 10});
    EXPECT_TRUE(m_editor->isDrawingFreeForm());
    EXPECT_TRUE(m_editor->viewEditor()->hasMouseTracking());
    click({120, 10});
    click({120, 60});
    QTest::mouseDClick(m_editor->viewEditor(), Qt::LeftButton, {}, at(120, 60));
    EXPECT_FALSE(m_editor->isDrawingFreeForm());
    EXPECT_FALSE(m_editor->viewEditor()->hasMouseTracking());
    ASSERT_EQ(m_editor->mapObjects().size(), 1);
    const CKMapObject::Ptr area = m_editor->mapObjects()[0];
    EXPECT_EQ(area->string(), QStringLiteral("BRM.100.100h.500v.500"));
    // The outline's own code describes the same triangle.
    const CKMapObject::Ptr reread = CKMapObject::mapObjectWithString(area->mapcode());
    EXPECT_EQ(reread->pathForSize({200, 100}).controlPointRect(), QRectF(20, 10, 100, 50));

    // Escape while drawing: outline and leader go, nothing is added.
    const qsizetype outlines = m_editor->sublayerCK()->sublayers().size();
    click({50, 50});
    click({80, 50});
    EXPECT_EQ(m_editor->sublayerCK()->sublayers().size(), outlines + 2);
    QTest::keyClick(m_editor->viewEditor(), Qt::Key_Escape);
    EXPECT_FALSE(m_editor->isDrawingFreeForm());
    EXPECT_EQ(m_editor->sublayerCK()->sublayers().size(), outlines);
    EXPECT_EQ(m_editor->mapObjects().size(), 1);

    // A rectangle drawn while a free form is pending becomes an area; the free form goes on.
    click({10, 90});
    m_editor->setCurrentModeOverrideArea(1);
    drag({150, 10}, {190, 40});
    release({190, 40});
    EXPECT_EQ(m_editor->mapObjects().size(), 2);
    EXPECT_TRUE(m_editor->isDrawingFreeForm());
    EXPECT_TRUE(m_editor->handleKey(Qt::Key_Escape));
    EXPECT_FALSE(m_editor->handleKey(Qt::Key_Escape));   // passed on when nothing is drawn
}

TEST_F(AreaEditing, APressSelectsTheTopmostAreaAndASecondOneMovesIt)
{
    m_editor->setCurrentModeOverrideArea(1);
    drag({10, 10}, {110, 60});
    release({110, 60});
    drag({50, 30}, {150, 90});
    release({150, 90});
    ASSERT_EQ(m_editor->mapObjects().size(), 2);
    const CKMapObject::Ptr top = m_editor->mapObjects()[0];

    m_editor->setCurrentModeOverrideArea(0);
    click({195, 5});   // on none: nothing selected
    EXPECT_FALSE(m_editor->selectedShape());
    click({70, 40});   // inside both
    ASSERT_EQ(m_editor->selectedObjects().size(), 1);
    EXPECT_EQ(m_editor->selectedObjects()[0], top);
    EXPECT_EQ(m_editor->selectedShape(), top->shapeLayer());
    EXPECT_EQ(top->shapeLayer()->sublayers().size(), 8);   // the handles

    const QString before = top->mapcode();
    drag({70, 40}, {90, 50});
    release({90, 50});
    EXPECT_EQ(top->mapcode(), QStringLiteral("FR.350.400.500.600"));
    EXPECT_NE(top->mapcode(), before);
    EXPECT_EQ(top->shapeLayer()->sublayers().size(), 8);   // the handles moved with it
    EXPECT_EQ(m_editor->filterCK()->value(QStringLiteral("inputMaskingMap")).toString(), m_editor->inputMaskingMap());

    // While outlines are hidden a moved area shows again.
    m_editor->setHideOverrideAreaOutlines(true);
    EXPECT_EQ(top->shapeLayer()->lineWidth(), 0);
    drag({90, 50}, {95, 55});
    release({95, 55});
    EXPECT_DOUBLE_EQ(top->shapeLayer()->lineWidth(), 1.5);

    // Delete removes the selected area; with nothing selected it removes nothing.
    QTest::keyClick(m_editor->viewEditor(), Qt::Key_Backspace);
    ASSERT_EQ(m_editor->mapObjects().size(), 1);
    EXPECT_NE(m_editor->mapObjects()[0], top);
    click({195, 5});   // on no area: nothing selected
    QTest::keyClick(m_editor->viewEditor(), Qt::Key_Delete);
    EXPECT_EQ(m_editor->mapObjects().size(), 1);
}

TEST_F(AreaEditing, TableRowsMoveByDragAndTheMapFollows)
{
    m_editor->setCurrentModeOverrideArea(1);
    const int emptyHeight = m_editor->tableViewHeight();
    for (int i = 0; i < 3; ++i) {
        drag({10.0 + 60 * i, 10}, {50.0 + 60 * i, 50});
        release({50.0 + 60 * i, 50});
    }
    CKMapObjectsModel* model = m_editor->areaModel();
    const QStringList before = codes();
    ASSERT_EQ(before.size(), 3);
    std::unique_ptr<QMimeData> row0(CKMapObjectsModel::mimeDataForRow(0));
    EXPECT_EQ(row0->data(ChromaKeyEditor::kTableRowType), QByteArray("0"));
    EXPECT_FALSE(model->canDropMimeData(row0.get(), Qt::MoveAction, 1, 0, {}));   // right below itself
    EXPECT_FALSE(model->canDropMimeData(row0.get(), Qt::MoveAction, 0, 0, {}));
    EXPECT_TRUE(model->canDropMimeData(row0.get(), Qt::MoveAction, 2, 0, {}));
    model->dropMimeData(row0.get(), Qt::MoveAction, 2, 0, {});
    EXPECT_EQ(codes(), (QStringList{before[1], before[0], before[2]}));
    EXPECT_EQ(m_editor->inputMaskingMap(), before[2] + before[0] + before[1]);

    // Payloads that are no row of the list are refused.
    QMimeData foreign;
    foreign.setData(ChromaKeyEditor::kTableRowType, QByteArray("7"));
    EXPECT_FALSE(model->canDropMimeData(&foreign, Qt::MoveAction, 0, 0, {}));
    foreign.setData(ChromaKeyEditor::kTableRowType, QByteArray("1e99999999999"));
    EXPECT_EQ(CKMapObjectsModel::rowDraggedFrom(&foreign), -1);
    QMimeData text;
    text.setText(QStringLiteral("0"));
    EXPECT_FALSE(model->acceptDrop(&text, 2));

    // The table's height follows the rows and counts one row when there are none.
    EXPECT_GT(m_editor->tableViewHeight(), emptyHeight);
    m_editor->removeAllMapObjects();
    EXPECT_EQ(m_editor->tableViewHeight(), emptyHeight);
    EXPECT_GT(emptyHeight, 0);
}

TEST_F(AreaEditing, UndoingEveryStepGivesBackTheOriginalRecordAndRedoTheEditedOne)
{
    const QVariantMap original = NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(m_photo)).value_or(QVariantMap());
    m_editor->setIdentifierCKMode(ChromaKeyEditor::kModeScene);
    m_editor->setIdentifierCKMode(ChromaKeyEditor::kModeFastCK);
    m_editor->setCurrentModeOverrideArea(1);
    for (int i = 0; i < 3; ++i) {
        drag({10.0 + 60 * i, 10}, {50.0 + 60 * i, 50});
        release({50.0 + 60 * i, 50});
    }
    std::unique_ptr<QMimeData> row0(CKMapObjectsModel::mimeDataForRow(0));
    m_editor->areaModel()->dropMimeData(row0.get(), Qt::MoveAction, 2, 0, {});
    m_editor->setFilterValue(QStringLiteral("inputColorAMax"), 0.25);
    const QString map = m_editor->inputMaskingMap();
    ASSERT_TRUE(spinUntil([&] {
        const QVariantMap record = NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(m_photo)).value_or(QVariantMap());
        return record.value(kAreasZ).toMap().value(QStringLiteral("inputMaskingMap")) == map
            && record.value(kAreasCK).toMap().value(QStringLiteral("inputMaskingMap")) == map
            && record.value(kAreasCK).toMap().value(QStringLiteral("inputColorAMax")) == 0.25;
    }, 10000));
    spinFor(800);   // nothing else is on its way
    const QVariantMap edited = NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(m_photo)).value_or(QVariantMap());
    ASSERT_GE(m_host.stack->count(), 3);

    while (m_host.stack->canUndo())
        m_host.stack->undo();
    EXPECT_EQ(recordByTools(m_photo), original);
    EXPECT_TRUE(m_editor->mapObjects().isEmpty());
    EXPECT_DOUBLE_EQ(m_editor->filterCK()->value(QStringLiteral("inputColorAMax")).toDouble(), 0.133);
    while (m_host.stack->canRedo())
        m_host.stack->redo();
    EXPECT_EQ(recordByTools(m_photo), edited);
    EXPECT_EQ(m_editor->inputMaskingMap(), map);

    // Ctrl+Z in the editor acts on the same stack.
    const int index = m_host.stack->index();
    QTest::keyClick(m_editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(m_host.stack->index(), index - 1);
    QTest::keyClick(m_editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(m_host.stack->index(), index);
}
