/*
 * Turns option dictionaries into Qt file dialogs and message boxes, shows them without blocking
 * and hands the outcome to a callback. The three entry points move to the main queue, build a
 * parentless dialog, apply the options, pick a window, connect `finished` and then call present().
 * The reply runs inside the `finished` handler, which afterwards schedules the dialog's deletion,
 * so a raw pointer to it must not be kept. An alert carries its button tags and their order as
 * dynamic properties, written while buttons are added and read back when it ends.
 */
#include "MRVKLN_NSObjectOpenSave.h"

#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "Uti.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

const QString MRVKLN_NSObjectOpenSave::kTitleKey = QStringLiteral("title");
const QString MRVKLN_NSObjectOpenSave::kNameFieldStringValueKey = QStringLiteral("nameFieldStringValue");
const QString MRVKLN_NSObjectOpenSave::kPromptKey = QStringLiteral("prompt");
const QString MRVKLN_NSObjectOpenSave::kMessageKey = QStringLiteral("message");
const QString MRVKLN_NSObjectOpenSave::kCanCreateDirectoriesKey = QStringLiteral("canCreateDirectories");
const QString MRVKLN_NSObjectOpenSave::kCanSelectHiddenExtensionKey = QStringLiteral("canSelectHiddenExtension");
const QString MRVKLN_NSObjectOpenSave::kAccessoryViewKey = QStringLiteral("accessoryView");
const QString MRVKLN_NSObjectOpenSave::kAllowedFileTypesKey = QStringLiteral("allowedFileTypes");
const QString MRVKLN_NSObjectOpenSave::kDirectoryURLKey = QStringLiteral("directoryURL");
const QString MRVKLN_NSObjectOpenSave::kWindowKey = QStringLiteral("window");
const QString MRVKLN_NSObjectOpenSave::kCanChooseFilesKey = QStringLiteral("canChooseFiles");
const QString MRVKLN_NSObjectOpenSave::kCanChooseDirectoriesKey = QStringLiteral("canChooseDirectories");
const QString MRVKLN_NSObjectOpenSave::kAllowsMultipleSelectionKey = QStringLiteral("allowsMultipleSelection");
const QString MRVKLN_NSObjectOpenSave::kRunModalKey = QStringLiteral("runModal");
const QString MRVKLN_NSObjectOpenSave::kMessageTextKey = QStringLiteral("messageText");
const QString MRVKLN_NSObjectOpenSave::kInformativeTextKey = QStringLiteral("informativeText");
const QString MRVKLN_NSObjectOpenSave::kAlertStyleKey = QStringLiteral("alertStyle");
const QString MRVKLN_NSObjectOpenSave::kButtonsKey = QStringLiteral("buttons");
const QString MRVKLN_NSObjectOpenSave::kButtonTitlesKey = QStringLiteral("buttonTitles");
const QString MRVKLN_NSObjectOpenSave::kKeyEquivalentKey = QStringLiteral("keyEquivalent");
const QString MRVKLN_NSObjectOpenSave::kMainWindowValue = QStringLiteral("mainWindow");

