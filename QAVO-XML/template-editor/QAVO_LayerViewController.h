#pragma once

#include <QColor>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QAVO_EditableText;
class QAVO_Template;
class QAVO_TemplateEditorQV;
class QTableWidget;
class TextboxTableCellView;
using QAVO_EditableTextPtr = std::shared_ptr<QAVO_EditableText>;
using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;

// The layer inspector of the template editor window: every editable attribute of one layer in a
// column of panels, the first for the layer's type ("image", "graphic", "textbox", "stamp",
// "node" or "empty"), then "background", "shadow", "border", "layout" and "canvas". The panels
// shrink to a strip while their feature is switched off, and the text panel grows with its text.
//
// The controls show a mirror of the layer kept here, in the forms controls want (colours opaque with
// a separate opacity, rotation in degrees, alignment in the controls' order). A control's change
// is compared with the mirror, stored, and sent through the window to the canvas's undoable
// changes; the layer's change comes back as the layer announces it and is copied into the mirror,
// so undo, redo and canvas edits refresh the controls alike. Only the photo effect is set here
// directly, with an undo step of its own. Main thread only.
class QAVO_LayerViewController : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kSwitchedOffRowHeight = 18;
    static constexpr double kUnknownRowHeight = 80;
    static constexpr qint64 kFontSizeMin = 1;
    static constexpr double kFrameRotationMin = -180;
    static constexpr double kFrameRotationMax = 180;
    static constexpr double kMinDouble = -2147483648.0;
    static constexpr double kMaxDouble = 2147483647.0;
    static const QString kNoneBarcode;   // "noneBarcode"

    explicit QAVO_LayerViewController(QWidget* parent = nullptr);
    ~QAVO_LayerViewController() override;

    // ---- Owner and the inspected layer
    QAVO_TemplateEditorQV* templateEditor() const;
    void setTemplateEditor(QAVO_TemplateEditorQV* editor);
    void removeAsObserverOf(QAVO_TemplateEditorQV* editor);
    QAVO_TemplatePtr layer() const { return m_layer; }
    // Switches the inspected layer (none: the mirror holds zero values); the same layer does nothing.
    void setLayer(const QAVO_TemplatePtr& layer);

    // ---- The mirror: getters, and the setters the controls use (each forwards a real change)
    QString stringValue() const { return m_stringValue; }
    void setStringValue(const QString& text);
    QString prefixString() const { return m_prefixString; }
    void setPrefixString(const QString& text);
    QString fontName() const { return m_fontName; }
    void setFontName(const QString& name);
    qint64 fontSize() const { return m_fontSize; }
    void setFontSize(qint64 size);
    QColor fontColor() const { return m_fontColor; }
    void setFontColor(const QColor& color);
    double fontOpacity() const { return m_fontOpacity; }
    void setFontOpacity(double opacity);
    // Controls' order: 0 left, 1 centre, 2 right, 3 justified.
    int textAlignment() const;
    void setTextAlignment(int alignment);
    bool fontUnderline() const { return m_fontUnderline; }
    void setFontUnderline(bool underline) { m_fontUnderline = underline; }
    QString barcode() const { return m_barcode; }
    void setBarcode(const QString& barcode);
    QString key() const { return m_key; }
    void setKey(const QString& key);
    QAVO_EditableTextPtr selectedEditText() const { return m_selectedEditText; }
    void setSelectedEditText(const QAVO_EditableTextPtr& text);
    QList<QAVO_EditableTextPtr> editableTextObjects() const { return m_editableTextObjects; }
    QList<QAVO_EditableTextPtr> availableEditText() const { return m_editableTextObjects; }
    bool isNormalText() const;
    QString stampType() const { return m_stampType; }
    void setStampType(const QString& type);
    quint64 selectedIndexStampType() const { return m_selectedIndexStampType; }
    void setSelectedIndexStampType(quint64 index);
    QString stampFormat() const { return m_stampFormat; }
    void setStampFormat(const QString& format);
    quint64 selectedIndexStampFormat() const { return m_selectedIndexStampFormat; }
    void setSelectedIndexStampFormat(quint64 index);
    void sychronizeStampFormat();
    bool showStampFormat() const;
    bool showFilenameOptions() const;
    bool hideExtension() const { return m_hideExtension; }
    void setHideExtension(bool hide);
    bool hideImageNumber() const { return m_hideImageNumber; }
    void setHideImageNumber(bool hide);
    bool excludeFromPrintToFile() const { return m_excludeFromPrintToFile; }
    void setExcludeFromPrintToFile(bool exclude);
    QString graphicPath() const { return m_graphicPath; }
    void setGraphicPath(const QString& path);
    QUrl urlGraphicPath() const;
    QString gravity() const { return m_gravity; }
    void setGravity(const QString& gravity);
    bool performChromaKey() const { return m_performChromaKey; }
    void setPerformChromaKey(bool perform);
    bool autorotate() const { return m_autorotate; }
    void setAutorotate(bool autorotate);
    quint64 indexSelectedPhotoEffect() const { return m_indexSelectedPhotoEffect; }
    // Sets the effect on the layer itself, as one undo step "Change Photo Effect".
    void setIndexSelectedPhotoEffect(quint64 index);
    bool backgroundEnabled() const { return m_backgroundEnabled; }
    void setBackgroundEnabled(bool enabled);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    double backgroundOpacity() const { return m_backgroundOpacity; }
    void setBackgroundOpacity(double opacity);
    bool borderEnabled() const { return m_borderEnabled; }
    void setBorderEnabled(bool enabled);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width);
    double borderOpacity() const { return m_borderOpacity; }
    void setBorderOpacity(double opacity);
    bool borderClipsContent() const { return m_borderClipsContent; }
    void setBorderClipsContent(bool clips);
    bool shadowEnabled() const { return m_shadowEnabled; }
    void setShadowEnabled(bool enabled);
    QColor shadowColor() const { return m_shadowColor; }
    void setShadowColor(const QColor& color);
    double shadowBlur() const { return m_shadowBlur; }
    void setShadowBlur(double blur);
    double shadowOpacity() const { return m_shadowOpacity; }
    void setShadowOpacity(double opacity);
    double shadowOffsetX() const { return m_shadowOffsetX; }
    void setShadowOffsetX(double offset);
    double shadowOffsetY() const { return m_shadowOffsetY; }
    void setShadowOffsetY(double offset);
    double frameX() const { return m_frameX; }
    void setFrameX(double x);
    double frameY() const { return m_frameY; }
    void setFrameY(double y);
    double frameWidth() const { return m_frameWidth; }
    void setFrameWidth(double width);
    double frameHeight() const { return m_frameHeight; }
    void setFrameHeight(double height);
    QRectF frame() const { return m_frame; }
    void setFrame(const QRectF& frame);
    // Degrees; the layer gets whole degrees a moment later.
    double frameRotation() const { return m_frameRotation; }
    void setFrameRotation(double degrees);
    double canvasWidth() const { return m_canvasWidth; }
    void setCanvasWidth(double width);
    double canvasHeight() const { return m_canvasHeight; }
    void setCanvasHeight(double height);

    // ---- Bounds for the controls
    double frameMinX() const;
    double frameMaxX() const;
    double frameMinY() const;
    double frameMaxY() const;
    double frameMaxWidth() const { return m_canvasWidth; }
    double frameMaxHeight() const { return m_canvasHeight; }

    // ---- Value lists
    QStringList availableFonts() const { return m_availableFonts; }
    // The font pop-up's row for the layer's font: its name, else the family drawn for it (a name the
    // font configuration stands for, such as the desktop's general font); -1 when neither is listed.
    qsizetype indexOfFontName() const;
    static QStringList availableStampTypesActual();
    QStringList availableStampFormatsActual() const;
    static QStringList availableGravity();
    // The image files lying directly in the Graphics folder (read once while not empty).
    QStringList availableGraphics();
    QStringList availablePhotoEffects() const { return m_availablePhotoEffects; }
    // "image1" to "image<n>" for the n image layers of the edited template.
    QStringList availableImageKeys() const;
    static QStringList availableBarcodeTypes();

    // ---- Actions of the panels
    void fillCanvas();
    void chooseFile();
    void fitToContent();
    void centerHorizontally();
    void centerVertically();
    void revealFile();

    // ---- The panel table
    static QStringList panelsDefault();
    static QString panelForLayerType(quint32 type);
    QStringList panels() const { return m_panelIdentifiers; }
    QTableWidget* tableView() const { return m_tableView; }
    // The panel view of a row now shown (none for an identifier not shown).
    QWidget* panelView(const QString& identifier) const;
    QString identifierForRow(int row) const;
    double heightOfRow(int row) const;
    // Rebuilds the panel list for the layer's type and reloads the table.
    void bind();
    void setDefaultRowHeights();
    void toggleViewForIdentifier(const QString& identifier);
    void noteChangeInTopRowHeight();
    TextboxTableCellView* textboxCellView() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // A mirror value changed (key: the property's name), for the controls.
    void mirrorChanged(const QString& key);

