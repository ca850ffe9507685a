// The keying service end to end: the real staged Spindrel executable, reached through the client.
#include "SpindrelProtocol.h"

#include "ServiceDelegate.h"

#include "Fixtures.h"
#include "HostilePlists.h"
#include "NSURL_QAVOXMP.h"
#include "Plist.h"
#include "RawSocket.h"
#include "RunProcess.h"
#include "TestEnvironment.h"
#include "XpcConnection.h"
#include "XpcMessage.h"
#include "fixcoef.h"
#include "fixcoef_dictionary.h"
#include "zorv_geometry.h"
#include "zorv_select.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <csignal>
#include <cstring>
#include <future>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using QavoTest::tempPath;

QString spindrelPath() { return QavoTest::stagePath(QStringLiteral("libexec/Spindrel")); }

// A green-screen photo: a red square in the middle of an even green backing.
QString makeGreenScreenJpeg(const QString& name, QSize size = {160, 120})
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(QColor(20, 200, 40));
    QPainter painter(&picture);
    painter.fillRect(QRect(size.width() / 4, size.height() / 4, size.width() / 2, size.height() / 2), QColor(200, 30, 30));
    painter.end();
    const QString path = tempPath(name);
    EXPECT_TRUE(picture.save(path, "JPEG", 95));
    return path;
}

QVariantMap keyerSettings()
{
    return {{QStringLiteral("colorMatchPoint"), QStringLiteral("{0.05, 0.05}")}};
}

// Alpha at (x, y) from the top-left, and the size, of TIFF data, read with libtiff.
struct TiffPixels
{
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;   // ABGR, top row first
    int alpha(int x, int y) const { return int(TIFFGetA(pixels[size_t(y) * width + x])); }
    int blue(int x, int y) const { return int(TIFFGetB(pixels[size_t(y) * width + x])); }
    int red(int x, int y) const { return int(TIFFGetR(pixels[size_t(y) * width + x])); }
};

TiffPixels readTiff(const QByteArray& data)
{
    const QString path = tempPath(QStringLiteral("read.tif"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return {};
    file.close();
    TiffPixels result;
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff)
        return {};
    uint32_t w = 0, h = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    result.pixels.resize(size_t(w) * h);
    if (TIFFReadRGBAImageOriented(tiff, w, h, result.pixels.data(), ORIENTATION_TOPLEFT, 0)) {
        result.width = int(w);
        result.height = int(h);
    }
    TIFFClose(tiff);
    return result;
}

// A stored main record keyed to the photos' green backing, as the editor would have stored it.
QVariantMap greenRecord()
{
    gen_axtable();
    fixcoef rec{};
    initialize_data(&rec);
    rec.trans = {0x7FFF, 0x7FFF, 0x7FFF, rec.trans.a};
    rec.flag = 0x10010;
    pixeli green{20 * 257, 200 * 257, 40 * 257, 65535};
    zorvanta_select_bg(&green, &rec);
    return convertFIXCOEF(&rec);
}

// Whether a connection to the service's socket is answered.
bool socketAnswers()
{
    const QString path = SpindrelProtocol::socketPath();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

// The pid of the process listening on the service's socket, from the kernel; 0 when none.
pid_t servicePid()
{
    const QString path = SpindrelProtocol::socketPath();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    Xpc::PeerCredentials peer;
    const bool found = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && Xpc::peerCredentials(fd, &peer);
    ::close(fd);
    return found ? peer.pid : 0;
}

// Sockets the kernel lists under the service's path: the listener and its not yet accepted connections.
int socketEntries()
{
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray path = QFile::encodeName(SpindrelProtocol::socketPath());
    int count = 0;
    for (const QByteArray& line : table.readAll().split('\n'))
        if (line.endsWith(QByteArray(QByteArray(" ") + path)))
            ++count;
    return count;
}

// Polls for a condition with a generous deadline (the service starts and logs asynchronously).
bool eventually(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

struct DataAnswer
{
    QByteArray data;
    Error error;
};

DataAnswer keyedPhoto(const QString& path)
{
    std::promise<DataAnswer> promise;
    SpindrelProtocol::importCKImageOverClear(QUrl::fromLocalFile(path), [&](const QByteArray& data, const Error& error) {
        promise.set_value({data, error});
    });
    auto future = promise.get_future();
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return {{}, Error(QStringLiteral("test"), 1, QStringLiteral("no reply at all"))};
    return future.get();
}

// The service as a child of the test, with its log captured, for each test.
class SpindrelServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(spindrelPath()).isExecutable()) << spindrelPath().toStdString();
        SpindrelProtocol::setTimeout(30);
        m_log = tempPath(QStringLiteral("spindrel-%1.log").arg(++s_count));
        m_service.setStandardErrorFile(m_log);
        m_service.start(spindrelPath(), {QStringLiteral("--idle-exit"), QStringLiteral("60")});
        ASSERT_TRUE(m_service.waitForStarted(10000));
        ASSERT_TRUE(eventually(socketAnswers)) << "the service does not listen";
    }

    void TearDown() override
    {
        if (m_service.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_service.processId()), SIGKILL);
            m_service.waitForFinished(10000);
        }
        SpindrelProtocol::setTimeout(SpindrelProtocol::kDefaultTimeout);
    }

    QByteArray log() const
    {
        QFile file(m_log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QProcess m_service;
    QString m_log;
    static inline int s_count = 0;
};

} // namespace

