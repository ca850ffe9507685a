// Camera-card import against a udisks2 stand-in (python3-dbusmock on a private bus of this test):
// cards are folders holding DCIM/, mounted and unmounted through the mock's Filesystem methods.
#include "QAVO_CameraCardImport.h"

#include "DbusMockBus.h"
#include "Fixtures.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
// The interface under which the mock carries the test's own AddCard and RemoveCard methods.
const QString kTestInterface = QStringLiteral("com.vantorel.QavoTest");

// Adds a drive and its block device with an unmounted file system whose Mount/Unmount set and clear
// the mount point, then announces both through the object manager.
const char* const kAddCard = R"PY(
name, mount, label, removable = args
drive = '/org/freedesktop/UDisks2/drives/' + name
block = '/org/freedesktop/UDisks2/block_devices/' + name
self.AddObject(drive, 'org.freedesktop.UDisks2.Drive', {'Removable': dbus.Boolean(removable), 'MediaRemovable': dbus.Boolean(removable), 'Ejectable': dbus.Boolean(removable), 'CanPowerOff': dbus.Boolean(True)}, [('PowerOff', 'a{sv}', '', '')])
self.AddObject(block, 'org.freedesktop.UDisks2.Block', {'Device': dbus.ByteArray(('/dev/' + name).encode() + b'\0'), 'Drive': dbus.ObjectPath(drive), 'IdLabel': dbus.String(label)}, [])
card = objects[block]
card.mount_point = str(mount)
card.AddProperty('org.freedesktop.UDisks2.Filesystem', 'MountPoints', dbus.Array([], signature='ay'))
card.AddMethod('org.freedesktop.UDisks2.Filesystem', 'Unmount', 'a{sv}', '', "self.UpdateProperties('org.freedesktop.UDisks2.Filesystem', {'MountPoints': dbus.Array([], signature='ay')})")
card.AddMethod('org.freedesktop.UDisks2.Filesystem', 'Mount', 'a{sv}', 's', "self.UpdateProperties('org.freedesktop.UDisks2.Filesystem', {'MountPoints': dbus.Array([dbus.ByteArray(self.mount_point.encode() + b'\\0')], signature='ay')}); ret = self.mount_point")
self.object_manager_emit_added(drive)
self.object_manager_emit_added(block)
)PY";

// Announces the removal of a card's objects, then removes them.
const char* const kRemoveCard = R"PY(
for path in ['/org/freedesktop/UDisks2/block_devices/' + args[0], '/org/freedesktop/UDisks2/drives/' + args[0]]:
    if path in objects:
        self.EmitSignal('org.freedesktop.DBus.ObjectManager', 'InterfacesRemoved', 'oas', [dbus.ObjectPath(path), dbus.Array(list(objects[path].props.keys()), signature='s')])
        self.RemoveObject(path)
)PY";

// Must build the same path as the script in kAddCard, since the tests address the mock's objects
// by it.
QString blockPath(const QString& name)
{
    return QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + name;
}

QString drivePath(const QString& name)
{
    return QStringLiteral("/org/freedesktop/UDisks2/drives/") + name;
}

// The visible alert whose message is `text`, or null.
QMessageBox* findAlert(const QString& text)
{
    // Matching is by exact text, so when two visible alerts share a message, whichever comes first
    // in the widget list is returned.
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* alert = qobject_cast<QMessageBox*>(widget);
        if (alert && alert->isVisible() && alert->text() == text)
            return alert;
    }
    return nullptr;
}

QMessageBox* waitForAlert(const QString& text)
{
    QMessageBox* found = nullptr;
    // The event loop runs between the polls, which lets the import code put up its alert. After 15
    // s without a match the result is null, so callers check it before clicking.
    spinUntil([&] { return (found = findAlert(text)) != nullptr; }, 15000);
    return found;
}

// Answers false when no button carries exactly this title, so a renamed button fails the calling
// test instead of being passed over.
bool clickButton(QMessageBox* alert, const QString& title)
{
    for (QAbstractButton* button : MRVKLN_NSObjectOpenSave::alertButtons(alert)) {
        if (button->text() == title) {
            // Returns straight after the click, because the click can close the alert whose
            // buttons are being walked.
            button->click();
            return true;
        }
    }
    return false;
}