namespace {

// Dynamic properties that carry an alert's button tags and their order.
constexpr char kTagProperty[] = "MRVKLN_tag";
constexpr char kButtonOrderProperty[] = "MRVKLN_buttons";

// The temporary QDebug writes out what it holds when it is destroyed at the end of its statement,
// so the string is complete by the time it is returned.
QString describeOpenSave(const QVariantMap& options)
{
    QString text;
    QDebug(&text).noquote() << options;
    return text;
}

// Gives null for an absent option, a value that is no QObject pointer and an object that is no
// widget, so callers need a single null test.
QWidget* widgetFrom(const QVariant& value)
{
    if (!value.canConvert<QObject*>())
        return nullptr;
    return qobject_cast<QWidget*>(value.value<QObject*>());
}

// Tests the stored type exactly, because toString() would also turn numbers and other values into
// text.
bool isString(const QVariant& value)
{
    return value.typeId() == QMetaType::QString;
}

// Integers count as flags too, 0 being false. An absent option fails the test, which lets the
// caller keep its default.
bool isBool(const QVariant& value)
{
    return value.typeId() == QMetaType::Bool || value.typeId() == QMetaType::Int
           || value.typeId() == QMetaType::LongLong;
}

bool isList(const QVariant& value)
{
    return value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList;
}

// Prefers the active visible QMainWindow, then the first visible one, then whatever window is
// active. The result is null when the application has no active window either.
QWidget* mainWindow()
{
    QWidget* fallback = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || !qobject_cast<QMainWindow*>(widget))
            continue;
        if (widget->isActiveWindow())
            return widget;
        if (!fallback)
            fallback = widget;
    }
    return fallback ? fallback : QApplication::activeWindow();
}

// The "window" option if it names a window, else the calling widget's window, else none.
QWidget* chooseWindow(QObject* receiver, const QVariantMap& options, bool acceptMainWindow)
{
    const QVariant option = options.value(MRVKLN_NSObjectOpenSave::kWindowKey);
    // The option may name a nested widget; window() climbs to its top-level window, which is what
    // a sheet must be attached to.
    if (QWidget* widget = widgetFrom(option))
        return widget->window();
    // Once the string matches, the result of mainWindow() is final, even when null: the receiver's
    // window is not tried after it.
    if (acceptMainWindow && isString(option) && option.toString() == MRVKLN_NSObjectOpenSave::kMainWindowValue)
        return mainWindow();
    if (auto* widget = qobject_cast<QWidget*>(receiver))
        return widget->window();
    return nullptr;
}

// True while a window-modal dialog is attached to the window.
bool showsSheet(QWidget* window)
{
    // The search is recursive, so it also finds dialogs that belong to other dialogs. Comparing
    // the parent's window leaves those out: a sheet on a sheet has the first sheet as its parent's
    // window, not this one. The dialog's own window() would be no help, as a dialog is its own
    // window.
    const auto dialogs = window->findChildren<QDialog*>();
    return std::any_of(dialogs.begin(), dialogs.end(), [&](QDialog* dialog) {
        return dialog->isVisible() && dialog->windowModality() == Qt::WindowModal && dialog->parentWidget()
               && dialog->parentWidget()->window() == window;
    });
}

// Refusal takes an explicit false or 0; without the option, running application-modal is allowed.
bool runModalRefused(const QVariantMap& options)
{
    const QVariant value = options.value(MRVKLN_NSObjectOpenSave::kRunModalKey);
    return value.isValid() && !value.toBool();
}

// Shows the dialog as a sheet on the window, or application-modal without one.
void present(QDialog* dialog, QWidget* window)
{
    // Neither branch waits for the user. The outcome arrives through `finished`, so handlers have
    // to be connected before this call.
    if (window) {
        // Reparenting replaces the window flags, and without Qt::Dialog the dialog would be
        // embedded in the window as a plain child. From here on the window owns the dialog and
        // destroys it if it goes first.
        dialog->setParent(window, dialog->windowFlags() | Qt::Dialog);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
    } else {
        // open() would make it window-modal.
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
    }
}

// A row above all others in a grid layout (file dialogs lay out their controls in one grid).
void addTopRow(QGridLayout* grid, QWidget* widget)
{
    struct Placed { QLayoutItem* item; int row, column, rowSpan, columnSpan; };
    QList<Placed> placed;
    // Measured while the grid is still filled, so that the new row spans the full width.
    const int columns = std::max(1, grid->columnCount());
    // A grid layout cannot insert a row, so its items are taken out and put back one row lower: an
    // item at row 2 returns at row 3. The position is read before takeAt(), which forgets it, and
    // index 0 is used throughout because the remaining items move up. takeAt() also gives up
    // ownership, which addItem() restores.
    while (grid->count() > 0) {
        Placed entry{};
        grid->getItemPosition(0, &entry.row, &entry.column, &entry.rowSpan, &entry.columnSpan);
        entry.item = grid->takeAt(0);
        placed.append(entry);
    }
    grid->addWidget(widget, 0, 0, 1, columns);
    for (const Placed& entry : placed)
        grid->addItem(entry.item, entry.row + 1, entry.column, entry.rowSpan, entry.columnSpan);
}

