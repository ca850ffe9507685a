// Writing a template in its file format and saving it: the children and attributes written per
// layer type, the names they are written under, the old-format backup, the unsaved-changes report,
// the short reference other documents embed, and the folders the operator works in.
#include "QAVO_Template.h"
#include "QAVO_Template_p.h"

#include "Logger.h"
#include "MRVKLN_NSString.h"
#include "QAVO.h"
#include "QAVO_EditableText.h"

#include "Defaults.h"
#include "GeometryText.h"
#include "Plist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

#include <sys/stat.h>

namespace {

const QString kDataElement = QStringLiteral("data");
const QString kLayerElement = QStringLiteral("layer");
const QString kSaveOperation = QStringLiteral("-[QAVO_Template filePath:saveChanges:]");
const QString kFolderTemplatesKey = QStringLiteral("key_qavoFolderTemplates");
const QString kFolderNodesKey = QStringLiteral("key_qavoFolderNodes");
const QString kWritingStampKey = QStringLiteral("stamp");
const QString kEditTextBoxType = QStringLiteral("edittextbox");
const QString kFormatChild = QStringLiteral("format");
const QString kFilepathElement = QStringLiteral("filepath");

const QStringList kContainerChildren{
    QStringLiteral("filepath"), QStringLiteral("alternates"), QStringLiteral("key"), QStringLiteral("excludeFromPrintToFile"),
    QStringLiteral("excludeFromPrintToPrinter"), QStringLiteral("gravity"), QStringLiteral("croprect"),
    QStringLiteral("shadowEnabled"), QStringLiteral("borderEnabled"), QStringLiteral("rotation"), QStringLiteral("photoEffect"),
    QStringLiteral("hasMovableFrame"), QStringLiteral("hasReplaceableContent")};
const QStringList kImageChildren{
    QStringLiteral("key"), QStringLiteral("filepath"), QStringLiteral("gravity"), QStringLiteral("imageSettings"),
    QStringLiteral("croprect"), QStringLiteral("shadowEnabled"), QStringLiteral("borderEnabled"), QStringLiteral("rotation"),
    QStringLiteral("doCKImage"), QStringLiteral("autorotate"), QStringLiteral("photoEffect")};
const QStringList kTextChildren{
    QStringLiteral("key"), QStringLiteral("string"), QStringLiteral("prefixstring"), QStringLiteral("font"),
    QStringLiteral("format"), QStringLiteral("excludeFromPrintToFile"), QStringLiteral("excludeFromPrintToPrinter"),
    QStringLiteral("barcode"), QStringLiteral("textAlignment"), QStringLiteral("color"), QStringLiteral("backgroundEnabled"),
    QStringLiteral("shadowEnabled"), QStringLiteral("borderEnabled"), QStringLiteral("hideExtension"),
    QStringLiteral("hideImageNumber"), QStringLiteral("rotation")};

// What the reader keeps of a layer beyond its type's list, written after that list so that a saved
// file reads back to the same values: font style, overflow, print exclusions, background and flags
// of every type, and the rest. Each is an element the reader knows, written only when it has a value.
const QStringList kKeptChildren{
    QStringLiteral("filepath"), QStringLiteral("filename"), QStringLiteral("key"), QStringLiteral("hideExtension"),
    QStringLiteral("hideImageNumber"), QStringLiteral("gravity"), QStringLiteral("imageSettings"), QStringLiteral("croprect"),
    QStringLiteral("textAlignment"), QStringLiteral("overflowx"), QStringLiteral("overflowy"), QStringLiteral("prefixstring"),
    QStringLiteral("string"), QStringLiteral("doCKImage"), QStringLiteral("autorotate"), QStringLiteral("color"),
    QStringLiteral("fontstyle"), QStringLiteral("font"), QStringLiteral("barcode"), QStringLiteral("excludeFromPrintToFile"),
    QStringLiteral("excludeFromPrintToPrinter"), QStringLiteral("backgroundEnabled"), QStringLiteral("shadowEnabled"),
    QStringLiteral("borderEnabled"), QStringLiteral("rotation"), QStringLiteral("photoEffect"),
    QStringLiteral("hasMovableFrame"), QStringLiteral("hasReplaceableContent"), QStringLiteral("alternates")};

// Attributes the reader keeps beyond the written lists: (value key, attribute name).
using KeptAttribute = QPair<QString, QString>;
QList<KeptAttribute> keptAttributesForChild(const QString& child)
{
    if (child == QLatin1String("color"))
        return {{QStringLiteral("textcolorOptional"), QStringLiteral("optional")}};
    if (child == QLatin1String("font"))
        return {{QStringLiteral("name"), QStringLiteral("name")}};
    return {};
}

const QStringList kBarcodeNames{QStringLiteral("qrcode"), QStringLiteral("code128"), QStringLiteral("aztec"), QStringLiteral("pdf417")};

// The text of a value, as the file keeps it; null for a value that has none.
QString textOfValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QUrl:
        return value.toUrl().isLocalFile() ? value.toUrl().toLocalFile() : value.toUrl().toString();
    case QMetaType::Bool:
        // As the platform's numbers write a flag.
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        if (Plist::isNumberType(value.typeId()))
            return value.toString();
        return {};
    }
}

