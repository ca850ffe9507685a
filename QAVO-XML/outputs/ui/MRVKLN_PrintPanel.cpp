/*
 * Shows a small print window for one page, lets the user choose gravity and colour profile, and
 * reports the decision. The constructor builds the window and slides it in from above; each choice
 * is written straight to the page object that is shared with the caller. Print and Cancel both set
 * m_decided, so only the first of them counts, then animate the window away and end in finish.
 * That calls the completion block once, drops the window and schedules the panel's own deletion,
 * so a panel has to be created with new.
 */
#include "MRVKLN_PrintPanel.h"

#include "MRVKLN_GravityValueTransformer.h"
#include "MRVKLN_PrintPage.h"
#include "MRVKLN_PrintPageWindow.h"

#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSObjectOpenSave.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSequentialAnimationGroup>
#include <QShortcut>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QVariantAnimation>

// Object name that a menu must carry before colorProfilesMenuNeedsUpdate will fill it.
const QString MRVKLN_PrintPanel::kProfileMenuIdentifier = QStringLiteral("menuCustomColorProfile");

namespace {

constexpr int kEntranceFadeMs = 100;
constexpr int kEntranceSlideMs = 430;
constexpr int kPrintSlideMs = 550;
constexpr int kCancelFadeMs = 230;
constexpr int kAdjustWidthMs = 200;
// Dynamic property for the colour management value of a menu item; the item's data is already
// taken by the profile URL.
constexpr char kTagProperty[] = "tag";
// Object name by which printPage and cancelPrint find an entrance that is still running.
constexpr char kEntranceAnimation[] = "MRVKLN_entrance";

// Falls back to the primary screen, which can itself be null when there is no screen at all, so
// callers check the result.
QScreen* screenOf(QWidget* window)
{
    QScreen* screen = window ? window->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

// Prefers the first visible QMainWindow and otherwise takes the active window, which is null when
// none has the focus.
QWidget* applicationMainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<QMainWindow*>(widget))
            return widget;
    }
    return QApplication::activeWindow();
}

// Sets no start value, so the step begins at whatever value the property has when it starts. That
// lets steps follow one another, or take over from one that was stopped halfway. The result has no
// parent: the caller must add it to a group or start it with DeleteWhenStopped.
QPropertyAnimation* animation(QObject* target, const QByteArray& property, const QVariant& to, int milliseconds)
{
    auto* step = new QPropertyAnimation(target, property);
    step->setDuration(milliseconds);
    step->setEndValue(to);
    step->setEasingCurve(QEasingCurve::InOutQuad);
    return step;
}

} // namespace

// The page must not be null. The window has to be built before awakeFromNib, which shows it and
// does nothing without one.
MRVKLN_PrintPanel::MRVKLN_PrintPanel(std::shared_ptr<MRVKLN_PrintPage> page, QObject* parent)
    : QObject(parent), m_page(std::move(page))
{
    Q_ASSERT(m_page);
    buildWindow();
    awakeFromNib();
}

MRVKLN_PrintPanel::~MRVKLN_PrintPanel()
{
    // The window has no parent that would delete it. After finish the pointer is null and there is
    // nothing left to do here.
    if (m_window)
        m_window->deleteLater();
}

MRVKLN_PrintPageWindow* MRVKLN_PrintPanel::printPanel() const
{
    return m_window;
}

// Whichever window is set here will be closed and deleted by finish, or deleted by the destructor.
void MRVKLN_PrintPanel::setPrintPanel(MRVKLN_PrintPageWindow* window)
{
    m_window = window;
}

QString MRVKLN_PrintPanel::title() const
{
    if (const std::shared_ptr<MRVKLN_USBPrinter> printer = m_page->printer())
        return printer->description();
    // value(0) gives a default entry when there are no input images, where first() would need at
    // least one.
    return QFileInfo(m_page->inputImages().value(0).path()).fileName();
}

