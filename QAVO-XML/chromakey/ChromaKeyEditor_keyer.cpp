// Multi-step keying: the requests to the keying service, the four steps with their coaching texts,
// the image/mask switch, the defocus values and their popover, the step-4 popover and its veil.
#include "ChromaKeyEditor.h"
#include "ChromaKeyEditor_p.h"

#include "CKEditorView.h"
#include "VeilView.h"
#include "ZCKDefocusEditor.h"
#include "ZCKStep4Editor.h"

#include "DispatchQueue.h"
#include "ImageSource.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "SpindrelProtocol.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QProgressBar>

namespace {

// A reply picture as a value: nothing when it does not decode or is larger than the photo.
QImage replyPicture(const QVariant& data, const QSize& photo)
{
    // An empty reply entry gives a null picture without a log line; a picture that is too large or
    // does not decode is logged. The caller treats all three alike, as no picture.
    const QByteArray bytes = data.toByteArray();
    if (bytes.isEmpty())
        return {};
    Error error;
    const ImageSource source = ImageSource::openData(bytes, &error);
    // With a photo of 4000 x 3000, a reply of 4000 x 3000 passes and one of 4000 x 3001 is
    // refused, since either side alone is enough. An invalid size on either side skips the
    // comparison.
    const QSize size = source.isValid() ? source.pixelSize() : QSize();
    // Measured before decoding: a reply larger than the photo is refused without its pixels.
    if (size.isValid() && photo.isValid() && (size.width() > photo.width() || size.height() > photo.height())) {
        Logger::error(QStringLiteral("-[ChromaKeyEditor getZorvantaImages] a reply picture of %1 x %2 is larger than the photo")
                          .arg(size.width())
                          .arg(size.height()));
        return {};
    }
    // A source that did not open is not decoded, so the error logged below is then the one from
    // opening; otherwise it is the one from decoding.
    const QImage picture = source.isValid() ? source.decode(ImageSource::DecodeOptions(0, false), &error) : QImage();
    if (picture.isNull())
        Logger::error(QStringLiteral("-[ChromaKeyEditor getZorvantaImages] a reply picture does not decode: %1").arg(Logger::escaped(error.localizedDescription())));
    return picture;
}

} // namespace

// ---- Steps and views -------------------------------------------------------------------------

void ChromaKeyEditor::setInModeZorvanta(bool on)
{
    // The flag is set before anything else because both calls below test it: without it
    // getZorvantaImages returns at once, and setViewModeZorvanta would leave the display alone
    // while the mode identifier still names another mode.
    m_inModeZorvanta = on;
    QString matching = on ? kModeMultiStepCK : m_identifierCKMode;
    if (on) {
        // A view chosen earlier is kept, and the image view (1) is the start when none was.
        // Showing it before the request lets the last pictures, or the photo, stand in while the
        // service works.
        setViewModeZorvanta(m_viewModeZorvanta > 0 ? m_viewModeZorvanta : 1);
        getZorvantaImages();
    } else if (matching.isEmpty()) {
        matching = kModeScene;
    }
    // The signal goes out only when the identifier really changes, so entering the keyer again
    // while it is already the mode requests new pictures but announces no mode change.
    if (m_identifierCKMode != matching) {
        m_identifierCKMode = matching;
        Q_EMIT identifierCKModeChanged(matching);
    }
    refreshControls();
}

// Switches between the keyed image (1) and its mask (2) from the pictures already held, with no
// request to the service. Any other number is stored but changes nothing on display.
void ChromaKeyEditor::setViewModeZorvanta(int mode)
{
    Logger::verbose(QStringLiteral("-[ChromaKeyEditor setViewModeZorvanta:]: %1").arg(mode));
    m_viewModeZorvanta = mode;
    // The keyer's pictures show only while the keyer is the mode; another mode keeps its own.
    if (m_identifierCKMode == kModeMultiStepCK || m_inModeZorvanta) {
        // Before the service has answered, the photo itself.
        if (mode == 1)
            setDisplayedImage(m_zorvantaImage.isNull() ? m_previewInput : m_zorvantaImage);
        else if (mode == 2)
            setDisplayedImage(m_zorvantaMask.isNull() ? m_previewInput : m_zorvantaMask);
    }
    // When the identifier already says multi-step but the flag is off, choosing a view turns the
    // flag on, so that later calls to getZorvantaImages are let through.
    if (!m_inModeZorvanta && m_identifierCKMode == kModeMultiStepCK)
        m_inModeZorvanta = true;
    refreshControls();
}

