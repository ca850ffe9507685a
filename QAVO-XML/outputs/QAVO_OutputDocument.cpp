// The output definition: creation, values, properties and queries. Reading and writing the output
// element are in QAVO_OutputDocument_xml.cpp.
#include "QAVO_OutputDocument.h"

#include "Logger.h"
#include "MRVKLN_CIFilter.h"
#include "QAVO.h"
#include "QAVO_Destination.h"
#include "QAVO_OutputPhotoEffects.h"
#include "QAVO_Output_node.h"
#include "QAVO_Package.h"
#include "QAVO_Template.h"
#include "TextValue_p.h"

#include "CIFilter.h"
#include "GeometryText.h"

#include <QFileInfo>

#include <algorithm>

// Both names are built during static initialisation, so initialisers of static objects in other
// source files must not rely on them; the order between files is not fixed.
const QString QAVO_OutputDocument::kNewOutputName = QStringLiteral("New Output Canvas");
const QString QAVO_OutputDocument::kDefaultSlotName = QStringLiteral("layout1");

namespace {

// Property names announced through changing(), not keys of the value table: setIndexWhatToPrint,
// for example, announces kIndexWhatToPrintKey but stores under kWhatToPrintKey. An observer has to
// compare against exactly these strings.
const QString kDestinationsKey = QStringLiteral("destinations");
const QString kFirstDestinationKey = QStringLiteral("firstDestination");
const QString kFirstDestinationDescriptionKey = QStringLiteral("firstDestinationDescription");
const QString kAutomaticNameKey = QStringLiteral("automaticName");
const QString kTemplateKey = QStringLiteral("template");
const QString kIndexWhatToPrintKey = QStringLiteral("indexWhatToPrint");

} // namespace

QAVO_OutputDocument::QAVO_OutputDocument() = default;

QAVO_OutputDocument::~QAVO_OutputDocument() = default;

std::shared_ptr<QAVO_OutputDocument> QAVO_OutputDocument::make()
{
    // The default name is set here and not in the constructor, because makeBare() and the reading
    // factories use the same constructor and must start without a name.
    auto output = std::make_shared<QAVO_OutputDocument>();
    output->setName(kNewOutputName);
    return output;
}

std::shared_ptr<QAVO_OutputDocument> QAVO_OutputDocument::withObject(const QVariant& source)
{
    auto output = std::make_shared<QAVO_OutputDocument>();
    // Only takes the source in; nothing is parsed yet. A caller that needs the values has to run
    // parseXML, as instanceWithXMLObject does.
    return output->initWithObject(source) ? output : nullptr;
}

std::shared_ptr<QAVO_OutputDocument> QAVO_OutputDocument::instanceWithXMLObject(const QVariant& source)
{
    QVariant made = source;
    // A string is taken as a path here and turned into a file URL, so it cannot be mistaken for
    // XML text further on. An empty path or a folder ends here without a log entry.
    if (source.typeId() == QMetaType::QString) {
        const QString path = source.toString();
        if (path.isEmpty() || QFileInfo(path).isDir())
            return nullptr;
        made = QUrl::fromLocalFile(path);
    }
    std::shared_ptr<QAVO_OutputDocument> output = made.isValid() ? withObject(made) : nullptr;
    if (!output)
        return nullptr;
    // A file that is no output (no XML, another kind of document, a version we do not read) is
    // skipped, so that no empty output stands in the list in its place.
    const XmlDocument document = output->xmlDoc();
    // Only a local file is named in the log; for any other source a fixed word stands in, so the
    // content itself is not written there.
    const QString shown = output->documentURL().isLocalFile() ? output->documentURL().toLocalFile() : QStringLiteral("(text)");
    if (document.isNull() || document.rootElement().isNull()) {
        Logger::error(QStringLiteral("%1 is no output file; it is skipped").arg(Logger::escaped(shown)));
        return nullptr;
    }
    Error refused;
    // The reply writes to a local variable by reference, so this depends on parseXML making its
    // replies before it returns. If several errors come in, the last one is kept and logged.
    output->parseXML([&](const QVariantMap&, const Error& error, bool&) {
        if (!error.isNull())
            refused = error;
    });
    if (!refused.isNull()) {
        Logger::error(QStringLiteral("%1 is skipped: %2").arg(Logger::escaped(shown), Logger::escaped(refused.localizedDescription())));
        return nullptr;
    }
    return output;
}

