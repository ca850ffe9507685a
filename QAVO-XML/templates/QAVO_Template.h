#pragma once

#include "QAVO_TextAttributes.h"
#include "QAVO_XML_object.h"

#include "DispatchQueue.h"

#include <QDateTime>
#include <QImage>
#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>

class CIFilter;
class MRVKLN_Image;
class QAVO_Output;
class QAVO_Package;
class QAVO_Template;
using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;

// One class for a template, each of its layouts and every layer: a layout is a container layer whose
// list holds its layers, bottom first. Values live in the document's value table under the names the
// template file uses; typed accessors convert on read and supply the defaults. Setters said to count
// add one to the parent's change counter, which the editors watch.
//
// Threads: values may be read and written from any thread (the renderer reads every property of
// every layer); the layer list, the selection and the sorting are changed on the main thread by the
// editors, and the reader builds a layout before anyone else sees it.
class QAVO_Template : public QAVO_XML_object
{
    Q_OBJECT
public:
    // Layer types are single bits, so a set of types is a mask.
    enum LayerType : quint32 {
        LayerTypeNone = 0, LayerTypeCanvas = 1, LayerTypeContainer = 2, LayerTypeImage = 4,
        LayerTypeGraphic = 8, LayerTypeTextbox = 16, LayerTypeStamp = 32,
    };
    using IndexSet = std::set<qsizetype>;
    using AlternateLayouts = QMap<QString, QAVO_TemplatePtr>;
    // The layouts of one template file by container key, shared by the layouts that refer to it.
    // It keeps every layout it ever held (emptying the map ends none that is still in use). A layout
    // that is one of them refers to it weakly, and the loaders hand such a layout out with the
    // family as its owner, so the layouts of a file live as long as any of them is held that way.
    struct LayoutFamily
    {
        AlternateLayouts layouts;
        QList<QAVO_TemplatePtr> kept;
    };

    // ---- Keys of the value table (the template file's own names)
    static const QString kLayersKey, kKeyKey, kKeyImageKey, kZIndexKey, kFilepathKey, kFilenameKey,
        kReplacementsKey, kAllImagesKey;
    static const QString kFrameKey, kRotationKey, kAutorotateKey, kCropRectKey, kNormalKey,
        kCroppedDestRectKey, kMaxDestRectKey, kGravityKey;
    static const QString kOffsetKey, kBlurKey, kShadowColorKey, kTextShadowKey, kShadowEnabledKey,
        kBorderWidthKey, kBorderEnabledKey, kClipsContentKey, kBorderColorKey, kBackgroundColorKey,
        kBackgroundEnabledKey, kStringKey, kPrefixStringKey, kTextAlignmentKey, kColorKey, kFontKey,
        kSizeKey, kFontStyleKey, kStampFormatKey, kBarcodeKey, kPhotoEffectKey, kDoCKImageKey,
        kImageSettingsKey, kAlternatesKey, kExcludeFromPrintToFileKey, kExcludeFromPrintToPrinterKey,
        kHasMovableFrameKey, kHasReplaceableContentKey, kHideExtensionKey, kHideImageNumberKey;
    // User defaults that remember the last colours and opacities set on this station.
    static const QString kLastUsedColorBorderKey, kLastUsedOpacityBorderKey, kLastUsedColorBackgroundKey,
        kLastUsedOpacityBackgroundKey, kLastUsedColorTextKey, kLastUsedOpacityTextKey;
    // The placeholder text of a keyed photo well's content file.
    static const QString kImageFilePlaceholder;   // "ImageFile"

    // ---- Creation
    // init: a bare document whose frame is then 1200 x 900; no type.
    QAVO_Template();
    // initForCopy: a bare document without the default size (new layers, unarchiving).
    struct ForCopy {};
    explicit QAVO_Template(ForCopy);
    ~QAVO_Template() override;
    static QAVO_TemplatePtr make();
    static QAVO_TemplatePtr makeForCopy();
    static QAVO_TemplatePtr makeBareObject() { return makeForCopy(); }
    // A container (type 2) with that frame.
    static QAVO_TemplatePtr containerWithFrame(const QRectF& rect);
    // The template a document is, or null; the templates among documents (the shell's lists).
    static QAVO_TemplatePtr fromObject(const QAVO_XML_objectPtr& object);
    static QList<QAVO_TemplatePtr> templatesIn(const QList<QAVO_XML_objectPtr>& objects);
    // Makes templates table values and archive classes; runs once, from the first template made.
    static void registerDocumentClass();
    // The template of a file (the maker the application registers for the shell's catalogues): a
    // path string, or a file URL; anything else gives no path. Loaded with templateWithPath() without
    // a job bundle or a parent, so a path the operator chose is taken as given.
    static QAVO_TemplatePtr instanceWithXMLObject(const QVariant& source);
    static QAVO_TemplatePtr instanceWithXMLObject(const QUrl& url) { return instanceWithXMLObject(QVariant(url)); }
    // Fills the image items' template road (QAVO_ImageURL::setTemplateOperations): the preview
    // template's thumbnail of a photo and the composed image of an item's own template; and what the
    // photo adjustments read of a focused layer. Once, at start-up.
    static void installImageItemOperations();

