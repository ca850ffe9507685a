/*
 * Builds the popover in viewDidLoad and ties its controls to user defaults. Spin boxes and check
 * boxes are bound to their keys by MRVKLN_binding, while the crop-marks pop-up translates between
 * a stored ratio and a tag, and the template list writes its URL when it closes. Customer-order
 * mode is followed rather than only bound: a change of that default reaches setCustomerOrderMode,
 * which updates the tooltip and mixed state of the minimum-duration check box. That check box must
 * exist before the follow is set up, because the first call comes at once.
 */
#include "QAVO_prefsPreviewerMode.h"

#include "PackagesPicker.h"
#include "PreviewTemplatesList.h"
#include "QAVO_ImageURL.h"
#include "QAVO_Template.h"
#include "QAVO_ImageMenu.h"
#include "QAVO_MixedStateCheckBox.h"
#include "QAVO_prefs_p.h"

#include "MRVKLN_binding.h"

#include "Defaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

const QString QAVO_prefsPreviewerMode::kCropMarksRatioKey = QStringLiteral("prefThumbnailCropMarksAspectRatio");
const QString QAVO_prefsPreviewerMode::kOrderModeOnTooltip = QStringLiteral(
    "This feature is unavailable (and inactive) whenever 'Customer Order Mode' is enabled. If you require this feature you "
    "must change the conflicting setting.");
const QString QAVO_prefsPreviewerMode::kOrderModeOffTooltip = QStringLiteral(
    "Enabling this feature will ensure that each image added is displayed in the visible zone for at least the specified "
    "number of seconds.");

namespace {

// The position in this array is the tag, and kRatioTitles runs parallel to it: tag 2 is 4/3 here
// and "4:3" there. A new ratio needs an entry at the same place in both arrays, and a higher upper
// bound in ratioForTag.
constexpr double kRatios[] = {1.5, 1.4, 4.0 / 3.0, 1.25, 1.0};
const char* const kRatioTitles[] = {"3:2", "7:5", "4:3", "5:4", "1:1"};
// Shared by the check box's binding and by setCustomerOrderMode, which must read the same setting
// the box shows.
const QString kDisplayImagesKey = QStringLiteral("prefDisplayImagesForFixedDuration");

} // namespace

QAVO_prefsPreviewerMode::QAVO_prefsPreviewerMode(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    setWindowTitle(QStringLiteral("Previewer"));
}

QAVO_prefsPreviewerMode::~QAVO_prefsPreviewerMode() = default;

// Tags outside 1 to 4 fall back to the first ratio, so 0, -1 and 7 all give 1.5, while 3 gives
// 1.25.
double QAVO_prefsPreviewerMode::ratioForTag(qint64 tag)
{
    return tag >= 1 && tag <= 4 ? kRatios[tag] : kRatios[0];
}

// Finds the tag by exact comparison of doubles, which works because setSelectedCropTag stores
// values taken from the same array. A stored 1.25 gives tag 3; a stored 1.33 equals no entry and
// is shown as tag 0, without the default being rewritten.
qint64 QAVO_prefsPreviewerMode::tagForCropValue()
{
    const double stored = Defaults::standard().doubleForKey(kCropMarksRatioKey);
    for (qint64 tag = 0; tag < qint64(std::size(kRatios)); ++tag)
        if (stored == kRatios[tag])
            return tag;
    return 0;
}

// Stores the ratio and not the tag, so reordering the pop-up would not change what a saved setting
// means. An unknown tag stores 1.5.
void QAVO_prefsPreviewerMode::setSelectedCropTag(qint64 tag)
{
    Defaults::standard().setDouble(kCropMarksRatioKey, ratioForTag(tag));
}