void addBottomRow(QGridLayout* grid, QWidget* widget)
{
    // Rows count from 0, so rowCount() is the index of the first row below the existing ones.
    grid->addWidget(widget, grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
}

// Allowed types are type identifiers or bare extensions.
// The file types a chooser takes, named: "Images (*.jpg *.jpeg …)". An abstract type (any image)
// stands for the concrete types the station reads; a bare extension stands for itself.
QStringList nameFilters(const QVariant& allowed)
{
    static const QStringList concreteImageTypes = {Uti::kJPEG, Uti::kPNG,      Uti::kTIFF, Uti::kHEIC,           Uti::kHEIF,
                                                   Uti::kGIF,  Uti::kBMP,      Uti::kJPEG2000, Uti::kPhotoshopImage, Uti::kRawImage};
    QStringList patterns;
    // Both flags start true and a single type that does not conform clears them for good. An image
    // type next to an unrelated one therefore ends up under "Files".
    bool allImages = true;
    bool allPropertyLists = true;
    for (const QString& entry : allowed.toStringList()) {
        QStringList types{entry};
        if (entry == Uti::kImage)
            types = concreteImageTypes;
        for (const QString& type : std::as_const(types)) {
            QStringList extensions = Uti::extensions(type);
            // An entry without known extensions and without a dot is taken as an extension itself:
            // "xyz" gives "*.xyz". One with a dot is an identifier and adds no pattern, yet it
            // still counts towards the kind below.
            if (extensions.isEmpty() && !type.contains(QLatin1Char('.')))
                extensions.append(type);
            // Goes back from the first extension to a type, so that a bare extension can be
            // classed as well as an identifier.
            const QString conforming = extensions.isEmpty() ? type : Uti::typeForExtension(extensions.first());
            allImages = allImages && Uti::conformsTo(conforming, Uti::kImage);
            allPropertyLists = allPropertyLists && Uti::conformsTo(conforming, Uti::kPropertyList);
            for (const QString& extension : std::as_const(extensions))
                if (const QString pattern = QStringLiteral("*.") + extension; !patterns.contains(pattern))
                    patterns.append(pattern);
        }
    }
    // Must come before the kind is chosen: with no entries at all both flags are still true, and
    // the result would be an "Images" filter matching nothing.
    if (patterns.isEmpty())
        return {};
    const QString kind = allImages ? QStringLiteral("Images") : allPropertyLists ? QStringLiteral("Property Lists") : QStringLiteral("Files");
    return {QStringLiteral("%1 (%2)").arg(kind, patterns.join(QLatin1Char(' ')))};
}

// Shared by save and open panels. A value of an unexpected type is treated as if the option were
// absent.
void applyCommonFileOptions(QFileDialog* panel, const QVariantMap& options)
{
    using K = MRVKLN_NSObjectOpenSave;
    panel->setWindowTitle(isString(options.value(K::kTitleKey)) ? options.value(K::kTitleKey).toString() : QString());
    if (isString(options.value(K::kPromptKey)) && !options.value(K::kPromptKey).toString().isEmpty())
        panel->setLabelText(QFileDialog::Accept, options.value(K::kPromptKey).toString());
    // Qt has no switch for folder creation alone: ReadOnly also turns off renaming and deleting in
    // its dialog.
    if (isBool(options.value(K::kCanCreateDirectoriesKey)))
        panel->setOption(QFileDialog::ReadOnly, !options.value(K::kCanCreateDirectoriesKey).toBool());
    const QVariant directory = options.value(K::kDirectoryURLKey);
    if (directory.typeId() == QMetaType::QUrl)
        panel->setDirectory(directory.toUrl().toLocalFile());
    // The message and the accessory both depend on this grid; were the layout of another kind,
    // they would be left out and the rest of the options would still apply.
    auto* grid = qobject_cast<QGridLayout*>(panel->layout());
    const QVariant message = options.value(K::kMessageKey);
    if (grid && isString(message) && !message.toString().isEmpty()) {
        auto* label = new QLabel(message.toString(), panel);
        label->setObjectName(QStringLiteral("MRVKLN_message"));
        label->setWordWrap(true);
        addTopRow(grid, label);
    }
    // Runs after the message has moved the rows down, so the accessory lands beneath everything.
    // Adding it to the layout makes the panel its parent, so it is destroyed with the panel unless
    // it is given another parent first.
    if (QWidget* accessory = widgetFrom(options.value(K::kAccessoryViewKey)); grid && accessory)
        addBottomRow(grid, accessory);
}

QFileDialog* makeFilePanel()
{
    // The in-process dialog: accessory views and messages need its layout, and it runs headless.
    auto* panel = new QFileDialog;
    // Has to be set before layout() is read: Qt builds no widgets of its own for a native dialog,
    // and applyCommonFileOptions() would find no grid.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setOption(QFileDialog::ReadOnly, false);
    return panel;
}

// `routine` is kept as a bare pointer until the panel ends, so it must be a string literal or live
// as long. An empty reply is allowed. Results other than Accepted, closing the window included,
// are reported as cancel.
void connectPanelReply(QFileDialog* panel, const char* routine, MRVKLN_NSObjectOpenSave::PanelReply reply)
{
    QObject::connect(panel, &QDialog::finished, panel, [panel, routine, reply](int result) {
        Logger::error(QStringLiteral("%1 completion").arg(QLatin1String(routine)));
        if (reply)
            reply(panel, result == QDialog::Accepted ? MRVKLN_NSObjectOpenSave::kModalResponseOK
                                                     : MRVKLN_NSObjectOpenSave::kModalResponseCancel);
        // Deferred because the panel is still emitting `finished`; it also lets the reply read the
        // chosen files from a live panel.
        panel->deleteLater();
    });
}

// The title overrides the position when the role is chosen: "Remove" is destructive and "Cancel"
// rejects, in any letter case, even as the first button. The first button becomes the default
// whatever its role.
QPushButton* addAlertButton(QMessageBox* alert, const QString& title, qint64 tag, bool first)
{
    QMessageBox::ButtonRole role = first ? QMessageBox::AcceptRole : QMessageBox::ActionRole;
    if (title.compare(QLatin1String("remove"), Qt::CaseInsensitive) == 0)
        role = QMessageBox::DestructiveRole;
    else if (title.compare(QLatin1String("cancel"), Qt::CaseInsensitive) == 0)
        role = QMessageBox::RejectRole;
    QPushButton* button = alert->addButton(title, role);
    button->setProperty(kTagProperty, tag);
    // The message box arranges its buttons by role, so the order of adding is recorded on the box
    // itself. property() returns a copy, which is why the longer list is written back.
    QVariantList order = alert->property(kButtonOrderProperty).toList();
    order.append(QVariant::fromValue<QObject*>(button));
    alert->setProperty(kButtonOrderProperty, order);
    if (first)
        alert->setDefaultButton(button);
    if (role == QMessageBox::RejectRole)
        alert->setEscapeButton(button);
    return button;
}

// Carriage return makes the button the default and the escape character makes it the escape
// button, replacing what addAlertButton() chose, so this must run after it. Other text becomes a
// shortcut, and an empty key changes nothing.
void applyKeyEquivalent(QMessageBox* alert, QPushButton* button, const QString& key)
{
    if (key == QLatin1String("\r"))
        alert->setDefaultButton(button);
    else if (key == QLatin1String("\033"))
        alert->setEscapeButton(button);
    else if (!key.isEmpty())
        button->setShortcut(QKeySequence(key));
}

void applyAlertOptions(QMessageBox* alert, const QVariantMap& options)
{
    using K = MRVKLN_NSObjectOpenSave;
    alert->setText(isString(options.value(K::kMessageTextKey)) ? options.value(K::kMessageTextKey).toString() : QString());
    alert->setInformativeText(isString(options.value(K::kInformativeTextKey))
                                  ? options.value(K::kInformativeTextKey).toString()
                                  : QString());
    // Without the option the alert has no icon; a number outside the known styles gets the warning
    // icon.
    if (options.contains(K::kAlertStyleKey)) {
        switch (options.value(K::kAlertStyleKey).toLongLong()) {
        case K::kAlertStyleInformational: alert->setIcon(QMessageBox::Information); break;
        case K::kAlertStyleCritical: alert->setIcon(QMessageBox::Critical); break;
        default: alert->setIcon(QMessageBox::Warning); break;
        }
    }
    const QVariantMap keys = options.value(K::kKeyEquivalentKey).toMap();
    const QVariant buttons = options.value(K::kButtonsKey);
    const QVariant titles = options.value(K::kButtonTitlesKey);
    // The "buttons" map wins over "buttonTitles" when both are given. {"Cancel": 1000, "Remove":
    // 1001} adds Remove first, as the default answering 1001, and then Cancel answering 1000.
    if (buttons.typeId() == QMetaType::QVariantMap) {
        // Highest number first: it is the default button.
        QList<QPair<qint64, QString>> byTag;
        const QVariantMap map = buttons.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            byTag.append({it.value().toLongLong(), it.key()});
        // The map iterates in title order and the sort is stable, so titles with equal numbers
        // stay alphabetical.
        std::stable_sort(byTag.begin(), byTag.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [tag, title] : byTag) {
            QPushButton* button = addAlertButton(alert, title, tag, K::alertButtons(alert).isEmpty());
            applyKeyEquivalent(alert, button, keys.value(title).toString());
        }
    } else if (isList(titles)) {
        // Tags count up from 1000 in list order: for "Save", "Cancel" the answers are 1000 and
        // 1001.
        qint64 tag = K::kAlertFirstButtonReturn;
        for (const QString& title : titles.toStringList()) {
            QPushButton* button = addAlertButton(alert, title, tag++, K::alertButtons(alert).isEmpty());
            applyKeyEquivalent(alert, button, keys.value(title).toString());
        }
    }
    // Also covers an empty map or list. Left without buttons, QMessageBox would add an OK of its
    // own that has no tag, and alertResponse() would return the raw result code.
    if (K::alertButtons(alert).isEmpty())
        addAlertButton(alert, QStringLiteral("OK"), K::kAlertFirstButtonReturn, true);
    // Last: the message box rebuilds its layout when its texts change.
    if (QWidget* accessory = widgetFrom(options.value(K::kAccessoryViewKey))) {
        if (auto* grid = qobject_cast<QGridLayout*>(alert->layout())) {
            // The accessory takes over the row of the button box, which moves one down: with the
            // buttons at row 2, the accessory goes to row 2 and the buttons to row 3. If the box
            // is not found, the accessory goes below the last row.
            const int buttonsIndex = grid->indexOf(alert->findChild<QDialogButtonBox*>());
            int row = grid->rowCount(), column = 0, rowSpan = 1, columnSpan = 1;
            if (buttonsIndex >= 0) {
                grid->getItemPosition(buttonsIndex, &row, &column, &rowSpan, &columnSpan);
                QLayoutItem* item = grid->takeAt(buttonsIndex);
                grid->addItem(item, row + 1, column, rowSpan, columnSpan);
            }
            grid->addWidget(accessory, row, 0, 1, std::max(1, grid->columnCount()));
        }
    }
}

} // namespace

