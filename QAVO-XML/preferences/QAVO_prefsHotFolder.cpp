#include "QAVO_prefsHotFolder.h"

#include "MakeTestImages.h"
#include "PackagesPicker.h"
#include "QAVO_ImageMenu.h"
#include "QAVO_MixedStateCheckBox.h"
#include "QAVO_TokenField.h"
#include "QAVO_prefsOndrivu.h"
#include "QAVO_prefsPreviewerMode.h"
#include "QAVO_prefs_p.h"
#include "TokenEditor.h"

#include "ImageBrowserViewControllerQV.h"
#include "QAVO.h"
#include "QAVO_BarcodeMonitor.h"
#include "QAVO_SittingFolderTokens.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Extras_NSView.h"
#include "MRVKLN_NSDateAdditions.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_binding.h"
#include "PartialPathControl.h"
#include "QAVOPackageButton.h"

#include "Defaults.h"
#include "NotificationCenter.h"
#include "Workspace.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QPointer>

const QString QAVO_prefsHotFolder::kHotFolderIndexKey = QStringLiteral("hotFolderIndex");
const QString QAVO_prefsHotFolder::kHotFolderURLKey = QStringLiteral("QavoWorkflow_url_HotFolder");
const QString QAVO_prefsHotFolder::kMainImagesKey = QStringLiteral("prefSavedFolderMainImages");
const QString QAVO_prefsHotFolder::kMainImagesAlternateKey = QStringLiteral("prefSavedFolderMainImagesAlternate");
const QString QAVO_prefsHotFolder::kBackupIncomingKey = QStringLiteral("prefSavedFolderBackupIncoming");
const QString QAVO_prefsHotFolder::kTodaysDateFormatKey = QStringLiteral("QavoWorkflow_string_todaysDateFormat");
const QString QAVO_prefsHotFolder::kPromptForSittingFolderNameKey = QStringLiteral("prefPromptForSittingFolderName");
const QString QAVO_prefsHotFolder::kCustomerNameQueueModeKey = QStringLiteral("prefCustomerNameQueueMode");
const QString QAVO_prefsHotFolder::kDisplayImagesForFixedDurationKey = QStringLiteral("prefDisplayImagesForFixedDuration");
const QString QAVO_prefsHotFolder::kCustomDateFormatTitle = QStringLiteral("Custom Date Format");
const QString QAVO_prefsHotFolder::kDisplayInactiveTooltip = QStringLiteral(
    "This feature is unavailable (and inactive) whenever 'Customer Order Mode' is enabled, OR 'QAVO Previewer Mode' is "
    "disabled. If you require this feature you must change the conflicting setting(s).");
const QString QAVO_prefsHotFolder::kDisplayActiveTooltip = QStringLiteral(
    "Enabling this feature will ensure that each image added is displayed in the visible zone for at least the specified "
    "number of seconds.");
const QString QAVO_prefsHotFolder::kQueueInactiveTooltip = QStringLiteral(
    "This feature is unavailable (and inactive) whenever 'Customer Order Mode' is disabled. If you require this feature "
    "you must first enable that feature.");
const QString QAVO_prefsHotFolder::kQueueActiveTooltip = QStringLiteral(
    "When using a queue, multiple customers can be queued at once. This setting determines when to dequeue (and set) the "
    "next customer.\n\nFor each customer, all photos acquired within (the number of seconds set here) of each other will "
    "be assigned to that customer; the timer is reset after each photo acquired.\n\nAfter (the number of seconds set "
    "here) elapses with no photo acquired, the next customer in the queue is set and the process repeats.");
const QString QAVO_prefsHotFolder::kQueueRestTooltip = QStringLiteral(
    "When enabled, this setting forces a 'resting' period before any more customers can be queued.\n\nThe timer begins "
    "with the first customer. Once the timer expires, no further customers can be added until the queue is empty.\n\n"
    "After (the number of seconds set here) elapses the queue must be emptied before the next customer can be added.");
const QString QAVO_prefsHotFolder::kPromptInactiveTooltip = QStringLiteral(
    "This feature is unavailable (and inactive) whenever 'Reset Today's Folder at Working Midnight' is enabled. If you "
    "require this feature you must first deactivate the conflicting setting.");
const QString QAVO_prefsHotFolder::kPromptActiveTooltip = QStringLiteral(
    "Activating this setting will prompt for confirmation (and allow editing) of the sitting folder name at the start of "
    "each session.");

namespace {

const QString kCurrentBaseName = QStringLiteral("<CurrentBaseName>");
const QString kDefaultDateFormat = QStringLiteral("yyyyMMdd");
const QString kSendOnIdentifiers[] = {QStringLiteral("EveryImportedImage"), QStringLiteral("StartSittingCopyItems1"),
                                      QStringLiteral("StartSittingCopyItems2")};
const QString kSendOnTitles[] = {QStringLiteral("Every imported image"), QStringLiteral("Sitting start, copy 1"),
                                 QStringLiteral("Sitting start, copy 2")};

QUrl savedFolderURL(const QString& key)
{
    const QAVO_SavedFolderPath saved = QAVO_SavedFolderPath::restoreFromUserDefaultsWithKey(key);
    return saved.isNull() ? QUrl() : saved.URL();
}

void saveFolderURL(const QString& key, const QUrl& url)
{
    QAVO_SavedFolderPath::withURL(url).saveToUserDefaultsWithKey(key);
}

QPushButton* makeButton(const QString& title, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    return button;
}

PartialPathControl* makePathControl(const QString& name, QWidget* parent)
{
    auto* path = new PartialPathControl(parent);
    path->setObjectName(name);
    path->setMaxComponentCount(4);
    path->setPlaceholderString(QStringLiteral("Not set (click to choose)"));
    path->setAcceptsDroppedFolders(true);
    path->setToolTip(QStringLiteral("Click to choose a folder; Ctrl-click reveals the clicked folder"));
    return path;
}

} // namespace