QString barcodeText(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString && Plist::isNumberType(value.typeId())) {
        const qlonglong number = value.toLongLong();
        // A number that names no barcode is kept as its number.
        return number >= 0 && number < kBarcodeNames.size() ? kBarcodeNames.at(number) : value.toString();
    }
    return textOfValue(value);
}

QString typeName(const QVariant& value)
{
    return QLatin1String(value.isValid() ? value.typeName() : "nil");
}

struct WrittenLayout
{
    QString key;
    const QAVO_Template* layout;
};

} // namespace

// ---- Names and lists

QString QAVO_Template::translatedChildName(const QString& name)
{
    if (name == kShadowEnabledKey)
        return QStringLiteral("shadow");
    if (name == kBorderEnabledKey)
        return QStringLiteral("border");
    if (name == kBackgroundEnabledKey)
        return QStringLiteral("background");
    return name;
}

QString QAVO_Template::translatedAttributeName(const QString& name)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("borderWidth"), QStringLiteral("width")},       {QStringLiteral("borderShadowColor"), QStringLiteral("shadowcolor")},
        {QStringLiteral("borderShadowBlur"), QStringLiteral("blur")},   {QStringLiteral("bordercolor"), QStringLiteral("color")},
        {QStringLiteral("borderEnabled"), QStringLiteral("enabled")},   {QStringLiteral("shadowcolor"), QStringLiteral("color")},
        {QStringLiteral("shadowEnabled"), QStringLiteral("enabled")},   {QStringLiteral("backgroundcolor"), QStringLiteral("color")},
        {QStringLiteral("backgroundEnabled"), QStringLiteral("enabled")}};
    return names.value(name, name);
}

QString QAVO_Template::translatedAttributeValue(const QString& value)
{
    return value == QLatin1String("container") ? QStringLiteral("node") : value;
}

XmlElement::Attribute QAVO_Template::xmlAttributeTranslatedName(const QString& name, const QString& value)
{
    return {translatedAttributeName(name), translatedAttributeValue(value)};
}

QStringList QAVO_Template::availableChildren() const
{
    switch (layerType()) {
    case LayerTypeContainer:
    case LayerTypeGraphic:
        return kContainerChildren;
    case LayerTypeImage:
        return kImageChildren;
    case LayerTypeTextbox:
    case LayerTypeStamp:
        return kTextChildren;
    default:
        return {};
    }
}

QStringList QAVO_Template::attributesForChild(const QString& child)
{
    if (child == QLatin1String("font"))
        return {QStringLiteral("size")};
    if (child == kBorderEnabledKey)
        return {QStringLiteral("clipsContent"), QStringLiteral("bordercolor"), QStringLiteral("borderWidth"),
                QStringLiteral("borderShadowColor"), QStringLiteral("borderShadowBlur")};
    if (child == kShadowEnabledKey)
        return {QStringLiteral("blur"), QStringLiteral("shadowcolor"), QStringLiteral("offset")};
    if (child == kBackgroundEnabledKey)
        return {QStringLiteral("backgroundcolor")};
    if (child == kCropRectKey)
        return {QStringLiteral("normal")};
    return {};
}

// ---- Writing

