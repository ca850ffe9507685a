/*
 * Turns a count typed into a popover into that many numbered JPEGs, drawn on a worker queue while
 * the main thread shows progress. Edits reach m_count through setCount, and countChanged then
 * brings the button title and the field back in line. makeTestImages checks the count, takes
 * folder and base name from a save panel, stores both in the defaults and starts makeImages. From
 * then on the run works without the popover: its callbacks go through the main queue to the
 * progress panel, and a shared atomic flag carries a stop request to the worker loop.
 */
#include "MakeTestImages.h"

#include "MRVKLN_Image.h"
#include "QAVO_Template.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_Timer.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "Error.h"
#include "Uti.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <QPointer>

#include <atomic>
#include <memory>

const QString MakeTestImages::kFolderKey = QStringLiteral("prefQavoDirectoryTestImages");
const QString MakeTestImages::kBaseNameKey = QStringLiteral("prefLastPathComponentTestImages");
const QString MakeTestImages::kCountOutOfRangeMessage = QStringLiteral("The number of test images must be between 1 and 999.");
const QString MakeTestImages::kProgressPanelName = QStringLiteral("progressTestImages");

namespace {

// The count used until one has been set; titleMakeButton puts it into m_count.
constexpr qint64 kFirstCount = 100;

void alertTestImages(QWidget* window, const QString& message, const QString& informative)
{
    QVariantMap alert{
        {MRVKLN_NSObjectOpenSave::kMessageTextKey, message},
        {MRVKLN_NSObjectOpenSave::kInformativeTextKey, informative},
        {MRVKLN_NSObjectOpenSave::kAlertStyleKey, MRVKLN_NSObjectOpenSave::kAlertStyleWarning},
        {MRVKLN_NSObjectOpenSave::kButtonsKey, QVariantMap{{QStringLiteral("OK"), MRVKLN_NSObjectOpenSave::kAlertFirstButtonReturn}}},
    };
    // The alert is tied to the window only while that is on screen. At the end of a run the window
    // may be hidden or gone, and the alert then goes out without one.
    if (window && window->isVisible())
        alert.insert(MRVKLN_NSObjectOpenSave::kWindowKey, QVariant::fromValue<QWidget*>(window));
    MRVKLN_NSObjectOpenSave::alertPanelWithOptions(nullptr, alert, {});
}

// One image of the run: drawn and written on the worker; the report line, empty when it went as asked.
QString writeTestImage(const QAVO_TemplatePtr& prototype, const QString& folderPath, const QString& baseName, qint64 number)
{
    // Works on a copy, so the number set here does not touch the prototype that the next images
    // are copied from.
    const QAVO_TemplatePtr numbered = prototype->copy();
    numbered->setStringValue(QString::number(number));
    numbered->isRenderingPreview = false;
    numbered->isRenderingUnrotated = false;
    const QImage image = numbered->createProductImage();
    // The number is not padded: base name "Test" and number 7 give "Test7.jpg".
    const QString fileName = QStringLiteral("%1%2.jpg").arg(baseName).arg(number);
    Logger::error(QStringLiteral("%1 ready to write %2").arg(QStringLiteral("-[MakeTestImages makeTestImages:]"), Logger::escaped(fileName)));
    const QUrl target = QUrl::fromLocalFile(QDir(folderPath).filePath(fileName));
    Error error;
    // A null image skips the writer and leaves `error` unset, which is why both messages below
    // have a fallback text of their own.
    const QUrl written = image.isNull() ? QUrl()
                                        : MRVKLN_Image::writeImage(image, target,
                                                                   {{MRVKLN_Image::kUTTypeOption, Uti::kJPEG},
                                                                    {MRVKLN_Image::kOverwriteExistingFileOption, false}},
                                                                   &error);
    if (written.isEmpty()) {
        Logger::error(QStringLiteral("%1 %2").arg(QStringLiteral("-[MakeTestImages makeTestImages:]"),
                                                  Logger::escaped(error ? error.localizedDescription() : QStringLiteral("no image"))));
        return QStringLiteral("%1 was not written: %2")
            .arg(fileName, error ? error.localizedDescription() : QStringLiteral("the image could not be drawn"));
    }
    // With overwriting off the file can end up under another name, so the name that came back is
    // compared with the one asked for. A difference is reported, although the image was written.
    if (written.fileName() != fileName)
        return QStringLiteral("%1 exists already; the image was written as %2").arg(fileName, written.fileName());
    return {};
}

} // namespace