QAVO_prefsHotFolder::QAVO_prefsHotFolder(QWidget* parent)
    : QWidget(parent)
{
    buildView();

    // The naming pattern is shown here, edited in its popover.
    QAVO_SittingFolderTokens* pattern = QAVO_SittingFolderTokens::classObject();
    m_tokenFieldExample->setDelegate(MRVKLN_TokenizedString::sharedDelegate());
    m_tokenFieldExample->setObjectValue(pattern->tokens());
    connect(pattern, &MRVKLN_TokenizedString::tokensChanged, this, [this, pattern] { m_tokenFieldExample->setObjectValue(pattern->tokens()); });
    setSittingFolderName(pattern->tokenizedString());
    connect(pattern, &MRVKLN_TokenizedString::tokenizedStringChanged, this, [this, pattern] { setSittingFolderName(pattern->tokenizedString()); });

    const auto boolFollow = [this](const QString& key, void (QAVO_prefsHotFolder::*setter)(bool)) {
        QAVO_prefs::follow(key, this, [this, key, setter](const QVariant&) { (this->*setter)(Defaults::standard().boolForKey(key)); });
    };
    boolFollow(QStringLiteral("prefResetTodaysFolderAtWorkingMidnight"), &QAVO_prefsHotFolder::setResetTodaysFolderAtWorkingMidnight);
    boolFollow(QStringLiteral("prefCustomerOrderMode"), &QAVO_prefsHotFolder::setCustomerOrderMode);
    boolFollow(QStringLiteral("prefQavoPreviewerMode"), &QAVO_prefsHotFolder::setQavoPreviewerMode);
    boolFollow(QStringLiteral("prefCustomSittingLayoutOndv"), &QAVO_prefsHotFolder::setCustomLayoutMode);
    QAVO_prefs::follow(QStringLiteral("QAVO_currentCustomerName"), this,
                       [this](const QVariant&) { setCustomerName(Defaults::standard().stringForKey(QStringLiteral("QAVO_currentCustomerName"))); });
    QAVO_prefs::follow(kHotFolderIndexKey, this, [this](const QVariant& value) { setHotFolderIndex(value); });
    QAVO_prefs::follow(QStringLiteral("prefSittingCountdownTimerIsAscending"), this, [this](const QVariant&) {
        m_isAscendingSessionTimer = Defaults::standard().boolForKey(QStringLiteral("prefSittingCountdownTimerIsAscending"));
        m_labelSessionTimer->setText(titleSessionTimer());
    });
    // The check boxes' own settings, and what they depend on, recompute their state.
    for (const QString& key : {kPromptForSittingFolderNameKey, kCustomerNameQueueModeKey, kDisplayImagesForFixedDurationKey})
        Defaults::standard().observe(key, this, [this](const QVariant&) { refreshDependentCheckBoxes(); });
    QAVO_prefs::follow(kTodaysDateFormatKey, this, [this](const QVariant&) {
        const int index = int(dateFormatStrings().indexOf(todaysDateFormat()));
        if (index >= 0 || !m_isCustomTodaysDate)
            m_popupDateFormat->setCurrentIndex(index);
        m_labelTodaysDate->setText(todaysDateString());
    });
    for (const QString& key : {kHotFolderURLKey, kMainImagesKey, kMainImagesAlternateKey})
        Defaults::standard().observe(key, this, [this](const QVariant&) { refreshFolders(); });

    // The send-on buttons follow the packages folder.
    connect(QAVO::classObject(), &QAVO::didChangeValueForKey, this, [this](const QString& key) {
        if (key == QLatin1String("packagesInQavoDirectory"))
            updatePackageButtons();
    });
    updatePackageButtons();

    const QAVO_SavedFolderPath backup = QAVO_SavedFolderPath::restoreFromUserDefaultsWithKey(kBackupIncomingKey);
    if (!backup.isNull())
        m_backupIncomingImages = backup;
    refreshFolders();

    NotificationCenter::defaultCenter().addObserver(
        QAVO_BarcodeMonitor::kShowExpertFeaturesDidChange, {}, {},
        [self = QPointer<QAVO_prefsHotFolder>(this)](const Notification& notification) {
            if (self)
                self->setShowExpertFeatures(notification.object.isValid() && notification.object.toBool());
        },
        this);
    Logger::error(QStringLiteral("%1 didLoad").arg(QStringLiteral("-[QAVO_prefsHotFolder viewDidLoad]")));
}

QAVO_prefsHotFolder::~QAVO_prefsHotFolder()
{
    NotificationCenter::defaultCenter().removeObservers(this);
}

QStringList QAVO_prefsHotFolder::dateFormatStrings()
{
    return {QStringLiteral("yyyyMMdd"), QStringLiteral("yyyy-MM-dd"), QStringLiteral("yyMMdd"),   QStringLiteral("yy-MM-dd"),
            QStringLiteral("dd-MM-yyyy"), QStringLiteral("ddMMyyyy"), QStringLiteral("MM-dd-yyyy"), QStringLiteral("MMddyyyy"),
            QStringLiteral("MM-dd-yy"), QStringLiteral("MMddyy")};
}

namespace {

// The date pattern pop-up: "Custom Date Format" joins its menu the first time it opens.
class QAVO_DateFormatPopup : public QComboBox
{
public:
    QAVO_DateFormatPopup(QAVO_prefsHotFolder* owner, QWidget* parent) : QComboBox(parent), m_owner(owner) {}
    void showPopup() override
    {
        m_owner->menuNeedsUpdate();
        QComboBox::showPopup();
    }

private:
    QAVO_prefsHotFolder* m_owner;
};

} // namespace

