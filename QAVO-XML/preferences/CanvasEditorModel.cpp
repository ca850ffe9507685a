/*
 * Holds the editing state of one output and turns it back into a file. setOutput unpacks the
 * output's first destination into members, and the setters change those members, refresh the
 * automatic name where it depends on them, and emit changed(). The name and template go into the
 * working copy at once, while the other choices wait in the members until save() writes them back.
 * The printer rule, the media rule and the remembered papers share the m_selected and m_supported
 * members, and part of the printer rule runs later on the main queue, so their order matters.
 */
#include "CanvasEditorModel.h"

#include "QAVO.h"
#include "QAVO_Destination.h"
#include "QAVO_OutputDocument.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_PrefsFileName.h"
#include "QAVO_PrintToFileSet.h"
#include "QAVO_Template.h"
#include "dnp-photo.h"

#include "Logger.h"
#include "MRVKLN_PropertyListText.h"

#include "Defaults.h"
#include "DispatchQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>

#include <sys/stat.h>

// The constructor reads the setting under this key and setUsesAutomaticName writes it, so a
// changed text would lose the choice already stored.
const QString CanvasEditorModel::kUsesAutomaticNameKey = QStringLiteral("canvasEditorUsesAutomaticName");
const QString CanvasEditorModel::kAnyMedia = QStringLiteral("Any Media");
// These names are for display and lookup; the destination stores the index "1" or "2", not this
// text.
const QString CanvasEditorModel::kPrintCenter1 = QStringLiteral("QAVO-PrintCenter 1");
const QString CanvasEditorModel::kPrintCenter2 = QStringLiteral("QAVO-PrintCenter 2");