MakeTestImages::MakeTestImages(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    setWindowTitle(QStringLiteral("Test Images"));
}

MakeTestImages::~MakeTestImages() = default;

// Builds the two rows of controls and ties them to m_count in both directions: typing goes to
// setCount, and countChanged goes back to the title and the field.
void MakeTestImages::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("How many:"), this));
    m_fieldCount = new QLineEdit(this);
    m_fieldCount->setObjectName(QStringLiteral("fieldCount"));
    m_fieldCount->setMaximumWidth(90);
    row->addWidget(m_fieldCount);
    row->addStretch();
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    auto* reveal = new QPushButton(QStringLiteral("Reveal Folder"), this);
    reveal->setObjectName(QStringLiteral("buttonReveal"));
    connect(reveal, &QPushButton::clicked, this, &MakeTestImages::reveal);
    m_buttonMake = new QPushButton(this);
    m_buttonMake->setObjectName(QStringLiteral("buttonMake"));
    m_buttonMake->setDefault(true);
    connect(m_buttonMake, &QPushButton::clicked, this, &MakeTestImages::makeTestImages);
    buttons->addWidget(reveal);
    buttons->addStretch();
    buttons->addWidget(m_buttonMake);
    layout->addLayout(buttons);

    // The field shows the count and hands every edit to setCount; the title follows.
    connect(m_fieldCount, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited is emitted for typing but not for setText, so the write-back below does not
        // come round to here again. Empty text is passed on as an invalid QVariant, which setCount
        // treats as an emptied field.
        setCount(text.isEmpty() ? QVariant() : QVariant(text));
    });
    connect(this, &MakeTestImages::countChanged, this, [this] {
        m_buttonMake->setText(titleMakeButton());
        const QString shown = QString::number(m_count.toLongLong());
        // Rewrites the field when it differs from the count: "007" becomes "7" and "abc" becomes
        // "0". An empty field is left empty although the count is 0 by then, so that the user can
        // type a new number without deleting a zero first.
        if (!m_fieldCount->text().isEmpty() && m_fieldCount->text() != shown && m_count.typeId() != QMetaType::QString)
            m_fieldCount->setText(shown);
    });
    // Has to come before the field is filled: titleMakeButton gives an unset count its first value
    // of 100, and without that the field would start at 0.
    m_buttonMake->setText(titleMakeButton());
    m_fieldCount->setText(QString::number(m_count.toLongLong()));
}

void MakeTestImages::setCount(const QVariant& count)
{
    const int type = count.typeId();
    // Only these types are kept as they are. Text is parsed below, and a value of another type
    // takes the delayed path to 0.
    if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong
        || type == QMetaType::Double) {
        m_count = count;
    } else if (type == QMetaType::QString) {
        bool ok = false;
        const qint64 number = count.toString().trimmed().toLongLong(&ok);
        // The whole text must be an integer once its outer spaces are gone: " 12 " gives 12, while
        // "12x" and "3.5" give 0, which makeTestImages then refuses.
        m_count = ok ? number : 0;
    } else {
        // An emptied field: the count becomes 0 a moment later.
        MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(kEmptiedCountDelay, [self = QPointer<MakeTestImages>(this)] {
            // The popover may be closed and deleted before the delay is over, hence the guarded
            // pointer.
            if (self)
                self->setCount(qint64(0));
        });
        // No signal yet, because m_count has not changed; the delayed call comes through the
        // number branch and emits it.
        return;
    }
    Q_EMIT countChanged();
}

// Not a pure getter: an unset m_count is given its first value here. The counts 1 and 100 read
// "Make 1 image" and "Make 100 images".
QString MakeTestImages::titleMakeButton()
{
    if (!m_count.isValid())
        m_count = kFirstCount;
    const qint64 number = m_count.toLongLong();
    return QStringLiteral("Make %1 image%2").arg(number).arg(number == 1 ? QString() : QStringLiteral("s"));
}