TEST_F(SpindrelServiceTest, AKeyedPhotoIsTiffWithAssociatedAlphaAndARepeatComesFromTheCache)
{
    const QString photo = makeGreenScreenJpeg(QStringLiteral("green.jpg"));
    Error error;
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(photo),
                                          QVariantMap{{QStringLiteral("CKZorvanta"), keyerSettings()}}, &error))
        << error.toLogString().toStdString();

    const DataAnswer first = keyedPhoto(photo);
    ASSERT_FALSE(first.error) << first.error.toLogString().toStdString();
    ASSERT_FALSE(first.data.isEmpty());

    const QString tiff = tempPath(QStringLiteral("keyed.tif"));
    QFile out(tiff);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(first.data);
    out.close();
    const QavoTest::ProcessResult info = QavoTest::runProcess(QStringLiteral("tiffinfo"), {tiff});
    ASSERT_TRUE(info.succeeded()) << info.standardError.toStdString();
    EXPECT_TRUE(info.standardOutput.contains("Samples/Pixel: 4")) << info.standardOutput.toStdString();
    EXPECT_TRUE(info.standardOutput.contains("assoc-alpha")) << info.standardOutput.toStdString();
    EXPECT_TRUE(info.standardOutput.contains("Image Width: 160 Image Length: 120")) << info.standardOutput.toStdString();
    // Every photo is keyed in sRGB, and the reply says so.
    EXPECT_TRUE(info.standardOutput.contains("ICC Profile: <present>")) << info.standardOutput.toStdString();

    // The backing is keyed away, the subject kept.
    const TiffPixels keyed = readTiff(first.data);
    ASSERT_EQ(keyed.width, 160);
    EXPECT_LT(keyed.alpha(5, 5), 20);
    EXPECT_GT(keyed.alpha(80, 60), 235);

    // The same photo with the same settings: the identical bytes, from the cache.
    const DataAnswer second = keyedPhoto(photo);
    ASSERT_FALSE(second.error);
    EXPECT_EQ(second.data, first.data);
    EXPECT_TRUE(eventually([&] { return log().contains("Cached CKImage transferred in"); })) << log().toStdString();
    EXPECT_EQ(log().count("Image Import completed in"), 1) << log().toStdString();

    // Changed settings miss the cache and are keyed again; a masking map that keeps the whole
    // frame shapes the mask.
    QVariantMap changed = keyerSettings();
    changed.insert(QStringLiteral("inputMaskingMap"), QStringLiteral("FG.000.000,1.000,1.000"));
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(photo),
                                          QVariantMap{{QStringLiteral("CKZorvanta"), changed}}));
    const DataAnswer third = keyedPhoto(photo);
    ASSERT_FALSE(third.error);
    const TiffPixels kept = readTiff(third.data);
    ASSERT_EQ(kept.width, 160);
    EXPECT_GT(kept.alpha(5, 5), 235);
    EXPECT_TRUE(eventually([&] { return log().count("Image Import completed in") == 2; })) << log().toStdString();
}

