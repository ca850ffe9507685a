#pragma once

#include "QAVO_SavedFolderPath.h"

#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class PartialPathControl;
class QAVO_TokenField;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;

// The "Sitting" tab: the hot folder and its type (with a check that the type's capture program is
// installed), the Main Images, alternate and backup folders, today's folder pattern and the
// sitting-folder naming pattern with a live example, the packages sent on sitting events, the
// sitting modes that exclude or depend on one another (shown mixed, with a tooltip, when on but
// inactive), the countdown's direction, the wallpaper, and the popovers of the previewer mode, the
// default preview template, the naming pattern and the test images. Main thread only.
class QAVO_prefsHotFolder : public QWidget
{
    Q_OBJECT
public:
    static const QString kHotFolderIndexKey;          // "hotFolderIndex"
    static const QString kHotFolderURLKey;            // "QavoWorkflow_url_HotFolder"
    static const QString kMainImagesKey;              // "prefSavedFolderMainImages"
    static const QString kMainImagesAlternateKey;     // "prefSavedFolderMainImagesAlternate"
    static const QString kBackupIncomingKey;          // "prefSavedFolderBackupIncoming"
    static const QString kTodaysDateFormatKey;        // "QavoWorkflow_string_todaysDateFormat"
    static const QString kPromptForSittingFolderNameKey;   // "prefPromptForSittingFolderName"
    static const QString kCustomerNameQueueModeKey;   // "prefCustomerNameQueueMode"
    static const QString kDisplayImagesForFixedDurationKey; // "prefDisplayImagesForFixedDuration"
    static const QString kCustomDateFormatTitle;      // "Custom Date Format"
    // The tooltips of the dependent check boxes.
    static const QString kDisplayInactiveTooltip;
    static const QString kDisplayActiveTooltip;
    static const QString kQueueInactiveTooltip;
    static const QString kQueueActiveTooltip;       // text Q
    static const QString kQueueRestTooltip;         // text R
    static const QString kPromptInactiveTooltip;
    static const QString kPromptActiveTooltip;

    Q_INVOKABLE explicit QAVO_prefsHotFolder(QWidget* parent = nullptr);
    ~QAVO_prefsHotFolder() override;

    // The date patterns offered, in order.
    static QStringList dateFormatStrings();

    // ---- Bound values (their setters carry the tab's side effects)
    QVariant hotFolderIndex() const { return m_hotFolderIndex; }
    void setHotFolderIndex(const QVariant& index);
    bool isHotFolderTypeCamera() const;
    bool isHotFolderTypeCameraCard() const;
    void setResetTodaysFolderAtWorkingMidnight(bool reset);
    void setCustomerOrderMode(bool on);
    void setQavoPreviewerMode(bool on);
    void setCustomLayoutMode(bool on);
    void setCustomerName(const QString& name);
    void setSittingFolderName(const QString& name);
    QString sittingFolderExample() const;
    QString titleSessionTimer() const;
    QString tooltipQavoPreviewerMode() const;
    QString tooltipCustomLayoutMode() const;
    QString tooltipPromptForSittingFolderName() const;
    QString tooltipCustomerQueueMode() const;
    QString tooltipDisplayImagesForMinDuration() const;
    bool showExpertFeatures() const { return m_showExpertFeatures; }
    void setShowExpertFeatures(bool show);
    bool isCustomTodaysDate() const { return m_isCustomTodaysDate; }

    // ---- Accessor pairs of the folders and the date pattern
    QUrl urlHotFolder() const;
    void setUrlHotFolder(const QUrl& url);
    QUrl urlTodaysFolderRoot() const;
    void setUrlTodaysFolderRoot(const QUrl& url);
    QUrl urlTodaysFolderRootAlternate() const;
    void setUrlTodaysFolderRootAlternate(const QUrl& url);
    QString todaysDateFormat() const;
    void setTodaysDateFormat(const QString& format);
    QString todaysDateString() const;
    // The backup folder with its enabled flag; stored again after every change.
    std::optional<QAVO_SavedFolderPath> backupIncomingImages() const { return m_backupIncomingImages; }
    void setBackupIncomingEnabled(bool enabled);

    // ---- Actions
    void setHotFolder(QObject* sender);
    void setTodaysFolder(QObject* sender);
    void setTodaysFolderAlternate(QObject* sender);
    void setBackupIncoming(QObject* sender);
    void clearTodaysFolderAlternate();
    void revealHotFolder();
    void revealTodaysFolder();
    void revealTodaysFolderAlternate();
    void revealBackupIncoming();
    void chooseWallpaper(QObject* sender);
    void setCustomDateFormat();
    void showPreviewerModePrefs(QWidget* sender);
    void showOndrivuPrefs(QWidget* sender);
    void showTokenEditorPopover(QWidget* sender);
    void makeTestImages(QWidget* sender);