// Picks the view that suits the step and enters the keyer, which also requests fresh pictures. No
// step, or a number outside 1 to 4, is stored and announced but leaves view and mode as they were.
void ChromaKeyEditor::setCurrentStepZorvanta(std::optional<int> step)
{
    showRecordIfDue();
    Logger::verbose(QStringLiteral("-[ChromaKeyEditor setCurrentStepZorvanta:]: %1").arg(step ? QString::number(*step) : QStringLiteral("(null)")));
    m_currentStepZorvanta = step;
    if (step && *step >= 1 && *step <= 4) {
        // Indexed by step minus one: steps 1 and 4 judge colour on the image, steps 2 and 3 judge
        // the mask. Step 3, for example, reads entry 2 and shows view 2. The range test above
        // keeps the index inside the table.
        static constexpr int viewModes[] = {1, 2, 2, 1};
        // The view is set before the mode is entered, because setInModeZorvanta keeps whatever
        // positive view it finds and would otherwise show the previous step's view first.
        setViewModeZorvanta(viewModes[*step - 1]);
        setInModeZorvanta(true);
        setCurrentModeOverrideArea(std::nullopt);
    }
    refreshControls();
    Q_EMIT stepChanged();
}

QString ChromaKeyEditor::coachingLabelZorvanta() const
{
    switch (m_currentStepZorvanta.value_or(0)) {
    case 1: return tr("Select the primary background color");
    case 2: return tr("Clean the BACKground");
    case 3: return tr("Clean the FOREground");
    case 4: return tr("Fine Tune Color");
    default: return {};
    }
}

// Runs the current step again: new pictures are requested, and in step 4 the popover is reopened
// if it has been closed. A popover still open is left alone, so there is never a second one from
// here.
void ChromaKeyEditor::repeatActionZorvanta()
{
    setInModeZorvanta(true);
    setViewModeZorvanta(m_viewModeZorvanta);
    if (m_currentStepZorvanta.value_or(0) == 4 && !m_step4Editor && m_controls->stepsPanel)
        showStep4Editor(m_controls->stepsPanel);
}

// ---- Defocus, shrink and inward --------------------------------------------------------------

namespace {

// An invalid or null value never counts as a change, so clearing a setting in the editor neither
// writes to the record nor starts a request.
bool differs(const QVariant& stored, const QVariant& value)
{
    return value.isValid() && !value.isNull() && !(stored == value);
}

} // namespace

void ChromaKeyEditor::setDefocusZorvanta(const QVariant& value)
{
    showRecordIfDue();
    // The comparison has to come before the member is assigned, or the new value would be compared
    // with itself. Setting 3 over a stored 3 therefore writes nothing and requests nothing.
    if (differs(m_defocusZorvanta, value)) {
        addToCKZorvanta({{QStringLiteral("defocusValue"), value}});
        runOnce(QStringLiteral("zorvantaDefocus"), kKeyerChangeWait, [this] { getZorvantaImages(); });
    }
    m_defocusZorvanta = value;
}

void ChromaKeyEditor::setShrinkZorvanta(const QVariant& value)
{
    showRecordIfDue();
    if (differs(m_shrinkZorvanta, value)) {
        addToCKZorvanta({{QStringLiteral("shrinkValue"), value}});
        // The same key as for defocus and inward, so the three settings share one scheduled
        // request instead of having one each.
        runOnce(QStringLiteral("zorvantaDefocus"), kKeyerChangeWait, [this] { getZorvantaImages(); });
    }
    m_shrinkZorvanta = value;
}

void ChromaKeyEditor::setInwardZorvanta(const QVariant& value)
{
    showRecordIfDue();
    if (differs(m_inwardZorvanta, value)) {
        addToCKZorvanta({{QStringLiteral("inwardFlag"), value}});
        runOnce(QStringLiteral("zorvantaDefocus"), kKeyerChangeWait, [this] { getZorvantaImages(); });
    }
    m_inwardZorvanta = value;
}