TEST_F(SpindrelServiceTest, TheEditorsRequestWritesTheRecordsBackAndKeepsTheRestOfThePhoto)
{
    const QString photo = tempPath(QStringLiteral("editor.jpg"));
    const QByteArray otherXmp = QavoTest::makeXmpPacket(QStringLiteral("other"), QStringLiteral("http://example.com/other/"),
                                                        QStringLiteral("note"), QStringLiteral("keep me"));
    ASSERT_TRUE(QavoTest::makeJpeg(photo, {120, 80}, 6, otherXmp));
    const QUrl url = QUrl::fromLocalFile(photo);
    QVariantMap settings = keyerSettings();
    settings.insert(QStringLiteral("defocusValue"), 1);
    settings.insert(QStringLiteral("rectCleanBackground"), QStringLiteral("{{0, 0}, {0.1, 0.1}}"));
    // Values of the photo must not steer the service's own: size and write-back target.
    const QString elsewhere = makeGreenScreenJpeg(QStringLiteral("elsewhere.jpg"));
    settings.insert(QStringLiteral("url1"), QUrl::fromLocalFile(elsewhere).toString());
    settings.insert(QStringLiteral("width"), 3);
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(url, QVariantMap{{QStringLiteral("CKZorvanta"), settings},
                                                           {QStringLiteral("otherKey"), QStringLiteral("kept")}}));
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    {
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    const QByteArray elsewhereBefore = [&] { QFile f(elsewhere); f.open(QIODevice::ReadOnly); return f.readAll(); }();

    std::promise<std::pair<QVariantMap, Error>> promise;
    SpindrelProtocol::importCKImageOverClearResultWithImageAndMask(url, [&](const QVariantMap& value, const Error& error) {
        promise.set_value({value, error});
    });
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto [reply, error] = future.get();
    ASSERT_FALSE(error) << error.toLogString().toStdString();
    const TiffPixels image = readTiff(reply.value(QStringLiteral("image")).toByteArray());
    EXPECT_EQ(QSize(image.width, image.height), QSize(80, 120));   // upright
    const TiffPixels mask = readTiff(reply.value(QStringLiteral("mask")).toByteArray());
    EXPECT_EQ(QSize(mask.width, mask.height), QSize(80, 120));

    const auto record = NSURL_QAVOXMP::qavoXMP(url);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->value(QStringLiteral("otherKey")).toString(), QStringLiteral("kept"));
    const QVariantMap written = record->value(QStringLiteral("CKZorvanta")).toMap();
    for (const char* key : {"fixcoef", "bodyCoef", "edgeCoef"})
        EXPECT_FALSE(written.value(QLatin1String(key)).toMap().isEmpty()) << key;
    EXPECT_FALSE(written.contains(QStringLiteral("colorMatchPoint")));
    EXPECT_FALSE(written.contains(QStringLiteral("rectCleanBackground")));
    EXPECT_EQ(written.value(QStringLiteral("defocusValue")).toInt(), 1);

    EXPECT_TRUE(QavoTest::readXmpPacket(photo).contains("keep me"));
    EXPECT_EQ(QavoTest::readExifOrientation(photo), 6);
    EXPECT_EQ(QFileInfo(photo).lastModified().toUTC(), stamp);
    // Nothing was written to the file that the photo's settings named.
    const QByteArray elsewhereAfter = [&] { QFile f(elsewhere); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    EXPECT_EQ(elsewhereAfter, elsewhereBefore);
    EXPECT_FALSE(NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(elsewhere)).has_value());
}

TEST_F(SpindrelServiceTest, ALargeImageAndItsMaskArriveWhole)
{
    // An image reply over a megabyte travels beside the message, the smaller mask inside it.
    const QString photo = makeGreenScreenJpeg(QStringLiteral("large.jpg"), {1000, 700});
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(photo),
                                          QVariantMap{{QStringLiteral("CKZorvanta"), keyerSettings()}}));
    std::promise<std::pair<QVariantMap, Error>> promise;
    SpindrelProtocol::importCKImageOverClearResultWithImageAndMask(
        QUrl::fromLocalFile(photo), [&](const QVariantMap& value, const Error& error) { promise.set_value({value, error}); });
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto [reply, error] = future.get();
    ASSERT_FALSE(error) << error.toLogString().toStdString();
    const QByteArray imageData = reply.value(QStringLiteral("image")).toByteArray();
    const QByteArray maskData = reply.value(QStringLiteral("mask")).toByteArray();
    EXPECT_GE(imageData.size(), Xpc::kAttachmentThreshold);
    EXPECT_LT(maskData.size(), Xpc::kAttachmentThreshold);
    const TiffPixels image = readTiff(imageData);
    ASSERT_EQ(QSize(image.width, image.height), QSize(1000, 700));
    EXPECT_LT(image.alpha(10, 10), 20);
    EXPECT_GT(image.alpha(500, 350), 235);
    const TiffPixels mask = readTiff(maskData);
    EXPECT_EQ(QSize(mask.width, mask.height), QSize(1000, 700));
}

