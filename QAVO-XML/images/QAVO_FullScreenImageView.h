#pragma once

#include <QColor>
#include <QImage>
#include <QLatin1String>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CIFilter;
class CIImage;
class QAction;
class QMenu;
class QScreen;
class QTimer;

// Option of enterFullScreenMode: true covers every other screen too, in the background colour.
inline constexpr QLatin1String kFullScreenModeAllScreensOption{"NSFullScreenModeAllScreens"};

inline constexpr QLatin1String kPrefFullScreenPreviewColorCodeBackgroundKey{"prefFullScreenPreviewColorCodeBackground"};
inline constexpr QLatin1String kPrefSlideshowColorCodeBackgroundKey{"prefSlideshowColorCodeBackground"};
inline constexpr QLatin1String kPrefSlideshowTransitionNameKey{"prefSlideshowTransitionName"};

// One photo over a whole screen. The view loads nothing and steps through no list: its owner hands
// it callbacks for showing a photo, next, previous, leaving full screen, a change of screens and the
// clicks, and puts the picture in with setImage (normally from updateImage). It can leave full screen
// by itself after a delay; that timer is the view's own and stops on any exit.
class QAVO_FullScreenImageView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool marked READ marked WRITE setMarked NOTIFY markedChanged)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor NOTIFY backgroundColorChanged)
    Q_PROPERTY(QString filterName READ filterName WRITE setFilterName NOTIFY filterNameChanged)

public:
    using Callback = std::function<void()>;
    // Answers an index below the count it is given; tests inject a fixed sequence.
    using RandomSource = std::function<int(int count)>;

    explicit QAVO_FullScreenImageView(QWidget* parent = nullptr);
    ~QAVO_FullScreenImageView() override;

    virtual bool isSlideshow() const { return false; }
    virtual QString defaultsKeyBackgroundColor() const;
    // "000000" for both background colours and "Random" for the transition, in the registered domain.
    static void registerDefaults();

    bool marked() const { return m_marked; }
    void setMarked(bool marked);

    const Callback& updateImage() const { return m_updateImage; }
    void setUpdateImage(Callback callback) { m_updateImage = std::move(callback); }
    const Callback& imageNext() const { return m_imageNext; }
    void setImageNext(Callback callback) { m_imageNext = std::move(callback); }
    const Callback& imagePrevious() const { return m_imagePrevious; }
    void setImagePrevious(Callback callback) { m_imagePrevious = std::move(callback); }
    const Callback& onExitingFullScreen() const { return m_onExitingFullScreen; }
    void setOnExitingFullScreen(Callback callback) { m_onExitingFullScreen = std::move(callback); }
    const Callback& afterScreenParameterChange() const { return m_afterScreenParameterChange; }
    void setAfterScreenParameterChange(Callback callback) { m_afterScreenParameterChange = std::move(callback); }
    const Callback& onSingleClick() const { return m_onSingleClick; }
    void setOnSingleClick(Callback callback) { m_onSingleClick = std::move(callback); }
    const Callback& onDoubleClick() const { return m_onDoubleClick; }
    void setOnDoubleClick(Callback callback) { m_onDoubleClick = std::move(callback); }

    QUrl urlImage() const { return m_urlImage; }
    // Stores the URL and runs updateImage.
    void setUrlImage(const QUrl& url);

    std::optional<double> autoExitDelay() const { return m_autoExitDelay; }
    void setAutoExitDelay(std::optional<double> seconds) { m_autoExitDelay = seconds; }

    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);

    // The picture shown, fitted into the view with its proportions kept (scaled up or down).
    QImage image() const { return m_image; }
    virtual void setImage(const QImage& image);

    // The owner's context menu (the view takes it); shown on a right click.
    QMenu* contextMenu() const { return m_contextMenu; }
    void setContextMenu(QMenu* menu);
    // Ties a checkable menu item to `marked` both ways until the view leaves full screen.
    void bindMenuItemToMarked(QAction* item);

    // Transitions -------------------------------------------------------------------------------
    QString filterName() const { return m_filterName; }
    // Stores the name and builds contentsTransitionFilter for it (set up for the last screen).
    void setFilterName(const QString& name);
    CIFilter* contentsTransitionFilter() const { return m_transitionFilter.get(); }
    // The names a random transition is drawn from, in this order.
    static QStringList availableTransitionFilterNames();
    // The filter for a transition name, white space removed and case ignored; null for others.
    std::unique_ptr<CIFilter> transitionFilterForName(const QString& name) const;
    // A 200 x 200 gradient from opaque white to clear across one corner (the page curl's shine).
    static CIImage shadingImageForScreen(const QScreen* screen);
    void setRandomSource(RandomSource source);

    // Full screen ---------------------------------------------------------------------------------
    // Shows the view over the screen (the primary one when null); with kFullScreenModeAllScreensOption
    // the other screens are covered too. Starts the auto-exit timer when autoExitDelay is above 0.
    bool enterFullScreenMode(QScreen* screen, const QVariantMap& options = {});
    // Drops the menu bindings, runs onExitingFullScreen, then leaves full screen or, when not in it,
    // closes the view's window. Stops the auto-exit timer.
    void exitFullScreenMode(const QVariantMap& options = {});
    bool isInFullScreenMode() const { return m_inFullScreenMode; }
    bool isAutoExitPending() const;

Q_SIGNALS:
    void markedChanged(bool marked);
    void backgroundColorChanged(const QColor& color);
    void filterNameChanged(const QString& name);

protected:
    // For subclasses that bind the background to their own user default.
    QAVO_FullScreenImageView(const QString& backgroundColorKey, QWidget* parent);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    // The rectangle the picture of that size fills in the view, centred.
    QRect imageRect(const QSize& imageSize) const;
    // The shown picture scaled for the view, cached per size.
    const QPixmap& scaledImage();

private:
    void observeScreen(QScreen* screen);
    void screenParametersChanged();
    void coverOtherScreens(const QScreen* shown);
    void dropMenuBindings();

    bool m_marked = false;
    Callback m_updateImage, m_imageNext, m_imagePrevious, m_onExitingFullScreen, m_afterScreenParameterChange,
        m_onSingleClick, m_onDoubleClick;
    QUrl m_urlImage;
    std::optional<double> m_autoExitDelay;
    QColor m_backgroundColor = Qt::black;
    QImage m_image;
    QPixmap m_scaled;
    QString m_filterName;
    std::unique_ptr<CIFilter> m_transitionFilter;
    RandomSource m_randomSource;

    QTimer* m_autoExitTimer = nullptr;
    QMenu* m_contextMenu = nullptr;
    QList<QMetaObject::Connection> m_menuBindings;
    QList<QWidget*> m_covers;
    bool m_inFullScreenMode = false;
    QPointer<QWidget> m_restoreParent;
    QRect m_restoreGeometry;
    int m_clickCount = 0;
};