    QString documentClassName() const override { return QStringLiteral("QAVO_Template"); }
    QString parentDirectoryPathComponent() const override { return QStringLiteral("Templates"); }
    QUrl baseDirectoryRoot() const override;
    QUrl urlJobContainer() const override;

    // ---- Layer types
    static QString stringForLayerType(quint32 type);          // null for a number that names no type
    static quint32 layerTypeForString(const QString& type);   // exact; 0 for anything else
    quint32 layerType() const;
    void setLayerType(quint32 type);
    bool isEqualToType(const QString& type) const;
    bool isTypeContainer() const;
    bool isTypeNode() const;
    bool isImageType() const;
    bool isGraphicType() const;
    bool isTextboxType() const;
    bool isTypeStamp() const;

    // ---- The tree
    // The child layers, bottom first (an empty list is stored on first request).
    QList<QAVO_TemplatePtr> layers() const;
    void setLayers(const QList<QAVO_TemplatePtr>& layers);
    QAVO_TemplatePtr parent() const;
    void setParent(const QAVO_TemplatePtr& parent);
    // The object's own package, else its parent's.
    std::shared_ptr<QAVO_Package> package() const;
    void setPackage(const std::shared_ptr<QAVO_Package>& package);
    std::shared_ptr<QAVO_Output> output() const;
    void setOutput(const std::shared_ptr<QAVO_Output>& output);
    QList<QAVO_TemplatePtr> layersOfType(quint32 mask) const;
    quint64 countOfImageLayers() const;
    quint64 countOfImageLayersUnique() const;

    // ---- Keys
    QString key() const;                 // "" when absent
    QString keyPlaceholder() const;      // as stored (null when absent)
    void setKey(const QString& key);
    QString keyImage() const;            // own, else the parent's own stored one
    void setKeyImage(const QString& keyImage);
    QString zLevelString() const;
    void setZLevelString(const QString& zLevel);
    // Names of the entries in a photo's settings record that hold its settings in this template
    // (keyXMP), in this one layer (keyXMPCustom), and the candidates most specific first.
    QString keyXMP() const;
    QString keyXMPCustom() const;
    QStringList keysXMP() const;
    QVariantMap replacements() const;    // own, else the parent's; only a map
    void setReplacements(const QVariantMap& replacements);
    QVariant filepathCustomImage() const;
    void setFilepathCustomImage(const QVariant& value);

    // ---- Content file
    QVariant graphicPath() const;
    void setGraphicPath(const QVariant& path);
    // The PNG beside a Photoshop file, when there is one (a path for a path, a URL for a URL).
    static QVariant swapPSDforPNG(const QVariant& pathOrURL);
    QUrl placeholderImageLayerURL() const;
    void setPlaceholderImageLayerURL(const QUrl& url);   // the whole subtree gets it
    QUrl placeholderImageLayerURLInherited() const;
    bool rendersDifferentlyForPrintToFile() const;
    void setRendersDifferentlyForPrintToFile(bool flag);

    // ---- Copying and comparing
    // The copy of the value table (layers are new objects without parents) with the source's plain
    // fields: package, parent, thumbnail, photo size, scale, XML node, print-to-file flag, the shared
    // alternate layouts and the inherited placeholder picture.
    QAVO_TemplatePtr copy() const;
    // A copy whose list holds the source's own layer objects from `location` (all copied layers
    // stay when `location` is past the end), or those at `indexes`.
    QAVO_TemplatePtr copyWithLayerRange(qsizetype location, qsizetype length) const;
    QAVO_TemplatePtr copyWithLayersFromIndexSet(const IndexSet& indexes) const;
    // Equal value tables (layers compared layer by layer); plain fields are not compared, and the
    // defaults that reading fills in (an empty layer list, the user's font) count as not stored.
    bool isEqual(const QAVO_XML_objectPtr& other) const;
    bool isEqualToTemplate(const QAVO_Template& other) const;
    size_t hash() const;
    QVariantMap comparableValues() const override;