std::shared_ptr<QAVO_OutputDocument> QAVO_OutputDocument::withNode(const XmlElement& element, const std::shared_ptr<QAVO_Package>& package)
{
    auto output = std::make_shared<QAVO_OutputDocument>();
    // The owner is set before parsing, so that package() and urlJobContainer() already answer
    // while the element is being read. No error comes back from here: the caller gets an output
    // whatever the element held.
    output->setPackage(package);
    output->parseXMLNode(element);
    return output;
}

QAVO_XML_objectPtr QAVO_OutputDocument::makeBare() const
{
    // Not make(): a copy has to start without values, and make() would give it the name of a new
    // output.
    return std::make_shared<QAVO_OutputDocument>();
}

QUrl QAVO_OutputDocument::urlJobContainer() const
{
    // The package is held by a shared pointer for the whole call, so it cannot go away between the
    // test and the use. Without an owner the URL is empty.
    const std::shared_ptr<QAVO_Package> owner = package();
    return owner ? owner->urlJobContainer() : QUrl();
}

// Brackets a change with signals, the "did" signals in reverse order so that the pairs nest: for
// keys a and b the sequence is will a, will b, change, did b, did a. Call it without holding
// m_mutex, since a directly connected slot may call a getter that locks the same mutex, and QMutex
// is not recursive by default.
void QAVO_OutputDocument::changing(const QStringList& keys, const std::function<void()>& change)
{
    for (const QString& key : keys)
        Q_EMIT willChangeValueForKey(key);
    change();
    for (auto key = keys.crbegin(); key != keys.crend(); ++key)
        Q_EMIT didChangeValueForKey(*key);
}

// ---- Copying

QAVO_XML_objectPtr QAVO_OutputDocument::copyObject() const
{
    // The clone is made before the lock is taken, because copyArchivedFieldsTo locks m_mutex
    // itself and would block forever under a lock already held by this thread.
    const QAVO_XML_objectPtr clone = archiveClone();
    auto* made = static_cast<QAVO_OutputDocument*>(clone.get());
    if (!made)
        return nullptr;
    QMutexLocker locker(&m_mutex);
    // These four are the fields that copyArchivedFieldsTo leaves out. The filters are shared with
    // the source, not duplicated. The input template, its two pictures and the delivery ledger are
    // carried over by neither method, so a copy starts without that run state.
    made->m_package = m_package;
    made->m_hasPrinterDestination = m_hasPrinterDestination;
    made->m_hasPrintToFileDestination = m_hasPrintToFileDestination;
    made->m_filters = m_filters;
    return clone;
}

// Fills the clone with copies of its own, so that editing a node, destination or template of one
// output does not show in the other. Only the source is locked; the clone must not be visible to
// other threads yet.
void QAVO_OutputDocument::copyArchivedFieldsTo(QAVO_XML_object& clone) const
{
    auto& made = static_cast<QAVO_OutputDocument&>(clone);
    // The owner given to the copied destinations is the clone, not this output. The clone has to
    // be held by a shared pointer already, as makeBare() provides, or the pointer is null and the
    // destinations end up without an owner.
    const auto self = std::static_pointer_cast<QAVO_Output>(made.weak_from_this().lock());
    QMutexLocker locker(&m_mutex);
    made.m_width = m_width;
    made.m_height = m_height;
    made.m_barcodes = m_barcodes;
    made.m_allImagesPath = m_allImagesPath;
    for (const QAVO_Output_nodePtr& node : m_nodes)
        made.m_nodes.append(node->copy());
    for (const QAVO_DestinationPtr& destination : m_destinations) {
        const QAVO_DestinationPtr copied = destination->copy();
        copied->setOutput(self);
        made.m_destinations.append(copied);
    }
    for (auto it = m_templates.cbegin(); it != m_templates.cend(); ++it) {
        // An empty slot is dropped, so the copy's map can be smaller than the source's.
        if (it.value())
            made.m_templates.insert(it.key(), it.value()->copy());
    }
    // A replacement that holds a document is copied in depth and wrapped as a value again. Plain
    // values, and documents whose copy fails, are taken over as they are, so no key is lost.
    for (auto it = m_replacements.cbegin(); it != m_replacements.cend(); ++it) {
        const QAVO_XML_objectPtr document = documentInValue(it.value());
        const QAVO_XML_objectPtr copied = document ? document->copy() : nullptr;
        made.m_replacements.insert(it.key(), copied ? copied->asValue() : it.value());
    }
}