TEST_F(SpindrelServiceTest, SettingsComeFromTheSidecarWhenTheRecordHasNone)
{
    const QString photo = makeGreenScreenJpeg(QStringLiteral("sidecar.jpg"));
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(photo),
                                          QVariantMap{{QStringLiteral("CKZorvanta"), QVariantMap()}}));
    QVariantMap sidecar = keyerSettings();
    sidecar.insert(QStringLiteral("fixcoef"), greenRecord());
    ASSERT_TRUE(Plist::writeFile(photo + QStringLiteral(".plist"), QVariantMap{{QStringLiteral("CKSettings"), sidecar}},
                                 Plist::Format::Xml));
    const DataAnswer keyed = keyedPhoto(photo);
    ASSERT_FALSE(keyed.error);
    EXPECT_LT(readTiff(keyed.data).alpha(5, 5), 20);
    EXPECT_EQ(keyedPhoto(photo).data, keyed.data);
    EXPECT_TRUE(eventually([&] { return log().contains("Cached CKImage transferred in"); })) << log().toStdString();

    // The composite road takes its settings from the sidecar alone and draws the background to fit.
    QImage blue(QSize(50, 50), QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    const QString background = tempPath(QStringLiteral("blue.png"));
    ASSERT_TRUE(blue.save(background, "PNG"));
    std::promise<DataAnswer> promise;
    SpindrelProtocol::importImage(QUrl::fromLocalFile(photo), QUrl::fromLocalFile(background),
                                  [&](const QByteArray& data, const Error& error) { promise.set_value({data, error}); });
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const TiffPixels composite = readTiff(future.get().data);
    ASSERT_EQ(composite.width, 160);
    EXPECT_GT(composite.blue(5, 5), 200);    // the backing shows the background
    EXPECT_GT(composite.red(80, 60), 150);   // the subject stays

    // The one-way operation gets no reply and leaves the service as it was.
    SpindrelProtocol::adjustCKSettings(QVariantMap{{QStringLiteral("any"), 1}});
    EXPECT_EQ(keyedPhoto(photo).data, keyed.data);
}

TEST_F(SpindrelServiceTest, AFifoOrASymlinkIsRefusedWithoutBlocking)
{
    const QString fifo = tempPath(QStringLiteral("photo-fifo.jpg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = tempPath(QStringLiteral("shadow.jpg"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/shadow"), link));
    const QString folder = tempPath(QStringLiteral("folder.jpg"));
    ASSERT_TRUE(QDir().mkpath(folder));

    for (const QString& path : {fifo, link, folder, tempPath(QStringLiteral("missing.jpg"))}) {
        const DataAnswer answer = keyedPhoto(path);
        // Answered (no time-out), with nil.
        EXPECT_FALSE(answer.error) << path.toStdString() << ": " << answer.error.toLogString().toStdString();
        EXPECT_TRUE(answer.data.isEmpty()) << path.toStdString();
    }
    std::promise<QVariantMap> promise;
    SpindrelProtocol::importCKImageOverClearResultWithImageAndMask(QUrl::fromLocalFile(fifo),
                                                                  [&](const QVariantMap& v, const Error&) { promise.set_value(v); });
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(future.get().isEmpty());
    // Not a file URL at all.
    std::promise<DataAnswer> web;
    SpindrelProtocol::importCKImageOverClear(QUrl(QStringLiteral("http://example.com/a.jpg")),
                                             [&](const QByteArray& d, const Error& e) { web.set_value({d, e}); });
    auto webFuture = web.get_future();
    ASSERT_EQ(webFuture.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(webFuture.get().data.isEmpty());

    // The service is still there for a real photo.
    EXPECT_FALSE(keyedPhoto(makeGreenScreenJpeg(QStringLiteral("after.jpg"))).data.isEmpty());
}

