/*
 * Redirects the process's home, XDG, temporary, system-root and CUPS variables to paths under
 * root() while a TestEnvironment lives. The constructor saves the old values before changing them,
 * and the destructor puts them back. The path getters only build strings; the constructor creates
 * the folders. sourcePath() and stagePath() work without an instance, from a variable or a
 * compiled-in folder.
 */
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <optional>

namespace QavoTest {

namespace {
// Each variable the constructor changes must be listed here, or the destructor leaves it changed.
const char* const kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                  "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR", "QAVO_SYSTEM_ROOT",
                                  "QAVO_RESOURCES_DIR", "QAVO_LIBEXEC_DIR", "CUPS_SERVER"};
}

// tempPath() is read while TMPDIR still has its old value, so the folder is made in the outer
// temporary folder.
TestEnvironment::TestEnvironment()
    : m_dir(QDir::tempPath() + QStringLiteral("/qavo-test-XXXXXX"))
{
    Q_ASSERT(m_dir.isValid());
    for (const char* name : kVariables) {
        // nullopt marks an unset variable, so that one set to an empty value is restored as empty
        // and not removed.
        m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    set("HOME", home());
    set("XDG_CONFIG_HOME", configHome());
    set("XDG_DATA_HOME", dataHome());
    set("XDG_CACHE_HOME", cacheHome());
    set("XDG_STATE_HOME", stateHome());
    set("XDG_RUNTIME_DIR", runtimeDir());
    set("TMPDIR", tempDir());
    set("QAVO_SYSTEM_ROOT", systemRoot());
    // Test programs are not installed beside their resources: point them at the build's stage folder.
    if (!qEnvironmentVariableIsSet("QAVO_RESOURCES_DIR"))
        qputenv("QAVO_RESOURCES_DIR", stagePath(QStringLiteral("share/qavo")).toLocal8Bit());
    if (!qEnvironmentVariableIsSet("QAVO_LIBEXEC_DIR"))
        qputenv("QAVO_LIBEXEC_DIR", stagePath(QStringLiteral("libexec")).toLocal8Bit());
    // Printing reaches only a scheduler of the test's own (PrivateCups), never the machine's. libcups
    // reads the variable once per thread, so it is set here, before any thread starts.
    QDir().mkpath(root() + QStringLiteral("/cups"));
    // Only the socket's folder exists at this point; the socket appears when a scheduler listens
    // on it.
    qputenv("CUPS_SERVER", QFile::encodeName(cupsServer()));
    // The XDG rules want the runtime folder open to its owner alone. It must exist by now, so this
    // follows set().
    QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The body runs before m_dir is destroyed, so the variables are restored first.
TestEnvironment::~TestEnvironment()
{
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
        if (it.value())
            qputenv(it.key().constData(), *it.value());
        else
            qunsetenv(it.key().constData());
    }
}

QString TestEnvironment::home() const { return root() + QStringLiteral("/home"); }
QString TestEnvironment::systemRoot() const { return root() + QStringLiteral("/system"); }
QString TestEnvironment::configHome() const { return home() + QStringLiteral("/.config"); }
QString TestEnvironment::dataHome() const { return home() + QStringLiteral("/.local/share"); }
QString TestEnvironment::cacheHome() const { return home() + QStringLiteral("/.cache"); }
QString TestEnvironment::stateHome() const { return home() + QStringLiteral("/.local/state"); }
QString TestEnvironment::runtimeDir() const { return root() + QStringLiteral("/runtime"); }
QString TestEnvironment::tempDir() const { return root() + QStringLiteral("/tmp"); }
QString TestEnvironment::cupsServer() const { return root() + QStringLiteral("/cups/cups.sock"); }

// Creates the value as a folder too, so it suits folder variables only; CUPS_SERVER names a socket
// and is set directly.
void TestEnvironment::set(const char* name, const QString& value)
{
    QDir().mkpath(value);
    qputenv(name, value.toLocal8Bit());
}

QString sourcePath(const QString& relative)
{
    QString root = qEnvironmentVariable("QAVO_SOURCE_DIR");
    // An empty variable counts as unset. An absolute `relative` is returned as it is, and nothing
    // checks that the path exists.
    if (root.isEmpty())
        root = QStringLiteral(QAVO_SOURCE_DIR_FALLBACK);
    return QDir(root).filePath(relative);
}

// The constructor calls this for the resource and libexec folders, so QAVO_STAGE_DIR must be set
// earlier to affect them.
QString stagePath(const QString& relative)
{
    QString root = qEnvironmentVariable("QAVO_STAGE_DIR");
    if (root.isEmpty())
        root = QStringLiteral(QAVO_STAGE_DIR_FALLBACK);
    return QDir(root).filePath(relative);
}

} // namespace QavoTest
