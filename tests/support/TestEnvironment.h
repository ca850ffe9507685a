#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace QavoTest {

// Points HOME, the XDG folders, TMPDIR, QAVO_SYSTEM_ROOT and CUPS_SERVER (the socket of a
// PrivateCups scheduler) at a fresh temporary folder for as long as it lives (and the resources and libexec folders at the build's stage folder, unless set), and
// puts the previous values back afterwards. The test main makes one for the whole
// program; a test that needs a clean slate makes its own.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    QString root() const { return m_dir.path(); }
    QString home() const;
    QString systemRoot() const;
    QString configHome() const;
    QString dataHome() const;
    QString cacheHome() const;
    QString stateHome() const;
    QString runtimeDir() const;
    QString tempDir() const;
    QString cupsServer() const;

private:
    void set(const char* name, const QString& value);

    QTemporaryDir m_dir;
    QHash<QByteArray, std::optional<QByteArray>> m_saved;
};

// A folder's path inside the source tree (tests/fixtures etc.).
QString sourcePath(const QString& relative);
// A path inside the build's stage folder ($QAVO_STAGE_DIR, set by ctest), laid out like an installation.
QString stagePath(const QString& relative);

} // namespace QavoTest