void ChromaKeyEditor::editDefocusSettings(QWidget* anchor)
{
    QPointer<ChromaKeyEditor> self(this);
    PopoverHostedViewController::showPopoverForHostingView<ZCKDefocusEditor>(
        anchor ? anchor : this,
        [self](ZCKDefocusEditor* popover) {
            if (!self)
                return;
            // The values are filled in before the signals are connected, so filling the popover
            // cannot come back through the setters as if the operator had made a change.
            popover->setValues(self->m_defocusZorvanta, self->m_shrinkZorvanta, self->m_inwardZorvanta);
            self->m_defocusEditor = popover;
            // Every change in the popover goes through the editor's setters.
            QObject::connect(popover, &ZCKDefocusEditor::defocusZorvantaChanged, self, &ChromaKeyEditor::setDefocusZorvanta);
            QObject::connect(popover, &ZCKDefocusEditor::shrinkZorvantaChanged, self, &ChromaKeyEditor::setShrinkZorvanta);
            QObject::connect(popover, &ZCKDefocusEditor::inwardZorvantaChanged, self, &ChromaKeyEditor::setInwardZorvanta);
        },
        [self](ZCKDefocusEditor* popover) {
            QObject::disconnect(popover, nullptr, self, nullptr);
            if (self)
                self->m_defocusEditor = nullptr;
        });
}

// ---- Step 4 ---------------------------------------------------------------------------------

void ChromaKeyEditor::showStep4Editor(QWidget* anchor)
{
    QPointer<ChromaKeyEditor> self(this);
    PopoverHostedViewController::showPopoverForHostingView<ZCKStep4Editor>(
        anchor ? anchor : this,
        [self](ZCKStep4Editor* popover) {
            if (!self)
                return;
            popover->setChromaKeyEditor(self);
            popover->setUrlImage(self->m_urlImage);
            self->m_step4Editor = popover;
            popover->setBehavior(Behavior::ApplicationDefined);   // only its own buttons close it
            self->addBlockingVeil();
        },
        [self](ZCKStep4Editor*) {
            if (!self)
                return;
            // Clearing the pointer is what lets repeatActionZorvanta open the popover again; the
            // veil goes with it, which frees the controls.
            self->m_step4Editor = nullptr;
            if (self->m_blockingVeil)
                self->m_blockingVeil->deleteLater();
            self->m_blockingVeil = nullptr;
            self->setCurrentModeOverrideArea(0);
        });
}

// Lays a veil over the controls column while the step-4 popover is open, replacing any earlier
// veil so that two never pile up.
void ChromaKeyEditor::addBlockingVeil()
{
    if (m_blockingVeil)
        m_blockingVeil->deleteLater();
    QWidget* column = m_controls->column;
    if (!column)
        return;
    m_blockingVeil = new VeilView(this);
    m_blockingVeil->setGeometry(column->geometry());
    m_blockingVeil->show();
    m_blockingVeil->raise();
}

// ---- The request ----------------------------------------------------------------------------

bool ChromaKeyEditor::isKeyerBusy() const
{
    // A request that waits for its turn counts as busy too, not only the one under way.
    return m_keyerRequestInFlight || m_keyerRequestPending;
}

void ChromaKeyEditor::setKeyerBusy(bool busy)
{
    if (m_controls->spinner)
        m_controls->spinner->setVisible(busy);
    Q_EMIT keyerBusyChanged(busy);
}

// Entry point for new pictures. A delayed call that arrives after the keyer was left ends at the
// first test. Settings are written even when a request is already under way, so the one that
// follows finds them in the record.
void ChromaKeyEditor::getZorvantaImages()
{
    if (!m_inModeZorvanta)
        return;
    setKeyerBusy(true);
    // The service reads the settings from the record: what is pending goes there first.
    writeKeysToXMP();
    Logger::setError(QStringLiteral("getting ZCKImages"));
    if (m_keyerRequestInFlight) {
        // One request per photo at a time; the latest asked for follows when it returns.
        m_keyerRequestPending = true;
        return;
    }
    sendKeyerRequest();
}