TEST_F(SpindrelServiceTest, APeerOfAnotherUserIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a client under another uid";
    // Open the way to the socket for the other user, so that only the service's own check stands.
    const QString socket = SpindrelProtocol::socketPath();
    ASSERT_EQ(::chmod(QFile::encodeName(socket).constData(), 0666), 0);
    QList<std::pair<QByteArray, mode_t>> opened;   // folders made passable, with their old modes
    for (QDir dir = QFileInfo(socket).dir(); !dir.isRoot(); dir.cdUp()) {
        const QByteArray path = QFile::encodeName(dir.absolutePath());
        struct stat info{};
        if (::stat(path.constData(), &info) == 0 && !(info.st_mode & S_IXOTH)) {
            opened.append({path, info.st_mode & 07777});
            ::chmod(path.constData(), (info.st_mode & 07777) | 0011);
        }
    }
    const QString script = QStringLiteral(
        "import plistlib, socket, struct, sys\n"
        "s = socket.socket(socket.AF_UNIX); s.settimeout(20); s.connect(sys.argv[1])\n"
        "body = plistlib.dumps({'operation': 'importCKImageOverClear:result:', 'arguments': ['file:///etc/hostname']}, fmt=plistlib.FMT_BINARY)\n"
        "try:\n"
        "    s.sendall(struct.pack('>I', len(body)) + body)\n"
        "except OSError:\n"
        "    pass\n"
        "try:\n"
        "    data = s.recv(100)\n"
        "except OSError:\n"
        "    data = b''\n"
        "print('REPLY' if data else 'CLOSED')\n");
    const QavoTest::ProcessResult result = QavoTest::runProcess(
        QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
         QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), script, socket});
    for (const auto& [path, mode] : opened)
        ::chmod(path.constData(), mode);
    ASSERT_TRUE(result.succeeded()) << result.standardError.toStdString();
    EXPECT_EQ(result.standardOutput.trimmed(), QByteArray("CLOSED"));
    EXPECT_TRUE(eventually([&] { return log().contains("refused a connection of uid 65534"); })) << log().toStdString();
}

TEST_F(SpindrelServiceTest, AServiceKilledOrHungDuringARequestGivesTheClientAnError)
{
    const QString photo = makeGreenScreenJpeg(QStringLiteral("killed.jpg"));
    // A stopped service still accepts into its backlog but answers nothing.
    ASSERT_EQ(::kill(pid_t(m_service.processId()), SIGSTOP), 0);
    SpindrelProtocol::setTimeout(1.0);
    const DataAnswer hung = keyedPhoto(photo);
    EXPECT_TRUE(hung.error.is(SpindrelProtocol::kErrorDomain, SpindrelProtocol::kUnavailableError));
    ASSERT_TRUE(hung.error.underlyingError());
    EXPECT_TRUE(hung.error.underlyingError()->is(Error::kPOSIXDomain, ETIMEDOUT));

    // Killed while the request waits: the error comes from the broken connection, not the time-out.
    SpindrelProtocol::setTimeout(60.0);
    // The timed-out connection still waits in the backlog: wait for one more than that.
    const int waiting = socketEntries();
    // Shared with the reply, which may come after a failed check has ended the test.
    auto promise = std::make_shared<std::promise<DataAnswer>>();
    auto future = promise->get_future();
    SpindrelProtocol::importCKImageOverClear(QUrl::fromLocalFile(photo), [promise](const QByteArray& data, const Error& error) {
        promise->set_value({data, error});
    });
    // The kernel lists a connection waiting to be accepted beside the listening socket. On a loaded
    // machine the listing may not show it in time; the checks below hold either way, since a request
    // not yet connected when the service dies fails at once too, never by the 60 s time-out.
    if (!eventually([&] { return socketEntries() > waiting; }))
        std::cerr << "the waiting connection was not seen in the socket table\n";
    ::kill(pid_t(m_service.processId()), SIGKILL);
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const DataAnswer killed = future.get();
    EXPECT_TRUE(killed.data.isEmpty());
    EXPECT_TRUE(killed.error.is(SpindrelProtocol::kErrorDomain, SpindrelProtocol::kUnavailableError));
    ASSERT_TRUE(killed.error.underlyingError());
    EXPECT_FALSE(killed.error.underlyingError()->is(Error::kPOSIXDomain, ETIMEDOUT))
        << killed.error.underlyingError()->toLogString().toStdString();
}