// ---- Names

QString QAVO_OutputDocument::name() const
{
    const QString stored = QAVO_XML_object::name();
    // The test is for null, not for empty: a stored empty name counts as a name and is returned,
    // while a missing one gives the automatic name.
    return stored.isNull() ? automaticName() : stored;
}

void QAVO_OutputDocument::setName(const QString& name)
{
    // A null name is passed on as an invalid value, which leaves nothing stored and lets name()
    // fall back to the automatic one.
    setObject(name.isNull() ? QVariant() : QVariant(name), kNameKey);
}

// Joins template, photo choice and first destination. With file name "Card", choice text "Marked
// images", model "P1" and paper "4x6" the result is "Card-Marked-P1-4x6"; without a template and a
// destination it is "Missing template-Marked-ptfs-". The helpers lock m_mutex one after another,
// so neither this nor name() may be called with it held.
QString QAVO_OutputDocument::automaticName() const
{
    const std::shared_ptr<QAVO_Template> canvas = canvasTemplate();
    const QString templateName = canvas ? canvas->filename() : QStringLiteral("Missing template");
    const QString what = stringWhatToPrint().section(u' ', 0, 0);
    const QAVO_DestinationPtr first = firstDestination();
    QString where;
    if (first && first->kind() == QAVO_Destination::KindPrinter)
        where = QStringLiteral("%1-%2").arg(first->printerModel(), first->printerPaperSize());
    else
        where = QStringLiteral("ptfs-%1").arg(first ? first->printToFileSetPathIndex() : QString());
    // All three parts go into one arg() call, which replaces in a single pass; with chained calls
    // a "%2" inside a template name would be taken for a placeholder.
    return QStringLiteral("%1-%2-%3").arg(templateName, what, where);
}

QString QAVO_OutputDocument::descriptionDebug() const
{
    QStringList nodes;
    for (const QAVO_Output_nodePtr& node : outputNodes())
        nodes.append(node->description());
    QStringList places;
    for (const QAVO_DestinationPtr& destination : destinations())
        places.append(destination->description());
    return QStringLiteral("%1 %2\nnodes:(%3) destinations:(%4)")
        .arg(documentClassName(), GeometryText::stringFromSize(size()), nodes.join(QStringLiteral(", ")),
             places.join(QStringLiteral(", ")));
}

// ---- Size

double QAVO_OutputDocument::width() const
{
    QMutexLocker locker(&m_mutex);
    return m_width;
}

double QAVO_OutputDocument::height() const
{
    QMutexLocker locker(&m_mutex);
    return m_height;
}

void QAVO_OutputDocument::setWidth(double width)
{
    QMutexLocker locker(&m_mutex);
    m_width = width;
}

void QAVO_OutputDocument::setHeight(double height)
{
    QMutexLocker locker(&m_mutex);
    m_height = height;
}

// ---- Which photos

qint64 QAVO_OutputDocument::whatToPrint() const
{
    // Case is ignored and both the short and the long spelling are accepted, since
    // setIndexWhatToPrint stores "marked" while whatToPrintString gives "markedimages". A missing
    // or unknown text counts as the current photo.
    const QString stored = storedText(kWhatToPrintKey).toLower();
    if (stored == QLatin1String("marked") || stored == QLatin1String("markedimages"))
        return WhatToPrintMarked;
    if (stored == QLatin1String("all") || stored == QLatin1String("allimages"))
        return WhatToPrintAll;
    return WhatToPrintCurrent;
}

// The numbers have to agree with setIndexWhatToPrint and with the order of valuesWhatToPrint(),
// which stringWhatToPrint indexes: 0 current, 1 marked, 2 all.
qint64 QAVO_OutputDocument::indexWhatToPrint() const
{
    switch (whatToPrint()) {
    case WhatToPrintMarked:
        return 1;
    case WhatToPrintAll:
        return 2;
    default:
        return 0;
    }
}

QString QAVO_OutputDocument::stringWhatToPrint() const
{
    const QStringList values = valuesWhatToPrint();
    const qint64 index = indexWhatToPrint();
    // An index beyond the list falls back to the first text, which requires that the list is never
    // empty.
    return index >= 0 && index < values.size() ? values.at(index) : values.first();
}