// The names that arrive in a folder by rename, in order.
class ArrivalLog
{
public:
    // Recording starts with construction, so the log has to exist before the import is set off.
    // The descriptor is non-blocking so that names() can drain it without hanging.
    explicit ArrivalLog(const QString& folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // IN_MOVED_TO reports renames into the folder, also those from a name within it, but not
        // the creation of files. A file written under a temporary name is therefore listed once,
        // under its final name.
        inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO);
    }
    ~ArrivalLog() { ::close(m_fd); }
    QStringList names()
    {
        // The bytes are read in place as inotify_event records, so the buffer needs that type's
        // alignment.
        alignas(inotify_event) char buffer[8192];
        // One read can return several events; the loop ends when the queue is empty and the
        // non-blocking read answers -1.
        for (ssize_t length; (length = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // len is the size of the name field including its null padding, and 0 when the
                // event carries no name; decodeName() stops at the first null.
                if (event->len > 0)
                    m_names.append(QFile::decodeName(event->name));
                // Records vary in length: the fixed header is followed by len bytes of name, and
                // the next record starts right after them.
                at += sizeof(inotify_event) + event->len;
            }
        }
        // The list grows from call to call, so a later call also returns the names seen earlier.
        return m_names;
    }

private:
    int m_fd;
    QStringList m_names;
};

