#pragma once

#include "CustomerPanelControls.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QBoxLayout;

// The customer-facing information panel of the previewer: the child's name, the packages, the
// operator's notes, the customer's name and e-mail, a banner picture, the session countdown and an
// "End Session" button. Orientation 0 is a column at the right of the screen, 1 a band across the
// top. The browser feeds it fields, colours and handlers. Main thread only.
class KVZCustomerInfoView : public QWidget
{
    Q_OBJECT
public:
    // The field keys.
    static const QString kChildNameKey;      // "CHILDNAME"
    static const QString kPackagesKey;       // "PACKAGES"
    static const QString kCustomerNameKey;   // "CUSTOMERNAME"
    static const QString kEmailKey;          // "EMAIL"
    static const QString kNotesKey;          // "NOTES"
    // The setting naming the banner picture, and the base name looked for in the Banners folder.
    static const QString kBannerSettingKey;  // "prefCustomerInfoBanner"
    static const QString kBannerBaseName;    // "customerInfoBanner"

    enum Orientation : uint { Landscape = 0, PortraitTop = 1 };

    explicit KVZCustomerInfoView(QWidget* parent = nullptr);
    ~KVZCustomerInfoView() override;

    bool timerActive() const { return m_timerActive; }
    void setTimerActive(bool active);
    QHash<QString, QString> fields() const { return m_fields; }
    void setFields(const QHash<QString, QString>& fields);
    // A missing key reads as the empty string.
    QString field(const QString& key) const { return m_fields.value(key, QStringLiteral("")); }
    // Red when none.
    QColor accentColor() const;
    void setAccentColor(const QColor& color);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    // White when none.
    QColor textColor() const;
    void setTextColor(const QColor& color);
    QImage bannerImage() const { return m_bannerImage; }
    void setBannerImage(const QImage& image);

    std::function<void()> endSessionHandler() const { return m_endSessionHandler; }
    void setEndSessionHandler(std::function<void()> handler);
    std::function<void(const QString& notes)> notesEditHandler() const { return m_notesEditHandler; }
    void setNotesEditHandler(std::function<void(const QString& notes)> handler);
    std::function<QString()> notesValueProvider() const { return m_notesValueProvider; }
    void setNotesValueProvider(std::function<QString()> provider) { m_notesValueProvider = std::move(provider); }
    std::function<void(bool editing)> notesEditingChangedHandler() const { return m_notesEditingChangedHandler; }
    void setNotesEditingChangedHandler(std::function<void(bool)> handler) { m_notesEditingChangedHandler = std::move(handler); }

    uint orientation() const { return m_orientation; }
    // Rebuilds the layout only when the orientation changes (or none was built yet).
    void setOrientation(uint orientation);

    // The countdown's view, shown inside the countdown box 4 points from its edges; the panel keeps
    // it (reparented) and shows it while the timer is active.
    QWidget* countdownView() const { return m_countdownView; }
    void setCountdownView(QWidget* view);

    KVZLabeledRowCell* cellChildName() const { return m_cellChildName; }
    KVZLabeledRowCell* cellPackages() const { return m_cellPackages; }
    KVZLabeledRowCell* cellNotes() const { return m_cellNotes; }
    QLabel* fieldCustomerName() const { return m_fieldCustomerName; }
    QLabel* fieldEmail() const { return m_fieldEmail; }
    KVZBorderedBoxView* timerBox() const { return m_timerBox; }
    KVZBorderedBoxView* bannerBox() const { return m_bannerBox; }
    QLabel* bannerImageView() const { return m_bannerImageView; }
    KVZFilledButton* buttonEndSession() const { return m_buttonEndSession; }
    QWidget* rootStack() const { return m_rootStack; }
    // The open notes editor, or none.
    KVZNotesEditorViewController* notesPopover() const { return m_notesPopover; }
    // Counts the layouts built, so that callers can tell a rebuild from none.
    quint64 layoutGeneration() const { return m_layoutGeneration; }

    // Chooses the banner for the banner box's shape and sets it.
    void reloadBannerImage();
    void beginEditingNotes();
    // A null text cancels: the handler is not told.
    void finishEditingNotesWithText(const QString& text);
    void endSessionAction();

    // The banner lookup.
    static QStringList orientationSuffixesPortrait();
    static QStringList orientationSuffixesLandscape();
    static QString baseNameWithoutOrientationSuffix(const QString& name);
    // Lower-cased file name without extension → file URL, for the folder's own visible pictures.
    static QHash<QString, QUrl> imagesByBaseNameInFolder(const QUrl& folder);
    static QUrl urlForBaseName(const QString& baseName, const QHash<QString, QUrl>& map, bool wantPortrait);
    // A null image unless the URL names a readable picture of bounded size.
    static QImage imageAtURL(const QUrl& url);
    static QImage resolveBannerImagePortraitShaped(bool wantPortrait);
    static QImage resolveBannerImageForOrientation(uint orientation);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildSubviews();
    void rebuildLayout();
    void buildLandscapeLayout();
    void buildPortraitTopLayout();
    void layOutPortraitTop();
    void applyFields();
    void applyAccentColor();
    void applyTextColor();
    void refreshOptionalAreas();
    void notesPopoverDidClose(KVZNotesEditorViewController* editor);
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool m_timerActive = false;
    QHash<QString, QString> m_fields;
    QColor m_accentColor;
    QColor m_backgroundColor;
    QColor m_textColor;
    QImage m_bannerImage;
    std::function<void()> m_endSessionHandler;
    std::function<void(const QString&)> m_notesEditHandler;
    std::function<QString()> m_notesValueProvider;
    std::function<void(bool)> m_notesEditingChangedHandler;
    uint m_orientation = Landscape;
    quint64 m_layoutGeneration = 0;

    KVZLabeledRowCell* m_cellChildName = nullptr;
    KVZLabeledRowCell* m_cellPackages = nullptr;
    KVZLabeledRowCell* m_cellNotes = nullptr;
    QLabel* m_fieldCustomerName = nullptr;
    QLabel* m_fieldEmail = nullptr;
    KVZBorderedBoxView* m_timerBox = nullptr;
    KVZBorderedBoxView* m_bannerBox = nullptr;
    QLabel* m_bannerImageView = nullptr;
    KVZFilledButton* m_buttonEndSession = nullptr;
    QPointer<QWidget> m_countdownView;
    QWidget* m_rootStack = nullptr;
    QWidget* m_cluster = nullptr;
    // The portrait band's pieces that its own layout places.
    struct Band;
    Band* m_band = nullptr;
    QPointer<KVZNotesEditorViewController> m_notesPopover;
};