    // As a dragging source: copy (1) inside the application, nothing (0) outside it.
    static int draggingSourceOperationMask(bool insideApplication) { return insideApplication ? 1 : 0; }

    // ---- Names and debugging
    QString name() const override;
    QString typeString() const;
    void setTypeString(const QString& text);   // kept, never read
    QString description() const;
    static QString descriptionForObject(const QVariant& value);
    QString debugStr() const;
    // A cache of the renderer and previews, per object.
    QVariantMap cacheDict() const;
    QVariant cacheValue(const QString& key) const;
    void setCacheValue(const QVariant& value, const QString& key);
    qint64 changeCount() const;
    void setChangeCount(qint64 count);

    // ---- Geometry (stored unscaled; `scale` multiplies on read and divides on write)
    QRectF frameUnscaled() const;
    QRectF frame() const;
    void setFrame(const QRectF& rect);
    double x() const { return frame().x(); }
    double y() const { return frame().y(); }
    double width() const { return frame().width(); }
    double height() const { return frame().height(); }
    void setX(double x);
    void setY(double y);
    void setWidth(double width);
    void setHeight(double height);
    QSizeF canvasSize() const { return frame().size(); }
    double aspectRatio() const;
    QRectF frameTopLevel() const;
    std::optional<double> scale() const;
    void setScale(std::optional<double> scale);

    // ---- Rendering queues and thumbnail sizes
    // The shared template queue ("com.vantorel.qavo.queue.shared.atomic.template"), serial, made once
    // per process; the pool rotation and the lazy template queues are made on it.
    static DispatchQueue atomicQueue();
    // The next serial queue of the process's rendering pool ("com.vantorel.qavo.template.rendering.%d",
    // one per logical processor), handed out in rotation: 0, 1, ..., N-1, 0, ...
    static DispatchQueue nextRenderingQueue();
    // Makes the pool anew with `count` queues and the rotation at 0; 0 takes the number of logical
    // processors (tests give a count of their own).
    static void resetRenderingPool(qint64 count = 0);
    // The template's own serial queue ("com.vantorel.qavo.queue.rendering.<name>"), made on first
    // use; two threads asking at once get the same queue.
    DispatchQueue renderingQueue() const;
    static QSizeF sizeThumbnail() { return {192, 192}; }
    // The smaller of width / unscaled width and height / unscaled height; none when any is 0 or less.
    std::optional<double> scaleForSize(const QSizeF& size) const;
    // The unscaled frame size times scaleForSize, or the unscaled size when there is no scale.
    QSizeF sizeScaledToSize(const QSizeF& size) const;
    // Whether some image layer, at any depth of containers, names an existing image file.
    bool hasAnyImageLayerSet() const;
    // A container made for copying with one image layer keyed "image1": what a keyed template saved
    // as is is rendered through.
    static QAVO_TemplatePtr templateForSavingCKTemplateAsis();