void MRVKLN_NSObjectOpenSave::savePanelWithOptions(QObject* receiver, const QVariantMap& options, PanelReply reply)
{
    Logger::error(QStringLiteral("MRVKLN_NSObjectOpenSave::savePanelWithOptions options:%1").arg(Logger::escaped(describeOpenSave(options))));
    // Options and reply are copied because the caller may be gone when this runs. The receiver is
    // held weakly: if it has been destroyed by then, it reads as null and no longer supplies a
    // window.
    MRVKLN_Dispatch::performAsyncOnMainQueue([caller = QPointer(receiver), options, reply] {
        QFileDialog* panel = makeFilePanel();
        panel->setAcceptMode(QFileDialog::AcceptSave);
        panel->setFileMode(QFileDialog::AnyFile);
        applyCommonFileOptions(panel, options);
        const QVariant name = options.value(kNameFieldStringValueKey);
        panel->selectFile(isString(name) ? name.toString() : QStringLiteral("Untitled"));
        const QVariant allowed = options.value(kAllowedFileTypesKey);
        if (isList(allowed)) {
            panel->setNameFilters(nameFilters(allowed));
            // Cuts the suffix out of the filter text: "Images (*.jpg *.jpeg)" becomes "*.jpg
            // *.jpeg)", then "*.jpg", then "jpg". With a single pattern, "*.txt)" has no space to
            // cut at, so the closing bracket is removed separately.
            const QStringList first = nameFilters(allowed);
            // The first pattern of "Kind (*.ext …)".
            if (!first.isEmpty())
                panel->setDefaultSuffix(first.first().section(QLatin1Char('('), 1).section(QLatin1Char(' '), 0, 0).section(QLatin1Char(')'), 0, 0).mid(2));
        }
        // False means that the string "mainWindow" is not honoured for file panels; the receiver's
        // window is used instead.
        QWidget* window = chooseWindow(caller.data(), options, false);
        connectPanelReply(panel, "MRVKLN_NSObjectOpenSave::savePanelWithOptions", reply);
        present(panel, window);
    });
}