void QAVO_prefsHotFolder::buildView()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);

    // Hot folder.
    auto* hot = new QGroupBox(QStringLiteral("Hot folder"), content);
    auto* hotGrid = new QGridLayout(hot);
    m_popupHotFolderType = new QComboBox(hot);
    m_popupHotFolderType->setObjectName(QStringLiteral("popupHotFolderType"));
    m_popupHotFolderType->addItems({QStringLiteral("A folder of my choice"), QStringLiteral("Canon capture program"),
                                    QStringLiteral("Nikon capture program"), QStringLiteral("Camera card (folder of my choice)"),
                                    QStringLiteral("PTP camera program")});
    connect(m_popupHotFolderType, &QComboBox::activated, this, [](int index) { Defaults::standard().setInteger(kHotFolderIndexKey, index); });
    hotGrid->addWidget(new QLabel(QStringLiteral("Photos arrive from:"), hot), 0, 0);
    hotGrid->addWidget(m_popupHotFolderType, 0, 1, 1, 3);
    m_pathHotFolder = makePathControl(QStringLiteral("pathControlHotFolder"), hot);
    QPushButton* chooseHot = makeButton(QStringLiteral("Choose…"), QStringLiteral("buttonSetHotFolder"), hot);
    QPushButton* revealHot = makeButton(QStringLiteral("Reveal"), QStringLiteral("buttonRevealHotFolder"), hot);
    connect(m_pathHotFolder, &PartialPathControl::clicked, this, [this] { setHotFolder(m_pathHotFolder); });
    connect(m_pathHotFolder, &PartialPathControl::folderDropped, this, [this](const QUrl& folder) { setUrlHotFolder(folder); });
    connect(chooseHot, &QPushButton::clicked, this, [this, chooseHot] { setHotFolder(chooseHot); });
    connect(revealHot, &QPushButton::clicked, this, &QAVO_prefsHotFolder::revealHotFolder);
    hotGrid->addWidget(new QLabel(QStringLiteral("Hot folder:"), hot), 1, 0);
    hotGrid->addWidget(m_pathHotFolder, 1, 1);
    hotGrid->addWidget(chooseHot, 1, 2);
    hotGrid->addWidget(revealHot, 1, 3);
    m_hotFolderChooser = chooseHot;
    layout->addWidget(hot);

    // Folders of the day's photos and their backup.
    auto* folders = new QGroupBox(QStringLiteral("Folders"), content);
    auto* grid = new QGridLayout(folders);
    int row = 0;
    const auto folderRow = [&](const QString& label, PartialPathControl* path, QList<QPushButton*> buttons) {
        grid->addWidget(new QLabel(label, folders), row, 0);
        grid->addWidget(path, row, 1);
        int column = 2;
        for (QPushButton* button : buttons)
            grid->addWidget(button, row, column++);
        ++row;
    };
    m_pathTodaysFolder = makePathControl(QStringLiteral("pathControlTodaysFolder"), folders);
    QPushButton* chooseMain = makeButton(QStringLiteral("Choose…"), QStringLiteral("buttonSetTodaysFolder"), folders);
    QPushButton* revealMain = makeButton(QStringLiteral("Reveal"), QStringLiteral("buttonRevealTodaysFolder"), folders);
    connect(m_pathTodaysFolder, &PartialPathControl::clicked, this, [this] { setTodaysFolder(m_pathTodaysFolder); });
    connect(m_pathTodaysFolder, &PartialPathControl::folderDropped, this, [this](const QUrl& folder) { setUrlTodaysFolderRoot(folder); });
    connect(chooseMain, &QPushButton::clicked, this, [this, chooseMain] { setTodaysFolder(chooseMain); });
    connect(revealMain, &QPushButton::clicked, this, &QAVO_prefsHotFolder::revealTodaysFolder);
    folderRow(QStringLiteral("Main Images:"), m_pathTodaysFolder, {chooseMain, revealMain});

    m_pathTodaysFolderAlternate = makePathControl(QStringLiteral("pathControlTodaysFolderAlternate"), folders);
    QPushButton* chooseAlternate = makeButton(QStringLiteral("Choose…"), QStringLiteral("buttonSetTodaysFolderAlternate"), folders);
    QPushButton* revealAlternate = makeButton(QStringLiteral("Reveal"), QStringLiteral("buttonRevealTodaysFolderAlternate"), folders);
    QPushButton* clearAlternate = makeButton(QStringLiteral("Clear"), QStringLiteral("buttonClearTodaysFolderAlternate"), folders);
    connect(m_pathTodaysFolderAlternate, &PartialPathControl::clicked, this, [this] { setTodaysFolderAlternate(m_pathTodaysFolderAlternate); });
    connect(m_pathTodaysFolderAlternate, &PartialPathControl::folderDropped, this,
            [this](const QUrl& folder) { setUrlTodaysFolderRootAlternate(folder); });
    connect(chooseAlternate, &QPushButton::clicked, this, [this, chooseAlternate] { setTodaysFolderAlternate(chooseAlternate); });
    connect(revealAlternate, &QPushButton::clicked, this, &QAVO_prefsHotFolder::revealTodaysFolderAlternate);
    m_buttonRevealAlternate = revealAlternate;
    connect(clearAlternate, &QPushButton::clicked, this, &QAVO_prefsHotFolder::clearTodaysFolderAlternate);
    folderRow(QStringLiteral("Alternate Main Images:"), m_pathTodaysFolderAlternate, {chooseAlternate, revealAlternate, clearAlternate});

    m_pathBackupIncoming = makePathControl(QStringLiteral("pathControlBackupIncoming"), folders);
    QPushButton* chooseBackup = makeButton(QStringLiteral("Choose…"), QStringLiteral("buttonSetBackupIncoming"), folders);
    QPushButton* revealBackup = makeButton(QStringLiteral("Reveal"), QStringLiteral("buttonRevealBackupIncoming"), folders);
    m_buttonBackupEnabled = new QCheckBox(QStringLiteral("Copy incoming photos"), folders);
    m_buttonBackupEnabled->setObjectName(QStringLiteral("buttonBackupIncomingEnabled"));
    connect(m_pathBackupIncoming, &PartialPathControl::clicked, this, [this] { setBackupIncoming(m_pathBackupIncoming); });
    connect(m_pathBackupIncoming, &PartialPathControl::folderDropped, this, [this](const QUrl& folder) { useBackupFolder(folder); });
    connect(chooseBackup, &QPushButton::clicked, this, [this, chooseBackup] { setBackupIncoming(chooseBackup); });
    connect(revealBackup, &QPushButton::clicked, this, &QAVO_prefsHotFolder::revealBackupIncoming);
    m_buttonRevealBackup = revealBackup;
    connect(m_buttonBackupEnabled, &QCheckBox::clicked, this, &QAVO_prefsHotFolder::setBackupIncomingEnabled);
    folderRow(QStringLiteral("Backup:"), m_pathBackupIncoming, {chooseBackup, revealBackup});
    grid->addWidget(m_buttonBackupEnabled, row++, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(folders);

    // Today's folder and the sitting folder's name.
    auto* naming = new QGroupBox(QStringLiteral("Today's folder and sitting folders"), content);
    auto* form = new QFormLayout(naming);
    auto* dateRow = new QHBoxLayout;
    m_popupDateFormat = new QAVO_DateFormatPopup(this, naming);
    m_popupDateFormat->setObjectName(QStringLiteral("popupDateFormat"));
    m_popupDateFormat->addItems(dateFormatStrings());
    connect(m_popupDateFormat, &QComboBox::activated, this, [this](int index) {
        const QString chosen = m_popupDateFormat->itemText(index);
        if (chosen == kCustomDateFormatTitle)
            setCustomDateFormat();
        else if (index >= 0 && index < dateFormatStrings().size())
            setTodaysDateFormat(chosen);
    });
    m_fieldCustomDateFormat = new QLineEdit(naming);
    m_fieldCustomDateFormat->setObjectName(QStringLiteral("fieldCustomDateFormat"));
    m_fieldCustomDateFormat->setPlaceholderText(QStringLiteral("for example yyyy_MM_dd"));
    m_fieldCustomDateFormat->hide();
    connect(m_fieldCustomDateFormat, &QLineEdit::editingFinished, this, [this] {
        if (!m_fieldCustomDateFormat->text().isEmpty())
            Defaults::standard().setString(kTodaysDateFormatKey, m_fieldCustomDateFormat->text());
    });
    m_labelTodaysDate = new QLabel(naming);
    m_labelTodaysDate->setObjectName(QStringLiteral("labelTodaysDate"));
    dateRow->addWidget(m_popupDateFormat);
    dateRow->addWidget(m_fieldCustomDateFormat);
    dateRow->addWidget(m_labelTodaysDate, 1);
    form->addRow(QStringLiteral("Today's folder:"), dateRow);

    auto* patternRow = new QHBoxLayout;
    m_tokenFieldExample = new QAVO_TokenField(naming);
    m_tokenFieldExample->setObjectName(QStringLiteral("tokenFieldExample"));
    m_tokenFieldExample->setEditable(false);
    QPushButton* editPattern = makeButton(QStringLiteral("Edit…"), QStringLiteral("buttonEditSittingFolderPattern"), naming);
    connect(editPattern, &QPushButton::clicked, this, [this, editPattern] { showTokenEditorPopover(editPattern); });
    patternRow->addWidget(m_tokenFieldExample, 1);
    patternRow->addWidget(editPattern);
    form->addRow(QStringLiteral("Sitting folder:"), patternRow);
    m_textFieldExample = new QLineEdit(naming);
    m_textFieldExample->setObjectName(QStringLiteral("textFieldExample"));
    m_textFieldExample->setReadOnly(true);
    form->addRow(QStringLiteral("Example:"), m_textFieldExample);
    auto* reset = new QCheckBox(QStringLiteral("Reset today's folder at working midnight"), naming);
    reset->setObjectName(QStringLiteral("buttonResetTodaysFolderAtWorkingMidnight"));
    MRVKLN_binding::bind(reset, "checked", QStringLiteral("prefResetTodaysFolderAtWorkingMidnight"));
    form->addRow(reset);
    m_buttonPromptForSittingFolderName = new QAVO_MixedStateCheckBox(QStringLiteral("Confirm the sitting folder's name at each sitting"), naming);
    m_buttonPromptForSittingFolderName->setObjectName(QStringLiteral("buttonPromptForSittingFolderName"));
    MRVKLN_binding::bind(m_buttonPromptForSittingFolderName, "checked", kPromptForSittingFolderNameKey);
    form->addRow(m_buttonPromptForSittingFolderName);
    layout->addWidget(naming);

    // Sitting modes.
    auto* modes = new QGroupBox(QStringLiteral("Sitting modes"), content);
    auto* modesGrid = new QGridLayout(modes);
    int modeRow = 0;
    const auto modeBox = [&](QCheckBox* box, const QString& name, const QString& key, QWidget* extra = nullptr) {
        box->setObjectName(name);
        MRVKLN_binding::bind(box, "checked", key);
        modesGrid->addWidget(box, modeRow, 0);
        if (extra)
            modesGrid->addWidget(extra, modeRow, 1);
        ++modeRow;
    };
    const auto seconds = [modes](const QString& key, const QString& name) {
        auto* spin = new QSpinBox(modes);
        spin->setObjectName(name);
        spin->setRange(0, 86400);
        spin->setSuffix(QStringLiteral(" s"));
        MRVKLN_binding::bind(spin, "value", key);
        return spin;
    };
    modeBox(new QCheckBox(QStringLiteral("Customer order mode"), modes), QStringLiteral("buttonCustomerOrderMode"),
            QStringLiteral("prefCustomerOrderMode"));
    m_buttonCustomerQueueMode = new QAVO_MixedStateCheckBox(QStringLiteral("Customer queue: next customer after"), modes);
    modeBox(m_buttonCustomerQueueMode, QStringLiteral("buttonCustomerQueueMode"), kCustomerNameQueueModeKey,
            seconds(QStringLiteral("prefTimeSinceLastPhotoDequeueNextCustomer"), QStringLiteral("fieldDequeueSeconds")));
    m_buttonCustomerQueueRest = new QCheckBox(QStringLiteral("Customer queue rests for"), modes);
    m_buttonCustomerQueueRest->setToolTip(kQueueRestTooltip);
    modeBox(m_buttonCustomerQueueRest, QStringLiteral("buttonCustomerQueueRest"), QStringLiteral("prefCustomerQueueModeRequiresResting"),
            seconds(QStringLiteral("prefCustomerQueueModeRestingDuration"), QStringLiteral("fieldRestingSeconds")));
    auto* previewerRow = new QWidget(modes);
    auto* previewerButtons = new QHBoxLayout(previewerRow);
    previewerButtons->setContentsMargins(0, 0, 0, 0);
    QPushButton* previewerPrefs = makeButton(QStringLiteral("Previewer…"), QStringLiteral("buttonPreviewerModePrefs"), previewerRow);
    QPushButton* ondrivuPrefs = makeButton(QStringLiteral("Default Template…"), QStringLiteral("buttonOndrivuPrefs"), previewerRow);
    connect(previewerPrefs, &QPushButton::clicked, this, [this, previewerPrefs] { showPreviewerModePrefs(previewerPrefs); });
    connect(ondrivuPrefs, &QPushButton::clicked, this, [this, ondrivuPrefs] { showOndrivuPrefs(ondrivuPrefs); });
    previewerButtons->addWidget(previewerPrefs);
    previewerButtons->addWidget(ondrivuPrefs);
    previewerButtons->addStretch();
    m_buttonQavoPreviewerMode = new QCheckBox(QStringLiteral("QAVO-Previewer mode"), modes);
    modeBox(m_buttonQavoPreviewerMode, QStringLiteral("buttonQavoPreviewerMode"), QStringLiteral("prefQavoPreviewerMode"), previewerRow);
    m_buttonCustomLayoutMode = new QCheckBox(QStringLiteral("Custom layout mode (kiosk)"), modes);
    modeBox(m_buttonCustomLayoutMode, QStringLiteral("buttonCustomLayoutMode"), QStringLiteral("prefCustomSittingLayoutOndv"));
    m_buttonDisplayImagesForMinDuration = new QAVO_MixedStateCheckBox(QStringLiteral("Show each new photo for at least"), modes);
    modeBox(m_buttonDisplayImagesForMinDuration, QStringLiteral("buttonDisplayImagesForMinDuration"), kDisplayImagesForFixedDurationKey,
            seconds(QStringLiteral("prefDurationForDisplayImagesForFixedDuration"), QStringLiteral("fieldDisplaySeconds")));
    layout->addWidget(modes);

    // Countdown, wallpaper, send-on packages and the test images.
    auto* sitting = new QGroupBox(QStringLiteral("Sitting start"), content);
    auto* sittingGrid = new QGridLayout(sitting);
    auto* ascending = new QCheckBox(QStringLiteral("Count upwards"), sitting);
    ascending->setObjectName(QStringLiteral("buttonSessionTimerAscending"));
    MRVKLN_binding::bind(ascending, "checked", QStringLiteral("prefSittingCountdownTimerIsAscending"));
    m_labelSessionTimer = new QLabel(sitting);
    m_labelSessionTimer->setObjectName(QStringLiteral("labelSessionTimer"));
    auto* duration = new QSpinBox(sitting);
    duration->setObjectName(QStringLiteral("fieldSessionTimerDuration"));
    duration->setRange(0, 3600);
    MRVKLN_binding::bind(duration, "value", QStringLiteral("prefSittingCountdownTimerDuration"));
    sittingGrid->addWidget(ascending, 0, 0);
    sittingGrid->addWidget(m_labelSessionTimer, 0, 1);
    sittingGrid->addWidget(duration, 0, 2);
    QPushButton* wallpaper = makeButton(QStringLiteral("Wallpaper…"), QStringLiteral("buttonChooseWallpaper"), sitting);
    connect(wallpaper, &QPushButton::clicked, this, [this, wallpaper] { chooseWallpaper(wallpaper); });
    sittingGrid->addWidget(wallpaper, 1, 0);
    m_buttonTestImages = makeButton(QStringLiteral("Test Images…"), QStringLiteral("buttonMakeTestImages"), sitting);
    connect(m_buttonTestImages, &QPushButton::clicked, this, [this] { makeTestImages(m_buttonTestImages); });
    sittingGrid->addWidget(m_buttonTestImages, 1, 1);
    int column = 0;
    for (qsizetype i = 0; i < qsizetype(std::size(kSendOnIdentifiers)); ++i)
        sittingGrid->addWidget(PackagesPicker::sendOnButtonCell(kSendOnIdentifiers[i], kSendOnTitles[i], sitting, false), 2, column++);
    layout->addWidget(sitting);
    layout->addStretch();
    outer->addWidget(QAVO_prefs::scrolled(content, this));
}

