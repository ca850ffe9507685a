#include "QAVO_Template.h"



#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

TEST(QAVO_TemplateQueues, ThePoolHandsOutItsQueuesInRotation)
{
    QAVO_Template::resetRenderingPool(8);
    QStringList labels;
    for (int i = 0; i < 9; ++i)
        labels.append(QString::fromUtf8(QAVO_Template::nextRenderingQueue().label()));
    QStringList expected;
    for (int index : {0, 1, 2, 3, 4, 5, 6, 7, 0})
        expected.append(QStringLiteral("com.vantorel.qavo.template.rendering.%1").arg(index));
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(QString::fromUtf8(QAVO_Template::atomicQueue().label()),
              QStringLiteral("com.vantorel.qavo.queue.shared.atomic.template"));
    QAVO_Template::resetRenderingPool();
}

TEST(QAVO_TemplateQueues, ATemplateHasOneQueueWhoeverAsksFirst)
{
    for (int round = 0; round < 20; ++round) {
        const QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
        layout->setObject(QStringLiteral("Portrait"), QAVO_XML_object::kNameKey);
        std::promise<void> go;
        const std::shared_future<void> start = go.get_future().share();
        auto ask = [&] { start.wait(); return layout->renderingQueue(); };
        auto first = std::async(std::launch::async, ask);
        auto second = std::async(std::launch::async, ask);
        go.set_value();
        const DispatchQueue a = first.get();
        const DispatchQueue b = second.get();
        ASSERT_FALSE(a.isNull());
        EXPECT_EQ(a.label(), b.label());
        EXPECT_TRUE(a == b);
        EXPECT_EQ(QString::fromUtf8(a.label()), QStringLiteral("com.vantorel.qavo.queue.rendering.Portrait"));
    }
}

TEST(QAVO_TemplateQueues, ThumbnailScaleFitsTheFrameInto192)
{
    const QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
    layout->setFrame(QRectF(0, 0, 1800, 1200));
    const std::optional<double> scale = layout->scaleForSize(QAVO_Template::sizeThumbnail());
    ASSERT_TRUE(scale);
    EXPECT_NEAR(*scale, 0.106666, 1e-5);
    EXPECT_EQ(layout->sizeScaledToSize(QAVO_Template::sizeThumbnail()), QSizeF(192, 128));
    EXPECT_FALSE(layout->scaleForSize(QSizeF(0, 192)));
    EXPECT_FALSE(layout->scaleForSize(QSizeF(-1, 192)));

    layout->setFrame(QRectF(0, 0, 0, 1200));
    EXPECT_FALSE(layout->scaleForSize(QAVO_Template::sizeThumbnail()));
    EXPECT_EQ(layout->sizeScaledToSize(QAVO_Template::sizeThumbnail()), QSizeF(0, 1200));
}

TEST(QAVO_TemplateQueues, AnImageLayerIsSetWhenItsFileIsAnImage)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("photo.png"));
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(QImage(4, 4, QImage::Format_RGB32).save(photo));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));

    const QAVO_TemplatePtr saved = QAVO_Template::templateForSavingCKTemplateAsis();
    EXPECT_EQ(saved->layerType(), quint32(QAVO_Template::LayerTypeContainer));
    ASSERT_EQ(saved->layers().size(), 1);
    const QAVO_TemplatePtr image = saved->layers().first();
    EXPECT_EQ(image->layerType(), quint32(QAVO_Template::LayerTypeImage));
    EXPECT_EQ(image->key(), QStringLiteral("image1"));

    const QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
    layout->addLayer(saved);
    EXPECT_FALSE(layout->hasAnyImageLayerSet());
    for (const QString& path : {text, dir.filePath(QStringLiteral("missing.jpg"))}) {
        image->setGraphicPath(path);
        EXPECT_FALSE(layout->hasAnyImageLayerSet()) << path.toStdString();
    }
    image->setGraphicPath(photo);
    EXPECT_TRUE(layout->hasAnyImageLayerSet());
}