QPointer<QFileDialog> MRVKLN_NSObjectOpenSave::openPanelWithOptions(QObject* receiver, const QVariantMap& options,
                                                                    PanelReply reply)
{
    Logger::error(QStringLiteral("MRVKLN_NSObjectOpenSave::openPanelWithOptions options:%1").arg(Logger::escaped(describeOpenSave(options))));
    QPointer<QFileDialog> made;
    // The panel is made synchronously so that there is a pointer to return, and configured in a
    // second step. The guarded pointer goes null if the panel is destroyed in between, which the
    // next block checks.
    MRVKLN_Dispatch::performSyncOnMainQueue([&made] { made = makeFilePanel(); });
    MRVKLN_Dispatch::performInlineOnMainQueue([made, caller = QPointer(receiver), options, reply] {
        QFileDialog* panel = made.data();
        if (!panel)
            return;
        panel->setAcceptMode(QFileDialog::AcceptOpen);
        // Defaults for flags that are absent or of another type.
        bool files = true, directories = true, multiple = false;
        if (isBool(options.value(kCanChooseFilesKey)))
            files = options.value(kCanChooseFilesKey).toBool();
        if (isBool(options.value(kCanChooseDirectoriesKey)))
            directories = options.value(kCanChooseDirectoriesKey).toBool();
        if (isBool(options.value(kAllowsMultipleSelectionKey)))
            multiple = options.value(kAllowsMultipleSelectionKey).toBool();
        applyCommonFileOptions(panel, options);
        // Directory mode is chosen when files are ruled out, and `multiple` then has no effect.
        // With no flags given the panel takes one existing file.
        if (directories && !files)
            panel->setFileMode(QFileDialog::Directory);
        else
            panel->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        const QVariant allowed = options.value(kAllowedFileTypesKey);
        // An empty list leaves the panel's filters untouched.
        if (isList(allowed) && !allowed.toStringList().isEmpty())
            panel->setNameFilters(nameFilters(allowed));

        QWidget* window = chooseWindow(caller.data(), options, false);
        // A window that already shows a sheet does not get a second one; the panel then goes on to
        // the application-modal path.
        if (window && !showsSheet(window)) {
            connectPanelReply(panel, "MRVKLN_NSObjectOpenSave::openPanelWithOptions", reply);
            present(panel, window);
            return;
        }
        // With no free window and modal running refused, the panel is dropped unseen: the reply
        // never runs, and the returned pointer turns null once the deletion is carried out.
        if (runModalRefused(options)) {
            panel->deleteLater();
            return;
        }
        // Answers as connectPanelReply() does, but without the completion log entry.
        QObject::connect(panel, &QDialog::finished, panel, [panel, reply](int result) {
            if (reply)
                reply(panel, result == QDialog::Accepted ? kModalResponseOK : kModalResponseCancel);
            panel->deleteLater();
        });
        present(panel, nullptr);
    });
    return made;
}