TEST_F(SpindrelServiceTest, ASecondServiceLeavesTheFirstInCharge)
{
    const QavoTest::ProcessResult second = QavoTest::runProcess(spindrelPath(), {}, 20000);
    EXPECT_TRUE(second.succeeded());
    EXPECT_EQ(servicePid(), pid_t(m_service.processId()));
    EXPECT_FALSE(keyedPhoto(makeGreenScreenJpeg(QStringLiteral("second.jpg"))).data.isEmpty());
}

TEST_F(SpindrelServiceTest, APhotoReplacedUnderItsNameIsKeyedAfresh)
{
    const QString photo = makeGreenScreenJpeg(QStringLiteral("replaced.jpg"));
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(photo),
                                          QVariantMap{{QStringLiteral("CKZorvanta"), keyerSettings()}}));
    const DataAnswer before = keyedPhoto(photo);
    ASSERT_FALSE(before.data.isEmpty());
    EXPECT_GT(readTiff(before.data).alpha(80, 60), 235);

    // Another picture, all backing, with the same settings, moved in under the same name.
    QImage backing(QSize(160, 120), QImage::Format_RGB32);
    backing.fill(QColor(20, 200, 40));
    const QString replacement = tempPath(QStringLiteral("replacement.jpg"));
    ASSERT_TRUE(backing.save(replacement, "JPEG", 95));
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(replacement),
                                          QVariantMap{{QStringLiteral("CKZorvanta"), keyerSettings()}}));
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(photo).constData()), 0);
    const DataAnswer after = keyedPhoto(photo);
    ASSERT_FALSE(after.data.isEmpty());
    EXPECT_LT(readTiff(after.data).alpha(80, 60), 20);
    // The service logs the import after it has answered.
    EXPECT_TRUE(eventually([&] { return log().count("Image Import completed in") == 2; })) << log().toStdString();
}

TEST_F(SpindrelServiceTest, ARecordThatAsksTooMuchIsHeldOrAnsweredWithNilAndTheNextPhotoIsKeyed)
{
    // An area far outside the photo and a defocus beyond what it can hold: the area is left out and
    // the defocus held to the largest that still blurs, so the photo is keyed and the hold is logged.
    const QString photo = makeGreenScreenJpeg(QStringLiteral("hostile-record.jpg"));
    QVariantMap settings = keyerSettings();
    settings.insert(QStringLiteral("fixcoef"), greenRecord());
    settings.insert(QStringLiteral("rectCleanBackground"), QStringLiteral("{{0, 1e13}, {0.1, 0.1}}"));
    settings.insert(QStringLiteral("defocusValue"), 20000);
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(photo), QVariantMap{{QStringLiteral("CKZorvanta"), settings}}));
    SpindrelProtocol::setTimeout(10);
    const DataAnswer held = keyedPhoto(photo);
    EXPECT_FALSE(held.error) << held.error.toLogString().toStdString();
    EXPECT_FALSE(held.data.isEmpty());
    EXPECT_TRUE(eventually([&] { return log().contains("the defocus 20000 is held to"); })) << log().toStdString();

    // A negative defocus is no radius at all: the request is answered nil.
    const QString negative = makeGreenScreenJpeg(QStringLiteral("negative-defocus.jpg"));
    settings.insert(QStringLiteral("defocusValue"), -5);
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(negative), QVariantMap{{QStringLiteral("CKZorvanta"), settings}}));
    const DataAnswer refused = keyedPhoto(negative);
    EXPECT_FALSE(refused.error) << refused.error.toLogString().toStdString();
    EXPECT_TRUE(refused.data.isEmpty());
    EXPECT_TRUE(eventually([&] { return log().contains("the defocus -5 is refused"); })) << log().toStdString();

    const QString good = makeGreenScreenJpeg(QStringLiteral("after-hostile-record.jpg"));
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(good), QVariantMap{{QStringLiteral("CKZorvanta"), keyerSettings()}}));
    const DataAnswer keyed = keyedPhoto(good);
    ASSERT_FALSE(keyed.data.isEmpty()) << keyed.error.toLogString().toStdString();
    EXPECT_LT(readTiff(keyed.data).alpha(5, 5), 20);
}