// Shows the folder stored under kFolderKey, which makeTestImages updates once a save panel has
// been confirmed, so a place not yet confirmed is not shown.
void MakeTestImages::reveal()
{
    MRVKLN_Extras_NSURL::revealInFinder(Defaults::standard().urlForKey(kFolderKey));
}

void MakeTestImages::makeTestImages()
{
    const QString baseName = Defaults::standard().stringForKey(kBaseNameKey);
    const QUrl folder = Defaults::standard().urlForKey(kFolderKey);
    // The host's window is preferred; the popover's own window stands in when there is no host.
    // With neither, the panel options carry no window.
    QWidget* window = host() ? host()->window() : nullptr;
    if (!window && popover())
        window = popover()->window();
    // Read once and captured by value, so later edits of the field do not change a run whose save
    // panel is already open.
    const qint64 count = m_count.toLongLong();
    // A typo of a few more digits would queue that many renders: refused before anything is asked.
    if (count < 1 || count > kMaxCount) {
        alertTestImages(window, kCountOutOfRangeMessage, QStringLiteral("%1 test images were asked for.").arg(count));
        return;
    }
    QVariantMap options{
        {MRVKLN_NSObjectOpenSave::kMessageKey, QStringLiteral("Choose where to save the test images")},
        {MRVKLN_NSObjectOpenSave::kNameFieldStringValueKey, baseName},
        {MRVKLN_NSObjectOpenSave::kCanSelectHiddenExtensionKey, true},
        {MRVKLN_NSObjectOpenSave::kCanCreateDirectoriesKey, true},
        {MRVKLN_NSObjectOpenSave::kAllowedFileTypesKey, QStringList{Uti::kJPEG}},
    };
    if (!folder.isEmpty())
        options.insert(MRVKLN_NSObjectOpenSave::kDirectoryURLKey, folder);
    if (window)
        options.insert(MRVKLN_NSObjectOpenSave::kWindowKey, QVariant::fromValue<QWidget*>(window));
    // The handler captures the count and a guarded window but not `this`, so it does not depend on
    // the popover still being there when the panel is answered.
    MRVKLN_NSObjectOpenSave::savePanelWithOptions(this, options, [count, window = QPointer<QWidget>(window)](QFileDialog* panel, qint64 response) {
        if (response != MRVKLN_NSObjectOpenSave::kModalResponseOK || !panel || panel->selectedUrls().isEmpty())
            return;
        const QUrl chosen = panel->selectedUrls().first();
        Logger::error(QStringLiteral("got a YES! to save at %1").arg(Logger::escaped(chosen.toString())));
        const QFileInfo info(chosen.toLocalFile());
        // The numbers are appended to the name without its extension: "Test.jpg" gives "Test" and
        // "Test.v2.jpg" gives "Test.v2". A name without an extension is taken whole.
        const QString base = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
        const QUrl chosenFolder = QUrl::fromLocalFile(info.absolutePath());
        Defaults& defaults = Defaults::standard();
        // Compared without the trailing slash, so the same folder in its two spellings does not
        // cause another write to the defaults.
        if (defaults.urlForKey(kFolderKey).adjusted(QUrl::StripTrailingSlash) != chosenFolder.adjusted(QUrl::StripTrailingSlash))
            defaults.setURL(kFolderKey, chosenFolder);
        if (defaults.stringForKey(kBaseNameKey) != base)
            defaults.setString(kBaseNameKey, base);

        // The run goes on after the popover closes; its panel shows how far it is and stops it.
        auto* progress = new QProgressDialog(QStringLiteral("Making %1 test images…").arg(count), QStringLiteral("Cancel"), 0, int(count), window);
        progress->setObjectName(kProgressPanelName);
        progress->setWindowTitle(QStringLiteral("Test Images"));
        // The panel deletes itself when closed, so the callbacks below reach it through the
        // guarded `shown` and test that first.
        progress->setAttribute(Qt::WA_DeleteOnClose);
        // Without these two settings QProgressDialog would reset and hide itself on reaching its
        // maximum; here the end of the run closes it.
        progress->setAutoClose(false);
        progress->setAutoReset(false);
        progress->setMinimumDuration(0);
        progress->setValue(0);
        const QPointer<QProgressDialog> shown(progress);
        const CancelFlag cancel = makeImages(
            chosenFolder, base, count,
            [shown, window](const QStringList& report) {
                if (shown)
                    shown->close();
                // A run without remarks ends silently. After a cancel the report covers just the
                // images that were reached.
                if (!report.isEmpty())
                    alertTestImages(window, QStringLiteral("Some test images were not written as asked"), report.join(QLatin1Char('\n')));
            },
            [shown](qint64 written, qint64) {
                // Progress already queued when the user cancels is dropped, so the panel does not
                // move on after that.
                if (shown && !shown->wasCanceled())
                    shown->setValue(int(written));
            });
        // Raises the flag and nothing more; the image in work is still finished, and the run ends
        // through the same `done` callback as a complete one.
        QObject::connect(progress, &QProgressDialog::canceled, progress, [cancel, shown] {
            cancel->store(true);
            if (shown)
                shown->setLabelText(QStringLiteral("Stopping after the image being made…"));
        });
        progress->show();
    });
}