// Starts one request, either directly from getZorvantaImages or from keyerReplied when another was
// asked for meanwhile. If no image is shown by then, the waiting request is dropped and the busy
// display ended.
void ChromaKeyEditor::sendKeyerRequest()
{
    if (!isImage()) {
        m_keyerRequestPending = false;
        setKeyerBusy(false);
        return;
    }
    writePendingKeys(false);   // the service reads the settings from the record
    m_keyerRequestInFlight = true;
    m_keyerRequestPending = false;
    ++m_keyerRequestCount;
    // The generation ties a reply to its request, the photo number to the picture on screen when
    // it was sent. Both are copied here, because the members may have moved on when the reply
    // arrives.
    const quint64 generation = ++m_keyerGeneration;
    const quint64 photo = m_photoGeneration;
    const QSize photoSize = m_photoSize;
    // The view's size in device pixels, read here on the UI side and not on the worker. A view of
    // 800 x 600 at a ratio of 2 asks for 1600 x 1200.
    const QSize shown = m_viewEditor->size() * std::max(1.0, devicePixelRatioF());
    QPointer<ChromaKeyEditor> self(this);
    SpindrelProtocol::importCKImageOverClearResultWithImageAndMask(
        m_urlImage,
        [self, generation, photo, photoSize, shown](const QVariantMap& reply, const Error& error) {
            // On a worker: the pictures are decoded and fitted to the view before the UI sees them.
            QImage image, mask;
            if (!error && !reply.isEmpty()) {
                Logger::setError(QStringLiteral("received ZCKIMages"));
                image = replyPicture(reply.value(SpindrelProtocol::kImageKey), photoSize);
                mask = replyPicture(reply.value(SpindrelProtocol::kMaskKey), photoSize);
                // Image and mask are used as a pair: if one is missing or refused, both are
                // dropped, so an image never appears with the mask of another reply.
                if (image.isNull() || mask.isNull()) {
                    image = QImage();
                    mask = QImage();
                } else {
                    // Fitted with its proportions kept: a 4000 x 3000 picture in a 1600 x 1000
                    // view becomes 1333 x 1000. Smaller pictures are enlarged by the same rule.
                    image = image.scaled(shown, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                    mask = mask.scaled(shown, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                }
            }
            DispatchQueue::main().async([self, generation, photo, image, mask, error] {
                if (self)
                    self->keyerReplied(generation, photo, image, mask, error);
            });
        },
        DispatchQueue::global(DispatchQueue::kQOSUserInitiated));
}

// Takes a reply on the main queue. The tests run in order: stale generation, newer request
// waiting, changed photo, error, missing pictures. Only a reply that passes them all replaces the
// pictures held.
void ChromaKeyEditor::keyerReplied(quint64 generation, quint64 photo, const QImage& image, const QImage& mask,
                                   const Error& error)
{
    if (generation != m_keyerGeneration)
        return;
    m_keyerRequestInFlight = false;
    // Example: one change sends a request, and two more arrive before the reply. They set the
    // pending flag once, so this reply is discarded and a single request covers both. The spinner
    // stays on in between.
    if (m_keyerRequestPending) {
        sendKeyerRequest();   // this reply is older than what was asked for since
        return;
    }
    // Ended before the remaining tests, so the spinner also stops for a reply that failed or
    // belongs to another photo. Both request flags are already clear here, so a listener asking
    // isKeyerBusy gets false.
    setKeyerBusy(false);
    if (photo != m_photoGeneration)
        return;   // for a photo no longer shown
    if (error) {
        Logger::error(QStringLiteral("Failed to receive data from xpc importer: %1").arg(Logger::escaped(error.toLogString())));
        MRVKLN_AlertNotification::displayErrorAlert(error);
        return;
    }
    // Without usable pictures the previous ones stay held and on display.
    if (image.isNull() || mask.isNull())
        return;
    m_zorvantaImage = image;
    m_zorvantaMask = mask;
    Logger::setError(QStringLiteral("displayed ZCKIMages"));
    // The pictures are kept even if the operator has left the keyer meanwhile, but shown only
    // while it is on, so a late reply does not cover another mode's picture.
    if (m_inModeZorvanta)
        setViewModeZorvanta(m_viewModeZorvanta);
}
