// Paths from outside data stay below their reader's folders, judged on the file system: absolute
// paths elsewhere, climbs and planted links are refused; the excluded folders cut holes.
#include "PathConfinement.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Builds a real folder tree with files and links anew for each test, since confinement is decided
// by what is on disk and not by the text of a path alone.
class PathConfinementTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The temporary folder may itself be reached through a link. Starting from its resolved
        // path lets the expected paths compare equal to the resolved ones that confine returns.
        m_root = QDir(m_folder.path()).canonicalPath();
        for (const char* folder : {"data/Images", "data/Packages", "data/Jobs/Pending/a.qavojob/Images", "outside"})
            ASSERT_TRUE(QDir().mkpath(path(QLatin1String(folder))));
        for (const char* file : {"data/Images/in.jpg", "data/Packages/p.xml", "data/Jobs/Pending/a.qavojob/Images/x.jpg",
                                 "data/Jobs/Pending/other.jpg", "outside/canary.jpg"})
            write(path(QLatin1String(file)));
        // Four kinds of link: to a file outside, to a file inside, to a folder outside, and to a
        // target that does not exist.
        ASSERT_TRUE(QFile::link(path("outside/canary.jpg"), path("data/Images/link-out.jpg")));
        ASSERT_TRUE(QFile::link(path("data/Images/in.jpg"), path("data/Images/link-in.jpg")));
        ASSERT_TRUE(QFile::link(path("outside"), path("data/Images/folder-out")));
        ASSERT_TRUE(QFile::link(path("nowhere/at/all.jpg"), path("data/Images/dangling.jpg")));
    }

    // Joins without cleaning, so that a ".." in a case reaches confine as written.
    QString path(const QString& relative) const { return m_root + u'/' + relative; }
    static void write(const QString& file)
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
    }
    // The allowed roots come first, then the excluded folders. The job bundle is a root inside the
    // excluded jobs folder and stays readable: its x.jpg is taken, while other.jpg one level up is
    // refused.
    PathConfinement::Roots roots() const
    {
        return {{path("data"), path("data/Jobs/Pending/a.qavojob")}, {path("data/Packages"), path("data/Jobs")}};
    }

    QTemporaryDir m_folder;
    QString m_root;
};

TEST_F(PathConfinementTest, TakesOnlyWhatLiesInTheRoots)
{
    struct Case
    {
        const char* path;
        const char* expected;   // relative to the temporary root; nullptr: refused
    };
    const Case cases[] = {
        {"data/Images/in.jpg", "data/Images/in.jpg"},
        {"data/Images/new/not-yet.jpg", "data/Images/new/not-yet.jpg"},   // not there yet: taken as written
        {"data/Images/link-in.jpg", "data/Images/in.jpg"},                 // a link inside resolves inside
        {"data/Jobs/Pending/a.qavojob/Images/x.jpg", "data/Jobs/Pending/a.qavojob/Images/x.jpg"},
        {"outside/canary.jpg", nullptr},
        {"data/Images/../../outside/canary.jpg", nullptr},
        {"data/Images/link-out.jpg", nullptr},
        {"data/Images/folder-out/canary.jpg", nullptr},
        {"data/Images/dangling.jpg", nullptr},
        {"data/Packages/p.xml", nullptr},          // an excluded folder
        {"data/Jobs/Pending/other.jpg", nullptr},  // beside the own bundle, in the excluded jobs folder
    };
    for (const Case& c : cases) {
        Error error;
        // The third argument is the name under which the path was given; a refusal must repeat it
        // in its message.
        const QString got = PathConfinement::confine(path(QLatin1String(c.path)), roots(), QStringLiteral("image1"), &error);
        if (c.expected) {
            EXPECT_EQ(got, path(QLatin1String(c.expected))) << c.path << " " << error.localizedDescription().toStdString();
        } else {
            EXPECT_TRUE(got.isEmpty()) << c.path << " gave " << got.toStdString();
            EXPECT_EQ(error.code(), PathConfinement::kRefusedCode);
            EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("image1"))) << error.localizedDescription().toStdString();
            // The message shows the path as it was asked for, with its climbs and link names, and
            // not what it resolved to.
            EXPECT_TRUE(error.localizedDescription().contains(QLatin1String(c.path))) << error.localizedDescription().toStdString();
        }
    }
    // Never relative to the current folder.
    EXPECT_TRUE(PathConfinement::confine(QStringLiteral("data/Images/in.jpg"), roots(), QStringLiteral("k")).isEmpty());
}

TEST_F(PathConfinementTest, RelativePathsStayBelowTheirFolder)
{
    const QString images = path("data/Images");
    EXPECT_EQ(PathConfinement::confineBelow(images, QStringLiteral("in.jpg"), QStringLiteral("filepath")), path("data/Images/in.jpg"));
    // The folder "sub" does not exist, yet the path is taken, because "sub/.." cancels out and the
    // result stays below the images folder.
    EXPECT_EQ(PathConfinement::confineBelow(images, QStringLiteral("sub/../in.jpg"), QStringLiteral("filepath")), path("data/Images/in.jpg"));
    // A base folder is stricter than the roots: climbing out is refused, as are an absolute path,
    // links that lead outside and an empty path. Each refusal gives both an empty result and the
    // error code.
    for (const char* refused : {"../Packages/p.xml", "..", "/etc/passwd", "link-out.jpg", "folder-out/canary.jpg", ""}) {
        Error error;
        EXPECT_TRUE(PathConfinement::confineBelow(images, QLatin1String(refused), QStringLiteral("filepath"), &error).isEmpty()) << refused;
        EXPECT_EQ(error.code(), PathConfinement::kRefusedCode) << refused;
    }
}

} // namespace