void QAVO_prefsHotFolder::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (QWidget* focused = window()->focusWidget())
        focused->clearFocus();
}

// ---- Bound values

void QAVO_prefsHotFolder::setHotFolderIndex(const QVariant& index)
{
    const QVariant previous = m_hotFolderIndex;
    // The first call is the tab loading; every later one is a change, also on a fresh station
    // where the key has no value yet (an absent type counts as 0, a folder of the user's choice).
    const bool loaded = m_hotFolderIndexLoaded;
    m_hotFolderIndex = index;
    m_hotFolderIndexLoaded = true;
    const qint64 type = index.toLongLong();
    if (m_popupHotFolderType)
        m_popupHotFolderType->setCurrentIndex(type >= 0 && type < m_popupHotFolderType->count() ? int(type) : -1);
    const bool chosenFolder = !isHotFolderTypeCamera();
    if (m_pathHotFolder)
        m_pathHotFolder->setEnabled(chosenFolder);
    if (m_hotFolderChooser)
        m_hotFolderChooser->setEnabled(chosenFolder);
    // Checked only when the type changes while the tab exists.
    if (loaded && index.isValid() && previous.toLongLong() != type)
        warnIfHelperAppMissingForHotFolder(type);
}

bool QAVO_prefsHotFolder::isHotFolderTypeCamera() const
{
    const qint64 type = m_hotFolderIndex.toLongLong();
    return type == 1 || type == 2 || type == 4;
}