    // ---- Pictures of the whole template at its frame size (QAVO_Template_queues.cpp)
    using ImageCompletion = std::function<void(const QImage& image)>;
    using CompositeReply = std::function<void(const QImage& below, const QImage& above)>;
    // On the caller's thread, with the flags as they are: createProductImage and image are one.
    QImage createProductImage();
    QImage image() { return createProductImage(); }
    // On the caller's thread, with isRenderingPrintToFile on for the render only.
    QImage imageForPrintToFile();
    // Neither preview nor unrotated, synchronously on the template's queue. The main thread never
    // waits on a rendering queue: called there, a copy of the template renders on it instead.
    QImage imageUncached();
    // imageUncached of a copy that keeps only its top-level containers and image layers.
    QImage composedImageWithOnlyImageLayers();
    // Previews, rendered on the template's queue; the completion runs on the main queue with the
    // picture (null when none could be made). Without a completion nothing is rendered.
    void getPreviewImage(const ImageCompletion& completion) { getUnrotatedPreviewImage(false, completion); }
    void getPreviewImageUnrotated(const ImageCompletion& completion) { getUnrotatedPreviewImage(true, completion); }
    void getUnrotatedPreviewImage(bool unrotated, const ImageCompletion& completion);
    // A preview of a copy on the caller's thread, its replacements its own keyed images.
    QImage previewImageUnrotated(bool unrotated);
    // Neither preview nor unrotated, on the template's queue; the completion runs there too.
    void getComposedImage(const ImageCompletion& completion);
    // A copy scaled to fit sizeThumbnail(), as a preview with background, on the template's queue;
    // the completion runs there too.
    void getThumbnailImage(const ImageCompletion& completion);
    // The thumbnail kept on the template (the "thumbnail" field), starting one render when there is
    // none; observers of "thumbnail" hear when it arrives. Any thread; the field lives on the main
    // queue.
    QImage cachedThumbnail();
    // The layers below `layer` and those above it, each rendered as a preview of a copy (the upper
    // one without background, built around the layer's frame), side by side on the interactive
    // global queue; the reply runs on the main queue. A side without layers gives a null picture.
    void getCompositeSublayersSurrounding(const QAVO_TemplatePtr& layer, const CompositeReply& reply);
    QVariant rotation() const;           // as stored
    void setRotation(const QVariant& rotation);
    QVariant autorotate() const;         // true when absent
    void setAutorotate(const QVariant& autorotate);
    bool hasCropRect() const;
    bool isNormalizedCropRect() const;
    bool hasDestinationRect() const;
    bool hasDestinationSize() const;
    QRectF unflippedCropRect() const;
    QRectF unflippedDestinationRect() const;
    QSizeF destinationSize() const;
    // Content gravity: "resize", "resizeAspect" or "resizeAspectFill" (anything else).
    static QString normalizedGravity(const QString& gravity);
    QString gravity() const;
    void setGravity(const QString& gravity);
    static bool isFlippedClass() { return true; }
    bool isFlipped() const { return true; }
    bool geometryFlipped() const { return true; }
    uint displayUnit() const;
    void setDisplayUnit(uint unit);
    double displayResolution() const { return 300; }
    void setDisplayResolution(double resolution);   // kept, never read
    QString displayLength(double length) const;
    QString displayWidth() const { return displayLength(width()); }
    QString displayHeight() const { return displayLength(height()); }
    void setDisplayWidth(const QString&) {}    // derived values: the frame stays
    void setDisplayHeight(const QString&) {}
    QSizeF sizeOfImageLayerContents() const;
    void setSizeOfImageLayerContents(const QSizeF& size);

    // ---- Style, text and barcode properties
    double shadowOffsetX() const;
    double shadowOffsetY() const;
    void setShadowOffsetX(double x);
    void setShadowOffsetY(double y);
    QSizeF shadowOffset() const;                 // y negated: the template space is flipped
    void setShadowOffset(const QSizeF& offset);   // kept, never read
    double shadowBlur() const;
    void setShadowBlur(double blur);
    QString shadowColorCode() const;
    void setShadowColorCode(const QString& code);
    double shadowOpacity() const;
    void setShadowOpacity(double opacity);
    bool hasShadow() const;
    void setHasShadow(bool flag);
    double borderWidth() const;
    void setBorderWidth(double width);
    bool hasBorder() const;
    void setHasBorder(bool flag);
    bool borderClipsContent() const;
    void setBorderClipsContent(bool flag);
    QString borderColorCode() const;
    void setBorderColorCode(const QString& code);
    double borderOpacity() const;
    void setBorderOpacity(double opacity);
    QString backgroundColorCode() const;
    void setBackgroundColorCode(const QString& code);
    double backgroundOpacity() const;
    void setBackgroundOpacity(double opacity);
    bool hasBackground() const;
    void setHasBackground(bool flag);
    QString stringValue() const;
    void setStringValue(const QString& text);
    QString prefixString() const;
    void setPrefixString(const QString& text);
    QString textAlignmentString() const;
    void setTextAlignmentString(const QString& text);
    int textAlignment() const;
    void setTextAlignment(int alignment);
    QString textColorCode() const;
    void setTextColorCode(const QString& code);
    double textOpacity() const;
    void setTextOpacity(double opacity);
    QString fontName() const;
    void setFontName(const QString& name);
    QString fontSize() const;
    void setFontSize(const QString& size);
    qint16 fontStyle() const;
    QString stampFormat() const;
    void setStampFormat(const QString& format);
    QString barcodeType() const;
    void setBarcodeType(const QString& type);
    static QStringList availableBarcodeTypes();
    QString photoEffect() const;
    void setPhotoEffect(const QString& effect);
    bool performChromaKey() const;
    void setPerformChromaKey(bool flag);
    QString imageSettings() const;
    void setImageSettings(const QString& text);
    std::optional<QVariantMap> imageAdjustments() const;
    void setImageAdjustments(const QVariantMap& adjustments);
    // The filter chain of the colour adjustments that earlier versions kept beside a photo (a flat
    // table of adjustment names and numbers), one filter per filter name, ordered by filter name
    // regardless of case; empty when nothing applies.
    QList<std::shared_ptr<CIFilter>> filtersForOLDQAVOColorAdjustments(const QVariantMap& adjustments) const;
    QVariant alternateContents() const;
    void setAlternateContents(const QVariant& list);
    bool excludeFromPrintToFile() const;
    void setExcludeFromPrintToFile(bool flag);
    bool excludeFromPrintToPrinter() const;
    void setExcludeFromPrintToPrinter(bool flag);
    bool hasMovableFrame() const;
    void setHasMovableFrame(bool flag);
    bool hasReplaceableContent() const;
    void setHasReplaceableContent(bool flag);
    bool hideExtension() const;
    void setHideExtension(bool flag);
    bool hideImageNumber() const;
    void setHideImageNumber(bool flag);

