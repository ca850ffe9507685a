/*
 * Shows one image, fitted and centred on a plain colour, and moves itself between its parent
 * window and a whole screen. Entering full screen detaches the view and remembers its place;
 * leaving stops the timer, runs the exit callback and then puts the view back. Keys and clicks are
 * passed on through optional callbacks, and the mark is kept equal in the view and in bound menu
 * items by signals. The background colour and the transition name come from the settings through
 * bindings that live from constructor to destructor.
 */
#include "QAVO_FullScreenImageView.h"

#include "CIFilter.h"
#include "CIImage.h"
#include "CIVector.h"
#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_binding.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

// Filter names by the transition names the user default may hold (white space removed, lower case).
struct TransitionName {
    const char* name;
    const char* filterName;
};
// Several names may lead to one filter, as "copier" and "copymachine" do. The search stops at the
// first match.
constexpr TransitionName kTransitionNames[] = {
    {"ripple", "CIRippleTransition"},          {"swipe", "CISwipeTransition"},
    {"dissolve", "CIDissolveTransition"},      {"mod", "CIModTransition"},
    {"pagecurl", "CIPageCurlTransition"},      {"copier", "CICopyMachineTransition"},
    {"copymachine", "CICopyMachineTransition"}, {"flash", "CIFlashTransition"},
    // The stored name has always been spelt this way; "accordion" is not a transition name.
    {"accordian", "CIAccordionFoldTransition"},
};

QString squeezed(const QString& name)
{
    // "Page Curl" becomes "pagecurl", the form the table is written in.
    QString out;
    out.reserve(name.size());
    for (const QChar c : name)
        if (!c.isSpace())
            out.append(c.toLower());
    return out;
}

QString describeKey(const QKeyEvent* event)
{
    QString text;
    // The temporary QDebug writes its text out at the latest when it is destroyed at the end of
    // this statement, so `text` is complete when returned.
    QDebug(&text).nospace() << "key " << Qt::Key(event->key()) << " modifiers " << event->modifiers();
    return text;
}

} // namespace

QAVO_FullScreenImageView::QAVO_FullScreenImageView(QWidget* parent)
    : QAVO_FullScreenImageView(kPrefFullScreenPreviewColorCodeBackgroundKey, parent)
{
}

QAVO_FullScreenImageView::QAVO_FullScreenImageView(const QString& backgroundColorKey, QWidget* parent)
    : QWidget(parent), m_autoExitTimer(new QTimer(this))
{
    // Comes before the bindings below, so that they find a registered value even where nothing has
    // been stored yet.
    registerDefaults();
    setFocusPolicy(Qt::StrongFocus);
    // Tells Qt not to clear the widget before painting. It holds only as long as paintEvent covers
    // the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_autoExitTimer->setSingleShot(true);
    connect(m_autoExitTimer, &QTimer::timeout, this, [this] { exitFullScreenMode(); });

    // Screen changes reach the view only while it lives (the connections end with it).
    for (QScreen* screen : QGuiApplication::screens())
        observeScreen(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        // The loop above saw only the screens present at construction; a later one needs its own
        // connections.
        observeScreen(screen);
        screenParametersChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &QAVO_FullScreenImageView::screenParametersChanged);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &QAVO_FullScreenImageView::screenParametersChanged);

    MRVKLN_binding::bind(this, "backgroundColor", backgroundColorKey,
                         {{MRVKLN_binding::kValueTransformerNameOption, QStringLiteral("ColorTransformer")}});
    MRVKLN_binding::bind(this, "filterName", kPrefSlideshowTransitionNameKey);
}

QAVO_FullScreenImageView::~QAVO_FullScreenImageView()
{
    // No screen change reaches the half-destroyed widget while its window goes.
    disconnect(qGuiApp, nullptr, this, nullptr);
    for (QScreen* screen : QGuiApplication::screens())
        disconnect(screen, nullptr, this, nullptr);
    // Undone here, while the view's own members still exist for a setter to work on.
    MRVKLN_binding::unbind(this, "filterName");
    MRVKLN_binding::unbind(this, "backgroundColor");
    // The covers are windows without a parent, so Qt does not delete them along with the view.
    qDeleteAll(m_covers);
}