bool QAVO_prefsHotFolder::isHotFolderTypeCameraCard() const
{
    return m_hotFolderIndex.toLongLong() == 3;
}

void QAVO_prefsHotFolder::warnIfHelperAppMissingForHotFolder(qint64 type)
{
    if (type != 1 && type != 2 && type != 4)
        return;
    const QString identifier = ImageBrowserViewControllerQV::hotFolderType(int(type)).bundleIdentifier;
    if (identifier.isEmpty() || !Workspace::urlForApplicationWithBundleIdentifier(identifier).isEmpty())
        return;
    Logger::error(QStringLiteral("%1: %2 is not installed on this machine")
                      .arg(QStringLiteral("-[QAVO_prefsHotFolder warnIfHelperAppMissingForHotFolder:]"), Logger::escaped(identifier)));
    QVariantMap options{
        {MRVKLN_NSObjectOpenSave::kMessageTextKey, QStringLiteral("There is a problem with this installation")},
        {MRVKLN_NSObjectOpenSave::kInformativeTextKey,
         QStringLiteral("Please install the %1 helper tool now").arg(identifier.section(QLatin1Char('.'), -1))},
        {MRVKLN_NSObjectOpenSave::kAlertStyleKey, MRVKLN_NSObjectOpenSave::kAlertStyleCritical},
        {MRVKLN_NSObjectOpenSave::kButtonsKey, QVariantMap{{QStringLiteral("OK"), 1}}},
    };
    if (QWidget* window = QAVO_prefs::windowOf(this))
        options.insert(MRVKLN_NSObjectOpenSave::kWindowKey, QVariant::fromValue<QWidget*>(window));
    MRVKLN_NSObjectOpenSave::alertPanelWithOptions(nullptr, options, {});
}