void MRVKLN_PrintPanel::buildWindow()
{
    auto* window = new MRVKLN_PrintPageWindow;
    window->setObjectName(QStringLiteral("QAVO_SimplePrintPanel"));
    window->setWindowTitle(title());
    auto* layout = new QVBoxLayout(window);

    auto* heading = new QLabel(title(), window);
    heading->setObjectName(QStringLiteral("title"));
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);

    auto* thumbnail = new QLabel(window);
    thumbnail->setObjectName(QStringLiteral("thumbnail"));
    thumbnail->setAlignment(Qt::AlignCenter);
    thumbnail->setPixmap(QPixmap::fromImage(m_page->imageThumbnail()));
    layout->addWidget(thumbnail);
    // The page itself sends the signal, so it is there while the label is updated.
    MRVKLN_PrintPage* page = m_page.get();
    // The label is the context, so the connection ends with the window. Capturing the shared
    // pointer instead would make the page keep itself alive through its own connection.
    connect(page, &MRVKLN_PrintPage::didChangeValueForKey, thumbnail, [page, thumbnail](const QString& key) {
        if (key == QLatin1String("imageThumbnail"))
            thumbnail->setPixmap(QPixmap::fromImage(page->imageThumbnail()));
    });

    auto* settings = new QHBoxLayout;
    m_gravityChoice = new QComboBox(window);
    m_gravityChoice->setObjectName(QStringLiteral("gravity"));
    // The order matters: the index is what the gravity transformer converts to and from.
    m_gravityChoice->addItems({tr("Fill Paper"), tr("Fit Photo")});
    // Done before the signal is connected. Otherwise filling the box and choosing the first index
    // would already write to the page and start a width animation.
    m_gravityChoice->setCurrentIndex(int(MRVKLN_GravityValueTransformer::transformedValue(m_page->imageGravity()).toLongLong()));
    connect(m_gravityChoice, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_page->setImageGravity(MRVKLN_GravityValueTransformer::reverseTransformedValue(index).toString());
        adjustWidth(m_gravityChoice);
    });
    settings->addWidget(m_gravityChoice);

    m_profileButton = new QPushButton(window);
    m_profileButton->setObjectName(QStringLiteral("colorProfile"));
    auto* menu = new QMenu(m_profileButton);
    menu->setObjectName(kProfileMenuIdentifier);
    // The menu is filled again each time it opens, so the list and the check mark follow the
    // current state of the page.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuNeedsUpdate(menu); });
    m_profileButton->setMenu(menu);
    settings->addWidget(m_profileButton);
    settings->addStretch();
    layout->addLayout(settings);
    // Needs the menu to be set already, as adjustWidth ignores a button without one.
    refreshProfileButton();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(tr("Cancel"), window);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &QPushButton::clicked, this, [this, cancel] { cancelPrint(cancel); });
    buttons->addWidget(cancel);
    auto* print = new QPushButton(tr("Print"), window);
    print->setObjectName(QStringLiteral("print"));
    print->setDefault(true);
    connect(print, &QPushButton::clicked, this, [this, print] { printPage(print); });
    buttons->addWidget(print);
    layout->addLayout(buttons);

    // A plain widget does not close on Escape as a QDialog does, so the key gets its own shortcut.
    // It goes through cancelPrint, so the completion block still hears of it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    connect(escape, &QShortcut::activated, this, [this] { cancelPrint(nullptr); });

    m_window = window;
}

void MRVKLN_PrintPanel::refreshProfileButton()
{
    if (!m_profileButton)
        return;
    const QUrl current = m_page->printerProfileICC();
    QString name = tr("Printer Profile");
    // Cuts off only the last suffix: "paper.v2.icc" is shown as "paper.v2".
    if (!current.isEmpty())
        name = QFileInfo(current.toLocalFile()).completeBaseName();
    m_profileButton->setText(name);
    adjustWidth(m_profileButton);
}