TEST_F(SpindrelServiceTest, HostileListsInRecordsAndMessagesLeaveTheServiceServing)
{
    SpindrelProtocol::setTimeout(20);
    int n = 0;
    for (const QavoTest::HostilePlist& c : QavoTest::hostilePlists()) {
        SCOPED_TRACE(c.name.toStdString());
        const QByteArray record = QavoTest::hostilePlist(c.shape, c.size, "CKZorvanta").toBase64();
        const QByteArray packet = QavoTest::makeXmpPacket(QStringLiteral("qavo"), NSURL_QAVOXMP::kNamespaceURI,
                                                          QStringLiteral("image_attr"), QString::fromLatin1(record));
        // A JPEG carries its record in one segment of at most 64 KB; a PNG takes them all.
        QStringList photos{tempPath(QStringLiteral("hostile-%1.png").arg(n))};
        ASSERT_TRUE(QavoTest::makePng(photos.last(), {64, 48}, packet));
        if (record.size() < 60000) {
            photos << tempPath(QStringLiteral("hostile-%1.jpg").arg(n));
            ASSERT_TRUE(QavoTest::makeJpeg(photos.last(), {64, 48}, 1, packet));
        }
        ++n;
        for (const QString& photo : photos) {
            // The record is refused or is no settings dictionary: the photo is keyed with the defaults.
            const DataAnswer answer = keyedPhoto(photo);
            EXPECT_FALSE(answer.error) << photo.toStdString() << ": " << answer.error.toLogString().toStdString();
            EXPECT_FALSE(answer.data.isEmpty()) << photo.toStdString();
        }
        // The same list as a request: the connection is closed without an answer, or, for the list
        // the layer can read and that is no longer than a request may be, answered as a request of
        // no known operation.
        const QByteArray message = QavoTest::hostilePlist(c.shape, c.size, "arguments",
                                                          {{"operation", "importCKImageOverClear:result:"}});
        const QByteArray answer = QavoTest::rawExchange(SpindrelProtocol::socketPath(), QavoTest::framed(message));
        EXPECT_EQ(answer.isEmpty(), !c.convertible || message.size() > qsizetype(ServiceDelegate::kMaxRequestBytes));
    }
    const QString good = makeGreenScreenJpeg(QStringLiteral("after-hostile.jpg"));
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(good), QVariantMap{{QStringLiteral("CKZorvanta"), keyerSettings()}}));
    const DataAnswer keyed = keyedPhoto(good);
    ASSERT_FALSE(keyed.data.isEmpty()) << keyed.error.toLogString().toStdString();
    EXPECT_LT(readTiff(keyed.data).alpha(5, 5), 20);
    EXPECT_EQ(m_service.state(), QProcess::Running);
}

namespace {

// A raw client connected to the service's socket; -1 when nobody listens.
int connectToService()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(SpindrelProtocol::socketPath());
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The start of a request that announces one attachment of `length` bytes: its list and its
// attachment table, nothing of the attachment itself. `claimed` gets what a reader holds for it.
QByteArray heldRequestHead(quint64 length, quint64* claimed)
{
    const QByteArray list = Plist::toData(
        QVariantMap{{SpindrelProtocol::kOperationKey, SpindrelProtocol::kImportCKImageOverClearOperation},
                    {SpindrelProtocol::kArgumentsKey, QVariantList{QVariantMap{{Xpc::kAttachmentKey, 0}}}}},
        Plist::Format::Binary);
    QByteArray head;
    const auto put = [&head](quint64 value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            head.append(char((value >> (8 * i)) & 0xFF));
    };
    put(quint32(list.size()) | 0x80000000u, 4);
    head.append(list);
    put(1, 4);
    put(length, 8);
    *claimed = quint64(list.size()) + 8 + length;
    return head;
}

// Whether the peer has read everything sent on the socket.
bool sentAllRead(int fd)
{
    int unread = 0;
    return ::ioctl(fd, SIOCOUTQ, &unread) != 0 || unread == 0;
}

bool closedByTheService(int fd, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0)
        return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

} // namespace