QPointer<QMessageBox> MRVKLN_NSObjectOpenSave::alertPanelWithOptions(QObject* receiver, const QVariantMap& options,
                                                                     AlertReply reply)
{
    Logger::error(QStringLiteral("MRVKLN_NSObjectOpenSave::alertPanelWithOptions options:%1").arg(Logger::escaped(describeOpenSave(options))));
    QPointer<QMessageBox> made;
    MRVKLN_Dispatch::performSyncOnMainQueue([&made] { made = new QMessageBox; });
    MRVKLN_Dispatch::performInlineOnMainQueue([made, caller = QPointer(receiver), options, reply] {
        QMessageBox* alert = made.data();
        if (!alert)
            return;
        applyAlertOptions(alert, options);
        // Alerts do accept the string "mainWindow". Unlike open panels, they are attached even if
        // the window already shows a sheet.
        QWidget* window = chooseWindow(caller.data(), options, true);
        // A refusal of modal running matters here just when no window was found; the alert is then
        // discarded and the reply is not called.
        if (!window && runModalRefused(options)) {
            alert->deleteLater();
            return;
        }
        // Whether the alert is a sheet is captured now, since it decides if completion is logged.
        // The response is worked out before deletion because it reads the clicked button from the
        // live alert.
        QObject::connect(alert, &QDialog::finished, alert, [alert, reply, sheet = window != nullptr](int result) {
            if (sheet)
                Logger::error(QStringLiteral("MRVKLN_NSObjectOpenSave::alertPanelWithOptions completion"));
            if (reply)
                reply(alert, alertResponse(alert, result));
            alert->deleteLater();
        });
        present(alert, window);
    });
    return made;
}

// Reads back the list that addAlertButton() keeps. It is empty until the first button is added,
// which applyAlertOptions() uses to decide which button is first.
QList<QAbstractButton*> MRVKLN_NSObjectOpenSave::alertButtons(const QMessageBox* alert)
{
    QList<QAbstractButton*> buttons;
    for (const QVariant& entry : alert->property(kButtonOrderProperty).toList())
        if (auto* button = qobject_cast<QAbstractButton*>(entry.value<QObject*>()))
            buttons.append(button);
    return buttons;
}

qint64 MRVKLN_NSObjectOpenSave::alertResponse(const QMessageBox* alert, int result)
{
    // Qt's result code for custom buttons is opaque, hence the tag. No button is clicked when code
    // ends the alert through done(), and the given result is then passed on as it is.
    if (QAbstractButton* clicked = alert->clickedButton(); clicked && clicked->property(kTagProperty).isValid())
        return clicked->property(kTagProperty).toLongLong();
    return result;
}