    // ---- Text attributes (text boxes and stamps with a string value; none otherwise)
    std::optional<QAVO_TextAttributes> attributes() const;
    std::optional<QAVO_TextAttributes> stringAttributes() const { return attributes(); }

    // ---- Adding, removing, selecting and ordering layers
    void addLayers(const QList<QAVO_TemplatePtr>& layers);
    void addLayer(const QAVO_TemplatePtr& layer);
    QAVO_TemplatePtr addLayerOfType(quint32 type);
    void deleteLayers(const QList<QAVO_TemplatePtr>& layers);
    void deleteLayer(const QAVO_TemplatePtr& layer);
    void sortLayers();
    QStringList zLevelStrings() const;
    IndexSet indexSetLayersSelected() const;
    void setIndexSetLayersSelected(const IndexSet& indexes);
    // None when nothing (valid) is selected.
    std::optional<QList<QAVO_TemplatePtr>> layersSelected() const;
    void selectLayer(const QAVO_TemplatePtr& layer, bool byExtendingSelection);
    void selectLayers(const QList<QAVO_TemplatePtr>& layers, bool byExtendingSelection);
    void deselectLayer(const QAVO_TemplatePtr& layer);
    void deselectAllLayers();

    // ---- Reading template files (QAVO_Template_reading.cpp, QAVO_Template_properties.cpp)
    // The layout element names, in this order: "layout", "node", "portrait", "landscape", "square".
    static const QStringList& allContainerKeys();
    // The container key that the element's name equals ignoring case (in the form above), or null.
    static QString containerKeyForNode(const XmlNode& node);
    // The object read from one node of a template file: a layout element becomes a layout with its
    // layers, a "layer" element a layer with its properties; a node layer answers the node file's
    // layout in its place (callers always use the answer). A comment, or a node of another kind
    // (logged), answers an empty object. `jobContainer` is the job bundle the template belongs to,
    // `documentURL` the file the node came from, `parent` the template a node file is read for.
    static QAVO_TemplatePtr initWithNode(const XmlNode& node, const QUrl& jobContainer, const QUrl& documentURL,
                                         const QAVO_TemplatePtr& parent);

    // ---- Template files, nodes and alternate layouts (QAVO_Template_files.cpp)
    // Loads the template (or node) file at `path` (a path string or a file URL): an absolute path or
    // one starting with "~" as it stands, then, with a job bundle, inside its Nodes (Templates)
    // folder and the bundle itself, then inside the data folder's Nodes, Templates (a path with a
    // "/") or Print Templates folder. A path read from template or job data (a node's file, or any
    // path loaded for a job bundle) and every relative path must lie, links resolved, inside the job
    // bundle or the data folder; others are refused with a log line. A file already being loaded
    // higher up the chain is refused as recursing into itself. Null when nothing could be read.
    // A file with several layouts answers its last one, which keeps the others alive.
    static QAVO_TemplatePtr templateWithPath(const QVariant& path, bool isNode, const QUrl& jobContainer,
                                             const QAVO_TemplatePtr& parent);
    static QAVO_TemplatePtr templateWithPath(const QVariant& path, const QUrl& jobContainer, const QAVO_TemplatePtr& parent)
    {
        return templateWithPath(path, false, jobContainer, parent);
    }
    static QAVO_TemplatePtr nodeWithPath(const QVariant& path, const QUrl& jobContainer, const QAVO_TemplatePtr& parent)
    {
        return templateWithPath(path, true, jobContainer, parent);
    }
    // The layouts of the template's file by container key (a copy; empty for a single layout).
    AlternateLayouts alternateLayouts() const;
    QAVO_TemplatePtr layoutLandscape() const;
    QAVO_TemplatePtr layoutPortrait() const;
    // Empties the one map that every layout of the file shares.
    void removeAlternateLayouts();
    // Takes the template file at `url` as this template's landscape (or portrait) layout; this
    // template stands for the other orientation unless there is a layout for it already.
    void addLayoutAtURL(const QUrl& url, bool isLandscape);
    bool hasMatchingLayoutForImage(const QUrl& photo) const;
    // The layout for the photo's orientation (landscape when its oriented width is at least its
    // height), or for the orientation asked: another layout of the file, else this template.
    QAVO_TemplatePtr matchingLayoutForImage(const QUrl& photo);
    QAVO_TemplatePtr matchingLayoutForOrientation(bool landscape);
    // "portrait" or "landscape" when the file name ends in an orientation suffix, else null.
    QString defaultMatchingLayoutName() const;
    // The companion file for the photo's orientation beside this template's file: the stem, "_"
    // and an orientation suffix, else the stem alone; empty when this file already fits. `photo` is
    // a photo file URL, or a number whose truth means landscape; the orientation found is handed
    // back through `isLandscapeImage`.
    QUrl filePathForTemplateNamedForMatchingOrientationOfImage(const QVariant& photo, bool* isLandscapeImage = nullptr) const;