// Sixteen clients announce requests of 4 MB each (63 MB and more together) and hold them: a request
// only names photos, so the service refuses each of them at once and holds nothing for it, and a
// well-behaved client is keyed, never reset for want of room.
TEST_F(SpindrelServiceTest, RequestsHeldByOthersNeitherResetNorStarveAWellBehavedClient)
{
    const QString photo = makeGreenScreenJpeg(QStringLiteral("beside-held.jpg"));
    std::vector<int> holders;
    const auto closeHolders = qScopeGuard([&holders] {
        for (int fd : holders)
            ::close(fd);
    });
    // Together they would fill all but a few bytes of what the service once held for all requests.
    quint64 total = 0;
    for (int i = 0; i < 16; ++i) {
        quint64 claimed = 0;
        const quint64 wanted = i < 15 ? (4u << 20) : quint64(Xpc::kMaxRequestLength) - total - 16;
        heldRequestHead(0, &claimed);
        const QByteArray head = heldRequestHead(wanted - claimed, &claimed);
        total += claimed;
        const int fd = connectToService();
        ASSERT_GE(fd, 0);
        holders.push_back(fd);
        ASSERT_EQ(::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL), head.size());
    }
    ASSERT_TRUE(eventually([&] { return std::all_of(holders.begin(), holders.end(), sentAllRead); }));

    const DataAnswer keyed = keyedPhoto(photo);
    EXPECT_FALSE(keyed.error) << keyed.error.toLogString().toStdString();
    EXPECT_FALSE(keyed.data.isEmpty());
    // Refused at once, well before the request time-out would have ended them.
    for (int fd : holders)
        EXPECT_TRUE(closedByTheService(fd, 3000));
    EXPECT_EQ(m_service.state(), QProcess::Running);
}

// More clients at once than the service has places: those that find every place taken wait their
// turn and are answered, none is turned away.
TEST_F(SpindrelServiceTest, MoreClientsThanPlacesWaitTheirTurn)
{
    const QString photo = makeGreenScreenJpeg(QStringLiteral("crowd.jpg"), {800, 600});   // no settings: never from the cache
    constexpr int kClients = 48;
    std::vector<std::future<QString>> answers;
    for (int i = 0; i < kClients; ++i) {
        answers.push_back(std::async(std::launch::async, [&photo] {
            XpcConnection connection(SpindrelProtocol::socketPath());
            connection.setTimeout(120);
            Error error;
            const QVariantMap reply = connection.sendMessageSync(
                {{SpindrelProtocol::kOperationKey, SpindrelProtocol::kImportCKImageOverClearOperation},
                 {SpindrelProtocol::kArgumentsKey, QVariantList{QUrl::fromLocalFile(photo).toString()}}},
                &error);
            if (error)
                return error.toLogString();
            return reply.value(SpindrelProtocol::kResultKey).toByteArray().isEmpty() ? QStringLiteral("no keyed photo") : QString();
        }));
    }
    int answered = 0;
    for (auto& answer : answers) {
        const QString problem = answer.get();
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        answered += problem.isEmpty() ? 1 : 0;
    }
    EXPECT_EQ(answered, kClients);
    EXPECT_FALSE(log().contains("refused a connection")) << log().constData();
}

TEST(SpindrelLifecycleTest, TheClientStartsTheServiceWhichEndsWhenIdle)
{
    ASSERT_FALSE(socketAnswers());
    const QString photo = makeGreenScreenJpeg(QStringLiteral("started.jpg"));
    const DataAnswer answer = keyedPhoto(photo);   // no settings: keyed with the keyer's defaults
    EXPECT_FALSE(answer.error) << answer.error.toLogString().toStdString();
    EXPECT_FALSE(answer.data.isEmpty());
    const pid_t started = servicePid();
    ASSERT_GT(started, 0);
    ::kill(started, SIGKILL);
    ASSERT_TRUE(eventually([] { return !socketAnswers(); }));

    // Idle exit: the service leaves by itself and takes its socket with it.
    QProcess idle;
    idle.start(spindrelPath(), {QStringLiteral("--idle-exit"), QStringLiteral("0.5")});
    ASSERT_TRUE(idle.waitForStarted(10000));
    ASSERT_TRUE(idle.waitForFinished(30000));
    EXPECT_EQ(idle.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(idle.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(SpindrelProtocol::socketPath()));
}
