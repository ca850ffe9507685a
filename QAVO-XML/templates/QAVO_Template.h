#pragma once

#include "QAVO_TextAttributes.h"
#include "QAVO_XML_object.h"

#include <QImage>
#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <set>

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
    // The template document of a file, with its XML text (the maker the application registers for
    // the shell's catalogues); null when the file has no text.
    static QAVO_TemplatePtr instanceWithXMLObject(const QUrl& url);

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
    // Equal value tables (layers compared layer by layer); plain fields are not compared.
    bool isEqual(const QAVO_XML_objectPtr& other) const;
    bool isEqualToTemplate(const QAVO_Template& other) const;
    size_t hash() const;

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

    // ---- Plain fields of the renderer, previews and editors
    QImage thumbnail() const;
    void setThumbnail(const QImage& image);
    XmlElement xmlNode() const;
    void setXmlNode(const XmlElement& element);
    std::shared_ptr<AlternateLayouts> alternateLayoutsInternal() const;
    void setAlternateLayoutsInternal(const std::shared_ptr<AlternateLayouts>& layouts);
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
    std::shared_ptr<AlternateLayouts> m_alternateLayouts;
    IndexSet m_indexSetLayersSelected;
    QRectF m_compositeLayersTargetFrame;
    QSizeF m_sizeOfImageLayerContents;
    int m_adjust = 0;
    bool m_rendersDifferentlyForPrintToFile = false;
    QString m_typeString;
    QSizeF m_shadowOffset;
    std::atomic<qint64> m_changeCount{0};
};

Q_DECLARE_METATYPE(QAVO_TemplatePtr)