    // ---- Writing and saving (QAVO_Template_writing.cpp)
    // The whole template, every layout, in the template file format: pretty printed, UTF-8,
    // standalone. Every value is written as the template holds it, so a template read and saved
    // unchanged reads back the same.
    QByteArray contentsAsXMLData() const override;
    // The same for a copy that travels in a job bundle: in the station, a keyed textbox carries the
    // station's editable text for its key (what its previews show), since the processor has none of
    // the station's editable texts.
    QByteArray contentsAsXMLDataForJob() const;
    // Saves when there are unsaved changes; a file of a version below 1.0 is first moved aside as
    // Name.oldQAVO.xml (never over an earlier backup).
    void filePath(const QUrl& url, const SaveReply& reply) override;
    static QString translatedChildName(const QString& name);
    static QString translatedAttributeName(const QString& name);
    static QString translatedAttributeValue(const QString& value);
    static XmlElement::Attribute xmlAttributeTranslatedName(const QString& name, const QString& value);
    // The children written for this layer's type, in writing order, and a child's attribute keys.
    QStringList availableChildren() const;
    static QStringList attributesForChild(const QString& child);
    // The short reference other documents embed: <template id="name"><filepath>...</filepath></template>.
    QString xmlElementName() const override { return QStringLiteral("template"); }
    QList<XmlElement::Attribute> xmlElementAttributes() const override;
    QList<XmlElement> xmlElementChildren() const override;
    // Whether the template differs from its last-saved copy (always, without one), and how.
    bool hasUnsavedChanges() const;
    QString unsavedChanges() const;
    QAVO_TemplatePtr lastSavedCopy() const;
    // Drops the changes since the last save: the values (layers included) become those of the
    // last-saved copy again. False, with nothing changed, when there is no saved copy.
    bool revertToSaved();
    // Changes whenever the file at the document URL is replaced or rewritten; null without a file.
    QString generationID() const;
    // The templates folder the operator works in ("key_qavoFolderTemplates"), and the Nodes folder
    // beside it or above it ("key_qavoFolderNodes").
    static void setCurrentTemplatesFolder(const QUrl& folder);
    static QUrl currentTemplatesFolder();

    // ---- Stamps and keyed values (QAVO_Template_stamps.cpp)
    // The text a stamp layer shows: the keyed photo's file name or a part of it, the package or
    // template name, the group code, today's date or the time, an editable text, or its own text.
    QString stampValue() const;
    // The date formats a date stamp offers; empty for other stamps.
    QStringList stampFormats() const;
    bool isOsierbankJob() const;
    // The job is of the old QAVO_Job format (below version 1.1).
    bool isJobQAVO32() const;
    // Text key to the editable text stored under it, over the textboxes (containers included).
    QVariantMap keyedTexts() const;
    // Photo key to the photo file in that well, or "ImageFile" for a well without one.
    QVariantMap keyedImagesMutable() const;
    QVariantMap keyedImages() const { return keyedImagesMutable(); }
    QVariantMap keyedImagesValid() const;
    // The property list beside a photo file (photo.jpg.ticket, photo.jpg.plist, photo.ticket), or
    // none. Only regular files of at most 16 MiB are read, never through a link.
    static std::optional<QVariantMap> sidecarPropertiesForImage(const QUrl& photo);
    static constexpr qint64 kMaxSidecarBytes = 16 * 1024 * 1024;
    // A setting of this layer in a photo's settings record: the layer's own entry, the template's
    // entry, the layer's image adjustments, then the record itself.
    QVariant imageProperties(const QVariantMap& record, const QString& key) const;
    // Where stamps take "now" from; an empty clock restores the system clock (tests fix the time).
    using Clock = std::function<QDateTime()>;
    static void setStampClock(Clock clock);

