/*
 * Accepts a file name in two steps, first as a single path component, then by the canonical folder
 * it would land in, and fills the target only when both pass.
 */
#include "QAVO_PrefsFileName.h"

#include "Error.h"
#include "MRVKLN_Extras_NSURL.h"

#include <QDir>
#include <QFileInfo>

Error QAVO_PrefsFileName::check(const QUrl& folder, const QString& fileName, QUrl* target)
{
    if (const Error refused = MRVKLN_Extras_NSURL::checkPathComponent(fileName))
        return refused;
    const QString folderPath = folder.toLocalFile();
    if (folderPath.isEmpty())
        return Error(QStringLiteral("User Error"), 2, QStringLiteral("The name \"%1\" cannot be used.").arg(fileName.left(64)),
                     QStringLiteral("There is no folder to save it in."));
    // The folder as the file system resolves it (a link to the data tree is fine); the file must
    // land directly inside it.
    const QString canonicalFolder = QFileInfo(folderPath).canonicalFilePath();
    const QString path = QDir(folderPath).filePath(fileName);
    // The parent is resolved, not the file itself, because canonicalFilePath is empty for a file
    // that does not exist yet.
    const QString canonicalParent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    // The empty test refuses a missing folder; otherwise two empty paths would compare equal and
    // pass.
    if (canonicalFolder.isEmpty() || canonicalParent != canonicalFolder)
        return Error(QStringLiteral("User Error"), 2, QStringLiteral("The name \"%1\" cannot be used.").arg(fileName.left(64)),
                     QStringLiteral("The file would not be saved in %1.").arg(QDir::toNativeSeparators(folderPath)));
    if (target)
        *target = QUrl::fromLocalFile(path);
    return {};
}
