#pragma once

#include <QUrl>
#include <QVariant>
#include <QWidget>

class PartialPathControl;
class PopUpButtonItem;
class QAVO_PreviewTemplateChoice;
class QComboBox;
class QLabel;
class QPushButton;

// The "Operations" tab: how photos and sessions get their base name (with the naming-pattern
// editors), the order and cart modes, the workflow window's layout, the default preview template
// (category and file, or whatever was used last), the alternate preview template, the package/
// canvas pane's canvas tab, and the packages sent on station events. Main thread only.
class QAVO_prefsOperationsWindow : public QWidget
{
    Q_OBJECT
public:
    static const QString kBaseNameModeKey;              // "prefBaseNameMode"
    static const QString kLayoutModeKey;                // "prefLayoutModeOperationsWindow"
    static const QString kAlternatePreviewTemplateKey;  // "prefURLAlternatePreviewTemplate"
    static const QString kTemplateSlideshowKey;         // "prefURLTemplateSlideshow"
    static const QString kAlternatePlaceholder;         // "None (Double-click to Set)"

    Q_INVOKABLE explicit QAVO_prefsOperationsWindow(QWidget* parent = nullptr);
    ~QAVO_prefsOperationsWindow() override;

    // The four items of the base-name pop-up: "scanBarcode", "qavoBrowser", "–", "customString".
    static QList<PopUpButtonItem> popupBasenameContentValues();
    // The item selected for a stored mode: 1 → 0, 3 → 1, 2 → 3, any other number as the index.
    static int popupBasenameSelectedIndexForMode(qint64 mode);

    // ---- Actions
    // Stores 3 for the image-browser item, 1 for any other.
    void setSelectedMode(int index);
    // Stores 2 and opens the base-name pattern editor at the base-name pop-up.
    void showTokenEditorPopover();
    void showBasenameTagPopover(QWidget* sender);
    void chooseAlternatePreviewTemplate();
    // Takes the chosen file as the alternate preview template when it is XML and loads as a
    // template; anything else is ignored. Answers whether it was taken.
    bool acceptAlternatePreviewTemplate(const QUrl& url);
    void revealAlternatePreviewTemplate(QObject* sender);
    // Stores the sender's tag (0 without one) as the layout mode.
    void setLayoutMode(QObject* sender);
    void updatePackageButtons();

    QUrl urlAlternateTemplate() const { return m_urlAlternateTemplate; }
    QUrl urlTemplateSlideshow() const { return m_urlTemplateSlideshow; }
    QComboBox* popupBasenameForPhotos() const { return m_popupBasenameForPhotos; }
    PartialPathControl* pathControlAlternateTemplate() const { return m_pathControlAlternateTemplate; }
    QAVO_PreviewTemplateChoice* templateChoice() const { return m_templateChoice; }
    QComboBox* popupTemplateCategory() const { return m_popupTemplateCategory; }
    QComboBox* popupTemplate() const { return m_popupTemplate; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildView();
    void setLayoutModeOperationsWindow(qint64 mode);

    QComboBox* m_popupBasenameForPhotos = nullptr;
    QLabel* m_labelBasenameExtraTag = nullptr;
    PartialPathControl* m_pathControlAlternateTemplate = nullptr;
    PartialPathControl* m_pathControlSlideshow = nullptr;
    QAVO_PreviewTemplateChoice* m_templateChoice = nullptr;
    QComboBox* m_popupTemplateCategory = nullptr;
    QComboBox* m_popupTemplate = nullptr;
    QUrl m_urlAlternateTemplate;
    QUrl m_urlTemplateSlideshow;
};
