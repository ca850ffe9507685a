// A stand-in for a camera transfer: writes camera photos into a folder, each in chunks with pauses
// between them, as a capture program copies a picture off the camera. The pictures are made the same
// way on every run, so a test can tell which photo became which file.
//
//   road-camera-writer <folder> [--count N] [--first N] [--width W] [--height H]
//                               [--chunk-bytes B] [--pause-ms M] [--green-screen]
//
// With --green-screen each picture is a subject in front of a green screen instead: a green ground
// with a red box over its middle half, as a chroma-key sitting gives it.
//
// For each photo it prints "wrote <path> <milliseconds since the epoch of its last byte>" and
// exits 0; any failure is written to standard error and ends it with status 1.
#include <QByteArray>
#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

// A 24 MP picture by default, different for each photo: a colour ramp with a bright band whose place
// depends on the photo's number, and fine detail so that the JPEG is as large as a camera's.
QImage cameraPicture(int number, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    const int band = (number * 97) % 256;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const int g = y * 255 / qMax(1, height - 1);
        for (int x = 0; x < width; ++x) {
            const int r = x * 255 / qMax(1, width - 1);
            const int detail = ((x ^ y) * (number + 3)) & 0x1F;
            const int b = qAbs(((x + y) & 0xFF) - band) < 24 ? 255 : detail * 4;
            line[x] = qRgb((r + detail) & 0xFF, g, b);
        }
    }
    return image;
}

QImage greenScreenPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(20, 200, 40));
    const QRect subject(width / 4, height / 4, width / 2, height / 2);
    for (int y = subject.top(); y <= subject.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(line + subject.left(), line + subject.right() + 1, qRgb(200, 30, 30));
    }
    return image;
}

bool fail(const QString& message)
{
    std::fprintf(stderr, "road-camera-writer: %s\n", qPrintable(message));
    return false;
}

bool writeInChunks(const QString& path, const QByteArray& bytes, qsizetype chunk, int pauseMs)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(QStringLiteral("cannot create %1: %2").arg(path, file.errorString()));
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        const qsizetype size = qMin(chunk, bytes.size() - at);
        if (file.write(bytes.constData() + at, size) != size || !file.flush())
            return fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        if (at + size < bytes.size() && pauseMs > 0)
            QThread::msleep(pauseMs);
    }
    file.close();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("the folder to write into"));
    const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("photos to write"), QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption first(QStringLiteral("first"), QStringLiteral("number of the first photo"), QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption width(QStringLiteral("width"), QStringLiteral("picture width"), QStringLiteral("W"), QStringLiteral("6000"));
    const QCommandLineOption height(QStringLiteral("height"), QStringLiteral("picture height"), QStringLiteral("H"), QStringLiteral("4000"));
    const QCommandLineOption chunk(QStringLiteral("chunk-bytes"), QStringLiteral("bytes per write"), QStringLiteral("B"), QStringLiteral("262144"));
    const QCommandLineOption pause(QStringLiteral("pause-ms"), QStringLiteral("pause between writes"), QStringLiteral("M"), QStringLiteral("20"));
    const QCommandLineOption greenScreen(QStringLiteral("green-screen"), QStringLiteral("a subject in front of a green screen"));
    parser.addOptions({count, first, width, height, chunk, pause, greenScreen});
    parser.process(application);

    const QStringList positional = parser.positionalArguments();
    bool ok[6] = {};
    const int photos = parser.value(count).toInt(&ok[0]);
    const int firstNumber = parser.value(first).toInt(&ok[1]);
    const int w = parser.value(width).toInt(&ok[2]);
    const int h = parser.value(height).toInt(&ok[3]);
    const qsizetype chunkBytes = parser.value(chunk).toLongLong(&ok[4]);
    const int pauseMs = parser.value(pause).toInt(&ok[5]);
    // Bounds keep a mistyped argument from asking for gigabytes or hours.
    if (positional.size() != 1 || !std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) || photos < 1 || photos > 100
        || firstNumber < 0 || firstNumber > 9999 - photos || w < 8 || w > 12000 || h < 8 || h > 12000 || chunkBytes < 1
        || pauseMs < 0 || pauseMs > 10000) {
        fail(QStringLiteral("bad arguments"));
        return 1;
    }
    const QString folder = positional.first();
    if (!QFileInfo(folder).isDir()) {
        fail(QStringLiteral("no folder %1").arg(folder));
        return 1;
    }

    for (int n = firstNumber; n < firstNumber + photos; ++n) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(90);
        if (!writer.write(parser.isSet(greenScreen) ? greenScreenPicture(w, h) : cameraPicture(n, w, h))) {
            fail(QStringLiteral("cannot encode photo %1: %2").arg(n).arg(writer.errorString()));
            return 1;
        }
        const QString path = QDir(folder).filePath(QStringLiteral("IMG_%1.JPG").arg(n, 4, 10, QLatin1Char('0')));
        if (!writeInChunks(path, bytes, chunkBytes, pauseMs))
            return 1;
        std::printf("wrote %s %lld\n", qPrintable(path), static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        std::fflush(stdout);
    }
    return 0;
}
