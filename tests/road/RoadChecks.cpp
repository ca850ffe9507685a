/*
 * Starts the camera writer for a test, and reads a photo's settings record with command-line
 * tools. The record goes from the XMP text of exiv2 through a base64 decode into a temporary file,
 * which plistutil turns into XML text. A step that fails ends the call with a null pointer or an
 * empty string, and the reason goes into `why`.
 */
#include "RoadChecks.h"

#include "Fixtures.h"
#include "RunProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace QavoRoad {

namespace {

// Hands back the empty string, so that a reader can report and leave in one `return fail(...)`;
// `why` may be null.
QString fail(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return {};
}

} // namespace

std::unique_ptr<QProcess> startCameraWriter(const QString& folder, const QStringList& arguments, QString* why)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/road-camera-writer");
    if (!QFileInfo(program).isExecutable()) {
        fail(why, QStringLiteral("no camera writer at %1").arg(program));
        return nullptr;
    }
    // The caller has to hold the returned pointer as long as the writer should work: QProcess
    // kills a child that still runs when it is destroyed.
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(QStringList{folder} + arguments);
    process->start();
    if (!process->waitForStarted(10000)) {
        fail(why, QStringLiteral("the camera writer did not start: %1").arg(process->errorString()));
        return nullptr;
    }
    return process;
}

QString settingsRecordByExiv2(const QString& photo, QString* why)
{
    const QavoTest::ProcessResult xmp = QavoTest::runProcess(QStringLiteral("exiv2"), {QStringLiteral("-pX"), photo});
    if (!xmp.succeeded())
        return fail(why, QStringLiteral("exiv2 -pX %1: %2").arg(photo, QString::fromUtf8(xmp.standardError)));
    // The record is one property of the packet, as an attribute or as an element.
    static const QRegularExpression property(QStringLiteral(R"re(qavo:image_attr(?:="([^"]*)"|>([^<]*)<))re"));
    const QRegularExpressionMatch match = property.match(QString::fromUtf8(xmp.standardOutput));
    if (!match.hasMatch())
        return fail(why, QStringLiteral("no settings record in the XMP of %1").arg(photo));
    // One alternative of the pattern captures and the other group stays empty: an attribute's
    // value is in group 1, an element's text in group 2. The text QUJD, for example, decodes to
    // the bytes ABC.
    const QString base64 = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    const QByteArray plist = QByteArray::fromBase64(base64.trimmed().toLatin1());
    const QString binary = QavoTest::tempPath(QFileInfo(photo).fileName() + QStringLiteral(".record.plist"));
    const QString text = binary + QStringLiteral(".xml");
    QFile out(binary);
    if (!out.open(QIODevice::WriteOnly) || out.write(plist) != plist.size())
        return fail(why, QStringLiteral("cannot write %1").arg(binary));
    // Closed before plistutil runs, because QFile may still hold written bytes in its buffer.
    out.close();
    const QavoTest::ProcessResult converted =
        QavoTest::runProcess(QStringLiteral("plistutil"), {QStringLiteral("-i"), binary, QStringLiteral("-o"), text});
    if (!converted.succeeded())
        return fail(why, QStringLiteral("plistutil: %1").arg(QString::fromUtf8(converted.standardError)));
    return QString::fromUtf8(QavoTest::fileBytes(text));
}

} // namespace QavoRoad
