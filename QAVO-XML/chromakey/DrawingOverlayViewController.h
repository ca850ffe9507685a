#pragma once

#include "CKMaskingMap.h"
#include "NotificationCenter.h"
#include "QAVO_TemplateViewController.h"

#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class CIFilter;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QSlider;

// The small panel beside the workflow window's canvas while chroma-key areas are painted on a
// photo in its template: it keys the focused photo with a chroma-key filter of its own, from the
// "CKSettings" of the photo's record, and shows the keyed photo in the canvas's photo layer; every
// area the canvas finishes is added to the filter's masking map; the filter's values go back into
// the record a second after the last change (the areas into the keyer's copy too, where the photo has
// one). Its controls choose the area type and shape, the soft
// edge and the map display, show the key's limits, clear the areas and open the full chroma-key
// editor. It reaches the canvas only through the template area's interface. Main thread only.
class DrawingOverlayViewController : public QWidget
{
    Q_OBJECT

public:
    static const QString kFilterName;          // "Verdalume"
    static const QString kCKSettingsKey;       // "CKSettings"
    static const QString kCKZorvantaKey;       // "CKZorvanta"
    // The filter's values kept in the record.
    static const QStringList& storedKeys();    // the a and b limits, "inputMaskingMap"
    static const QString kApplyBlurKey;        // "inputApplyBlur"
    // The record is written this long after the last change; the soft edge shown as long after.
    static constexpr double kWriteWait = 1.0;
    static constexpr double kBlurWait = 1.0;
    // Photos are keyed at about this size at most (the canvas shows no more).
    static constexpr int kKeyedEdge = 2048;

    explicit DrawingOverlayViewController(QWidget* parent = nullptr);
    ~DrawingOverlayViewController() override;

    QAVO_TemplateViewController* vcTemplate() const { return m_vcTemplate; }
    void setVcTemplate(QAVO_TemplateViewController* area);

    CIFilter* filter() const { return m_filter.get(); }
    // Sets one of the filter's inputs as a control does: the photo is keyed again and the record
    // written later.
    bool setFilterValue(const QString& key, const QVariant& value);
    QUrl urlImage() const { return m_urlImage; }
    // The area's focused layer.
    QAVO_TemplatePtr templateImage() const;
    bool doBlur() const { return m_doBlur; }
    void setDoBlur(bool blur);
    bool showMap() const { return m_showMap; }
    void setShowMap(bool show);
    // 0 exclude, 1 include, 3 custom; 1 rectangle, 2 ellipse, 3 free form. Both are the canvas's
    // painting type and shape too.
    int type() const { return m_type; }
    void setType(int type);
    int shape() const { return m_shape; }
    void setShape(int shape);
    bool isExcludeType() const { return m_type == 0; }
    bool isIncludeType() const { return m_type == 1; }
    bool isCustomType() const { return m_type == 3; }
    bool isRect() const { return m_shape == 1; }
    bool isRound() const { return m_shape == 2; }
    bool isFreeform() const { return m_shape == 3; }
    // The radio controls: the one switched on chooses its value (whatever is passed).
    void setIsExcludeType(bool) { setType(0); }
    void setIsIncludeType(bool) { setType(1); }
    void setIsCustomType(bool) { setType(3); }
    void setIsRect(bool) { setShape(1); }
    void setIsRound(bool) { setShape(2); }
    void setIsFreeform(bool) { setShape(3); }
    // The upper a limit and the lower b limit as whole thousandths.
    int sliderDisplayValue() const;
    int sliderDisplayValueB() const;
    // The areas of the filter's masking map, as the map reader reads them.
    std::vector<ckfilter::CKMapToken> mapObjects() const;
    QString messageControlsHidden() const;
    bool viewIsAppearing() const { return m_viewIsAppearing; }

    // Loads the focused photo and its settings when the focus moved to another photo.
    void imageURLDidChange();
    // Keys the photo into the canvas's photo layer (and the masking map over it, when shown).
    void updateImage();
    // Schedules the write of the filter's values into the photo's record.
    void updateImageCKSettings();
    // Adds a finished area's code to the masking map.
    void setMaskingMap(const QString& code);
    // Every override area of the photo goes.
    void removeAllZones();
    // Opens the chroma-key editor for the photo.
    void editCKSettings(QWidget* anchor);

Q_SIGNALS:
    // A keyed picture reached the canvas.
    void imageRendered();
    // The settings of a photo reached its record.
    void settingsWritten(const QUrl& photo);
    void typeChanged(int type);
    void shapeChanged(int shape);
    void filterValuesChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct PendingWrite
    {
        QUrl photo;
        QVariantMap values;
    };
    void buildInterface();
    void refreshControls();
    void filterChanged();
    // The photo's settings from its record.
    void loadSettings(const QVariantMap& record);
    // The chroma-key editor changed the photo's settings: the overlay keys with them from now on.
    void recordChanged(const QUrl& photo);
    void flushPendingWrite();
    QImage renderOutput(bool blurred);
    void followFocusedLayer();

    std::unique_ptr<CIFilter> m_filter;
    QPointer<QAVO_TemplateViewController> m_vcTemplate;
    QList<QMetaObject::Connection> m_connections;
    QMetaObject::Connection m_focusConnection;
    QUrl m_urlImage;
    // Quarter turns of the photo as its well shows it (the key is made on the upright photo).
    int m_wellTurns = 0;
    bool m_doBlur = false;
    bool m_showMap = false;
    int m_type = 0;
    int m_shape = 1;
    bool m_viewIsAppearing = false;
    std::optional<PendingWrite> m_pendingWrite;
    std::shared_ptr<quint64> m_writeGeneration = std::make_shared<quint64>(0);
    NotificationCenter::Token m_observerDidUpdateImage;

    QWidget* m_controls = nullptr;
    QLabel* m_message = nullptr;
    QSlider* m_sliderA = nullptr;
    QSlider* m_sliderB = nullptr;
    QLabel* m_valueA = nullptr;
    QLabel* m_valueB = nullptr;
    QCheckBox* m_blurBox = nullptr;
    QCheckBox* m_mapBox = nullptr;
    QList<QAbstractButton*> m_typeButtons;
    QList<QAbstractButton*> m_shapeButtons;
    bool m_refreshing = false;
};