QString QAVO_FullScreenImageView::defaultsKeyBackgroundColor() const
{
    return kPrefFullScreenPreviewColorCodeBackgroundKey;
}

void QAVO_FullScreenImageView::registerDefaults()
{
    Defaults::standard().registerDefaults({{kPrefFullScreenPreviewColorCodeBackgroundKey, QStringLiteral("000000")},
                                           {kPrefSlideshowColorCodeBackgroundKey, QStringLiteral("000000")},
                                           {kPrefSlideshowTransitionNameKey, QStringLiteral("Random")}});
}

void QAVO_FullScreenImageView::setMarked(bool marked)
{
    // Ends the round trip with bound menu items: a toggled item calls this, the signal sets the
    // item again, and nothing further changes.
    if (m_marked == marked)
        return;
    m_marked = marked;
    Q_EMIT markedChanged(marked);
}

void QAVO_FullScreenImageView::setUrlImage(const QUrl& url)
{
    // There is no comparison with the old URL, so setting the same one again runs the callback
    // again.
    m_urlImage = url;
    if (m_updateImage)
        m_updateImage();
}

void QAVO_FullScreenImageView::setBackgroundColor(const QColor& color)
{
    // An invalid colour, for instance from a setting that cannot be read as one, keeps the colour
    // in use.
    if (!color.isValid() || color == m_backgroundColor)
        return;
    m_backgroundColor = color;
    // Covers are separate windows that draw from their palette, so the update() below does not
    // reach them.
    for (QWidget* cover : std::as_const(m_covers)) {
        QPalette palette = cover->palette();
        palette.setColor(QPalette::Window, color);
        cover->setPalette(palette);
    }
    update();
    Q_EMIT backgroundColorChanged(color);
}

void QAVO_FullScreenImageView::setImage(const QImage& image)
{
    m_image = image;
    // scaledImage compares sizes only. Without this reset, a new image of the same size would be
    // shown as the old one.
    m_scaled = QPixmap();
    update();
}

void QAVO_FullScreenImageView::setContextMenu(QMenu* menu)
{
    // Setting the current menu again must stop here, or it would be deleted below and then used.
    if (menu == m_contextMenu)
        return;
    dropMenuBindings();
    delete m_contextMenu;
    m_contextMenu = menu;
    // The view now owns the menu. The flags are passed along because setParent without them resets
    // the window flags, and the menu would no longer be a popup.
    if (menu)
        menu->setParent(this, menu->windowFlags());
}

void QAVO_FullScreenImageView::bindMenuItemToMarked(QAction* item)
{
    if (!item)
        return;
    item->setCheckable(true);
    // Set before the connections are made, so taking over the current mark does not come back as a
    // change.
    item->setChecked(m_marked);
    m_menuBindings.append(connect(this, &QAVO_FullScreenImageView::markedChanged, item, &QAction::setChecked));
    m_menuBindings.append(connect(item, &QAction::toggled, this, &QAVO_FullScreenImageView::setMarked));
}

void QAVO_FullScreenImageView::dropMenuBindings()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_menuBindings))
        disconnect(connection);
    m_menuBindings.clear();
}

// --- Transitions -------------------------------------------------------------------------------

QStringList QAVO_FullScreenImageView::availableTransitionFilterNames()
{
    // These are the names "Random" draws from. The accordion filter is left out and is reached
    // only by its stored name.
    return {QStringLiteral("ripple"), QStringLiteral("swipe"), QStringLiteral("dissolve"), QStringLiteral("mod"),
            QStringLiteral("pagecurl"), QStringLiteral("copier"), QStringLiteral("flash")};
}

void QAVO_FullScreenImageView::setRandomSource(RandomSource source)
{
    m_randomSource = std::move(source);
}

