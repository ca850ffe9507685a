#pragma once

#include "Error.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QAVO_Destination;
class QAVO_Output;
class QAVO_Package;
class QAVO_Template;
using QAVO_OutputPtr = std::shared_ptr<QAVO_Output>;
using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;

// The state of the output editor without its widgets: a copy of the output being edited, the
// printer and media rules that keep the DNP lists and the remembered papers consistent, the
// automatic name, and the save that writes the output's file and re-points the packages that carry
// it. The widget (CanvasEditor) shows it and the tests drive it directly. Main thread only; the
// printer rule and loading queue follow-up steps on the main queue, in that order.
class CanvasEditorModel : public QObject
{
    Q_OBJECT
public:
    static const QString kUsesAutomaticNameKey;   // "canvasEditorUsesAutomaticName"
    static const QString kAnyMedia;               // "Any Media"
    static const QString kPrintCenter1, kPrintCenter2;

    explicit CanvasEditorModel(QObject* parent = nullptr);
    ~CanvasEditorModel() override;

    // Loads the editor from the opener's output; the editor then works on a copy of it. None (or an
    // output that cannot be copied) starts from a new output.
    void setOutput(const QAVO_OutputPtr& output);
    QAVO_OutputPtr output() const { return m_output; }
    QAVO_OutputPtr original() const { return m_original; }

    QAVO_TemplatePtr templateObject() const { return m_template; }
    void setTemplate(const QAVO_TemplatePtr& templateObject);

    // ---- What and how
    qint64 indexWhatToPrint() const { return m_indexWhatToPrint; }
    void setIndexWhatToPrint(qint64 index);
    static QStringList valuesWhatToPrint();
    QStringList supportedPhotoEffects() const;
    // -1 while the stored effect is none of the list (a filter's text): saving then keeps it.
    qint64 indexSelectedPhotoEffect() const { return m_indexPhotoEffect; }
    void setIndexSelectedPhotoEffect(qint64 index);
    struct Flags
    {
        bool mirrorHorizontal = false, mirrorVertical = false, includeSidecarFiles = false, excludeMovieFiles = false;
        bool saveOriginal = false, saveCKTemplate = false, saveAlphaChannel = false;
        bool subfolderParent = false, subfolderGrandParent = false, subfolderCustomer = false;
    };
    Flags flags() const { return m_flags; }
    void setFlags(const Flags& flags);

    // ---- Destination
    qint64 destinationType() const { return m_destinationType; }   // 0 print-to-file set, 1 printer
    void setDestinationType(qint64 type);
    bool isPrintToFile() const { return m_destinationType == 0; }
    static QStringList printToFileSets();
    qint64 printToFileSetIndex() const { return m_printToFileSetIndex; }
    void setPrintToFileSetIndex(qint64 index);

    // The DNP models and "–"; the printer rule and the media rule.
    static QStringList supportedPrinters();
    QString selectedPrinter() const { return m_selectedPrinter; }
    void setSelectedPrinter(const QString& printer);
    QStringList supportedMedia() const { return m_supportedMedia; }
    QString selectedMedia() const { return m_selectedMedia; }
    void setSelectedMedia(const QString& media);
    QStringList supportedPapers() const { return m_supportedPapers; }
    QString selectedPaper() const { return m_selectedPaper; }
    void setSelectedPaper(const QString& paper);
    QStringList supportedQuality() const;
    QString selectedQuality() const { return m_selectedQuality; }
    void setSelectedQuality(const QString& quality);
    QStringList supportedOvercoat() const;
    QString selectedOvercoat() const { return m_selectedOvercoat; }
    void setSelectedOvercoat(const QString& overcoat);
    static QStringList qualityForPrinter(const QString& printer);
    static QStringList overcoatForPrinter(const QString& printer);
    static QStringList supportedPrintCenterIndex();
    // "1" or "2".
    QString selectedPrintCenterIndex() const { return m_printCenterIndex; }
    void setSelectedPrintCenterIndex(const QString& index);
    // The print-center names and back ("1" <-> "QAVO-PrintCenter 1"); null for anything else.
    static QString printCenterName(const QString& index);
    static QString printCenterIndexForName(const QString& name);
    static QStringList printerGravityValues();
    qint64 printerGravityIndex() const { return m_gravityIndex; }
    void setPrinterGravityIndex(qint64 index);
    QString printerGravity() const;
    // A listed value sets the index; anything else is ignored.
    void setPrinterGravity(const QString& gravity);