void QAVO_prefsHotFolder::setResetTodaysFolderAtWorkingMidnight(bool reset)
{
    m_resetTodaysFolderAtWorkingMidnight = reset;
    refreshDependentCheckBoxes();
}

void QAVO_prefsHotFolder::setCustomerOrderMode(bool on)
{
    m_customerOrderMode = on;
    refreshDependentCheckBoxes();
}

void QAVO_prefsHotFolder::setQavoPreviewerMode(bool on)
{
    m_qavoPreviewerMode = on;
    refreshDependentCheckBoxes();
}

void QAVO_prefsHotFolder::setCustomLayoutMode(bool on)
{
    m_customLayoutMode = on;
    refreshTooltips();
}

void QAVO_prefsHotFolder::setCustomerName(const QString& name)
{
    m_customerName = name;
    refreshExample();
}

void QAVO_prefsHotFolder::setSittingFolderName(const QString& name)
{
    m_sittingFolderName = name;
    refreshExample();
}

QString QAVO_prefsHotFolder::sittingFolderExample() const
{
    if (m_customerName.isEmpty() || !m_sittingFolderName.contains(kCurrentBaseName))
        return m_sittingFolderName;
    QString example = m_sittingFolderName;
    return example.replace(kCurrentBaseName, m_customerName);
}

void QAVO_prefsHotFolder::refreshExample()
{
    if (m_textFieldExample)
        m_textFieldExample->setText(sittingFolderExample());
}

QString QAVO_prefsHotFolder::titleSessionTimer() const
{
    return m_isAscendingSessionTimer ? QStringLiteral("Count up to") : QStringLiteral("Count down from");
}

QString QAVO_prefsHotFolder::tooltipQavoPreviewerMode() const
{
    return m_customLayoutMode ? QStringLiteral("This feature is unavailable while 'Custom layout mode' is enabled. Disable that "
                                               "setting first to use QAVO-Previewer mode.")
                              : QString();
}

QString QAVO_prefsHotFolder::tooltipCustomLayoutMode() const
{
    return m_qavoPreviewerMode ? QStringLiteral("This feature is unavailable while 'QAVO-Previewer mode' is enabled. Disable that "
                                                "setting first to use Custom layout mode.")
                               : QString();
}

QString QAVO_prefsHotFolder::tooltipPromptForSittingFolderName() const
{
    return m_resetTodaysFolderAtWorkingMidnight ? kPromptInactiveTooltip : kPromptActiveTooltip;
}

QString QAVO_prefsHotFolder::tooltipCustomerQueueMode() const
{
    return m_customerOrderMode ? kQueueActiveTooltip : kQueueInactiveTooltip;
}

QString QAVO_prefsHotFolder::tooltipDisplayImagesForMinDuration() const
{
    return m_customerOrderMode || !m_qavoPreviewerMode ? kDisplayInactiveTooltip : kDisplayActiveTooltip;
}

void QAVO_prefsHotFolder::refreshTooltips()
{
    if (!m_buttonQavoPreviewerMode)
        return;
    m_buttonQavoPreviewerMode->setToolTip(tooltipQavoPreviewerMode());
    m_buttonCustomLayoutMode->setToolTip(tooltipCustomLayoutMode());
    m_buttonPromptForSittingFolderName->setToolTip(tooltipPromptForSittingFolderName());
    m_buttonCustomerQueueMode->setToolTip(tooltipCustomerQueueMode());
    m_buttonDisplayImagesForMinDuration->setToolTip(tooltipDisplayImagesForMinDuration());
}