std::unique_ptr<CIFilter> QAVO_FullScreenImageView::transitionFilterForName(const QString& name) const
{
    const QString key = squeezed(name);
    if (key == QLatin1String("random")) {
        const QStringList names = availableTransitionFilterNames();
        if (names.isEmpty())
            return transitionFilterForName(QStringLiteral("swipe"));
        const int count = int(names.size());
        // The random source gets the count and answers an index. An answer outside the range falls
        // back to the first name: with seven names, 7 gives index 0, "ripple". None of the names
        // is "random", so the call below goes one level deep.
        int index = m_randomSource ? m_randomSource(count) : int(QRandomGenerator::global()->bounded(count));
        if (index < 0 || index >= count)
            index = 0;
        return transitionFilterForName(names.at(index));
    }
    for (const TransitionName& entry : kTransitionNames)
        if (key == QLatin1String(entry.name))
            return CIFilter::filterWithName(QLatin1String(entry.filterName));
    // An unknown name gives no filter, and setFilterName then clears the one in use.
    return nullptr;
}

void QAVO_FullScreenImageView::setFilterName(const QString& name)
{
    // Decides only about the signal. The filter is rebuilt even for an unchanged name, so setting
    // "Random" again draws anew.
    const bool changed = name != m_filterName;
    m_filterName = name;
    std::unique_ptr<CIFilter> filter = transitionFilterForName(name);
    if (filter) {
        // Must precede the values set below, since it would put the filter's defaults over them.
        // Each input is looked up first because the filters differ in what they accept.
        filter->setDefaults();
        const QStringList keys = filter->inputKeys();
        if (keys.contains(QLatin1String("inputAngle"))) {
            // Angles are in radians: 135 degrees for the page curl, 0 for the copy machine, 22.5
            // for the mod transition, and -90 for any other filter with an angle.
            double angle = -kPi / 2;
            if (filter->name() == QLatin1String("CIPageCurlTransition"))
                angle = 3 * kPi / 4;
            else if (filter->name() == QLatin1String("CICopyMachineTransition"))
                angle = 0;
            else if (filter->name() == QLatin1String("CIModTransition"))
                angle = kPi / 8;
            filter->setValue(QStringLiteral("inputAngle"), angle);
        }
        const QList<QScreen*> screens = QGuiApplication::screens();
        const QScreen* last = screens.isEmpty() ? nullptr : screens.last();
        if (keys.contains(QLatin1String("inputCenter"))) {
            // The centre is the middle of the last screen in the list, for example (960, 540) on
            // 1920 x 1080, or (0, 0) when there is no screen.
            const QSizeF size = last ? QSizeF(last->geometry().size()) : QSizeF(0, 0);
            filter->setValue(QStringLiteral("inputCenter"), QVariant::fromValue(CIVector{size.width() / 2, size.height() / 2}));
        }
        const bool shading = keys.contains(QLatin1String("inputShadingImage"));
        const bool mask = keys.contains(QLatin1String("inputMaskImage"));
        if (shading || mask) {
            // Drawn only when a filter asks for it, and shared when it takes both inputs.
            const QVariant image = QVariant::fromValue(shadingImageForScreen(last));
            if (shading)
                filter->setValue(QStringLiteral("inputShadingImage"), image);
            if (mask)
                filter->setValue(QStringLiteral("inputMaskImage"), image);
        }
        if (keys.contains(QLatin1String("inputNumberOfFolds")))
            filter->setValue(QStringLiteral("inputNumberOfFolds"), 3);
        if (keys.contains(QLatin1String("inputTime")))
            filter->setValue(QStringLiteral("inputTime"), 2);
    }
    // In place before the signal goes out, so a listener already finds the new filter.
    m_transitionFilter = std::move(filter);
    if (changed)
        Q_EMIT filterNameChanged(name);
}