void QAVO_OutputDocument::setIndexWhatToPrint(qint64 index)
{
    // Any index other than 1 or 2, negative ones included, stores "current".
    QString stored = QStringLiteral("current");
    if (index == 2)
        stored = QStringLiteral("all");
    else if (index == 1)
        stored = QStringLiteral("marked");
    // The automatic name contains the first word of the choice, so it is announced as changed
    // along with the index.
    changing({kIndexWhatToPrintKey, kAutomaticNameKey}, [&] { setObject(stored, kWhatToPrintKey); });
}

QString QAVO_OutputDocument::whatToPrintString() const
{
    switch (whatToPrint()) {
    case WhatToPrintMarked:
        return QStringLiteral("markedimages");
    case WhatToPrintAll:
        return QStringLiteral("allimages");
    default:
        // Older files name all photos with an "allimages" element alone.
        return !hasValue(kWhatToPrintKey) && allImages() ? QStringLiteral("allimages") : QStringLiteral("current");
    }
}

bool QAVO_OutputDocument::allImages() const
{
    return flag(kAllImagesKey);
}

// ---- Templates

QAVO_Output::Templates QAVO_OutputDocument::templates() const
{
    QMutexLocker locker(&m_mutex);
    return m_templates;
}

std::shared_ptr<QAVO_Template> QAVO_OutputDocument::canvasTemplate() const
{
    QMutexLocker locker(&m_mutex);
    // The canvas is the template in the slot named after the first node. Without nodes, or when
    // that node has no name, there is no such slot and the result is null; an unknown slot gives
    // null as well.
    if (m_nodes.isEmpty() || m_nodes.first()->name().isEmpty())
        return nullptr;
    return m_templates.value(m_nodes.first()->name());
}

void QAVO_OutputDocument::setCanvasTemplate(const std::shared_ptr<QAVO_Template>& canvas)
{
    if (!canvas)
        return;
    // The slot is settled before the change is announced, and addTemplates takes the lock only
    // inside the change, so the signals go out with the mutex free.
    const QStringList names = nodeNames();
    const QString slot = names.isEmpty() ? kDefaultSlotName : names.first();
    changing({kTemplateKey, kAutomaticNameKey}, [&] { addTemplates({{slot, canvas}}); });
}

void QAVO_OutputDocument::addTemplates(const Templates& templates)
{
    QMutexLocker locker(&m_mutex);
    // Merges: a slot that already exists gets the new template, the others stay. useTheseTemplates
    // replaces the whole map instead.
    for (auto it = templates.cbegin(); it != templates.cend(); ++it)
        m_templates.insert(it.key(), it.value());
}

void QAVO_OutputDocument::useTheseTemplates(const Templates& templates)
{
    // An empty map is ignored, so this call cannot be used to clear the templates.
    if (templates.isEmpty())
        return;
    QMutexLocker locker(&m_mutex);
    m_templates = templates;
}

QStringList QAVO_OutputDocument::nodeNames() const
{
    QStringList names;
    for (const QAVO_Output_nodePtr& node : outputNodes())
        names.append(node->name());
    return names;
}

// ---- Nodes, barcodes, destinations

QAVO_Output::Nodes QAVO_OutputDocument::outputNodes() const
{
    QMutexLocker locker(&m_mutex);
    // The returned list is a copy, but its entries point to the same nodes, so a change to a node
    // is seen by everyone who holds it.
    return m_nodes;
}

QVariantList QAVO_OutputDocument::barcodes() const
{
    QMutexLocker locker(&m_mutex);
    return m_barcodes;
}

void QAVO_OutputDocument::addDestinations(const Destinations& destinations)
{
    const auto self = std::static_pointer_cast<QAVO_Output>(weak_from_this().lock());
    // The first destination, its description and the automatic name all derive from this list, so
    // they are announced with it, even when every entry passed in is null and skipped.
    changing({kDestinationsKey, kFirstDestinationKey, kFirstDestinationDescriptionKey, kAutomaticNameKey}, [&] {
        for (const QAVO_DestinationPtr& destination : destinations) {
            if (!destination)
                continue;
            destination->setOutput(self);
            // The lock is taken for each append and only after setOutput, so no call into a
            // destination and no signal happens while it is held. A reader on another thread may
            // therefore see part of the new destinations.
            QMutexLocker locker(&m_mutex);
            m_destinations.append(destination);
        }
    });
}

