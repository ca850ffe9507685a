#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>

class MRVKLN_PrintPage;
class MRVKLN_PrintPageWindow;
class QAction;
class QComboBox;
class QFileDialog;
class QLabel;
class QMenu;
class QPushButton;
class QWidget;

// A small panel that asks to print one print page or to cancel, with a menu of the installed
// colour profiles for the page's printer profile. It slides in from above; printing slides it away
// below, cancelling fades it out; the completion block learns the decision once.
//
// Made with `new` on the main thread, the panel shows itself at once and deletes itself (with its
// window) after the decision. The window is built in code: title, fill/fit choice, profile menu
// ("menuCustomColorProfile"), Cancel and Print.
class MRVKLN_PrintPanel : public QObject
{
    Q_OBJECT
public:
    static const QString kProfileMenuIdentifier;   // "menuCustomColorProfile"
    static constexpr int kProfileItemTag = 2;

    explicit MRVKLN_PrintPanel(std::shared_ptr<MRVKLN_PrintPage> page, QObject* parent = nullptr);
    ~MRVKLN_PrintPanel() override;

    std::shared_ptr<MRVKLN_PrintPage> page() const { return m_page; }
    MRVKLN_PrintPageWindow* printPanel() const;
    void setPrintPanel(MRVKLN_PrintPageWindow* window);
    std::function<void(bool printed)> completionBlock() const { return m_completionBlock; }
    void setCompletionBlock(std::function<void(bool printed)> block) { m_completionBlock = std::move(block); }
    QVariantList colorProfiles() const { return m_colorProfiles; }
    void setColorProfiles(const QVariantList& profiles) { m_colorProfiles = profiles; }
    // The page's printer, or else the file name of its first image.
    QString title() const;

    // The entrance, once the window stands (called by the constructor).
    void awakeFromNib();

    // The print-page class's profile menu: only the menu named "menuCustomColorProfile" is
    // rebuilt, one item per catalogued profile (tag 2, the URL as data, on for the current
    // profile), a separator between models, then "Other Color Profile…". Items call the target's
    // setColorProfileFromMenuItem(QAction*) and setColorProfile(QObject*).
    static void colorProfilesMenuNeedsUpdate(QMenu* menu, QObject* target, const QUrl& currentURL);

    // Lets the user pick a profile file (.icc, .icm) from the Downloads folder.
    void openPanelChooseColorProfileInWindow(QWidget* window, const QString& message,
                                             const std::function<void(QFileDialog* panel, qint64 response)>& reply);
    // Opens the chooser later when the page is set to a custom profile (colour management 2).
    void doCustomColorProfile(const std::shared_ptr<MRVKLN_PrintPage>& page);

public Q_SLOTS:
    void menuNeedsUpdate(QMenu* menu);
    void setColorProfileFromMenuItem(QAction* item);
    void setColorProfile(QObject* sender);
    void printPage(QObject* sender);
    void cancelPrint(QObject* sender);
    // A pop-up button (a combo box, or a push button with a menu) becomes as wide as its title,
    // rounded to whole points, plus 40; anything else is left as it is.
    void adjustWidth(QObject* sender);

private:
    void buildWindow();
    void finish(bool printed);
    void refreshProfileButton();

    std::shared_ptr<MRVKLN_PrintPage> m_page;
    QPointer<MRVKLN_PrintPageWindow> m_window;
    std::function<void(bool)> m_completionBlock;
    QVariantList m_colorProfiles;
    QPointer<QPushButton> m_profileButton;
    QPointer<QComboBox> m_gravityChoice;
    bool m_decided = false;
};
