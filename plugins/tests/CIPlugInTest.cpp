/*
 * Loads filter plug-ins from temporary folders and checks what gets registered, what is logged and
 * how unusable files are refused. The filter registry is shared by the whole process, so the tests
 * allow for plug-ins that were loaded earlier.
 */
#include "CIFilter.h"
#include "CIPlugIn.h"
#include "PlugInSupport.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Qt's message handler is a plain function pointer that cannot capture, so the messages are
// gathered in a global.
QStringList g_messages;

void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages.append(message);
}

} // namespace

TEST(CIPlugIn, MissingPlugInIsSkippedAndTheOtherLoads)
{
    QTemporaryDir resources;
    ASSERT_TRUE(QFile::copy(QDir(stagedResourcesFolder()).filePath(QStringLiteral("QAVOOldTimeSepia.plugin")),
                            resources.filePath(QStringLiteral("QAVOOldTimeSepia.plugin"))));
    // Another test may have loaded this one already, so the check below compares with the state
    // before, not with false.
    const bool verdalumeBefore = CIFilter::isFilterAvailable(QStringLiteral("Verdalume"));

    // Debug output of this category has to be enabled before loading, or the expected message
    // might never reach the handler.
    QLoggingCategory::setFilterRules(QStringLiteral("qavo.platform.coreimage.debug=true"));
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    const int loaded = CIPlugIn::loadPlugInsFromFolder(resources.path(), CIPlugIn::standardPlugInNames());
    // Restored before the checks, so the list holds only what was logged during the load.
    qInstallMessageHandler(previous);

    EXPECT_EQ(loaded, 1);
    EXPECT_TRUE(g_messages.filter(QStringLiteral("plug-in Verdalume is not in")).size() == 1) << g_messages.join('\n').toStdString();
    EXPECT_TRUE(CIFilter::isFilterAvailable(QStringLiteral("OldTimeSepia")));
    EXPECT_EQ(CIFilter::isFilterAvailable(QStringLiteral("Verdalume")), verdalumeBefore);
    EXPECT_TRUE(CIFilter::filterWithName(QStringLiteral("OldTimeSepia")));

    // The full resources folder then adds the other one; the one loaded already is not loaded twice.
    EXPECT_TRUE(loadStagedPlugIns("Verdalume"));
    EXPECT_EQ(CIFilter::filterNames().count(QStringLiteral("OldTimeSepia")), 1);
}

TEST(CIPlugIn, RefusesWhatIsNotAPlugIn)
{
    QTemporaryDir folder;
    const QString notALibrary = folder.filePath(QStringLiteral("Broken.plugin"));
    QFile file(notALibrary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an ELF file");
    file.close();
    struct Case { QString path; bool allowCode; };
    // Three separate reasons to refuse: a file that is no library, a path that does not exist, and
    // a staged plug-in whose code may not be run.
    for (const Case& c : {Case{notALibrary, true}, Case{folder.filePath(QStringLiteral("Absent.plugin")), true},
                          Case{QDir(stagedResourcesFolder()).filePath(QStringLiteral("Verdalume.plugin")), false}}) {
        // A fresh error each time, so one left by an earlier case cannot satisfy the check.
        Error error;
        EXPECT_FALSE(CIPlugIn::loadPlugIn(c.path, c.allowCode, &error)) << c.path.toStdString();
        EXPECT_TRUE(error.is(kCIFilterErrorDomain, kCIFilterPlugInUnloadable));
    }
    EXPECT_EQ(CIPlugIn::loadPlugInsFromFolder(folder.path(), {QStringLiteral("Broken")}), 0);
}
