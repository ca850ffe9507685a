#pragma once

// The browser's private state: only the browser's own files include this, so a change here
// recompiles them and not the shell, the workflow window or the tests that use the browser.

#include "ImageBrowserViewControllerQV.h"

#include "CustomerRecord.h"
#include "DistributedNotificationCenter.h"

#include <QEvent>
#include <QMutex>
#include <QPixmap>

#include <functional>

class QTimer;
class QVariantAnimation;

// Keys and helpers more than one of the browser's files use.
namespace ImageBrowserShared {
extern const QString kAllowsMixedCaseKey;           // "prefCustomerNameAllowsMixedCase"
extern const QString kDisableBarcodeDetectionKey;   // "disableBarcodeDetection"
extern const QString kRecentFoldersKey;             // "recentQAVOWorkflowFolders"
// A local folder that exists.
bool isFolder(const QUrl& url);

// Runs a function whenever the watched view moves, changes its size, shows or hides: views the
// browser places by hand follow the one they lie beside.
class GeometryFollower : public QObject
{
public:
    GeometryFollower(QObject* parent, std::function<void()> place)
        : QObject(parent)
        , m_place(std::move(place))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            m_place();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_place;
};
} // namespace ImageBrowserShared

struct ImageBrowserViewControllerQV::State
{
    // Links to the video recorder and the registration browser.
    DistributedNotificationCenter::Token m_qavoVideoBegan;
    DistributedNotificationCenter::Token m_qavoVideoEnded;
    DistributedNotificationCenter::Token m_qavoBrowserNotice;
    QPointer<ProcessWatch> m_qavoVideoApp;
    QPointer<RecordingWaitDialog> m_recordingWaitDialog;

    QHash<QString, QAVO_ImageURLPtr> m_hotItems;
    QPointer<QWidget> m_popoverCompareImageItems;
    QTimer* m_markedImagesChangeTimer = nullptr;
    // The customer's marked and hero photos by path, and the item each was last seen on.
    struct KeptMarks
    {
        bool marked = false;
        bool hero = false;
        std::weak_ptr<QAVO_ImageURL> item;
    };
    QHash<QString, KeptMarks> m_keptMarks;
    QTimer* m_customerRecordWriteTimer = nullptr;
    // While the customer's record is read its marks are not written over; a change then waits.
    std::shared_ptr<const std::atomic_bool> m_customerRecordBeingRead;
    bool m_customerRecordWriteWaiting = false;
    int m_customerRecordWriteDelays = 0;
    bool m_publishPending = false;
    qint64 m_publishedCount = -1;
    QString m_publishedTitle;

    // Hot folders and capture programs.
    QList<HelperApp> m_helpersHotFolder;
    QPointer<QFileDialog> m_hotFolderChooser;
    QPointer<QWidget> m_windowFollowed;
    QObject* m_windowGeometryFilter = nullptr;

    // Working day and today's folder.
    std::unique_ptr<QObject> m_resetTodaysFolderToken;   // owns the turnover timer
    QString m_customerNameForSittingFolder;

    // Today's-folder watch.
    std::shared_ptr<FolderWatch> m_folderWatch;
    QHash<QString, QString> m_countedKeyByPath;   // the customer key of every counted item

    // Customer sessions.
    CustomerRecord::Cancel m_customerRecordReading;

    // Sittings and session ends.
    int m_operationModeBefore = 0;   // the mode before the last change (a sitting a preview interrupts)
    std::optional<SittingToResume> m_sittingToResume;
    QPointer<QDialog> m_panelPromptSittingFolder;
    QPointer<QDialog> m_panelQavoPreviewerEnd;
    std::shared_ptr<std::atomic<bool>> m_missingCustomerSearch;
    // Scanned codes and the session photo limit.
    QPointer<QMessageBox> m_alertPhotoLimit;
    QMutex m_photoLimitMutex;   // guards the two below
    quint64 m_countPhotosDiscardedOverLimit = 0;
    PhotoLimitSnapshot m_photoLimitSnapshot;
    // Photos whose move to the Trash failed, by path, size and change time: counted once only.
    QSet<QString> m_discardFailures;
    // The customer queue.
    QPointer<CustomerQueue> m_customerQueueViewController;

    // Finding and adding customers.
    QPointer<NewCustomerPanel> m_panelNewCustomer;
    QUrl m_urlFolderImagesMostRecent;
    bool m_didSetProvisionalURLFolderImages = false;
    QList<QUrl> m_bindablePanelURLs;

    // The idle screen saver.
    QPointer<ScreenSaverSlideShow> m_screenSaverSlideShow;

    QPointer<VisualSearcher> m_visualSearcher;

    // The session countdown.
    QPointer<KVZCountdownPanel> m_countdownPanel;
    QPointer<KVZCountdownController> m_customerInfoCountdown;   // made with the information panel

    // Group codes.
    double m_constraintPanelGroupCodeWidth = kGroupCodeViewWidthHidden;
    // Customer information beside the grid.
    QPointer<QWidget> m_customerInfoSuperview;
    // Keys, menus, preview-images mode and navigation.
    QList<QPointer<QMenu>> m_menusAttached;
    QPointer<QVariantAnimation> m_scrollAnimation;
    QPointer<QWidget> m_windowCloseFollowed;
    QObject* m_windowCloseFilter = nullptr;
    // The browser's own controls.
    QPointer<QWidget> m_navigationPanel;
    QPointer<QWidget> m_gridContainer;
    QPointer<QLineEdit> m_searchField;
    QPointer<QLabel> m_labelGroupCode;
    QPointer<QLabel> m_labelMissingCount;
    QPointer<QLabel> m_labelCustomerName;
    QPointer<QAbstractButton> m_buttonUseNewCustomerInfoLayout;
    bool m_placingSceneViews = false;
    std::optional<double> m_customerInfoWidthBound;   // the width last handed to updatedWidth
    // Custom layout 1 and the previewer's look.
    QPixmap m_viewLayerContentsScaled;   // the contents at the view's size, made once per size
    QPointer<QAVO_TouchScroller> m_touchScroller;
    bool m_touchScrollerConstraintsMade = false;
    // The grid's own scrollers were replaced by invisible ones (Qt deletes a replaced scroll bar,
    // so plain ones of the same orientation are given back).
    bool m_nativeHorizontalScroller = false;
    bool m_nativeVerticalScroller = false;
    bool m_navStripVerticalConstraintsGathered = false;
    bool m_layoutPending = false;
    QPointer<QVariantAnimation> m_customerInfoSlide;
};