namespace {

const QString kGravityResizeAspectFill = QStringLiteral("resizeAspectFill");
const QString kGravityResizeAspect = QStringLiteral("resizeAspect");

// The media that carries a paper: the media name of its print size's media code, plus " media".
QString mediaForPaper(const QString& paper)
{
    return dnpNameForMediaCode(dnpMediaCodeForPrintSize(dnpPrintSizeForName(paper))) + QStringLiteral(" media");
}

// Gives an empty string for a URL that is not a local file. Callers must treat empty as "no file"
// and not compare it, or two unsaved outputs would look equal.
QString cleanPath(const QUrl& url)
{
    return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString();
}

// Whether two paths name one file (a case-only rename on a case-insensitive volume, a hard link).
bool sameFile(const QString& a, const QString& b)
{
    struct stat first {};
    struct stat second {};
    // stat follows symbolic links, so a link and its target count as one file. If either path
    // cannot be read the answer is false.
    if (::stat(QFile::encodeName(a).constData(), &first) != 0 || ::stat(QFile::encodeName(b).constData(), &second) != 0)
        return false;
    // An inode number is unique only within its device, so both have to match.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

// The stored naming choice is read before setOutput, because loading ends with a refresh of the
// automatic name. setOutput(nullptr) then creates an empty output, so m_output is never null for
// name() and the setters that use it without a test.
CanvasEditorModel::CanvasEditorModel(QObject* parent)
    : QObject(parent)
{
    m_usesAutomaticName = Defaults::standard().boolForKey(kUsesAutomaticNameKey);
    setOutput(nullptr);
}

CanvasEditorModel::~CanvasEditorModel() = default;

QStringList CanvasEditorModel::valuesWhatToPrint()
{
    return QAVO_Output::valuesWhatToPrint();
}

QStringList CanvasEditorModel::supportedPhotoEffects() const
{
    return QAVO_Output::supportedPhotoEffects();
}

QStringList CanvasEditorModel::printToFileSets()
{
    return QAVO_PrintToFileSet::folderSetNames();
}

// The order matters: setOutput takes the first entry when an output has no printer model. The dash
// comes last, as the entry that is no DNP model.
QStringList CanvasEditorModel::supportedPrinters()
{
    return dnpPrinterModelNames() << QStringLiteral("–");
}

// Chooses by the exact model name. "DNP QW410" gets the names for codes 0 and 30, while a name not
// tested here, including an empty one or the dash, gets those for 0 and 10. setOutput uses the
// first name returned when no quality is stored.
QStringList CanvasEditorModel::qualityForPrinter(const QString& printer)
{
    DNPIndexSet codes{0, 10};
    if (printer == QLatin1String("DNP QW410"))
        codes = {0, 30};
    else if (printer == QLatin1String("DNP DS820"))
        codes = {0, 10, 20, 30};
    return dnpQualityNamesForCodes(codes);
}

// Works like qualityForPrinter: two models get four codes and any other name gets 0 and 1. The
// first name returned is the default for an output without a stored overcoat.
QStringList CanvasEditorModel::overcoatForPrinter(const QString& printer)
{
    DNPIndexSet codes{0, 1};
    if (printer == QLatin1String("DNP DS620") || printer == QLatin1String("DNP DS820"))
        codes = {0, 1, 21, 22};
    return dnpOvercoatNamesForCodes(codes);
}

QStringList CanvasEditorModel::supportedQuality() const
{
    return qualityForPrinter(m_selectedPrinter);
}

QStringList CanvasEditorModel::supportedOvercoat() const
{
    return overcoatForPrinter(m_selectedPrinter);
}

QStringList CanvasEditorModel::supportedPrintCenterIndex()
{
    return {kPrintCenter1, kPrintCenter2};
}

QString CanvasEditorModel::printCenterName(const QString& index)
{
    if (index == QLatin1String("1"))
        return kPrintCenter1;
    if (index == QLatin1String("2"))
        return kPrintCenter2;
    return {};
}

QString CanvasEditorModel::printCenterIndexForName(const QString& name)
{
    if (name == kPrintCenter1)
        return QStringLiteral("1");
    if (name == kPrintCenter2)
        return QStringLiteral("2");
    return {};
}

// m_gravityIndex is a position in this list, so a new order would change what an index means. The
// destination stores the text, which setPrinterGravity looks up again on load.
QStringList CanvasEditorModel::printerGravityValues()
{
    return {kGravityResizeAspectFill, kGravityResizeAspect};
}

QString CanvasEditorModel::printerGravity() const
{
    const QStringList values = printerGravityValues();
    // The setter stores an index unchecked, so the range is tested here: 0 and 1 pick their entry,
    // while -1 or 2 falls back to "resizeAspectFill".
    return m_gravityIndex >= 0 && m_gravityIndex < values.size() ? values.at(m_gravityIndex) : values.first();
}

void CanvasEditorModel::setPrinterGravity(const QString& gravity)
{
    const qsizetype index = printerGravityValues().indexOf(gravity);
    if (index >= 0)
        setPrinterGravityIndex(index);
}

void CanvasEditorModel::setPrinterGravityIndex(qint64 index)
{
    m_gravityIndex = index;
    Q_EMIT changed();
}

// ---- Loading

void CanvasEditorModel::setOutput(const QAVO_OutputPtr& output)
{
    // The opener's object is kept beside the copy because save() compares their file URLs to find
    // an old file left by an earlier rename.
    m_original = output;
    m_output = output ? output->copy() : nullptr;
    if (!m_output) {
        if (output)
            Logger::error(QStringLiteral("CanvasEditorModel::setOutput the output %1 cannot be copied; a new one is edited")
                              .arg(Logger::escaped(output->name())));
        m_original = nullptr;
        m_output = QAVO_OutputDocument::make();
    }
    m_loading = true;
    const QAVO_DestinationPtr d = m_output->firstDestination();
    // An output without a destination is shown as print-to-file, kind 0.
    m_destinationType = d ? d->kind() : 0;
    m_indexWhatToPrint = m_output->indexWhatToPrint();
    m_flags.mirrorHorizontal = m_output->mirrorH();
    m_flags.includeSidecarFiles = m_output->includeSidecarFiles();
    m_flags.excludeMovieFiles = m_output->excludeMovieFiles();
    const QString effect = m_output->photoEffect();
    m_indexPhotoEffect = effect.isEmpty() ? 0 : supportedPhotoEffects().indexOf(effect);
    m_flags.mirrorVertical = m_output->mirrorV();
    // The stored set number counts from 1 and the index from 0, so "3" becomes 2. Empty or
    // non-numeric text converts to 0 and selects the first set.
    const qint64 setNumber = d ? d->printToFileSetPathIndex().toLongLong() : 0;
    m_printToFileSetIndex = setNumber > 0 ? setNumber - 1 : 0;
    if (d) {
        m_flags.saveOriginal = d->saveOriginal();
        m_flags.saveCKTemplate = d->saveCKTemplate();
        m_flags.saveAlphaChannel = d->saveAlphaChannel();
        m_flags.subfolderParent = d->subfolderParent();
        m_flags.subfolderGrandParent = d->subfolderGrandParent();
        m_flags.subfolderCustomer = d->subfolderCustomer();
    }
    const QString model = d ? d->printerModel() : QString();
    // A stored quality wins even if the model's list lacks it; only an empty one is replaced by
    // the first name for the model. The overcoat below follows the same rule.
    m_selectedQuality = d && !d->printerPrintQuality().isEmpty() ? d->printerPrintQuality() : qualityForPrinter(model).value(0);
    m_selectedOvercoat = d && !d->printerOvercoat().isEmpty() ? d->printerOvercoat() : overcoatForPrinter(model).value(0);
    m_printCenterIndex = d && !d->printCenterIndex().isEmpty() ? d->printCenterIndex() : QStringLiteral("1");
    // Must be set before setSelectedMedia, which derives the media from this paper when none is
    // stored and tests the paper against the media's list.
    m_selectedPaper = d ? d->printerPaperSize() : QString();
    // The model first without the rule, so the media rule sees it; then through the rule.
    m_selectedPrinter = model;
    m_supportedMedia = dnpMediaNamesForModel(model);
    setSelectedMedia(d ? d->printerMediaSize() : QString());
    // m_selectedPrinter already equals model, so this files the current paper under that same
    // model, and the queued afterPrinterRule will find it. An empty model files nothing.
    applyPrinterRule(model, true);
    m_orientation = d ? d->cupsPaperOrientation() : 0;
    // Without a stored model the first listed printer is chosen, which runs the rule a second time
    // and queues a second follow-up step.
    if (m_selectedPrinter.isEmpty())
        applyPrinterRule(supportedPrinters().value(0), true);
    m_printerID = d ? d->printerQueue() : QString();
    m_paperID = d ? d->printerPaperID() : QString();
    if (d && !m_printerID.isEmpty()) {
        // A CUPS queue keeps its own make and model, paper and "Any Media" as stored.
        m_makeAndModel = model;
        // The media rule may have worked on this value as if the queue were a DNP model, so the
        // stored text is put back.
        m_selectedMedia = d->printerMediaSize();
    }
    // After the printer rule's own queued step, the stored paper wins.
    if (d) {
        // QPointer turns null if the model is destroyed before the queue runs. The paper is
        // captured by value, so the step does not depend on the destination still holding it.
        DispatchQueue::main().async([self = QPointer<CanvasEditorModel>(this), storedPaper = d->printerPaperSize()] {
            if (self)
                self->setSelectedPaper(storedPaper);
        });
    }
    if (d) {
        setPrinterGravity(d->gravity());
        m_cupsSettings = d->cupsPrinterSettings();
    }
    m_template = m_output->canvasTemplate();
    // Loading has to end before the refresh below, which does nothing while m_loading is set.
    m_loading = false;
    refreshAutomaticName();
    Q_EMIT changed();
}

// A null template clears the editor's choice but leaves the copy's template as it was;
// canSaveOutput() then answers false and the automatic name reads "Missing template".
void CanvasEditorModel::setTemplate(const QAVO_TemplatePtr& templateObject)
{
    m_template = templateObject;
    if (templateObject)
        m_output->setCanvasTemplate(templateObject);
    refreshAutomaticName();
    Q_EMIT changed();
}

void CanvasEditorModel::setIndexWhatToPrint(qint64 index)
{
    m_indexWhatToPrint = index;
    refreshAutomaticName();
    Q_EMIT changed();
}

void CanvasEditorModel::setIndexSelectedPhotoEffect(qint64 index)
{
    m_indexPhotoEffect = index;
    Q_EMIT changed();
}

void CanvasEditorModel::setFlags(const Flags& flags)
{
    m_flags = flags;
    Q_EMIT changed();
}

void CanvasEditorModel::setDestinationType(qint64 type)
{
    m_destinationType = type;
    refreshAutomaticName();
    Q_EMIT changed();
}

void CanvasEditorModel::setPrintToFileSetIndex(qint64 index)
{
    m_printToFileSetIndex = index;
    refreshAutomaticName();
    Q_EMIT changed();
}

// ---- The printer and media rules

void CanvasEditorModel::setSelectedPrinter(const QString& printer)
{
    applyPrinterRule(printer, true);
    refreshAutomaticName();
    Q_EMIT changed();
}

// Files the current paper under the printer being left, then switches. With printer A and paper P
// selected, choosing B stores A -> P, so that returning to A can bring P back. Media and paper are
// not adjusted here but in the queued afterPrinterRule, so callers see the old ones until the main
// queue runs.
void CanvasEditorModel::applyPrinterRule(const QString& printer, bool remember)
{
    // This must come before m_selectedPrinter changes, or the paper would be filed under the new
    // printer.
    if (remember && !m_selectedPrinter.isEmpty())
        m_paperForPrinter.insert(m_selectedPrinter, m_selectedPaper);
    m_selectedPrinter = printer;
    m_supportedMedia = dnpMediaNamesForModel(printer);
    // These four describe a CUPS queue. An emptied m_printerID makes isCUPSPrinter() false, and an
    // emptied m_makeAndModel makes writeInto store the selected printer's name instead.
    m_printerID.clear();
    m_paperID.clear();
    m_cupsSettings.clear();
    m_makeAndModel.clear();
    DispatchQueue::main().async([self = QPointer<CanvasEditorModel>(this), printer] {
        if (self)
            self->afterPrinterRule(printer);
    });
}

// Second half of the printer rule, run from the main queue. A printer with no remembered paper
// leaves media and paper as they are.
void CanvasEditorModel::afterPrinterRule(const QString& printer)
{
    const auto remembered = m_paperForPrinter.constFind(printer);
    if (remembered == m_paperForPrinter.cend())
        return;
    const QString paper = remembered.value();
    if (!m_supportedMedia.contains(m_selectedMedia)) {
        // When the new printer lacks the selected media, the media that carries the remembered
        // paper comes first, then the printer's first media. setSelectedMedia also rebuilds the
        // paper list, which the paper test below relies on.
        const QString carrier = mediaForPaper(paper);
        if (m_supportedMedia.contains(carrier))
            setSelectedMedia(carrier);
        else
            setSelectedMedia(m_supportedMedia.value(0));
    }
    if (!m_supportedPapers.contains(m_selectedPaper))
        m_selectedPaper = m_supportedPapers.contains(paper) ? paper : m_supportedPapers.value(0);
    refreshAutomaticName();
    Q_EMIT changed();
}

// The media rule: rebuilds the papers for the current printer and media, then keeps the selected
// paper if it is listed. Otherwise it takes the paper remembered for this printer if listed, then
// the first one, or an empty string when the list is empty. m_selectedPrinter has to be set
// beforehand.
void CanvasEditorModel::setSelectedMedia(const QString& media)
{
    m_selectedMedia = media.isEmpty() ? mediaForPaper(m_selectedPaper) : media;
    m_supportedPapers = dnpPrintSizeNamesForModelMedia(m_selectedPrinter, m_selectedMedia, true);
    if (m_selectedPaper.isEmpty() || !m_supportedPapers.contains(m_selectedPaper)) {
        const QString remembered = m_paperForPrinter.value(m_selectedPrinter);
        m_selectedPaper = m_supportedPapers.contains(remembered) && !remembered.isEmpty() ? remembered : m_supportedPapers.value(0);
    }
    // setOutput calls this in the middle of loading and does its own refresh and signal at the
    // end.
    if (!m_loading) {
        refreshAutomaticName();
        Q_EMIT changed();
    }
}

void CanvasEditorModel::setSelectedPaper(const QString& paper)
{
    m_selectedPaper = paper;
    refreshAutomaticName();
    Q_EMIT changed();
}

void CanvasEditorModel::setSelectedQuality(const QString& quality)
{
    m_selectedQuality = quality;
    Q_EMIT changed();
}

void CanvasEditorModel::setSelectedOvercoat(const QString& overcoat)
{
    m_selectedOvercoat = overcoat;
    Q_EMIT changed();
}

void CanvasEditorModel::setSelectedPrintCenterIndex(const QString& index)
{
    m_printCenterIndex = index;
    Q_EMIT changed();
}

// Sets the members directly because the printer rule would clear the queue data, and the media
// rule would replace a paper that its DNP list does not hold. The lists are emptied, since they
// describe DNP models.
void CanvasEditorModel::applyOtherPrinter(const OtherPrinter& choice)
{
    m_printerID = choice.queue;
    m_makeAndModel = choice.makeAndModel;
    m_cupsSettings = MRVKLN_PropertyListText::asBase64EncodedString(choice.settings);
    // Only 1 is kept; any other value, such as 3, becomes 0.
    m_orientation = choice.orientation == 1 ? 1 : 0;
    m_paperID = choice.paperID;
    m_supportedMedia.clear();
    m_supportedPapers.clear();
    m_selectedMedia = kAnyMedia;
    m_selectedPaper = choice.paperName;
    m_selectedPrinter = choice.printerName;
    refreshAutomaticName();
    Q_EMIT changed();
}

// ---- Name

void CanvasEditorModel::setUsesAutomaticName(bool uses)
{
    m_usesAutomaticName = uses;
    Defaults::standard().setBool(kUsesAutomaticNameKey, uses);
    refreshAutomaticName();
    Q_EMIT changed();
}

// Setters call this after changing a part of the name. The tests make it harmless to call at any
// time, including while loading.
void CanvasEditorModel::refreshAutomaticName()
{
    if (m_usesAutomaticName && !m_nameFixed && !m_loading && m_output)
        m_output->setName(automaticName());
}

QString CanvasEditorModel::automaticName() const
{
    // The output's own form, taken from the editor's choices: a new output's template has no node
    // until it is saved, so the copy cannot name it yet.
    const QString templateName = m_template ? m_template->filename() : QStringLiteral("Missing template");
    const QStringList values = valuesWhatToPrint();
    // An index out of range falls back to the first entry, and only the first word of the entry
    // goes into the name.
    const QString what = values.value(m_indexWhatToPrint >= 0 && m_indexWhatToPrint < values.size() ? m_indexWhatToPrint : 0)
                             .section(QLatin1Char(' '), 0, 0);
    const QAVO_DestinationPtr where = destination();
    QString place;
    if (where->kind() == QAVO_Destination::KindPrinter) {
        // replace() changes a string in place, so it works on local copies. The name becomes part
        // of a file name, where "/" would separate folders: a paper "a/b" gives "a-b".
        QString model = where->printerModel();
        QString paper = where->printerPaperSize();
        place = QStringLiteral("%1-%2").arg(model.replace(QLatin1Char('/'), QLatin1Char('-')),
                                            paper.replace(QLatin1Char('/'), QLatin1Char('-')));
    } else {
        place = QStringLiteral("ptfs-%1").arg(where->printToFileSetPathIndex());
    }
    // arg() with several strings fills the places in one pass, so a template name that itself
    // contains "%2" stays as it is.
    return QStringLiteral("%1-%2-%3").arg(templateName, what, place);
}

QString CanvasEditorModel::name() const
{
    return m_output->name();
}

// With the automatic name on and not fixed, the next refresh overwrites a name set here.
void CanvasEditorModel::setName(const QString& name)
{
    m_output->setName(name);
    Q_EMIT changed();
}

bool CanvasEditorModel::canSaveOutput() const
{
    return !name().isEmpty() && m_template;
}

// Tests the same two conditions as canSaveOutput(), so a new condition belongs in both.
QString CanvasEditorModel::cannotSaveOutputReason() const
{
    const bool noName = name().isEmpty();
    if (noName && !m_template)
        return QStringLiteral("To save changes you must first enter a name and choose a template");
    if (noName)
        return QStringLiteral("To save changes you must first enter a name");
    if (!m_template)
        return QStringLiteral("To save changes you must first choose a template");
    return QStringLiteral("Click to save changes");
}

// The result is not attached to the output: automaticName() reads its parts from it, and save()
// adds one to an output that has none. The set index counts from 0 and the stored number from 1,
// so index 0 gives "1".
QAVO_DestinationPtr CanvasEditorModel::destination() const
{
    if (m_destinationType == 1)
        return QAVO_Destination::destinationWithPrinterModel(m_selectedPrinter, m_selectedPaper, printerGravity());
    return QAVO_Destination::destinationWithFilepath(QString(), QString::number(m_printToFileSetIndex + 1));
}

// ---- Saving

void CanvasEditorModel::writeInto(QAVO_Destination& d) const
{
    d.setKind(m_destinationType);
    if (m_destinationType == 1) {
        // For a CUPS queue the stored model is its make and model, not the name shown as the
        // printer.
        d.setPrinterModel(m_makeAndModel.isEmpty() ? m_selectedPrinter : m_makeAndModel);
        d.setPrinterQueue(m_printerID);
        d.setPrinterPrintQuality(m_selectedQuality);
        d.setPrinterOvercoat(m_selectedOvercoat);
        d.setPrinterPaperID(m_paperID);
        d.setPrintCenterIndex(m_printCenterIndex);
        d.setPrinterPaperSize(m_selectedPaper);
        d.setPrinterMediaSize(m_selectedMedia);
        d.setCupsPaperOrientation(m_orientation);
        d.setGravity(printerGravity());
        d.setCupsPrinterSettings(m_cupsSettings);
    } else {
        d.setPrintToFileSetPathIndex(QString::number(m_printToFileSetIndex + 1));
        d.setSaveOriginal(m_flags.saveOriginal);
        d.setSaveCKTemplate(m_flags.saveCKTemplate);
        d.setSaveAlphaChannel(m_flags.saveAlphaChannel);
        d.setSubfolderParent(m_flags.subfolderParent);
        d.setSubfolderGrandParent(m_flags.subfolderGrandParent);
        d.setSubfolderCustomer(m_flags.subfolderCustomer);
    }
}

// Steps run in a fixed order: choose the target, fill and write the copy, re-point the packages,
// remove the old file. The old file goes last, after packages have been given the new one. Once
// the output is written, a failed package or removal does not undo the save.
CanvasEditorModel::SaveResult CanvasEditorModel::save()
{
    SaveResult result;
    const QString outputName = name();
    if (outputName.isEmpty()) {
        result.error = Error(QStringLiteral("User Error"), 1, QStringLiteral("The output needs a name."));
        return result;
    }
    // The file first: a name that cannot be saved under changes nothing.
    const QUrl keptURL = m_output->documentURL();
    // A saved output stays in its own folder when renamed; a new one goes to the outputs folder.
    const QUrl folder = keptURL.isLocalFile() ? QUrl::fromLocalFile(QFileInfo(keptURL.toLocalFile()).absolutePath())
                                              : QAVO::qavoDirectoryOutputs();
    QUrl target;
    QUrl oldFile;
    bool replacing = false;
    // An unchanged name overwrites the copy's own file. completeBaseName() drops only the last
    // suffix, so "a.b.xml" compares as "a.b".
    if (keptURL.isLocalFile() && QFileInfo(keptURL.toLocalFile()).completeBaseName() == outputName) {
        target = keptURL;
        replacing = true;
        const QUrl openerURL = m_original ? m_original->documentURL() : QUrl();
        // The opener can still name an older file after an earlier save under a new name. Opened
        // from A.xml, saved as B and then saved again as B, the target is B.xml and the old file
        // is A.xml.
        if (openerURL.isLocalFile() && cleanPath(openerURL) != cleanPath(keptURL))
            oldFile = openerURL;
    } else {
        // For a new name the check also fills target, or returns an error that ends the save
        // before the copy is changed.
        if (Error refused = QAVO_PrefsFileName::check(folder, outputName + QStringLiteral(".xml"), &target)) {
            result.error = refused;
            return result;
        }
        oldFile = keptURL.isLocalFile() ? keptURL : QUrl();
    }

    // Only the first destination is edited; further ones are not touched here.
    QAVO_DestinationPtr d = m_output->firstDestination();
    if (!d) {
        d = destination();
        m_output->addDestinations({d});
    }
    writeInto(*d);
    m_output->setIndexWhatToPrint(m_indexWhatToPrint);
    m_output->setIncludeSidecarFiles(m_flags.includeSidecarFiles);
    m_output->setExcludeMovieFiles(m_flags.excludeMovieFiles);
    m_output->setMirrorH(m_flags.mirrorHorizontal);
    m_output->setMirrorV(m_flags.mirrorVertical);
    // An effect the list does not hold (a sepia filter's text) is kept until another is chosen.
    const QStringList effects = supportedPhotoEffects();
    // An index past the end of the list writes an empty effect.
    if (m_indexPhotoEffect >= 0)
        m_output->setPhotoEffect(m_indexPhotoEffect < effects.size() ? effects.at(m_indexPhotoEffect) : QString());

    QUrl written;
    Error failure;
    // The lambda fills these locals by reference and they are read right after the call, so the
    // save has to reply before it returns.
    const auto reply = [&](const QUrl& url, const Error& error) {
        written = url;
        failure = error;
    };
    if (replacing)
        m_output->saveChangesToURL(target, reply);
    else
        m_output->saveChangesToNewURL(target, reply);
    Logger::error(QStringLiteral("Saved %1 to %2 (error: %3)")
                      .arg(m_output->documentClassName(), Logger::escaped(written.toString()), Logger::escaped(failure.isNull() ? QStringLiteral("(null)") : failure.localizedDescription())));
    // A reply without an error but with an empty URL also counts as a failure. EEXIST is replaced
    // by a message that names the output and suggests another name.
    if (!failure.isNull() || written.isEmpty()) {
        result.error = failure.isNull() ? Error(QStringLiteral("User Error"), 3, QStringLiteral("The output was not saved.")) : failure;
        if (result.error.is(Error::kPOSIXDomain, EEXIST))
            result.error = Error(QStringLiteral("User Error"), 4,
                                 QStringLiteral("An output named \"%1\" exists already.").arg(outputName),
                                 QStringLiteral("Choose another name."));
        return result;
    }
    result.saved = true;
    result.written = written;
    // From now on the copy belongs to the written file, so a further save under the same name
    // takes the replacing branch.
    m_output->setDocumentURL(written);

    // Packages carry outputs by file: the old file or this copy's own file, never an equal name.
    if (const QAVO_OutputPtr fresh = QAVO_OutputDocument::instanceWithXMLObject(written)) {
        const QString oldPath = cleanPath(oldFile);
        const QString keptPath = cleanPath(keptURL);
        for (const QAVO_PackagePtr& listed : QAVO::packagesInQavoDirectory()) {
            const auto catalogued = std::dynamic_pointer_cast<QAVO_PackageDocument>(listed);
            if (!catalogued)
                continue;
            bool carries = false;
            for (const QAVO_OutputPtr& carried : catalogued->outputs()) {
                const QString path = cleanPath(carried->documentURL());
                // The empty test matters for a new output, where oldPath and keptPath are both
                // empty and would otherwise match each carried output without a file.
                carries = carries || (!path.isEmpty() && (path == oldPath || path == keptPath));
            }
            if (!carries)
                continue;
            // A copy is changed and written: the catalogue reads the file anew, and a failed write
            // leaves the listed package as its file is.
            const auto package = std::dynamic_pointer_cast<QAVO_PackageDocument>(catalogued->copy());
            if (!package) {
                result.failedPackages.append(catalogued->name());
                continue;
            }
            // Matches are collected first so that the list is not changed while it is being
            // walked. All of them give way to the one fresh output, so two matches end as a single
            // entry.
            QList<QAVO_OutputPtr> matches;
            for (const QAVO_OutputPtr& carried : package->outputs()) {
                const QString path = cleanPath(carried->documentURL());
                if (!path.isEmpty() && (path == oldPath || path == keptPath))
                    matches.append(carried);
            }
            package->removeOutputs(matches);
            package->addOutputs({fresh});
            package->saveChanges([&](const QUrl& url, const Error& error) {
                Logger::error(QStringLiteral("Saved %1 to %2 (error: %3)")
                                  .arg(package->documentClassName(), Logger::escaped(url.toString()), Logger::escaped(error.isNull() ? QStringLiteral("(null)") : error.localizedDescription())));
                if (error.isNull() && !url.isEmpty()) {
                    Logger::error(QStringLiteral("Updated Package %1").arg(Logger::escaped(package->documentURL().toString())));
                    result.updatedPackages.append(package->documentURL());
                } else {
                    result.failedPackages.append(package->name());
                }
            });
        }
    }

    if (oldFile.isLocalFile()) {
        const QString oldPath = oldFile.toLocalFile();
        // After a rename from "Photo" to "photo" on a case-insensitive volume the old path still
        // exists but names the file just written, and removing it would delete the saved output.
        if (QFileInfo::exists(oldPath) && !sameFile(oldPath, written.toLocalFile())) {
            if (QFile::remove(oldPath))
                result.removed = oldFile;
            else
                Logger::error(QStringLiteral("Failed to remove %1 (error: %2)").arg(Logger::escaped(oldFile.toString()), Logger::escaped(QFile(oldPath).errorString())));
        }
    }
    return result;
}