void MRVKLN_PrintPanel::awakeFromNib()
{
    Logger::error(QStringLiteral("-[MRVKLN_PrintPanel awakeFromNib]"));
    MRVKLN_Dispatch::performSyncOnMainQueue([this] {
        MRVKLN_PrintPageWindow* window = m_window;
        if (!window)
            return;
        // The window has not been shown yet, so the layout must size it before the centre can be
        // worked out.
        window->adjustSize();
        QScreen* screen = screenOf(window);
        QRect frame(QPoint(0, 0), window->size());
        if (screen)
            frame.moveCenter(screen->availableGeometry().center());
        window->setWindowOpacity(0.3);
        // Just above the visible area, then down into place.
        const int above = (screen ? screen->geometry().top() : 0) - frame.height();
        // Placed before show, so that it does not flash up somewhere else first. With the screen's
        // top at 0 and a height of 300 it starts at y = -300, its lower edge touching the screen.
        window->move(frame.x(), above);
        window->show();
        window->raise();
        window->activateWindow();

        // As a child of the window the group can be found with findChild and goes away with the
        // window.
        auto* entrance = new QSequentialAnimationGroup(window);
        entrance->setObjectName(QLatin1String(kEntranceAnimation));
        entrance->addAnimation(animation(window, "windowOpacity", 0.5, kEntranceFadeMs));
        // Second step: opacity from the 0.5 just reached to 1 while the window moves to its
        // centred place, both over the same time.
        auto* settle = new QParallelAnimationGroup;
        settle->addAnimation(animation(window, "windowOpacity", 1.0, kEntranceSlideMs));
        settle->addAnimation(animation(window, "pos", frame.topLeft(), kEntranceSlideMs));
        entrance->addAnimation(settle);
        // Once the group has stopped it is deleted, so a later search for it finds nothing.
        entrance->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// The sender is not used. The flag is set before anything else, so a second click, or Escape
// during the slide, has no effect. The page is printed at once and even without a window; only the
// report to the completion block waits for the slide to end.
void MRVKLN_PrintPanel::printPage(QObject*)
{
    if (m_decided)
        return;
    m_decided = true;
    m_page->print();
    MRVKLN_PrintPageWindow* window = m_window;
    if (!window)
        return finish(true);
    // A running entrance would go on moving the window back to the centre, against the slide.
    // Stopping it leaves the window where it is, and the slide starts from there.
    if (auto* entrance = window->findChild<QAbstractAnimation*>(QLatin1String(kEntranceAnimation)))
        entrance->stop();
    // Down and out: the bottom edge twice the window's height below the screens' origin row.
    QScreen* primary = QGuiApplication::primaryScreen();
    // bottom() is the last row inside the screen, hence the + 1: with 1080 rows and a height of
    // 300 the window's top ends at 1080 + 300 = 1380.
    const int below = (primary ? primary->geometry().bottom() + 1 : 0) + window->height();
    auto* slide = animation(window, "pos", QPoint(window->x(), below), kPrintSlideMs);
    // Leaves slowly and speeds up, in place of the helper's curve that also brakes at the end.
    slide->setEasingCurve(QEasingCurve::InQuad);
    connect(slide, &QAbstractAnimation::finished, this, [this] { finish(true); });
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

// The page is not told about it; only the completion block learns of the cancel, as false. Escape
// and the button both come here.
void MRVKLN_PrintPanel::cancelPrint(QObject*)
{
    if (m_decided)
        return;
    m_decided = true;
    MRVKLN_PrintPageWindow* window = m_window;
    if (!window)
        return finish(false);
    // The entrance also drives the opacity and would work against the fade.
    if (auto* entrance = window->findChild<QAbstractAnimation*>(QLatin1String(kEntranceAnimation)))
        entrance->stop();
    auto* fade = animation(window, "windowOpacity", 0.0, kCancelFadeMs);
    connect(fade, &QAbstractAnimation::finished, this, [this] { finish(false); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void MRVKLN_PrintPanel::finish(bool printed)
{
    // The member is emptied before the call, so the block runs at most once even if it leads back
    // here. The panel has to outlive the call, as its members are used afterwards.
    if (const std::function<void(bool)> block = std::exchange(m_completionBlock, nullptr))
        block(printed);
    if (m_window) {
        m_window->close();
        // Deferred, because this can run inside a signal of an animation that belongs to the
        // window's closing. Clearing the pointer keeps the destructor from deleting it again.
        m_window->deleteLater();
        m_window = nullptr;
    }
    deleteLater();
}

void MRVKLN_PrintPanel::menuNeedsUpdate(QMenu* menu)
{
    colorProfilesMenuNeedsUpdate(menu, this, m_page->printerProfileICC());
}

// Fills the menu for any target, not just this panel. The target is called by name at run time, so
// it needs the invokable methods setColorProfileFromMenuItem(QAction*) and
// setColorProfile(QObject*); a mismatch shows up only when an item is chosen.
void MRVKLN_PrintPanel::colorProfilesMenuNeedsUpdate(QMenu* menu, QObject* target, const QUrl& currentURL)
{
    if (!menu || menu->objectName() != kProfileMenuIdentifier)
        return;
    menu->clear();
    const QVariantList profiles = MRVKLN_PrintPage::colorProfiles();
    QVariant previousModel;
    for (const QVariant& entry : profiles) {
        const QVariantMap record = entry.toMap();
        const QVariant model = record.value(MRVKLN_PrintPage::kProfileModelKey);
        // A separator goes between neighbours with different models, so the list must already be
        // grouped: models A, A, B give one separator, before B. The first entry gets none because
        // previousModel is still invalid.
        if (previousModel.isValid() && model != previousModel)
            menu->addSeparator();
        previousModel = model;
        QAction* item = menu->addAction(record.value(MRVKLN_PrintPage::kProfileNameKey).toString());
        item->setProperty(kTagProperty, kProfileItemTag);
        item->setData(record.value(MRVKLN_PrintPage::kProfileURLKey));
        item->setCheckable(true);
        item->setChecked(record.value(MRVKLN_PrintPage::kProfileURLKey).toUrl() == currentURL);
        // The connection lives as long as the menu, which may be longer than the target; the
        // guarded pointer turns a late choice into nothing.
        QPointer<QObject> receiver(target);
        connect(item, &QAction::triggered, menu, [receiver, item] {
            if (receiver)
                QMetaObject::invokeMethod(receiver, "setColorProfileFromMenuItem", Q_ARG(QAction*, item));
        });
    }
    menu->addSeparator();
    QAction* other = menu->addAction(QStringLiteral("Other Color Profile…"));
    QPointer<QObject> receiver(target);
    connect(other, &QAction::triggered, menu, [receiver, other] {
        if (receiver)
            QMetaObject::invokeMethod(receiver, "setColorProfile", Q_ARG(QObject*, other));
    });
}

// Reads back what colorProfilesMenuNeedsUpdate stored in the item: the URL from its data and the
// colour management value from the tag property.
void MRVKLN_PrintPanel::setColorProfileFromMenuItem(QAction* item)
{
    if (!item)
        return;
    m_page->setPrinterProfileICC(item->data().toUrl());
    m_page->setColorManagement(item->property(kTagProperty).toInt());
    // Choosing a checkable item toggles it, so picking the current profile again would remove its
    // check mark. Marks on other items stay until the menu is next filled.
    item->setChecked(true);
    refreshProfileButton();
}

void MRVKLN_PrintPanel::openPanelChooseColorProfileInWindow(QWidget* window, const QString& message,
                                                            const std::function<void(QFileDialog*, qint64)>& reply)
{
    using Panel = MRVKLN_NSObjectOpenSave;
    // Without a window of its own the file dialog is attached to the main window, if there is one.
    QWidget* host = window ? window : applicationMainWindow();
    QVariantMap options{
        {Panel::kTitleKey, message.isNull() ? QString(QLatin1String("")) : message},
        {Panel::kMessageKey, message.isNull() ? QString(QLatin1String("")) : message},
        {Panel::kCanSelectHiddenExtensionKey, true},
        {Panel::kCanChooseFilesKey, true},
        {Panel::kCanChooseDirectoriesKey, false},
        {Panel::kAllowedFileTypesKey, QStringList{QStringLiteral("icc"), QStringLiteral("icm")}},
        {Panel::kDirectoryURLKey, QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))},
    };
    // The key is left out altogether when no host was found, rather than set to a null pointer.
    if (host)
        options.insert(Panel::kWindowKey, QVariant::fromValue<QObject*>(host));
    Panel::openPanelWithOptions(this, options, reply);
}

void MRVKLN_PrintPanel::setColorProfile(QObject*)
{
    // The answer comes through a callback, and the panel may be gone by then.
    QPointer<MRVKLN_PrintPanel> self(this);
    openPanelChooseColorProfileInWindow(m_window, QStringLiteral("Select color profile"), [self](QFileDialog* panel, qint64 response) {
        if (!self || !panel || response != MRVKLN_NSObjectOpenSave::kModalResponseOK || panel->selectedUrls().isEmpty())
            return;
        const QUrl chosen = panel->selectedUrls().first();
        Logger::error(QStringLiteral("setting color profile:%1").arg(Logger::escaped(chosen.toString())));
        // Holds the page itself, so the copied profile still reaches it when the panel is closed
        // in the meantime; only the button update needs the panel.
        const std::shared_ptr<MRVKLN_PrintPage> page = self->m_page;
        // The page gets the URL that the copying reports, not the one that was chosen.
        MRVKLN_PrintPage::duplicateColorProfileToUserLibrary(chosen, [self, page](const QUrl& url, const Error&) {
            page->setPrinterProfileICC(url);
            if (self)
                self->refreshProfileButton();
        });
    });
}

// Acts only when the page's colour management is 2. The given page is just checked; the chosen
// profile goes to the panel's own page. Opening the dialog is queued, so the caller returns first.
void MRVKLN_PrintPanel::doCustomColorProfile(const std::shared_ptr<MRVKLN_PrintPage>& page)
{
    if (!page || page->colorManagement() != 2)
        return;
    QPointer<MRVKLN_PrintPanel> self(this);
    DispatchQueue::main().async([self] {
        if (self)
            self->setColorProfile(nullptr);
    });
}

// Takes a combo box or a button with a menu and ignores other senders, null included.
void MRVKLN_PrintPanel::adjustWidth(QObject* sender)
{
    auto* combo = qobject_cast<QComboBox*>(sender);
    auto* button = qobject_cast<QPushButton*>(sender);
    if (!combo && !(button && button->menu()))
        return;
    auto* widget = static_cast<QWidget*>(combo ? static_cast<QWidget*>(combo) : static_cast<QWidget*>(button));
    const QString text = combo ? combo->currentText() : button->text();
    // Rounded text width plus 40 for the frame and arrow: a text of 83.6 gives 84 + 40 = 124.
    const int width = qRound(QFontMetricsF(widget->font()).horizontalAdvance(text)) + 40;
    auto* change = new QVariantAnimation(widget);
    change->setDuration(kAdjustWidthMs);
    change->setStartValue(widget->width());
    change->setEndValue(width);
    QPointer<QWidget> target(widget);
    // Each step fixes the width, minimum and maximum alike, so the layout cannot stretch or
    // squeeze the control and its neighbours move along with it.
    connect(change, &QVariantAnimation::valueChanged, widget, [target](const QVariant& value) {
        if (target)
            target->setFixedWidth(value.toInt());
    });
    change->start(QAbstractAnimation::DeleteWhenStopped);
}