void QAVO_prefsPreviewerMode::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // The first pop-up of the view: the crop marks.
    m_popupCropMarks = new QComboBox(this);
    m_popupCropMarks->setObjectName(QStringLiteral("popupCropMarks"));
    for (qint64 tag = 0; tag < qint64(std::size(kRatios)); ++tag)
        m_popupCropMarks->addItem(QLatin1String(kRatioTitles[tag]), tag);
    // tagForCropValue returns only tags that the loop above has added, so findData has a match and
    // the pop-up starts with a selection.
    m_popupCropMarks->setCurrentIndex(m_popupCropMarks->findData(tagForCropValue()));
    // QComboBox emits activated only for a choice by the user, so selecting an entry from code
    // does not write the default.
    connect(m_popupCropMarks, &QComboBox::activated, this, [this](int index) { setSelectedCropTag(m_popupCropMarks->itemData(index).toLongLong()); });
    form->addRow(QStringLiteral("Crop marks:"), m_popupCropMarks);

    // Makes a spin box bound to a default. The range is set before the binding because QSpinBox
    // starts with 0 to 99: a value of 300 arriving under that range would be cut to 99.
    const auto spin = [this](const QString& key, const QString& name, int maximum) {
        auto* box = new QSpinBox(this);
        box->setObjectName(name);
        box->setRange(1, maximum);
        MRVKLN_binding::bind(box, "value", key);
        return box;
    };
    auto* grid = new QHBoxLayout;
    grid->addWidget(spin(QStringLiteral("prefQavoPreviewerModeRowCount"), QStringLiteral("fieldRows"), 20));
    grid->addWidget(new QLabel(QStringLiteral("rows ×"), this));
    grid->addWidget(spin(QStringLiteral("prefQavoPreviewerModeColumnCount"), QStringLiteral("fieldColumns"), 20));
    grid->addWidget(new QLabel(QStringLiteral("columns"), this));
    grid->addStretch();
    form->addRow(QStringLiteral("Thumbnails:"), grid);

    auto* pictures = new QHBoxLayout;
    auto* wallpaper = new QPushButton(QStringLiteral("Wallpaper…"), this);
    wallpaper->setObjectName(QStringLiteral("buttonChooseWallpaper"));
    connect(wallpaper, &QPushButton::clicked, this, [this, wallpaper] { chooseWallpaper(wallpaper); });
    auto* banner = new QPushButton(QStringLiteral("Banner…"), this);
    banner->setObjectName(QStringLiteral("buttonChooseBanner"));
    connect(banner, &QPushButton::clicked, this, [this, banner] { chooseBanner(banner); });
    m_buttonChooseTemplate = new QPushButton(QStringLiteral("Template…"), this);
    // This object name is more than a label: showTemplatesPopover compares it to decide whether
    // the list reads and writes the template setting. Renaming it here alone would leave a list
    // that stores nothing.
    m_buttonChooseTemplate->setObjectName(QStringLiteral("chooseTemplate"));
    m_buttonChooseTemplate->setToolTip(QStringLiteral("Choose the template through which the previewer shows thumbnails"));
    connect(m_buttonChooseTemplate, &QPushButton::clicked, this, [this] { showTemplatesPopover(m_buttonChooseTemplate); });
    pictures->addWidget(wallpaper);
    pictures->addWidget(banner);
    pictures->addWidget(m_buttonChooseTemplate);
    pictures->addStretch();
    form->addRow(QStringLiteral("Pictures:"), pictures);

    auto* order = new QCheckBox(QStringLiteral("Customer order mode"), this);
    order->setObjectName(QStringLiteral("buttonCustomerOrderMode"));
    MRVKLN_binding::bind(order, "checked", QStringLiteral("prefCustomerOrderMode"));
    form->addRow(order);
    m_buttonDisplayImagesForMinDuration = new QAVO_MixedStateCheckBox(QStringLiteral("Show each new photo for at least"), this);
    m_buttonDisplayImagesForMinDuration->setObjectName(QStringLiteral("buttonDisplayImagesForMinDuration"));
    MRVKLN_binding::bind(m_buttonDisplayImagesForMinDuration, "checked", kDisplayImagesKey);
    auto* duration = new QHBoxLayout;
    duration->addWidget(m_buttonDisplayImagesForMinDuration);
    // The upper limit of 86400 seconds is 24 hours.
    QSpinBox* seconds = spin(QStringLiteral("prefDurationForDisplayImagesForFixedDuration"), QStringLiteral("fieldDisplaySeconds"), 86400);
    seconds->setSuffix(QStringLiteral(" s"));
    duration->addWidget(seconds);
    duration->addStretch();
    form->addRow(duration);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    const QList<std::pair<QString, QString>> events = {{QStringLiteral("AddNewImage"), QStringLiteral("New photo")},
                                                       {QStringLiteral("UploadVideo"), QStringLiteral("Video upload")}};
    // The identifier names the event to the packages picker; the title is the text passed along
    // for the user.
    for (const auto& [identifier, title] : events)
        buttons->addWidget(PackagesPicker::sendOnButtonCell(identifier, title, this, true));
    layout->addWidget(new QLabel(QStringLiteral("Packages sent on:"), this));
    layout->addLayout(buttons);

    // follow also calls back immediately, which gives the check box its first tooltip and mixed
    // state. The callback ignores the value it is handed and reads the default again as a bool.
    QAVO_prefs::follow(QStringLiteral("prefCustomerOrderMode"), this, [this](const QVariant&) {
        setCustomerOrderMode(Defaults::standard().boolForKey(QStringLiteral("prefCustomerOrderMode")));
    });
}