// One mock bus serves the whole suite, while each test gets its own temporary folder, import
// object and cards. makeCard() writes the files, addCard() announces an unmounted volume, and
// mountCard() sets its mount point; the import object hears of this over the bus and answers with
// alerts, which the tests find and click. The sitting hook stands in for the customer prompt and
// supplies the destination folder.
class CameraCardImport : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        bus = std::make_unique<DbusMockBus>(QStringLiteral("cards-test"));
        ASSERT_TRUE(bus->start(kService, {QStringLiteral("-m"), kService, kManagerPath, QStringLiteral("org.freedesktop.UDisks2.Manager")}));
        // The arguments are interface, method name, input signature, output signature and Python
        // body. "sssb" corresponds to the name, mount, label and removable that kAddCard unpacks.
        mockCall(kManagerPath, QStringLiteral("AddMethod"), {kTestInterface, QStringLiteral("AddCard"), QStringLiteral("sssb"), QString(), QString::fromUtf8(kAddCard)});
        mockCall(kManagerPath, QStringLiteral("AddMethod"), {kTestInterface, QStringLiteral("RemoveCard"), QStringLiteral("s"), QString(), QString::fromUtf8(kRemoveCard)});
        // The address counts only for sessions made afterwards, so it is set before SetUp()
        // creates an import object.
        QAVO_DiskSession::setBusAddress(bus->address());
    }
    static void TearDownTestSuite()
    {
        // Later sessions in this process must not be pointed at a bus that is about to stop, so
        // the address is cleared first.
        QAVO_DiskSession::setBusAddress({});
        bus.reset();
    }

    static QDBusConnection connection() { return bus->connection(); }

    static QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
        message.setArguments(arguments);
        // A blocking call does not run the event loop, so signals caused by it reach objects on
        // this thread only once the test spins.
        return connection().call(message, QDBus::Block, 20000);
    }
    static void mockCall(const QString& path, const QString& method, const QVariantList& arguments)
    {
        const QDBusMessage reply = call(path, kMock, method, arguments);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(sittingFolder()));
        // The hooks are in place before the import object exists, and they capture the fixture,
        // which is why TearDown() clears them again.
        QAVO_CameraCardImport::setHooks({
            [this](QAVO_CameraCardImport::CopyBlock copy) {
                ++m_sittingsBegun;
                // An empty URL plays the part of a cancelled customer prompt. The trailing slash
                // makes the other URL denote a folder.
                const QUrl destination = m_declineCustomer ? QUrl() : QUrl::fromLocalFile(sittingFolder() + u'/');
                // The copying is handed to a background queue so that the test's thread stays free
                // to show alerts. Both values are captured by copy because the hook has returned
                // by the time the block runs.
                MRVKLN_Dispatch::performAsyncGlobalUserInitiated([copy, destination] { copy(destination); });
            },
            nullptr,
            nullptr,
        });
        m_import = std::make_unique<QAVO_CameraCardImport>();
        ASSERT_TRUE(m_import->diskArbStuff());
    }
    void TearDown() override
    {
        // The cards go while the import object is still watching, so that it can empty its own
        // list before it is destroyed. A card the test already removed does no harm, as the script
        // skips unknown paths.
        for (const QString& name : std::as_const(m_cards))
            call(kManagerPath, kTestInterface, QStringLiteral("RemoveCard"), {name});
        spinUntil([&] { return m_import->mountedCameraCardDiskNames().isEmpty(); });
        m_import.reset();
        QAVO_CameraCardImport::setHooks({});
        // An alert left open would be found by a later test looking for the same text, such as
        // "Disk Ejected Successfully".
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* alert = qobject_cast<QMessageBox*>(widget); alert && alert->isVisible())
                alert->done(0);
        spinFor(50);
    }

    QString sittingFolder() const { return QDir(m_dir.path()).filePath(QStringLiteral("sitting")); }
    QString cardFolder(const QString& name) const { return QDir(m_dir.path()).filePath(QStringLiteral("card-") + name); }

    // A card folder with the named JPEGs in DCIM/100CANON (each file's bytes differ).
    void makeCard(const QString& name, const QStringList& images, bool withDcim = true)
    {
        // Without DCIM the images go to MISC, which gives a volume that holds pictures but is not
        // laid out as a camera card.
        const QString folder = withDcim ? cardFolder(name) + QStringLiteral("/DCIM/100CANON") : cardFolder(name) + QStringLiteral("/MISC");
        ASSERT_TRUE(QDir().mkpath(folder));
        int width = 16;
        // Widths count up from 16, so three images measure 16x8, 17x8 and 18x8 and a mix-up of
        // their contents shows in a byte comparison.
        for (const QString& image : images)
            ASSERT_TRUE(QavoTest::makeJpeg(QDir(folder).filePath(image), QSize(width++, 8)));
    }
    void addCard(const QString& name, const QString& label, bool removable = true)
    {
        // Noted before the call, so TearDown() also cleans up after an AddCard that failed
        // halfway.
        m_cards.append(name);
        const QDBusMessage reply = call(kManagerPath, kTestInterface, QStringLiteral("AddCard"), {name, cardFolder(name), label, removable});
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }
    void mountCard(const QString& name)
    {
        // The mock declares Mount with one a{sv} argument, so an empty options map has to be
        // passed.
        const QDBusMessage reply = call(blockPath(name), QStringLiteral("org.freedesktop.UDisks2.Filesystem"), QStringLiteral("Mount"),
                                        {QVariant::fromValue(QVariantMap())});
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }
    bool isMounted(const QString& name)
    {
        const QDBusMessage reply = call(blockPath(name), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {QStringLiteral("org.freedesktop.UDisks2.Filesystem"), QStringLiteral("MountPoints")});
        // Get wraps its result in a variant, and Qt leaves the array of byte arrays inside
        // undecoded, hence the unwrapping before the cast. An empty array means the volume is
        // unmounted.
        const QDBusArgument points = reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
        return !qdbus_cast<QByteArrayList>(points).isEmpty();
    }
    int powerOffCalls(const QString& name)
    {
        // The mock keeps a record of the calls made to its methods, so the count shows whether the
        // drive was really told to power off.
        const QDBusMessage reply = call(drivePath(name), kMock, QStringLiteral("GetMethodCalls"), {QStringLiteral("PowerOff")});
        const QDBusArgument calls = reply.arguments().value(0).value<QDBusArgument>();
        int count = 0;
        calls.beginArray();
        while (!calls.atEnd()) {
            QVariant ignored;
            // Each record must be extracted even though its content is not needed: extraction
            // moves the reader on, and atEnd() would otherwise stay false.
            calls >> ignored;
            ++count;
        }
        calls.endArray();
        return count;
    }
    // Hidden files are listed too, so a temporary file with a leading dot would not go unnoticed.
    QStringList sittingImages() const { return QDir(sittingFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QStringList cardImages(const QString& name) const
    {
        return QDir(cardFolder(name) + QStringLiteral("/DCIM/100CANON")).entryList(QDir::Files, QDir::Name);
    }

    static inline std::unique_ptr<DbusMockBus> bus;
    QTemporaryDir m_dir;
    std::unique_ptr<QAVO_CameraCardImport> m_import;
    QStringList m_cards;
    // Atomic, so that the count and the flag below hold whichever thread runs the hook.
    std::atomic<int> m_sittingsBegun{0};
    std::atomic<bool> m_declineCustomer{false};
};

} // namespace

