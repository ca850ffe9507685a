#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

class QAbstractButton;
class QFileDialog;
class QMessageBox;
class QObject;

// Every save panel, open panel and alert of the system is made here from a dictionary of options
// whose keys are the panels' own property names. Any thread may call; panels are made, configured
// and shown on the main thread. A panel is shown window-modal on the window of the "window" option,
// else on the window of the calling object (a widget), else application-modal. The panel is deleted
// after its reply has run.
//
// Widgets in the options ("window", "accessoryView") are QVariant::fromValue<QWidget*>; URLs are
// QUrl; arrays are QStringList or QVariantList; "buttons" maps titles to numbers.
class MRVKLN_NSObjectOpenSave
{
public:
    // Responses: panels answer OK or cancel, alerts the tag of the chosen button.
    static constexpr qint64 kModalResponseOK = 1;
    static constexpr qint64 kModalResponseCancel = 0;
    static constexpr qint64 kAlertFirstButtonReturn = 1000;

    // Alert styles of the "alertStyle" option.
    static constexpr qint64 kAlertStyleWarning = 0;
    static constexpr qint64 kAlertStyleInformational = 1;
    static constexpr qint64 kAlertStyleCritical = 2;

    static const QString kTitleKey;                   // "title"
    static const QString kNameFieldStringValueKey;    // "nameFieldStringValue"
    static const QString kPromptKey;                  // "prompt"
    static const QString kMessageKey;                 // "message"
    static const QString kCanCreateDirectoriesKey;    // "canCreateDirectories"
    static const QString kCanSelectHiddenExtensionKey; // "canSelectHiddenExtension"
    static const QString kAccessoryViewKey;           // "accessoryView"
    static const QString kAllowedFileTypesKey;        // "allowedFileTypes"
    static const QString kDirectoryURLKey;            // "directoryURL"
    static const QString kWindowKey;                  // "window" (or the string "mainWindow" for alerts)
    static const QString kCanChooseFilesKey;          // "canChooseFiles"
    static const QString kCanChooseDirectoriesKey;    // "canChooseDirectories"
    static const QString kAllowsMultipleSelectionKey; // "allowsMultipleSelection"
    static const QString kRunModalKey;                // "runModal"
    static const QString kMessageTextKey;             // "messageText"
    static const QString kInformativeTextKey;         // "informativeText"
    static const QString kAlertStyleKey;              // "alertStyle"
    static const QString kButtonsKey;                 // "buttons"
    static const QString kButtonTitlesKey;            // "buttonTitles"
    static const QString kKeyEquivalentKey;           // "keyEquivalent"
    static const QString kMainWindowValue;            // "mainWindow"

    using PanelReply = std::function<void(QFileDialog* panel, qint64 response)>;
    using AlertReply = std::function<void(QMessageBox* alert, qint64 response)>;

    // `receiver` is the calling object: when it is a widget, its window is used without a "window" option.
    static void savePanelWithOptions(QObject* receiver, const QVariantMap& options, PanelReply reply);
    // Called off the main thread, the panel is answered before it is configured and shown.
    static QPointer<QFileDialog> openPanelWithOptions(QObject* receiver, const QVariantMap& options, PanelReply reply);
    static QPointer<QMessageBox> alertPanelWithOptions(QObject* receiver, const QVariantMap& options, AlertReply reply);

    // The alert's buttons in the order they were added (the first is the default button).
    static QList<QAbstractButton*> alertButtons(const QMessageBox* alert);
    // The response an ended alert gives: the chosen button's tag, else the code it was ended with.
    static qint64 alertResponse(const QMessageBox* alert, int result);
};