XmlElement QAVO_Template::layerElement(bool forJob) const
{
    const QVariantMap values = valuesDict();
    auto present = [&](const QString& key) { return values.contains(key); };
    XmlElement element = XmlElement::create(kLayerElement);
    const bool station = QAVO::thisProcessIsQAVOVantorel();
    const quint32 type = layerType();

    // An edit-text box is a stamp keyed by its type as the file wrote it.
    const QString storedType = values.value(kTypeKey).toString();
    const bool editTextBox = type == LayerTypeStamp && key().compare(kEditTextBoxType, Qt::CaseInsensitive) == 0;
    if (editTextBox)
        element.setAttribute(kTypeKey, key());
    else if (present(kTypeKey))
        element.setAttribute(kTypeKey, translatedAttributeValue(storedType));
    element.setAttribute(kFrameKey, GeometryText::stringFromRect(frame()));
    if (present(kZIndexKey))
        element.setAttribute(kZIndexKey, zLevelString());
    // A background colour without its flag is kept where the reader takes it alone.
    if (present(kBackgroundColorKey) && !present(kBackgroundEnabledKey))
        element.setAttribute(kBackgroundColorKey, textOfValue(values.value(kBackgroundColorKey)));

    auto addAttributes = [&](XmlElement& child, const QString& name) {
        for (const QString& attributeKey : attributesForChild(name)) {
            if (!present(attributeKey))
                continue;
            const QVariant value = values.value(attributeKey);
            QString text = textOfValue(value);
            if (text.isNull()) {
                Logger::error(QStringLiteral("ERROR! non-string value:%1 %2").arg(typeName(value), Logger::escaped(descriptionForObject(value))));
                text = QStringLiteral("");
            }
            child.setAttribute(translatedAttributeName(attributeKey), text);
        }
        for (const KeptAttribute& kept : keptAttributesForChild(name)) {
            const QString text = textOfValue(values.value(kept.first));
            if (!text.isNull())
                child.setAttribute(kept.second, text);
        }
    };

    auto writeChild = [&](const QString& name) {
        if (name == kAlternatesKey) {
            QStringList paths;
            for (const QVariant& entry : values.value(kAlternatesKey).toList())
                paths.append(textOfValue(entry));
            if (paths.isEmpty())
                return;
            std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
                return MRVKLN_NSString::compareCaseInsensitiveNumerical(a, b) < 0;
            });
            XmlElement alternates = element.addChildElement(kAlternatesKey);
            for (const QString& path : std::as_const(paths))
                alternates.addChildElement(kFilepathElement, path);
            return;
        }
        QVariant value = values.value(name == kFormatChild ? kStampFormatKey : name);
        if (!value.isValid() && name == kFilepathKey && type == LayerTypeContainer && station) {
            // Containers are written flat: a reference to the node file they were read from.
            const QUrl file = documentURL();
            if (file.isLocalFile())
                value = file.toLocalFile();
        }
        if (forJob && name == kStringKey && type == LayerTypeTextbox && station) {
            const QString editable = QAVO_EditableText::editableTextForKey(key());
            if (!editable.isNull())
                value = editable;
        }
        if (!value.isValid())
            return;
        const QString text = name == kBarcodeKey ? barcodeText(value) : textOfValue(value);
        if (text.isNull()) {
            Logger::error(QStringLiteral("ERROR! non-string value:%1 %2").arg(typeName(value), Logger::escaped(descriptionForObject(value))));
            return;
        }
        XmlElement child = element.addChildElement(translatedChildName(name), text);
        addAttributes(child, name);
    };

    const QStringList listed = availableChildren();
    for (const QString& name : listed)
        writeChild(name);
    for (const QString& name : kKeptChildren) {
        if (!listed.contains(name))
            writeChild(name);
    }
    // The stamp kind a "type" element set, or an edit-text box's string number.
    if (present(kWritingStampKey))
        element.addChildElement(editTextBox ? QStringLiteral("stringnumber") : kTypeKey, textOfValue(values.value(kWritingStampKey)));
    // Shadow and border settings without their flags, and the optional shadow colour, in the forms
    // the reader takes them from.
    if (present(kShadowColorKey) && (!present(kShadowEnabledKey) || present(QStringLiteral("textshadowOptional")))) {
        XmlElement shadow = element.addChildElement(kShadowColorKey, textOfValue(values.value(kShadowColorKey)));
        for (const auto& [valueKey, attribute] : {std::pair{QStringLiteral("textshadowOptional"), QStringLiteral("optional")},
                                                  std::pair{kBlurKey, kBlurKey}, std::pair{kOffsetKey, kOffsetKey}}) {
            const QString text = textOfValue(values.value(valueKey));
            if (!text.isNull())
                shadow.setAttribute(attribute, text);
        }
    }
    if (present(kBorderColorKey) && !present(kBorderEnabledKey)) {
        XmlElement border = element.addChildElement(kBorderColorKey, textOfValue(values.value(kBorderColorKey)));
        for (const auto& [valueKey, attribute] : {std::pair{kBorderWidthKey, QStringLiteral("width")},
                                                  std::pair{QStringLiteral("borderShadowColor"), QStringLiteral("shadowcolor")},
                                                  std::pair{QStringLiteral("borderShadowBlur"), QStringLiteral("blur")},
                                                  std::pair{kClipsContentKey, kClipsContentKey}}) {
            const QString text = textOfValue(values.value(valueKey));
            if (!text.isNull())
                border.setAttribute(attribute, text);
        }
    }
    return element;
}