    // ---- The renderer (QAVO_Template_rendering.cpp)
    // The template drawn with its photos, graphics, texts, stamps and barcodes into a new
    // premultiplied RGBA bitmap of the size's whole pixels, the template's photo effect applied;
    // null when no bitmap can be made (a size below one pixel, or no memory). Writes into the
    // layers it draws: parent, scale, preview and thumbnail flags, found graphic paths.
    QImage newOutputImageForSize(const QSizeF& size);
    // The layers covering `point` (bitmap pixels, y counted down from the top), top-most first: one
    // map per layer with "layer" (the layer) and "pixelBytes" (the R, G, B and premultiplied A that
    // layer alone drew there). Empty for a point outside the bitmap or a template without layers;
    // none when no bitmap can be made. Leaves isRenderingPreview as it found it.
    std::optional<QVariantList> newOutputImageForSize(const QSizeF& size, const QPointF& hitTestPoint);
    // The hit list at the template's frame size.
    QVariantList layersHitAtPoint(const QPointF& point);

    // ---- Filling keyed layers before output (QAVO_Template_fill.cpp)
    // Copies the order's values into the keyed layers, containers included: texts, photos (or a
    // photo composed through the output's or the job's input template), and the job's crop,
    // destination, destination size and rotation for the key. With `preprocess` the template's own
    // "preprocess" settings fill the photo wells instead (rotations added).
    void replaceKeyValues();
    void replaceKeyValues(bool printToFile, bool preprocess, bool onlyImageWithAlpha);
    // Every image layer, in containers too, shows the first photo with the first crop text and
    // does not auto-rotate; then the keyed values are filled.
    void replaceImages(const QList<QUrl>& photos, const QStringList& cropRects);
    // A preview of a copy whose keyed wells are filled as an output fills them (a package "preview"
    // whose job carries the copy's keyed images); the completion runs on the main queue.
    void getReplacementPreviewImage(const ImageCompletion& completion);

    // ---- Orientation of photos in image layers (QAVO_Template_photos.cpp)
    // An auto-rotating image layer turns a photo whose shape does not fit its frame's (landscape in
    // a portrait or square frame, or the other way round): orientation 1 or 3 is forced to 6, 6 or
    // 8 to 1; mirrored orientations are left alone.
    void autorotateThisImage(const std::shared_ptr<MRVKLN_Image>& image) const;
    // The orientation that turns the photo's natural orientation into its forced one (1 when
    // either is not one of 1, 3, 6, 8, or none is forced).
    static int orientationAdjustment(const std::shared_ptr<MRVKLN_Image>& image);
    static int orientationAdjustment(int natural, int forced);
    // The whole photo of an image layer as the layer uses it (keyed, its background removed, turned
    // to fit), made on a global queue; the completion runs on the main queue with the picture and
    // {0, 0, 1, 1}, or a null picture and the zero rectangle when there is no photo. Sets the
    // layer's adjust and sizeOfImageLayerContents.
    using ZoomShiftCompletion = std::function<void(const QImage& image, const QRectF& rect)>;
    void getPreviewImageZoomShift(const ZoomShiftCompletion& completion);