MakeTestImages::CancelFlag MakeTestImages::makeImages(const QUrl& folder, const QString& baseName, qint64 count, RunDone done,
                                                       RunProgress progress)
{
    // Shared by the caller, the worker and the quit handler, whichever lives longest. It is atomic
    // because the main thread writes it while the worker reads it.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The early returns below also report through the main queue, so a caller hears of the end in
    // the same way for refused, empty and full runs. An empty `done` is allowed.
    const auto finish = [done](const QStringList& report) {
        DispatchQueue::main().async([done, report] {
            if (done)
                done(report);
        });
    };
    if (count <= 0) {
        finish({});
        return cancel;
    }
    // makeTestImages has checked this already, but makeImages is public and may be called
    // directly. 999 passes and 1000 is refused.
    if (count > kMaxCount) {
        Logger::error(QStringLiteral("-[MakeTestImages makeTestImages:] %1 images refused").arg(count));
        finish({kCountOutOfRangeMessage});
        return cancel;
    }
    // The canvas lends its frame to the text layer, and the layer is what gets drawn. The text
    // "100" is a placeholder that writeTestImage replaces with the number of each image.
    const QAVO_TemplatePtr canvas = QAVO_Template::make();
    const QAVO_TemplatePtr text = canvas->addLayerOfType(QAVO_Template::LayerTypeTextbox);
    text->setFontSize(QStringLiteral("500"));
    text->setStringValue(QStringLiteral("100"));
    text->setTextAlignment(2);
    text->setFrame(canvas->frame());
    text->setHasShadow(true);
    text->setShadowBlur(10);
    text->setShadowOffsetX(10);
    text->setShadowOffsetY(100);
    // The worker owns the prototype from here on; the application's end stops the run too.
    const QAVO_TemplatePtr prototype = text->copy();
    // The connection lives as long as the application, so it holds the flag weakly; once a run is
    // over and its flag released, the handler does nothing.
    if (QCoreApplication* application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, application, [weak = std::weak_ptr<std::atomic<bool>>(cancel)] {
            if (const auto flag = weak.lock())
                flag->store(true);
        });
    const QString folderPath = folder.toLocalFile();
    DispatchQueue::global(DispatchQueue::kQOSUserInitiated).async([cancel, prototype, folderPath, baseName, count, progress, finish] {
        QStringList report;
        // The flag is read before each image, so a stop takes effect between two files and leaves
        // none half done. A count of 3 gives the numbers 1, 2 and 3.
        for (qint64 number = 1; number <= count && !cancel->load(); ++number) {
            const QString line = writeTestImage(prototype, folderPath, baseName, number);
            if (!line.isEmpty())
                report.append(line);
            // Sent for failed images too, so the panel counts images dealt with rather than files
            // on disk.
            if (progress)
                DispatchQueue::main().async([progress, number, count] { progress(number, count); });
        }
        // Sorted as text, so a line about "Test10.jpg" comes before one about "Test2.jpg".
        report.sort();
        finish(report);
    });
    return cancel;
}