XmlElement QAVO_Template::layoutElement(const QString& elementName, bool forJob) const
{
    XmlElement element = XmlElement::create(elementName);
    element.setAttribute(kSizeKey, GeometryText::stringFromSize(frame().size()));
    for (const QAVO_TemplatePtr& layer : storedLayers()) {
        if (layer.get() != this)
            element.addChild(layer->layerElement(forJob));
    }
    const QString effect = photoEffect();
    if (effect.size() > 1)
        element.addChildElement(kPhotoEffectKey, effect);
    // The page's own background, read back as the layout's values of the same names: dropping it
    // on a save would print the page's uncovered parts transparent, which a JPEG turns black.
    for (const QString& key : {kBackgroundColorKey, kBackgroundEnabledKey}) {
        const QString value = storedString(key);
        if (!value.isNull())
            element.addChildElement(key, value);
    }
    // A layout's own name, when it is not the one its element gives it.
    const QString ownName = storedString(kNameKey);
    if (!ownName.isNull() && ownName != elementName)
        element.addChildElement(kNameKey, ownName);
    return element;
}

QByteArray QAVO_Template::contentsAsXMLData() const
{
    return writtenContents(false);
}

QByteArray QAVO_Template::contentsAsXMLDataForJob() const
{
    return writtenContents(true);
}

QByteArray QAVO_Template::writtenContents(bool forJob) const
{
    QList<WrittenLayout> written;
    const std::shared_ptr<LayoutFamily> family = alternateLayoutsInternal();
    if (family && !family->layouts.isEmpty()) {
        QAVO_TemplatePtr standIn;
        QString standInKey;
        {
            QMutexLocker locker(&m_fieldsMutex);
            standIn = m_alternateCopy.lock();
            standInKey = m_alternateCopyKey;
        }
        for (const QString& key : allContainerKeys()) {
            const QAVO_TemplatePtr layout = family->layouts.value(key);
            if (!layout)
                continue;
            // This template is written in place of the copy that stands for it in the family.
            const bool mine = layout.get() == this || (layout == standIn && key == standInKey);
            written.append({key, mine ? this : layout.get()});
        }
    }
    if (written.isEmpty())
        written.append({QStringLiteral("layout"), this});
    // This template's layout last: its file answers the last layout it holds.
    std::stable_partition(written.begin(), written.end(), [this](const WrittenLayout& entry) { return entry.layout != this; });

    XmlElement root = XmlElement::create(kDataElement);
    root.setAttribute(kTypeKey, documentClassName());
    root.setAttribute(kVersionKey, xmlVersionString());
    for (const WrittenLayout& entry : std::as_const(written))
        root.addChild(entry.layout->layoutElement(entry.key, forJob));
    XmlDocument document = XmlDocument::withRootElement(root);
    document.setStandalone(true);
    return document.toData(XmlNode::PrettyPrint);
}

// ---- Saving

void QAVO_Template::filePath(const QUrl& url, const SaveReply& reply)
{
    if (!hasUnsavedChanges()) {
        if (reply)
            reply(documentURL(), Error());
        return;
    }
    writeDocument(url, reply, kSaveOperation, [this](const QUrl& target) {
        // A file of the format before 1.0 is kept aside once, as Name.oldQAVO.xml; a backup that
        // exists already stays as it is.
        const QString version = versionXML();
        if (!version.isNull() && QAVO_TemplatePrivate::numberFromText(version) >= 1.0)
            return;
        const QFileInfo file(target.toLocalFile());
        if (!file.isFile() || !file.isReadable())
            return;
        const QString backup = file.dir().filePath(file.completeBaseName() + QStringLiteral(".oldQAVO.xml"));
        // Never over an existing file: the move fails then, and the failure is of no concern.
        QFile::rename(file.filePath(), backup);
    });
}