QAVO_Output::Destinations QAVO_OutputDocument::destinations() const
{
    QMutexLocker locker(&m_mutex);
    return m_destinations;
}

std::shared_ptr<QAVO_Destination> QAVO_OutputDocument::firstDestination() const
{
    QMutexLocker locker(&m_mutex);
    return m_destinations.isEmpty() ? nullptr : m_destinations.first();
}

QString QAVO_OutputDocument::firstDestinationDescription() const
{
    const QAVO_DestinationPtr first = firstDestination();
    if (!first)
        return {};
    switch (first->kind()) {
    case QAVO_Destination::KindPrinter:
        return QStringLiteral("%1 (%2)").arg(first->printerModel(), first->printerPaperSize());
    case QAVO_Destination::KindFilePath:
        return QStringLiteral("Print-to-fileset %1").arg(first->printToFileSetPathIndex());
    default:
        return {};
    }
}

bool QAVO_OutputDocument::hasPrintToFileDestination() const
{
    QMutexLocker locker(&m_mutex);
    return m_hasPrintToFileDestination;
}

bool QAVO_OutputDocument::hasPrinterDestination() const
{
    QMutexLocker locker(&m_mutex);
    return m_hasPrinterDestination;
}

// ---- Effect and flags

void QAVO_OutputDocument::addFilters(const Filters& filters)
{
    if (filters.isEmpty())
        return;
    for (const std::shared_ptr<CIFilter>& filter : filters) {
        if (filter)
            Logger::error(QStringLiteral("Adding output photo effect %1").arg(Logger::escaped(MRVKLN_CIFilter::longDescription(*filter))));
    }
    QMutexLocker locker(&m_mutex);
    // Appends to the filters already there; repeated calls add up and do not replace each other.
    m_filters.append(filters);
}

QAVO_Output::Filters QAVO_OutputDocument::filters() const
{
    QMutexLocker locker(&m_mutex);
    return m_filters;
}

QString QAVO_OutputDocument::photoEffect() const
{
    return storedText(kPhotoEffectKey);
}

void QAVO_OutputDocument::setPhotoEffect(const QString& effect)
{
    QString stored = effect;
    if ((effect == QAVO_OutputPhotoEffects::kOldTimePhotoEffect || effect == QAVO_OutputPhotoEffects::kSepiaEffect)
        && QAVO::thisProcessIsQAVOVantorel()) {
        // The processor renders with its own settings: the station hands over the look it shows.
        const Filters filters = QAVO_OutputPhotoEffects::filtersForPhotoEffect(effect);
        // The text replaces the effect's name only when the lookup gives exactly one filter and it
        // is the expected one; otherwise the name is stored as given. A later photoEffect() can
        // thus return filter text and not the name that was set.
        if (filters.size() == 1 && filters.first()->name() == QAVO_OutputPhotoEffects::kOldTimeSepiaFilter)
            stored = MRVKLN_CIFilter::stringRepresentation(*filters.first());
    }
    setObject(stored.isNull() ? QVariant() : QVariant(stored), kPhotoEffectKey);
}

bool QAVO_OutputDocument::flag(const QString& key) const
{
    // The reader is handed a null pointer when the key has no value, so a flag that was never set
    // reads as false.
    return readValue(key, [](const QVariant* value) { return value && TextValue::boolOf(*value); });
}

void QAVO_OutputDocument::setFlag(const QString& key, bool on)
{
    // Switching a flag off stores an explicit value and does not remove the key, so hasValue() can
    // still tell it from one that was never set.
    setObject(TextValue::yesNo(on), key);
}

bool QAVO_OutputDocument::mirrorH() const { return flag(kMirrorHKey); }
void QAVO_OutputDocument::setMirrorH(bool mirror) { setFlag(kMirrorHKey, mirror); }
bool QAVO_OutputDocument::mirrorV() const { return flag(kMirrorVKey); }
void QAVO_OutputDocument::setMirrorV(bool mirror) { setFlag(kMirrorVKey, mirror); }
bool QAVO_OutputDocument::includeSidecarFiles() const { return flag(kIncludeSidecarFilesKey); }
void QAVO_OutputDocument::setIncludeSidecarFiles(bool include) { setFlag(kIncludeSidecarFilesKey, include); }
bool QAVO_OutputDocument::excludeMovieFiles() const { return flag(kExcludeMovieFilesKey); }
void QAVO_OutputDocument::setExcludeMovieFiles(bool exclude) { setFlag(kExcludeMovieFilesKey, exclude); }