CIImage QAVO_FullScreenImageView::shadingImageForScreen(const QScreen*)
{
    // Grey level 1 (no extended range here), opaque, fading to clear over about 5 points across the
    // corner; the points are in the filter's coordinates (origin bottom left), the bitmap's top row
    // is the highest row, so y is turned over.
    constexpr double kSide = 200;
    // In bitmap coordinates the fade runs from about (163.6, 163.6) to (160.1, 160.1), a distance
    // of 5. A gradient extends its end colours, so the area towards the bottom right corner is
    // opaque white and everything on the other side stays clear.
    const QPointF start(100 + 45 * std::numbers::sqrt2, kSide - (100 - 45 * std::numbers::sqrt2));
    const QPointF end(100 + 42.5 * std::numbers::sqrt2, kSide - (100 - 42.5 * std::numbers::sqrt2));
    QImage bitmap{int(kSide), int(kSide), QImage::Format_RGBA8888_Premultiplied};
    bitmap.fill(Qt::transparent);
    QLinearGradient gradient(start, end);
    gradient.setColorAt(0, QColor::fromRgbF(1, 1, 1, 1));
    gradient.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0));
    QPainter painter(&bitmap);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(bitmap.rect(), gradient);
    // Painting has to be finished before the bitmap is passed on.
    painter.end();
    return CIImage::imageWithQImage(bitmap);
}

// --- Full screen -------------------------------------------------------------------------------

bool QAVO_FullScreenImageView::isAutoExitPending() const
{
    return m_autoExitTimer->isActive();
}

bool QAVO_FullScreenImageView::enterFullScreenMode(QScreen* screen, const QVariantMap& options)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    // The delay is in seconds, so 2.5 starts the timer with 2500 ms. Entering again starts the
    // wait afresh; without a positive delay the timer is left alone.
    if (m_autoExitDelay && *m_autoExitDelay > 0)
        m_autoExitTimer->start(std::chrono::milliseconds(qint64(std::llround(*m_autoExitDelay * 1000))));
    // Skipped when already in full screen, so a second call only changes the screen and keeps the
    // remembered place.
    if (!m_inFullScreenMode && parentWidget()) {
        // The view leaves its window for the screen and goes back when full screen ends.
        m_restoreParent = parentWidget();
        // Read before setParent, while it is still relative to the old parent.
        m_restoreGeometry = geometry();
        setParent(nullptr, Qt::Window);
    }
    setWindowFlag(Qt::FramelessWindowHint, true);
    setScreen(screen);
    setGeometry(screen->geometry());
    showFullScreen();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    m_inFullScreenMode = true;
    if (options.value(kFullScreenModeAllScreensOption).toBool())
        coverOtherScreens(screen);
    return true;
}

void QAVO_FullScreenImageView::coverOtherScreens(const QScreen* shown)
{
    // Removes the covers of an earlier entry, so that entering twice does not stack them.
    qDeleteAll(m_covers);
    m_covers.clear();
    for (QScreen* other : QGuiApplication::screens()) {
        if (other == shown)
            continue;
        auto* cover = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
        cover->setAutoFillBackground(true);
        QPalette palette = cover->palette();
        palette.setColor(QPalette::Window, m_backgroundColor);
        cover->setPalette(palette);
        cover->setScreen(other);
        cover->setGeometry(other->geometry());
        cover->showFullScreen();
        m_covers.append(cover);
    }
}

void QAVO_FullScreenImageView::exitFullScreenMode(const QVariantMap&)
{
    // The timer is the view's: whatever way the view leaves, it must not fire afterwards.
    m_autoExitTimer->stop();
    // Menu items bound for this showing are let go and have to be bound again for the next one.
    dropMenuBindings();
    // The callback may delete the view, and no member may be touched after that. It runs from a
    // copy, so it may also replace the stored callback while it is still running.
    const QPointer<QAVO_FullScreenImageView> alive(this);
    if (m_onExitingFullScreen) {
        const Callback callback = m_onExitingFullScreen;
        callback();
        if (!alive)
            return;
    }
    if (m_inFullScreenMode) {
        m_inFullScreenMode = false;
        qDeleteAll(m_covers);
        m_covers.clear();
        hide();
        // Clears only the full-screen bit and keeps the other window states.
        setWindowState(windowState() & ~Qt::WindowFullScreen);
        // The old parent may have been destroyed in the meantime; the view then stays a hidden
        // window of its own. Otherwise show() is needed because setParent leaves a widget hidden.
        if (m_restoreParent) {
            setParent(m_restoreParent, Qt::Widget);
            setGeometry(m_restoreGeometry);
            show();
            m_restoreParent.clear();
        }
    } else if (QWidget* window = this->window()) {
        // Outside full screen, leaving means closing the window that holds the view. Nothing
        // follows, as the view may go with its window.
        window->close();
    }
}

