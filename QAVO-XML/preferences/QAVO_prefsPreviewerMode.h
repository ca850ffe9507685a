#pragma once

#include "PopoverHostedViewController.h"

#include <QUrl>

class QAVO_MixedStateCheckBox;
class QComboBox;
class QPushButton;

// The popover of the customer previewer's settings: the wallpaper shown when a sitting starts, the
// customer panel's banner, the aspect ratio of the thumbnails' crop marks, the previewer's grid,
// the packages sent on events, and the minimum display time of new photos, shown mixed while
// customer-order mode makes it inactive. Main thread only.
class QAVO_prefsPreviewerMode : public PopoverHostedViewController
{
    Q_OBJECT
public:
    static const QString kCropMarksRatioKey;    // "prefThumbnailCropMarksAspectRatio"
    static const QString kOrderModeOnTooltip;
    static const QString kOrderModeOffTooltip;

    Q_INVOKABLE explicit QAVO_prefsPreviewerMode(QWidget* parent = nullptr);
    ~QAVO_prefsPreviewerMode() override;

    // The crop-marks pop-up: tags 0 to 4 for the ratios 1.5, 1.4, 4/3, 1.25 and 1.
    static qint64 tagForCropValue();
    static void setSelectedCropTag(qint64 tag);
    static double ratioForTag(qint64 tag);

    bool customerOrderMode() const { return m_customerOrderMode; }
    void setCustomerOrderMode(bool on);
    QString tooltipDisplayImagesForMinDuration() const;

    void chooseWallpaper(QWidget* sender);
    void chooseBanner(QWidget* sender);
    // The preview-templates list on the sender; the "chooseTemplate" button's list starts on the
    // previewer's template and stores the one it holds when it closes.
    void showTemplatesPopover(QWidget* sender);

    QComboBox* popupCropMarks() const { return m_popupCropMarks; }
    QAVO_MixedStateCheckBox* buttonDisplayImagesForMinDuration() const { return m_buttonDisplayImagesForMinDuration; }
    QPushButton* buttonChooseTemplate() const { return m_buttonChooseTemplate; }

protected:
    void viewDidLoad() override;

private:
    bool m_customerOrderMode = false;
    QComboBox* m_popupCropMarks = nullptr;
    QAVO_MixedStateCheckBox* m_buttonDisplayImagesForMinDuration = nullptr;
    QPushButton* m_buttonChooseTemplate = nullptr;
};