TEST_F(CameraCardImport, ImportsEveryImageInNumericalNameOrder)
{
    makeCard(QStringLiteral("sdx1"), {QStringLiteral("IMG_10.JPG"), QStringLiteral("IMG_2.JPG"), QStringLiteral("img_1.jpg")});
    // Opening for writing creates an empty file, and the temporary closes it at once. Neither this
    // text file nor the dot file below may be counted, so the offer must still say 3.
    ASSERT_TRUE(QFile(cardFolder(QStringLiteral("sdx1")) + QStringLiteral("/DCIM/notes.txt")).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile(cardFolder(QStringLiteral("sdx1")) + QStringLiteral("/DCIM/100CANON/._IMG_3.JPG")).open(QIODevice::WriteOnly));
    addCard(QStringLiteral("sdx1"), QStringLiteral("EOS_DIGITAL"));
    mountCard(QStringLiteral("sdx1"));

    QMessageBox* offer = waitForAlert(QStringLiteral("'EOS_DIGITAL' Camera Card Detected"));
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->informativeText(), QStringLiteral("Import 3 images?"));
    EXPECT_TRUE(m_import->mountedCameraCardDiskNames().contains(QStringLiteral("sdx1")));

    // Made before the click, since renames that happen earlier than the watch are not reported.
    ArrivalLog arrivals(sittingFolder());
    ASSERT_TRUE(clickButton(offer, QStringLiteral("Import")));
    QMessageBox* done = waitForAlert(QStringLiteral("Imported 3 images"));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->informativeText(), QStringLiteral("Erase 3 images from the source and eject it?"));
    // Arrival follows the numbers and ignores case: 1, 2, 10. The folder listing checked next is
    // in plain character order instead, where IMG_10 precedes IMG_2 and lower case comes last.
    EXPECT_EQ(arrivals.names(), (QStringList{QStringLiteral("img_1.jpg"), QStringLiteral("IMG_2.JPG"), QStringLiteral("IMG_10.JPG")}));
    EXPECT_EQ(sittingImages(), (QStringList{QStringLiteral("IMG_10.JPG"), QStringLiteral("IMG_2.JPG"), QStringLiteral("img_1.jpg")}))
        << "no temporary file is left behind";
    for (const QString& name : sittingImages()) {
        QFile copy(QDir(sittingFolder()).filePath(name)), original(cardFolder(QStringLiteral("sdx1")) + QStringLiteral("/DCIM/100CANON/") + name);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), original.readAll()) << name.toStdString();
    }

    ASSERT_TRUE(clickButton(done, QStringLiteral("Do Nothing")));
    // Nothing announces that no erasing takes place, so the test allows a short while for it to
    // happen before looking at the card.
    spinFor(100);
    // The dot file is hidden and thus not in this listing, which leaves the three images.
    EXPECT_EQ(cardImages(QStringLiteral("sdx1")).size(), 3);
    EXPECT_TRUE(isMounted(QStringLiteral("sdx1")));
}

TEST_F(CameraCardImport, AnImageAlreadyInTheSittingFailsAndOnlyCopiedImagesAreErased)
{
    makeCard(QStringLiteral("sdx2"), {QStringLiteral("IMG_1.JPG"), QStringLiteral("IMG_2.JPG"), QStringLiteral("IMG_3.JPG")});
    // Occupies the name of the second of three images, so one copy must fail while the ones before
    // and after it succeed.
    QFile existing(QDir(sittingFolder()).filePath(QStringLiteral("IMG_2.JPG")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("already here");
    existing.close();
    addCard(QStringLiteral("sdx2"), QStringLiteral("CARD"));
    mountCard(QStringLiteral("sdx2"));

    QMessageBox* offer = waitForAlert(QStringLiteral("'CARD' Camera Card Detected"));
    ASSERT_NE(offer, nullptr);
    ASSERT_TRUE(clickButton(offer, QStringLiteral("Import")));
    QMessageBox* done = waitForAlert(QStringLiteral("Imported 2 images (1 images FAILED to import)"));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->informativeText(), QStringLiteral("Erase 2 images from the source and eject it?"));
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("already here"));
    // The two copies plus the file that was there before.
    EXPECT_EQ(sittingImages().size(), 3);

    ASSERT_TRUE(clickButton(done, QStringLiteral("Erase and Eject")));
    ASSERT_NE(waitForAlert(QStringLiteral("Disk Ejected Successfully")), nullptr);
    // IMG_2.JPG was never copied, so the card holds its only version and erasing must pass it
    // over.
    EXPECT_EQ(cardImages(QStringLiteral("sdx2")), QStringList{QStringLiteral("IMG_2.JPG")});
    EXPECT_FALSE(isMounted(QStringLiteral("sdx2")));
    // The mock's drives report CanPowerOff as true, so ejecting has to go on to power off after
    // the unmount, and do so once.
    EXPECT_EQ(powerOffCalls(QStringLiteral("sdx2")), 1);
}