bool QAVO_Template::hasUnsavedChanges() const
{
    const QAVO_XML_objectPtr saved = lastSaved();
    return !saved || !isEqual(saved);
}

QString QAVO_Template::unsavedChanges() const
{
    const QAVO_XML_objectPtr saved = lastSaved();
    const QVariantMap before = saved ? saved->valuesDict() : QVariantMap();
    const QVariantMap now = valuesDict();
    QString text;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto was = before.constFind(it.key());
        if (was != before.constEnd() && valuesEqual(it.value(), was.value()))
            continue;
        text += QStringLiteral("%1:%2 (was %3)\n")
                    .arg(it.key(), descriptionForObject(it.value()),
                         was == before.constEnd() ? QStringLiteral("(null)") : descriptionForObject(was.value()));
    }
    return text;
}

bool QAVO_Template::revertToSaved()
{
    const QAVO_XML_objectPtr saved = lastSaved();
    const QAVO_TemplatePtr restored = saved ? std::dynamic_pointer_cast<QAVO_Template>(saved->copy()) : nullptr;
    if (!restored)
        return false;
    static const QStringList kRevertedKeys{QStringLiteral("layers"), QStringLiteral("hasUnsavedChanges")};
    const QAVO_TemplatePtr me = self();
    announce(kRevertedKeys, [&] {
        setValuesDict(restored->valuesDict());
        // The restored layers are copies: they count their changes into this template again.
        for (const QAVO_TemplatePtr& layer : layers()) {
            if (layer && layer != me)
                layer->setParent(me);
        }
    });
    return true;
}

QAVO_TemplatePtr QAVO_Template::lastSavedCopy() const
{
    const QAVO_TemplatePtr saved = std::dynamic_pointer_cast<QAVO_Template>(lastSaved());
    if (saved && !saved->lastSaved())
        saved->setLastSaved(saved->copy());
    return saved;
}

QString QAVO_Template::generationID() const
{
    const QUrl file = documentURL();
    if (!file.isLocalFile())
        return {};
    struct stat info {};
    if (::stat(QFile::encodeName(file.toLocalFile()).constData(), &info) != 0)
        return {};
    // The file's identity and the moment its contents last changed: a rewrite or a replacement
    // gives a new one.
    return QStringLiteral("%1.%2.%3.%4.%5")
        .arg(qulonglong(info.st_dev))
        .arg(qulonglong(info.st_ino))
        .arg(qlonglong(info.st_mtim.tv_sec))
        .arg(qlonglong(info.st_mtim.tv_nsec))
        .arg(qlonglong(info.st_size));
}

// ---- The reference other documents embed

QList<XmlElement::Attribute> QAVO_Template::xmlElementAttributes() const
{
    return {{QStringLiteral("id"), name()}};
}

QList<XmlElement> QAVO_Template::xmlElementChildren() const
{
    QString path = relativePath();
    if (path.isEmpty())
        path = lastPathComponent();
    if (path.isEmpty())
        return {};
    return {XmlElement::create(kFilepathElement, path)};
}

// ---- Folders

void QAVO_Template::setCurrentTemplatesFolder(const QUrl& folder)
{
    Defaults& defaults = Defaults::standard();
    defaults.setURL(kFolderTemplatesKey, folder);
    QString at = QFileInfo(QDir::cleanPath(folder.toLocalFile())).path();
    // Up from the folder's parent, to the first folder with a Nodes folder in it.
    while (at.size() > 1) {
        const QString nodes = QDir(at).filePath(QStringLiteral("Nodes"));
        if (QFileInfo(nodes).isDir()) {
            defaults.setURL(kFolderNodesKey, QUrl::fromLocalFile(nodes));
            return;
        }
        const QString up = QFileInfo(at).path();
        if (up == at)
            break;
        at = up;
    }
}

QUrl QAVO_Template::currentTemplatesFolder()
{
    return QAVO::qavoDirectoryTemplates();
}