QString QAVO_prefsPreviewerMode::tooltipDisplayImagesForMinDuration() const
{
    return m_customerOrderMode ? kOrderModeOnTooltip : kOrderModeOffTooltip;
}

// Can be called before the view is loaded: the flag is kept, and the check box is left for the
// call that viewDidLoad triggers. The mixed state is touched only while the minimum-duration
// setting is on. With it on, order mode shows the box partially checked, and leaving order mode
// shows it checked again; with it off, only the tooltip changes.
void QAVO_prefsPreviewerMode::setCustomerOrderMode(bool on)
{
    m_customerOrderMode = on;
    if (!m_buttonDisplayImagesForMinDuration)
        return;
    m_buttonDisplayImagesForMinDuration->setToolTip(tooltipDisplayImagesForMinDuration());
    if (Defaults::standard().boolForKey(kDisplayImagesKey))
        m_buttonDisplayImagesForMinDuration->setMixedState(on, on ? Qt::PartiallyChecked : Qt::Checked);
}

void QAVO_prefsPreviewerMode::chooseWallpaper(QWidget*)
{
    QAVO_ImageMenu::popUp(QAVO_ImageMenu::wallpaperMenu(this));
}

void QAVO_prefsPreviewerMode::chooseBanner(QWidget*)
{
    QAVO_ImageMenu::popUp(QAVO_ImageMenu::bannerMenu(this));
}

// Without a sender the popover hangs on this view and the list neither loads nor stores a
// template. The same holds for a sender with another object name. The choice is made once here and
// captured by value, since the closing callback runs after this method has returned.
void QAVO_prefsPreviewerMode::showTemplatesPopover(QWidget* sender)
{
    QWidget* host = sender ? sender : this;
    const bool choosesTemplate = sender && sender->objectName() == QLatin1String("chooseTemplate");
    PopoverHostedViewController::showPopoverForHostingView<PreviewTemplatesList>(
        host,
        [choosesTemplate](PreviewTemplatesList* list) {
            if (!choosesTemplate)
                return;
            const QUrl inUse = Defaults::standard().urlForKey(QAVO_ImageURL::kPrefURLThumbnailViewerTemplateKey);
            // Only a local file is loaded as the starting template; an unset or remote URL starts
            // the list with none.
            list->setTemplate2(inUse.isLocalFile() ? QAVO_Template::fromObject(QAVO_XML_object::templateWithXMLObject(inUse)) : nullptr);
        },
        [choosesTemplate](PreviewTemplatesList* list) {
            // Closed without a template: the setting stays as it was.
            const QAVO_TemplatePtr picked = choosesTemplate ? list->templateObject() : nullptr;
            // The setting holds a file URL, so a picked template without a local file cannot be
            // stored and the old setting remains.
            if (picked && picked->documentURL().isLocalFile())
                Defaults::standard().setURL(QAVO_ImageURL::kPrefURLThumbnailViewerTemplateKey, picked->documentURL());
        });
}