// Each box shows mixed while its own setting is on but inactive; with its setting off the binding
// shows it as it is.
void QAVO_prefsHotFolder::refreshDependentCheckBoxes()
{
    refreshTooltips();
    if (!m_buttonPromptForSittingFolderName)
        return;
    const Defaults& defaults = Defaults::standard();
    auto mixed = [](QCheckBox* box, bool allowsMixed, Qt::CheckState state) {
        static_cast<QAVO_MixedStateCheckBox*>(box)->setMixedState(allowsMixed, state);
    };
    if (defaults.integerForKey(kPromptForSittingFolderNameKey) != 0) {
        const bool reset = m_resetTodaysFolderAtWorkingMidnight;
        mixed(m_buttonPromptForSittingFolderName, reset, reset ? Qt::PartiallyChecked : Qt::Checked);
    }
    if (defaults.boolForKey(kCustomerNameQueueModeKey))
        mixed(m_buttonCustomerQueueMode, !m_customerOrderMode, m_customerOrderMode ? Qt::Checked : Qt::PartiallyChecked);
    if (defaults.boolForKey(kDisplayImagesForFixedDurationKey)) {
        const bool inactive = m_customerOrderMode || !m_qavoPreviewerMode;
        mixed(m_buttonDisplayImagesForMinDuration, inactive, inactive ? Qt::PartiallyChecked : Qt::Checked);
    }
}

void QAVO_prefsHotFolder::setShowExpertFeatures(bool show)
{
    if (m_showExpertFeatures == show)
        return;
    m_showExpertFeatures = show;
}

// ---- Folders

QUrl QAVO_prefsHotFolder::urlHotFolder() const
{
    return Defaults::standard().urlForKey(kHotFolderURLKey);
}

void QAVO_prefsHotFolder::setUrlHotFolder(const QUrl& url)
{
    Defaults::standard().setURL(kHotFolderURLKey, url);
}

QUrl QAVO_prefsHotFolder::urlTodaysFolderRoot() const
{
    return savedFolderURL(kMainImagesKey);
}

void QAVO_prefsHotFolder::setUrlTodaysFolderRoot(const QUrl& url)
{
    saveFolderURL(kMainImagesKey, url);
}

QUrl QAVO_prefsHotFolder::urlTodaysFolderRootAlternate() const
{
    return savedFolderURL(kMainImagesAlternateKey);
}

void QAVO_prefsHotFolder::setUrlTodaysFolderRootAlternate(const QUrl& url)
{
    saveFolderURL(kMainImagesAlternateKey, url);
}

void QAVO_prefsHotFolder::refreshFolders()
{
    if (!m_pathHotFolder)
        return;
    m_pathHotFolder->setObjectValue(urlHotFolder());
    m_pathTodaysFolder->setObjectValue(urlTodaysFolderRoot());
    m_pathTodaysFolderAlternate->setObjectValue(urlTodaysFolderRootAlternate());
    m_pathBackupIncoming->setObjectValue(m_backupIncomingImages ? m_backupIncomingImages->URL() : QUrl());
    m_buttonBackupEnabled->setChecked(m_backupIncomingImages && m_backupIncomingImages->enabled());
    m_buttonBackupEnabled->setEnabled(m_backupIncomingImages.has_value());
    m_buttonRevealAlternate->setEnabled(!urlTodaysFolderRootAlternate().isEmpty());
    m_buttonRevealBackup->setEnabled(m_backupIncomingImages && !m_backupIncomingImages->URL().isEmpty());
}

void QAVO_prefsHotFolder::saveBackupIncoming()
{
    if (m_backupIncomingImages)
        m_backupIncomingImages->saveToUserDefaultsWithKey(kBackupIncomingKey);
    refreshFolders();
}

void QAVO_prefsHotFolder::setBackupIncomingEnabled(bool enabled)
{
    if (!m_backupIncomingImages)
        return;
    m_backupIncomingImages->setEnabled(enabled);
    saveBackupIncoming();
}

QString QAVO_prefsHotFolder::todaysDateFormat() const
{
    const QVariant stored = Defaults::standard().objectForKey(kTodaysDateFormatKey);
    return stored.typeId() == QMetaType::QString ? stored.toString() : kDefaultDateFormat;
}

void QAVO_prefsHotFolder::setTodaysDateFormat(const QString& format)
{
    m_isCustomTodaysDate = false;
    if (m_fieldCustomDateFormat)
        m_fieldCustomDateFormat->hide();
    Defaults::standard().setString(kTodaysDateFormatKey, format);
}

QString QAVO_prefsHotFolder::todaysDateString() const
{
    return MRVKLN_NSDateAdditions::stringWithUTSFormat(QDateTime::currentDateTime(), todaysDateFormat());
}

void QAVO_prefsHotFolder::setCustomDateFormat()
{
    m_isCustomTodaysDate = true;
    Logger::error(QStringLiteral("-[QAVO_prefsHotFolder setCustomDateFormat:]"));
    m_fieldCustomDateFormat->setText(todaysDateFormat());
    m_fieldCustomDateFormat->show();
    m_fieldCustomDateFormat->setFocus(Qt::OtherFocusReason);
}

void QAVO_prefsHotFolder::menuNeedsUpdate()
{
    Logger::error(QStringLiteral("-[QAVO_prefsHotFolder menuNeedsUpdate:]"));
    if (m_popupDateFormat->findText(kCustomDateFormatTitle) >= 0)
        return;
    m_popupDateFormat->insertSeparator(m_popupDateFormat->count());
    m_popupDateFormat->addItem(kCustomDateFormatTitle);
}

bool QAVO_prefsHotFolder::didReveal(QObject* sender)
{
    auto* path = qobject_cast<PartialPathControl*>(sender);
    if (!path || !(path->clickModifiers() & Qt::ControlModifier))
        return false;
    MRVKLN_Extras_NSURL::revealInFinder(path->clickedPathItem().url);
    return true;
}