TEST_F(CameraCardImport, OnlyEjectableMediaWithDcimIsACameraCard)
{
    // Each of the first two volumes lacks one condition: sdy1 is removable but has no DCIM folder,
    // and sdy2 has the folder but is not removable. Only sdy3 meets both.
    makeCard(QStringLiteral("sdy1"), {QStringLiteral("IMG_1.JPG")}, false);   // a USB stick
    makeCard(QStringLiteral("sdy2"), {QStringLiteral("IMG_1.JPG")});          // an internal disk
    makeCard(QStringLiteral("sdy3"), {QStringLiteral("IMG_1.JPG")});
    addCard(QStringLiteral("sdy1"), QStringLiteral("STICK"));
    addCard(QStringLiteral("sdy2"), QStringLiteral("INTERNAL"), false);
    addCard(QStringLiteral("sdy3"), QStringLiteral("REAL"));
    mountCard(QStringLiteral("sdy1"));
    mountCard(QStringLiteral("sdy2"));
    mountCard(QStringLiteral("sdy3"));

    // The disks are handled in order, so the real card's offer comes after the others were judged.
    ASSERT_NE(waitForAlert(QStringLiteral("'REAL' Camera Card Detected")), nullptr);
    EXPECT_EQ(findAlert(QStringLiteral("'STICK' Camera Card Detected")), nullptr);
    EXPECT_EQ(findAlert(QStringLiteral("'INTERNAL' Camera Card Detected")), nullptr);
    EXPECT_EQ(m_import->mountedCameraCardDiskNames().keys(), QStringList{QStringLiteral("sdy3")});
}

TEST_F(CameraCardImport, CardRemovedWhileOfferedEndsTheOffer)
{
    makeCard(QStringLiteral("sdz1"), {QStringLiteral("IMG_1.JPG"), QStringLiteral("IMG_2.JPG")});
    addCard(QStringLiteral("sdz1"), QStringLiteral("GONE"));
    mountCard(QStringLiteral("sdz1"));
    // A QPointer, because the alert may be deleted while the test waits and a plain pointer would
    // then dangle.
    QPointer<QMessageBox> offer = waitForAlert(QStringLiteral("'GONE' Camera Card Detected"));
    ASSERT_FALSE(offer.isNull());

    // The objects vanish without an Unmount first, as when a card is pulled from its reader.
    call(kManagerPath, kTestInterface, QStringLiteral("RemoveCard"), {QStringLiteral("sdz1")});
    ASSERT_TRUE(spinUntil([&] { return offer.isNull() || !offer->isVisible(); }));
    ASSERT_TRUE(spinUntil([&] { return m_import->mountedCameraCardDiskNames().isEmpty(); }));
    spinFor(100);
    // The offer was closed by the removal and not by a button, and that must not be taken for
    // Import.
    EXPECT_EQ(m_sittingsBegun.load(), 0);
    EXPECT_TRUE(sittingImages().isEmpty());
}

