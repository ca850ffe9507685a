#pragma once

// What the template tests share: files written into a folder, the data folder's template folders
// cleared of what a test left there, and a run in the station's or the processor's role.
#include "QAVO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include <functional>

namespace templatetest {

// Writes `text` to `path`, making the folders on the way.
inline QString writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
    return path;
}

// A template file around the layout elements given.
inline QByteArray templateText(const QByteArray& layouts, const QByteArray& version = "1.0")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data type=\"QAVO_Template\" version=\"" + version + "\">\n" + layouts
           + "\n</data>\n";
}

inline QString folderOf(const QUrl& folder)
{
    return QDir::cleanPath(folder.toLocalFile());
}

// Empties the data folder's Templates and Nodes folders when it goes.
class DataFolderGuard
{
public:
    DataFolderGuard() { clear(); }
    ~DataFolderGuard() { clear(); }
    DataFolderGuard(const DataFolderGuard&) = delete;
    DataFolderGuard& operator=(const DataFolderGuard&) = delete;

    static QString templates() { return folderOf(QAVO::qavoDirectoryTemplates()); }
    static QString printTemplates() { return folderOf(QAVO::qavoDirectoryTemplatesPrintTemplates()); }
    static QString nodes() { return folderOf(QAVO::qavoDirectoryNodes()); }

private:
    static void clear()
    {
        for (const QString& folder : {templates(), nodes()}) {
            QDir dir(folder);
            for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
                if (entry.isDir() && !entry.isSymLink())
                    QDir(entry.filePath()).removeRecursively();
                else
                    QFile::remove(entry.filePath());
            }
        }
        QDir().mkpath(printTemplates());
    }
};

// Runs `body` as the given role (the bundle identifier decides station or processor).
inline void asRole(const QString& bundleIdentifier, const std::function<void()>& body)
{
    const QByteArray saved = qgetenv("QAVO_BUNDLE_IDENTIFIER");
    qputenv("QAVO_BUNDLE_IDENTIFIER", bundleIdentifier.toUtf8());
    body();
    if (saved.isNull())
        qunsetenv("QAVO_BUNDLE_IDENTIFIER");
    else
        qputenv("QAVO_BUNDLE_IDENTIFIER", saved);
}

} // namespace templatetest