void QAVO_prefsHotFolder::setFolder(const QVariant& start, const QString& message, const std::function<void(const QUrl&)>& onOK)
{
    QVariantMap options{
        {MRVKLN_NSObjectOpenSave::kMessageKey, message},
        {MRVKLN_NSObjectOpenSave::kPromptKey, QStringLiteral("Set Folder")},
        {MRVKLN_NSObjectOpenSave::kCanSelectHiddenExtensionKey, true},
        {MRVKLN_NSObjectOpenSave::kCanChooseFilesKey, false},
        {MRVKLN_NSObjectOpenSave::kAllowsMultipleSelectionKey, false},
        {MRVKLN_NSObjectOpenSave::kCanChooseDirectoriesKey, true},
        {MRVKLN_NSObjectOpenSave::kCanCreateDirectoriesKey, true},
    };
    if (start.typeId() == QMetaType::QUrl && !start.toUrl().isEmpty())
        options.insert(MRVKLN_NSObjectOpenSave::kDirectoryURLKey, start.toUrl());
    else if (start.typeId() == QMetaType::QString && !start.toString().isEmpty())
        options.insert(MRVKLN_NSObjectOpenSave::kDirectoryURLKey, QUrl::fromLocalFile(start.toString()));
    if (QWidget* window = QAVO_prefs::windowOf(this))
        options.insert(MRVKLN_NSObjectOpenSave::kWindowKey, QVariant::fromValue<QWidget*>(window));
    MRVKLN_NSObjectOpenSave::openPanelWithOptions(this, options, [self = QPointer<QAVO_prefsHotFolder>(this), onOK](QFileDialog* panel, qint64 response) {
        if (!self || response != MRVKLN_NSObjectOpenSave::kModalResponseOK || !panel || panel->selectedUrls().isEmpty())
            return;
        onOK(panel->selectedUrls().first());
    });
}

void QAVO_prefsHotFolder::setHotFolder(QObject* sender)
{
    if (didReveal(sender))
        return;
    setFolder(urlHotFolder(), QStringLiteral("Please set the 'Hot' folder"), [this](const QUrl& url) { setUrlHotFolder(url); });
}

void QAVO_prefsHotFolder::setTodaysFolder(QObject* sender)
{
    if (didReveal(sender))
        return;
    setFolder(urlTodaysFolderRoot(), QStringLiteral("Please set the 'Main Images' folder"),
              [this](const QUrl& url) { setUrlTodaysFolderRoot(url); });
}

void QAVO_prefsHotFolder::setTodaysFolderAlternate(QObject* sender)
{
    if (didReveal(sender))
        return;
    setFolder(urlTodaysFolderRootAlternate(), QStringLiteral("Please set the *alternate* 'Main Images' folder"),
              [this](const QUrl& url) { setUrlTodaysFolderRootAlternate(url); });
}

void QAVO_prefsHotFolder::setBackupIncoming(QObject* sender)
{
    if (didReveal(sender))
        return;
    const QUrl start = m_backupIncomingImages ? m_backupIncomingImages->URL() : QUrl();
    setFolder(start, QStringLiteral("Please set the backup folder"), [this](const QUrl& url) { useBackupFolder(url); });
}

void QAVO_prefsHotFolder::useBackupFolder(const QUrl& url)
{
    if (m_backupIncomingImages)
        m_backupIncomingImages->setURL(url);
    else
        m_backupIncomingImages = QAVO_SavedFolderPath::withURL(url);
    m_backupIncomingImages->setEnabled(true);
    saveBackupIncoming();
}

void QAVO_prefsHotFolder::clearTodaysFolderAlternate()
{
    setUrlTodaysFolderRootAlternate(QUrl());
}

void QAVO_prefsHotFolder::revealHotFolder()
{
    MRVKLN_Extras_NSURL::revealInFinder(urlHotFolder());
}

void QAVO_prefsHotFolder::revealTodaysFolder()
{
    MRVKLN_Extras_NSURL::revealInFinder(urlTodaysFolderRoot());
}

void QAVO_prefsHotFolder::revealTodaysFolderAlternate()
{
    MRVKLN_Extras_NSURL::revealInFinder(urlTodaysFolderRootAlternate());
}

void QAVO_prefsHotFolder::revealBackupIncoming()
{
    if (m_backupIncomingImages)
        MRVKLN_Extras_NSURL::revealInFinder(m_backupIncomingImages->URL());
}

void QAVO_prefsHotFolder::chooseWallpaper(QObject*)
{
    QAVO_ImageMenu::popUp(QAVO_ImageMenu::wallpaperMenu(this));
}

void QAVO_prefsHotFolder::updatePackageButtons()
{
    PackagesPicker::refreshSendOnButtons(this);
}

// ---- Popovers

void QAVO_prefsHotFolder::showPreviewerModePrefs(QWidget* sender)
{
    PopoverHostedViewController::showPopoverForHostingView<QAVO_prefsPreviewerMode>(
        sender, [](QAVO_prefsPreviewerMode* popover) { popover->setPreferredEdge(PopoverHostedViewController::MaxYEdge); }, {});
}

void QAVO_prefsHotFolder::showOndrivuPrefs(QWidget* sender)
{
    PopoverHostedViewController::showPopoverForHostingView<QAVO_prefsOndrivu>(
        sender, [](QAVO_prefsOndrivu* popover) { popover->setPreferredEdge(PopoverHostedViewController::MaxYEdge); }, {});
}

void QAVO_prefsHotFolder::showTokenEditorPopover(QWidget* sender)
{
    PopoverHostedViewController::showPopoverForHostingView<SittingFolderEditor>(sender ? sender : this, {}, {});
}

void QAVO_prefsHotFolder::makeTestImages(QWidget* sender)
{
    PopoverHostedViewController::showPopoverForHostingView<MakeTestImages>(sender, {}, {});
}