TEST_F(CameraCardImport, EjectWithoutImportingAndDecliningTheCustomer)
{
    makeCard(QStringLiteral("sdw1"), {QStringLiteral("IMG_1.JPG")});
    addCard(QStringLiteral("sdw1"), QStringLiteral("EJECTME"));
    mountCard(QStringLiteral("sdw1"));
    QMessageBox* offer = waitForAlert(QStringLiteral("'EJECTME' Camera Card Detected"));
    ASSERT_NE(offer, nullptr);
    ASSERT_TRUE(clickButton(offer, QStringLiteral("Eject")));
    ASSERT_NE(waitForAlert(QStringLiteral("Disk Ejected Successfully")), nullptr);
    // Unmounting only clears the mount point in the mock; the block object stays, which is why the
    // same card can be mounted again below.
    EXPECT_FALSE(isMounted(QStringLiteral("sdw1")));
    EXPECT_EQ(m_sittingsBegun.load(), 0);

    // Mounted again, imported, but the customer prompt is cancelled: nothing is copied.
    m_declineCustomer = true;
    mountCard(QStringLiteral("sdw1"));
    offer = waitForAlert(QStringLiteral("'EJECTME' Camera Card Detected"));
    ASSERT_NE(offer, nullptr);
    ASSERT_TRUE(clickButton(offer, QStringLiteral("Import")));
    // Waits for the hook to be called, which proves that Import got as far as the customer prompt
    // before its refusal is judged.
    ASSERT_TRUE(spinUntil([&] { return m_sittingsBegun.load() == 1; }));
    spinFor(200);
    EXPECT_EQ(findAlert(QStringLiteral("Imported 0 images")), nullptr);
    EXPECT_TRUE(sittingImages().isEmpty());
    EXPECT_EQ(cardImages(QStringLiteral("sdw1")).size(), 1);
}

TEST_F(CameraCardImport, CardsMountedBeforeTheWatchStartsAreKnownWithoutAnOffer)
{
    makeCard(QStringLiteral("sdu1"), {QStringLiteral("IMG_1.JPG"), QStringLiteral("IMG_2.JPG")});
    // The object made by SetUp() has to go first, otherwise it would see the card being mounted
    // and make an offer.
    m_import.reset();
    addCard(QStringLiteral("sdu1"), QStringLiteral("EARLY"));
    mountCard(QStringLiteral("sdu1"));

    m_import = std::make_unique<QAVO_CameraCardImport>();
    ASSERT_TRUE(m_import->diskArbStuff());
    // Waiting until the card is listed gives the check for a missing offer its meaning: the card
    // has been examined by then.
    ASSERT_TRUE(spinUntil([&] { return m_import->mountedCameraCardDiskNames().contains(QStringLiteral("sdu1")); }));
    EXPECT_EQ(findAlert(QStringLiteral("'EARLY' Camera Card Detected")), nullptr);

    // The early card is offered only on request, and its images are counted in the offer as usual.
    m_import->startSitting();
    QMessageBox* offer = waitForAlert(QStringLiteral("'EARLY' Camera Card Detected"));
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->informativeText(), QStringLiteral("Import 2 images?"));
}

TEST_F(CameraCardImport, StartSittingRemountsTheFirstCardOrAsksForOne)
{
    // No card is known yet, so the request ends in the prompt to insert one.
    m_import->startSitting();
    QMessageBox* ask = waitForAlert(QStringLiteral("Please insert a camera card"));
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->informativeText(), QStringLiteral("(or change the source for sitting images)"));
    ASSERT_TRUE(clickButton(ask, QStringLiteral("Return to Main")));

    makeCard(QStringLiteral("sdv10"), {QStringLiteral("IMG_1.JPG")});
    makeCard(QStringLiteral("sdv9"), {QStringLiteral("IMG_1.JPG")});
    addCard(QStringLiteral("sdv10"), QStringLiteral("TEN"));
    addCard(QStringLiteral("sdv9"), QStringLiteral("NINE"));
    // sdv10 is mounted first on purpose, so that neither mount order nor plain string order, where
    // "sdv10" precedes "sdv9", would give the expected choice.
    mountCard(QStringLiteral("sdv10"));
    mountCard(QStringLiteral("sdv9"));
    for (const QString& label : {QStringLiteral("TEN"), QStringLiteral("NINE")}) {
        QMessageBox* offer = waitForAlert(QStringLiteral("'%1' Camera Card Detected").arg(label));
        ASSERT_NE(offer, nullptr);
        // Ignore leaves the card mounted and known, so it remains a candidate for startSitting().
        ASSERT_TRUE(clickButton(offer, QStringLiteral("Ignore")));
    }
    // The dismissed alert has the same text as the one expected next, so it must be gone before
    // the new request or it would be mistaken for it.
    ASSERT_TRUE(spinUntil([&] { return findAlert(QStringLiteral("'NINE' Camera Card Detected")) == nullptr; }));

    m_import->startSitting();
    ASSERT_NE(waitForAlert(QStringLiteral("'NINE' Camera Card Detected")), nullptr) << "sdv9 sorts before sdv10";
    EXPECT_EQ(findAlert(QStringLiteral("'TEN' Camera Card Detected")), nullptr);
    EXPECT_TRUE(isMounted(QStringLiteral("sdv9")));
}