private:
    friend class QAVO_LayerPanels;

    // The refresh path: the mirror follows the layer.
    void refreshFromLayer();
    void refreshCanvasSize();
    template<class T>
    void store(T& field, const T& value, const char* key);
    void setUnboundColor(QColor& field, const QString& code, const char* key);
    void setUnboundKey(const QString& key);
    void setUnboundStringValue(const QString& text);
    void observeLayer();
    // The edit path: runs a change of the canvas's undo family, when there is a layer and a window.
    void forward(const std::function<void(QAVO_TemplateEditorQV& editor)>& change) const;
    void forwardLayer(const std::function<void(QAVO_TemplateEditorQV& editor, const QAVO_TemplatePtr& layer)>& change) const;
    QString colourCode(const QColor& color, double opacity) const;
    void applyPhotoEffectIndex(quint64 index);
    void buildPanelTable();
    void setPanelView(int row, const QString& identifier);
    void noteHeightOfRow(int row);
    QWidget* makePanelView(const QString& identifier);
    void addBoxSeparatorToView(QWidget* view);

    QPointer<QAVO_TemplateEditorQV> m_editor;
    QAVO_TemplatePtr m_layer;
    QList<QMetaObject::Connection> m_layerConnections;
    QList<QMetaObject::Connection> m_editorConnections;
    QMetaObject::Connection m_templateFrameConnection;

    QString m_stringValue;
    QString m_prefixString;
    QString m_fontName;
    qint64 m_fontSize = 0;
    QColor m_fontColor;
    double m_fontOpacity = 0;
    int m_textAlignment = 0;   // the layer's numbering
    bool m_fontUnderline = false;
    QString m_barcode = QStringLiteral("noneBarcode");
    QString m_key;
    QAVO_EditableTextPtr m_selectedEditText;
    QList<QAVO_EditableTextPtr> m_editableTextObjects;
    QString m_stampType;
    quint64 m_selectedIndexStampType = 0;
    QString m_stampFormat;
    quint64 m_selectedIndexStampFormat = 0;
    bool m_hideExtension = false;
    bool m_hideImageNumber = false;
    bool m_excludeFromPrintToFile = false;
    QString m_graphicPath;
    QString m_gravity;
    bool m_performChromaKey = false;
    bool m_autorotate = false;
    quint64 m_indexSelectedPhotoEffect = 0;
    bool m_backgroundEnabled = false;
    QColor m_backgroundColor;
    double m_backgroundOpacity = 0;
    bool m_borderEnabled = false;
    QColor m_borderColor;
    double m_borderWidth = 0;
    double m_borderOpacity = 0;
    bool m_borderClipsContent = false;
    bool m_shadowEnabled = false;
    QColor m_shadowColor;
    double m_shadowBlur = 0;
    double m_shadowOpacity = 0;
    double m_shadowOffsetX = 0;
    double m_shadowOffsetY = 0;
    double m_frameX = 0;
    double m_frameY = 0;
    double m_frameWidth = 0;
    double m_frameHeight = 0;
    QRectF m_frame;
    double m_frameRotation = 0;
    double m_canvasWidth = 0;
    double m_canvasHeight = 0;

    QStringList m_availableFonts;
    QStringList m_availablePhotoEffects;
    QStringList m_availableGraphics;

    QTableWidget* m_tableView = nullptr;
    QStringList m_panelIdentifiers;
    QHash<QString, double> m_defaultFrameHeight;
    QPointer<TextboxTableCellView> m_textboxCellView;
};