    // ---- Plain fields of the renderer, previews and editors
    QImage thumbnail() const;
    void setThumbnail(const QImage& image);
    XmlElement xmlNode() const;
    void setXmlNode(const XmlElement& element);
    // The family of the file's layouts; held weakly by a layout it keeps, else strongly.
    std::shared_ptr<LayoutFamily> alternateLayoutsInternal() const;
    void setAlternateLayoutsInternal(const std::shared_ptr<LayoutFamily>& family);
    QRectF compositeLayersTargetFrame() const;
    void setCompositeLayersTargetFrame(const QRectF& frame);
    int adjust() const;
    void setAdjust(int adjust);
    std::atomic<bool> isRenderingPreview{false};
    std::atomic<bool> isRenderingCompositeLayers{false};
    std::atomic<bool> isRenderingUnrotated{false};
    std::atomic<bool> isRenderingPrintToFile{false};
    std::atomic<bool> isRenderingThumbnail{false};

protected:
    QAVO_XML_objectPtr makeBare() const override { return makeForCopy(); }
    QAVO_XML_objectPtr copyObject() const override { return copy(); }

private:
    QAVO_TemplatePtr self() const;
    // Reading: a layout element, a layer element (answers the node in its place for a node layer),
    // one property element of a layer.
    void readLayout(const XmlElement& element, const QString& containerKey, const QUrl& jobContainer,
                    const QUrl& documentURL, const QAVO_TemplatePtr& parent);
    QAVO_TemplatePtr readLayer(const XmlElement& element, const QUrl& jobContainer);
    void readPropertyElement(const XmlElement& element, const QUrl& jobContainer);
    // Writing: the element of one layout, and of one layer.
    // `forJob`: keyed textboxes carry the station's editable texts (contentsAsXMLDataForJob).
    QByteArray writtenContents(bool forJob) const;
    XmlElement layoutElement(const QString& elementName, bool forJob) const;
    XmlElement layerElement(bool forJob) const;
    // Announces that the stamp text may have changed around `change`.
    void announceStampValue(const std::function<void()>& change);
    // Visits this object and its ancestors until `visit` answers true.
    template<class Visit>
    void walkUp(Visit&& visit) const;
    // Adds one to the parent's change counter (nothing without a parent).
    void countChange() const;
    // Stores a value and counts; an invalid value removes it.
    void setCounted(const QVariant& value, const QString& key);
    // Announces a property change around `change`.
    void announce(const QStringList& keys, const std::function<void()>& change);
    void storeLayers(const QList<QAVO_TemplatePtr>& layers);
    // The child layers without storing an empty list when there are none (walks must not change
    // the table they walk).
    QList<QAVO_TemplatePtr> storedLayers(bool* present = nullptr) const;
    QString storedString(const QString& key) const;   // null when absent or not text
    bool truthOf(const QString& key) const;            // false when absent
    double numberOf(const QString& key, double absent, bool* present = nullptr) const;
    void setFlagYesOrRemove(const QString& key, bool flag);
    qsizetype positionOfLayer(const QAVO_TemplatePtr& layer) const;
    // The keyed photo preview's picture, made on the calling thread.
    QImage keyedPreviewImage();
    // The fill of one photo well: through an input template, or from the values of the order.
    void composeThroughInputTemplate(QAVO_Template& layer, const QString& key, const QVariant& value,
                                     const QAVO_TemplatePtr& inputTemplate, const QVariant& templatePath,
                                     bool printToFile, bool onlyImageWithAlpha);
    void fillPhoto(QAVO_Template& layer, const QString& key, const QVariant& value, bool preprocess);
    // The renderer's one walk: draws into a new canvas, or probes when `point` is given.
    struct RenderResult;
    RenderResult render(const QSizeF& size, const QPointF* point);

    mutable QMutex m_fieldsMutex;   // guards the plain fields below
    std::weak_ptr<QAVO_Template> m_parent;
    std::weak_ptr<QAVO_Package> m_package;
    std::weak_ptr<QAVO_Output> m_output;
    QVariantMap m_cacheDict;
    QUrl m_placeholderImageLayerURL;
    XmlElement m_xmlNode;
    std::atomic<double> m_scale{std::numeric_limits<double>::quiet_NaN()};   // NaN: no scale
    uint m_displayUnit = 0;
    double m_displayResolution = 300;
    QImage m_thumbnail;
    std::shared_ptr<LayoutFamily> m_family;       // when the family does not keep this object
    std::weak_ptr<LayoutFamily> m_familyMember;   // when it does
    // The copy that stands for this template in a map made by addLayoutAtURL, and its key: saving
    // writes this template in its place.
    std::weak_ptr<QAVO_Template> m_alternateCopy;
    QString m_alternateCopyKey;
    IndexSet m_indexSetLayersSelected;
    QRectF m_compositeLayersTargetFrame;
    QSizeF m_sizeOfImageLayerContents;
    int m_adjust = 0;
    bool m_rendersDifferentlyForPrintToFile = false;
    QString m_typeString;
    QSizeF m_shadowOffset;
    std::atomic<qint64> m_changeCount{0};
    mutable DispatchQueue m_renderingQueue;   // made and read on atomicQueue()
};

Q_DECLARE_METATYPE(QAVO_TemplatePtr)