    // The capture-program check of a newly chosen type: one log line and one alert when the
    // program is missing.
    void warnIfHelperAppMissingForHotFolder(qint64 type);
    // A Ctrl-click (the platform's Command-click) on a path control reveals the clicked folder.
    bool didReveal(QObject* sender);
    // Gives every package button of the tab the package stored under its send-on key.
    void updatePackageButtons();
    // The date pattern pop-up's menu is about to open: "Custom Date Format" is added once.
    void menuNeedsUpdate();

    // The controls, for the window and its tests.
    QComboBox* popupHotFolderType() const { return m_popupHotFolderType; }
    PartialPathControl* pathControlHotFolder() const { return m_pathHotFolder; }
    PartialPathControl* pathControlTodaysFolder() const { return m_pathTodaysFolder; }
    PartialPathControl* pathControlTodaysFolderAlternate() const { return m_pathTodaysFolderAlternate; }
    PartialPathControl* pathControlBackupIncoming() const { return m_pathBackupIncoming; }
    QCheckBox* buttonPromptForSittingFolderName() const { return m_buttonPromptForSittingFolderName; }
    QCheckBox* buttonCustomerQueueMode() const { return m_buttonCustomerQueueMode; }
    QCheckBox* buttonDisplayImagesForMinDuration() const { return m_buttonDisplayImagesForMinDuration; }
    QCheckBox* buttonQavoPreviewerMode() const { return m_buttonQavoPreviewerMode; }
    QCheckBox* buttonCustomLayoutMode() const { return m_buttonCustomLayoutMode; }
    QComboBox* popupDateFormat() const { return m_popupDateFormat; }
    QAVO_TokenField* tokenFieldExample() const { return m_tokenFieldExample; }
    QLineEdit* textFieldExample() const { return m_textFieldExample; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildView();
    void setFolder(const QVariant& start, const QString& message, const std::function<void(const QUrl&)>& onOK);
    void saveBackupIncoming();
    // The backup set's folder becomes `url` (the set is made when there is none) and it is enabled.
    void useBackupFolder(const QUrl& url);
    void refreshFolders();
    void refreshExample();
    void refreshDependentCheckBoxes();
    void refreshTooltips();

    QVariant m_hotFolderIndex;
    bool m_hotFolderIndexLoaded = false;
    bool m_resetTodaysFolderAtWorkingMidnight = false;
    bool m_customerOrderMode = false;
    bool m_qavoPreviewerMode = false;
    bool m_customLayoutMode = false;
    bool m_isAscendingSessionTimer = true;
    bool m_showExpertFeatures = false;
    bool m_isCustomTodaysDate = false;
    QString m_customerName;
    QString m_sittingFolderName;
    std::optional<QAVO_SavedFolderPath> m_backupIncomingImages;

    QComboBox* m_popupHotFolderType = nullptr;
    PartialPathControl* m_pathHotFolder = nullptr;
    PartialPathControl* m_pathTodaysFolder = nullptr;
    PartialPathControl* m_pathTodaysFolderAlternate = nullptr;
    PartialPathControl* m_pathBackupIncoming = nullptr;
    QCheckBox* m_buttonBackupEnabled = nullptr;
    // Reveal offers only a folder that is set.
    QPushButton* m_buttonRevealAlternate = nullptr;
    QPushButton* m_buttonRevealBackup = nullptr;
    QWidget* m_hotFolderChooser = nullptr;
    QComboBox* m_popupDateFormat = nullptr;
    QLineEdit* m_fieldCustomDateFormat = nullptr;
    QLabel* m_labelTodaysDate = nullptr;
    QAVO_TokenField* m_tokenFieldExample = nullptr;
    QLineEdit* m_textFieldExample = nullptr;
    QCheckBox* m_buttonPromptForSittingFolderName = nullptr;
    QCheckBox* m_buttonCustomerQueueMode = nullptr;
    QCheckBox* m_buttonCustomerQueueRest = nullptr;
    QCheckBox* m_buttonDisplayImagesForMinDuration = nullptr;
    QCheckBox* m_buttonQavoPreviewerMode = nullptr;
    QCheckBox* m_buttonCustomLayoutMode = nullptr;
    QLabel* m_labelSessionTimer = nullptr;
    QPushButton* m_buttonTestImages = nullptr;
};