namespace {

// Lists folders and hidden files as well, so whatever a failed copy leaves behind shows up.
QStringList allEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Calls the static importImage() directly with source, destination folder and temporary folder, so
// it needs neither the bus nor the fixture. The steps build on each other: the file copied in the
// third is the obstacle in the fourth.
TEST(CameraCardImportCopy, NeverLeavesAPartialOrReplacedFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString card = dir.filePath(QStringLiteral("card")), sitting = dir.filePath(QStringLiteral("sitting")),
                  work = dir.filePath(QStringLiteral("work"));
    for (const QString& folder : {card, sitting, work})
        ASSERT_TRUE(QDir().mkpath(folder));
    const QString image = QDir(card).filePath(QStringLiteral("IMG_1.JPG"));
    ASSERT_TRUE(QavoTest::makeJpeg(image, QSize(32, 16)));
    QFile source(image);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // Kept as the reference for the copy and, at the end, for the source itself.
    const QByteArray bytes = source.readAll();
    const QUrl imageUrl = QUrl::fromLocalFile(image);

    // Nowhere to go: an error, and nothing is left anywhere.
    Error error = QAVO_CameraCardImport::importImage(imageUrl, QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing/"))),
                                                     QUrl::fromLocalFile(work + u'/'));
    EXPECT_TRUE(error);
    EXPECT_TRUE(allEntries(work).isEmpty());
    // No source: an error, and no file appears.
    error = QAVO_CameraCardImport::importImage(QUrl::fromLocalFile(QDir(card).filePath(QStringLiteral("IMG_9.JPG"))),
                                               QUrl::fromLocalFile(sitting + u'/'), QUrl::fromLocalFile(work + u'/'));
    EXPECT_TRUE(error);
    EXPECT_TRUE(allEntries(sitting).isEmpty());
    EXPECT_TRUE(allEntries(work).isEmpty());

    // A temporary folder on another file system: the copy is made beside its final name instead.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/qavo-cards-XXXXXX"));
    // /dev/shm is usually a file system in memory, so a rename from there into the sitting cannot
    // work. Where the folder cannot be made, the ordinary work folder is used and the step checks
    // a plain import.
    const QUrl temporary = elsewhere.isValid() ? QUrl::fromLocalFile(elsewhere.path() + u'/') : QUrl::fromLocalFile(work + u'/');
    error = QAVO_CameraCardImport::importImage(imageUrl, QUrl::fromLocalFile(sitting + u'/'), temporary);
    ASSERT_FALSE(error) << error.toLogString().toStdString();
    // A single entry also shows that the intermediate file beside the final name is gone.
    EXPECT_EQ(allEntries(sitting), QStringList{QStringLiteral("IMG_1.JPG")});
    if (elsewhere.isValid()) {
        EXPECT_TRUE(allEntries(elsewhere.path()).isEmpty());
    }
    QFile copy(QDir(sitting).filePath(QStringLiteral("IMG_1.JPG")));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
    // The copy carries the modification time of the original, not the time of the import.
    EXPECT_EQ(QFileInfo(copy).lastModified(), QFileInfo(image).lastModified());
    copy.close();

    // The name is taken now: refused, and the file there stays as it is.
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    // Opening for writing has truncated the copy, so these four bytes are the whole file and any
    // overwriting would be noticed.
    copy.write("mine");
    copy.close();
    error = QAVO_CameraCardImport::importImage(imageUrl, QUrl::fromLocalFile(sitting + u'/'), QUrl::fromLocalFile(work + u'/'));
    // The code is the system's own errno for an existing file, so callers can tell a taken name
    // from other failures.
    EXPECT_EQ(error.code(), EEXIST);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("mine"));
    EXPECT_EQ(allEntries(sitting), QStringList{QStringLiteral("IMG_1.JPG")});
    // The refused import must also clear away what it had placed in the temporary folder.
    EXPECT_TRUE(allEntries(work).isEmpty());
    // The first readAll() left the position at the end, so without going back this read would
    // return nothing.
    source.seek(0);
    EXPECT_EQ(source.readAll(), bytes) << "the card's file is never changed";
}
