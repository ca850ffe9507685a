#pragma once

// The station of the road tests: the workflow window with the station's own panes (image browser,
// package buttons, shopping cart), made and wired as the application makes them, shown offscreen
// and driven the way an operator drives it: a sitting on a hot folder for one customer, marks on
// the photos, a package button, the cart's order through the point-of-sale program.
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class EditorTemplateFileObjectController;
class ImageBrowserViewControllerQV;
class PosShoppingCartViewController;
class QAVOPackageButton;
class QAVO_ImageURL;
class QAVO_TemplateEditorView2;
class QAVO_TemplateViewController;
class QAVO_WorkflowItem;
class QMainWindow;
class WorkflowViewControllerQV;

namespace QavoRoad {

class RoadStation
{
public:
    // Registers the station's panes, prompts and document makers and loads the filter plug-ins, as
    // the application does at start-up. Once per process; later calls do nothing.
    static void installStationParts();

    struct Settings
    {
        QString hotFolder;            // hot-folder type 0: the folder the operator chose
        QString mainImagesFolder;     // where the sitting folders are made
        QString packagePLU;           // the one package button of the station's button set
        QString templateFile;         // the preview template the operator picks in the templates list (none: no template)
        bool shoppingCart = true;     // orders wait in the cart until the register releases them
        // The station as its settings file has it (a trial station's): none of the fields above
        // is written into the settings, and its own default preview template is kept.
        bool useStoredSettings = false;
    };

    // Writes the station's settings into the user defaults, makes the workflow window and picks the
    // template in its templates list; a failure of the pick is in failure().
    explicit RoadStation(const Settings& settings);
    ~RoadStation();
    RoadStation(const RoadStation&) = delete;
    RoadStation& operator=(const RoadStation&) = delete;

    QString hotFolder() const { return m_settings.hotFolder; }
    WorkflowViewControllerQV* workflow() const { return m_workflow; }
    ImageBrowserViewControllerQV* browser() const;
    PosShoppingCartViewController* cart() const;
    EditorTemplateFileObjectController* templatesList() const;
    QAVO_TemplateViewController* templateArea() const;
    // The canvas of the template area, where the operator frames the photo.
    QAVO_TemplateEditorView2* canvas() const;

    // The operator picks the template of that file in the templates list: its category from the
    // folder button's menu when another one is shown, then its row. True once the template area
    // shows it.
    bool pickTemplate(const QString& templateFile, int timeoutMs);

    // Starts a sitting (the new-customer sheet is answered with `customerCode`): the intake then
    // watches the hot folder. False, with failure(), when the sheet or the watch did not come.
    bool startSitting(const QString& customerCode);
    QString sittingFolder() const;
    // The photos the browser lists for the current customer, oldest first.
    QList<QAVO_ImageURL*> photos() const;
    // Waits until the browser lists `count` photos with their thumbnails rendered.
    bool waitForPhotosWithThumbnails(int count, int timeoutMs);
    // Marks the browser's photos at these positions (and only these).
    void markPhotos(const QList<int>& positions);
    // The browser's cell of the photo at that position, or null when it is not on screen.
    QAVO_WorkflowItem* photoCell(int position) const;
    // Clicks the photo's cell; true once the template area shows the photo.
    bool selectPhoto(int position, int timeoutMs);
    // The package button for the station's package, or null when the grid does not show it.
    QAVOPackageButton* packageButton() const;
    // Presses the package button; with the cart on, waits until the cart holds `cartCount` jobs.
    bool pressPackageButton(int cartCount, int timeoutMs);
    // "Send to POS": the sibling point-of-sale program is asked and answers with a complete release
    // for the customer, through the station's own URL handler. True once the cart is empty.
    bool checkOut(const QString& customerCode, int timeoutMs);

    // Custom layout 1, the kiosk layout, as the preferences' switch turns it on or off.
    static void setKioskLayout(bool on);
    // The kiosk layout's gate (custom layout 1 during a sitting hides Settings and Return to Main
    // and locks Quit): the menu button asks for the day's service code in the service-code panel,
    // which is typed as the operator types it. True once the gate is open and the buttons show.
    bool openKioskGate(const QString& code, int timeoutMs);

    QString failure() const { return m_failure; }

private:
    static void writeSettings(const Settings& settings);
    bool fail(const QString& why);

    Settings m_settings;
    std::unique_ptr<QMainWindow> m_window;
    WorkflowViewControllerQV* m_workflow = nullptr;
    QString m_failure;
};

} // namespace QavoRoad