    // ---- A CUPS queue chosen in the printer options
    bool isCUPSPrinter() const { return !m_printerID.isEmpty(); }
    QString selectedPrinterID() const { return m_printerID; }
    QString selectedPrinterMakeAndModel() const { return m_makeAndModel; }
    QString selectedPaperID() const { return m_paperID; }
    qint64 cupsOrientation() const { return m_orientation; }
    QString cupsPrinterSettings() const { return m_cupsSettings; }
    struct OtherPrinter
    {
        QString printerName;    // shown as the printer
        QString queue;
        QString makeAndModel;
        QString paperID;        // the media keyword
        QString paperName;      // its display name
        qint64 orientation = 0;
        QVariantMap settings;   // printer option keyword -> choice
    };
    // The printer choice of the printer options: set directly, without the printer rule.
    void applyOtherPrinter(const OtherPrinter& choice);
    // Tells observers the printer changed while nothing did (a cancelled choice shows the old one).
    void touchPrinter() { Q_EMIT changed(); }

    // ---- Name
    bool usesAutomaticName() const { return m_usesAutomaticName; }
    // Stored under "canvasEditorUsesAutomaticName"; on, the output's name follows the automatic name.
    void setUsesAutomaticName(bool uses);
    // An output whose name its opener keeps (a package's output, edited from the package editor):
    // the automatic name leaves it as it is.
    void setNameFixed(bool fixed) { m_nameFixed = fixed; }
    // "<template>-<Current|Marked|All>-<model>-<paper>" or "...-ptfs-<set>", the output's own form
    // over this editor's template, choice and destination; "/" in the printer and paper parts
    // becomes "-".
    QString automaticName() const;
    QString name() const;
    void setName(const QString& name);
    bool canSaveOutput() const;
    QString cannotSaveOutputReason() const;
    // A new destination built from the editor's choices.
    std::shared_ptr<QAVO_Destination> destination() const;

    // ---- Saving
    struct SaveResult
    {
        bool saved = false;
        Error error;                    // why nothing was saved
        QUrl written;                   // the output's file
        QUrl removed;                   // the old file, when a rename removed it
        QList<QUrl> updatedPackages;    // packages re-pointed and saved
        QStringList failedPackages;     // packages re-pointed but not written (their names)
    };
    // Writes the output (a new file name never replaces another file), then re-points and saves the
    // packages that carried this output's file, then removes the old file of a rename. A failure
    // before the output is written touches nothing.
    SaveResult save();

Q_SIGNALS:
    // Anything shown changed.
    void changed();

private:
    void applyPrinterRule(const QString& printer, bool remember);
    void afterPrinterRule(const QString& printer);
    void refreshAutomaticName();
    void writeInto(QAVO_Destination& destination) const;

    QAVO_OutputPtr m_output;
    QAVO_OutputPtr m_original;
    QAVO_TemplatePtr m_template;
    qint64 m_indexWhatToPrint = 0;
    qint64 m_indexPhotoEffect = 0;
    Flags m_flags;
    qint64 m_destinationType = 0;
    qint64 m_printToFileSetIndex = 0;
    QString m_selectedPrinter;
    QStringList m_supportedMedia;
    QString m_selectedMedia;
    QStringList m_supportedPapers;
    QString m_selectedPaper;
    QString m_selectedQuality;
    QString m_selectedOvercoat;
    QString m_printCenterIndex = QStringLiteral("1");
    qint64 m_gravityIndex = 0;
    QString m_printerID;
    QString m_makeAndModel;
    QString m_paperID;
    qint64 m_orientation = 0;
    QString m_cupsSettings;
    QMap<QString, QString> m_paperForPrinter;   // printer -> the paper last chosen for it
    bool m_usesAutomaticName = true;
    bool m_nameFixed = false;
    bool m_loading = false;
};