void QAVO_FullScreenImageView::observeScreen(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, &QAVO_FullScreenImageView::screenParametersChanged);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &QAVO_FullScreenImageView::screenParametersChanged);
}

void QAVO_FullScreenImageView::screenParametersChanged()
{
    if (m_afterScreenParameterChange)
        m_afterScreenParameterChange();
}

// --- Drawing -----------------------------------------------------------------------------------

QRect QAVO_FullScreenImageView::imageRect(const QSize& imageSize) const
{
    if (imageSize.isEmpty())
        return {};
    // Fits in both directions, so small images are enlarged. A 3000 x 2000 image in a 1920 x 1080
    // view becomes 1620 x 1080 and starts at x = 150.
    const QSize fitted = imageSize.scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

const QPixmap& QAVO_FullScreenImageView::scaledImage()
{
    const QRect target = imageRect(m_image.size());
    // Scales only when the cached size differs, so repeated paints reuse the pixmap. The target
    // already has the right proportions; keeping them a second time could round to another size
    // and defeat the comparison.
    if (!target.isEmpty() && m_scaled.size() != target.size())
        m_scaled = QPixmap::fromImage(m_image.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return m_scaled;
}

void QAVO_FullScreenImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Fills the whole widget, as the opaque-paint attribute requires.
    painter.fillRect(rect(), m_backgroundColor);
    if (!m_image.isNull())
        painter.drawPixmap(imageRect(m_image.size()), scaledImage());
}

void QAVO_FullScreenImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_scaled = QPixmap();
}

// --- Keys and clicks ---------------------------------------------------------------------------

void QAVO_FullScreenImageView::keyPressEvent(QKeyEvent* event)
{
    Logger::error(QStringLiteral("%1 %2").arg(Logger::escaped(event->text()), describeKey(event)));
    const bool option = event->modifiers().testFlag(Qt::AltModifier);
    switch (event->key()) {
    case Qt::Key_Space:
        // Outside full screen, Space and Escape go on to QWidget, which leaves them for the parent
        // widget.
        if (!m_inFullScreenMode)
            break;
        setMarked(!m_marked);
        return;
    case Qt::Key_Escape:
        if (!m_inFullScreenMode)
            break;
        exitFullScreenMode();
        return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        // Swallowed, so that no parent widget acts on a delete key pressed here.
        return;
    case Qt::Key_Right:
        // With Alt held the arrow does nothing, yet the key still counts as handled.
        if (!option && m_imageNext)
            m_imageNext();
        return;
    case Qt::Key_Left:
        if (!option && m_imagePrevious)
            m_imagePrevious();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void QAVO_FullScreenImageView::mousePressEvent(QMouseEvent* event)
{
    // The press only notes the kind of click; the action follows on release. For a double click Qt
    // sends press, release, double click, release, so the single-click callback runs first and the
    // double-click callback after it.
    m_clickCount = event->button() == Qt::LeftButton ? 1 : 0;
    QWidget::mousePressEvent(event);
}

void QAVO_FullScreenImageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base class is not called, because its default handler calls mousePressEvent and would
    // set the count back to 1.
    m_clickCount = event->button() == Qt::LeftButton ? 2 : 0;
}

void QAVO_FullScreenImageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    // Taking the count also resets it, so a release without a press on this view triggers nothing.
    const int count = std::exchange(m_clickCount, 0);
    if (count == 2 && m_onDoubleClick)
        m_onDoubleClick();
    else if (count == 1 && m_onSingleClick)
        m_onSingleClick();
}

void QAVO_FullScreenImageView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_contextMenu)
        return QWidget::contextMenuEvent(event);
    // popup() returns at once, unlike exec(), so no nested event loop runs inside this handler.
    m_contextMenu->popup(event->globalPos());
}