// ---- Owner and run state

std::shared_ptr<QAVO_Package> QAVO_OutputDocument::package() const
{
    QMutexLocker locker(&m_mutex);
    // The owner is held weakly, so an output does not keep its package alive. The result can be
    // null even after setPackage, and callers should keep the returned pointer for as long as they
    // use the package.
    return m_package.lock();
}

void QAVO_OutputDocument::setPackage(const std::shared_ptr<QAVO_Package>& package)
{
    QMutexLocker locker(&m_mutex);
    m_package = package;
}

std::shared_ptr<QAVO_Template> QAVO_OutputDocument::inputTemplate() const
{
    QMutexLocker locker(&m_mutex);
    return m_inputTemplate;
}

void QAVO_OutputDocument::setInputTemplate(const std::shared_ptr<QAVO_Template>& input)
{
    QMutexLocker locker(&m_mutex);
    m_inputTemplate = input;
}

QVariant QAVO_OutputDocument::inputTemplateAsIs() const
{
    QMutexLocker locker(&m_mutex);
    return m_inputTemplateAsIs;
}

void QAVO_OutputDocument::setInputTemplateAsIs(const QVariant& picture)
{
    QMutexLocker locker(&m_mutex);
    m_inputTemplateAsIs = picture;
}

QVariant QAVO_OutputDocument::inputTemplateAsIsAlphaOnly() const
{
    QMutexLocker locker(&m_mutex);
    return m_inputTemplateAsIsAlphaOnly;
}

void QAVO_OutputDocument::setInputTemplateAsIsAlphaOnly(const QVariant& picture)
{
    QMutexLocker locker(&m_mutex);
    m_inputTemplateAsIsAlphaOnly = picture;
}

QString QAVO_OutputDocument::allImagesPath() const
{
    QMutexLocker locker(&m_mutex);
    return m_allImagesPath;
}

void QAVO_OutputDocument::setAllImagesPath(const QString& path)
{
    QMutexLocker locker(&m_mutex);
    m_allImagesPath = path;
}

QVariantMap QAVO_OutputDocument::replacements() const
{
    QMutexLocker locker(&m_mutex);
    // Values that hold documents still refer to the same documents as the output's own map; only
    // copyArchivedFieldsTo copies them in depth.
    return m_replacements;
}

void QAVO_OutputDocument::setReplacements(const QVariantMap& replacements)
{
    QMutexLocker locker(&m_mutex);
    m_replacements = replacements;
}

QAVO_DeliveryLedger QAVO_OutputDocument::deliveryLedger() const
{
    QMutexLocker locker(&m_mutex);
    return m_deliveryLedger;
}

void QAVO_OutputDocument::setDeliveryLedger(const QAVO_DeliveryLedger& ledger)
{
    QMutexLocker locker(&m_mutex);
    m_deliveryLedger = ledger;
}

// ---- Queries

bool QAVO_OutputDocument::isSimpleOutlet() const
{
    // Works on a copy of the list, so size() and the node are called without m_mutex held. The
    // count is tested first, which keeps first() away from an empty list.
    const Nodes nodes = outputNodes();
    return nodes.size() == 1 && nodes.first()->matchesOutputSize(size());
}

bool QAVO_OutputDocument::ignoresTemplates() const
{
    const Destinations list = destinations();
    // One destination that does not save the original is enough for false. An output without
    // destinations gives true, because all_of holds for an empty range; test destinations() as
    // well where that matters.
    return std::all_of(list.cbegin(), list.cend(), [](const QAVO_DestinationPtr& destination) { return destination->saveOriginal(); });
}

bool QAVO_OutputDocument::hasOnlySoCalledSaveAlphaChannel() const
{
    const Destinations list = destinations();
    // Follows the same rule as ignoresTemplates: a mixed list gives false and an empty one true.
    return std::all_of(list.cbegin(), list.cend(), [](const QAVO_DestinationPtr& destination) { return destination->saveAlphaChannel(); });
}
