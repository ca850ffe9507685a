#pragma once

// What the chroma-key editor's tests share: photos made here, the editor opened in a window of its
// own with that window's undo stack, and the photo's record read back with outside tools.
#include "ChromaKeyEditor.h"

#include "CIPlugIn.h"
#include "DispatchQueue.h"
#include "Fixtures.h"
#include "Paths.h"
#include "Plist.h"
#include "RunProcess.h"
#include "SpindrelProtocol.h"
#include "TestEnvironment.h"
#include "SpinUntil.h"
#include "StagedKeyingService.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUndoStack>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>


namespace cktest {

inline bool loadChromaKeyFilter()
{
    static const bool loaded = CIPlugIn::loadPlugInsFromFolder(Paths::resourcesFolder(), {QStringLiteral("Verdalume")}) > 0;
    return loaded;
}

// A green screen with a red subject in its middle, as a JPEG.
inline QString makeGreenScreenPhoto(const QString& name, QSize size = {200, 100})
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(QColor(20, 200, 40));
    QPainter painter(&picture);
    painter.fillRect(QRect(size.width() / 4, size.height() / 4, size.width() / 2, size.height() / 2), QColor(200, 30, 30));
    painter.end();
    const QString path = QavoTest::tempPath(name);
    EXPECT_TRUE(picture.save(path, "JPEG", 95));
    return path;
}

// The record as outside tools read it: the XMP text with exiv2, the property list with plistutil.
inline QVariantMap recordByTools(const QString& path)
{
    const QString packet = QString::fromUtf8(QavoTest::runProcess(QStringLiteral("exiv2"), {QStringLiteral("-pX"), path}, 30000).standardOutput);
    static const QRegularExpression element(QStringLiteral("<qavo:image_attr>([^<]*)</qavo:image_attr>"));
    static const QRegularExpression attribute(QStringLiteral("qavo:image_attr=\"([^\"]*)\""));
    QRegularExpressionMatch match = element.match(packet);
    if (!match.hasMatch())
        match = attribute.match(packet);
    if (!match.hasMatch())
        return {};
    const QString binary = QavoTest::tempPath(QStringLiteral("record-%1.bplist").arg(QDateTime::currentMSecsSinceEpoch()));
    QFile file(binary);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QByteArray::fromBase64(match.captured(1).toLatin1()));
    file.close();
    const QavoTest::ProcessResult xml =
        QavoTest::runProcess(QStringLiteral("plistutil"), {QStringLiteral("-i"), binary, QStringLiteral("-f"), QStringLiteral("xml")}, 30000);
    EXPECT_TRUE(xml.succeeded()) << xml.standardError.constData();
    return Plist::fromData(xml.standardOutput).toMap();
}

inline QDateTime modified(const QString& path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
}

inline void setModified(const QString& path, const QDateTime& date)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(date, QFileDevice::FileModificationTime));
}

// Returns once the editor's delayed show of the photo's settings, asked for before this call, has
// had its turn: a block after the same wait, scheduled later, comes after it on the main queue.
inline bool waitPastTheLoadDelay(int timeoutMs = 10000)
{
    const auto passed = std::make_shared<bool>(false);
    DispatchQueue::main().after(ChromaKeyEditor::kLoadDelay, [passed] { *passed = true; });
    return spinUntil([&] { return *passed; }, timeoutMs);
}

// A window with a button the editor opens at, and the window's undo stack.
struct Host
{
    Host()
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        anchor = new QPushButton(QStringLiteral("Chroma Key"), window.get());
        layout->addWidget(anchor);
        stack = new QUndoStack(window.get());
        window->resize(300, 200);
        window->show();
    }
    ~Host()
    {
        if (editor)
            editor->closeEditor();
        spinFor(50);
    }

    // Opens the editor on the photo and waits until its settings are shown.
    ChromaKeyEditor* open(const QString& photo, QAVO_TemplateViewController* canvas = nullptr)
    {
        editor = ChromaKeyEditor::showForPhoto(QUrl::fromLocalFile(photo), anchor, 1, canvas);
        if (!editor)
            return nullptr;
        QSignalSpy applied(editor.data(), &ChromaKeyEditor::settingsApplied);
        EXPECT_TRUE(applied.wait(5000)) << "the settings were not shown";
        return editor;
    }

    std::unique_ptr<QWidget> window;
    QPushButton* anchor = nullptr;
    QUndoStack* stack = nullptr;
    QPointer<ChromaKeyEditor> editor;
};

// The staged keying service: requests of the editor go to it.
using KeyingService = QavoTest::StagedKeyingService;

inline QVariantMap ckSettings(const QString& path)
{
    return recordByTools(path).value(QStringLiteral("CKSettings")).toMap();
}

inline QVariantMap zorvanta(const QString& path)
{
    return recordByTools(path).value(QStringLiteral("CKZorvanta")).toMap();
}

} // namespace cktest
