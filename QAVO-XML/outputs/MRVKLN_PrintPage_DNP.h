#pragma once

#include "MRVKLN_PrintPage.h"

#include "dnp-photo.h"

// The print page of DNP dye-sublimation printers: the media, the print size (which also says how
// the sheet is cut), overcoat, quality, cut mode and three switches. The sheet is rendered at the
// printer's exact pixel size (300 x 600 dpi for the high qualities), composed of several images when
// the print size has several parts, and handed out as three colour-plane bitmaps of the width of
// the printer's head.
class MRVKLN_PrintPage_DNP : public MRVKLN_PrintPage
{
    Q_OBJECT
public:
    static std::shared_ptr<MRVKLN_PrintPage_DNP> create();
    static std::shared_ptr<MRVKLN_PrintPage_DNP> emptyPage();

    // The bytes before the pixels of a plane bitmap: file and information headers, the palette.
    static constexpr qsizetype kPlaneHeaderSize = 1088;

    // --- Fields ------------------------------------------------------------------------------------
    bool sheetFed() const { return m_sheetFed; }
    void setSheetFed(bool value) { m_sheetFed = value; }
    bool decurl() const { return m_decurl; }
    void setDecurl(bool value) { m_decurl = value; }
    bool overcoatBackside() const { return m_overcoatBackside; }
    void setOvercoatBackside(bool value) { m_overcoatBackside = value; }
    qint32 mediaSize() const { return m_mediaSize; }
    void setMediaSize(qint32 media) { m_mediaSize = media; }
    qint32 multicut() const { return m_multicut; }
    void setMulticut(qint32 code);
    qint32 overcoat() const { return m_overcoat; }
    void setOvercoat(qint32 code) { m_overcoat = code; }
    qint32 quality() const { return m_quality; }
    void setQuality(qint32 code);
    qint32 cutMode() const { return m_cutMode; }
    void setCutMode(qint32 mode) { m_cutMode = mode; }

    // --- Derived -----------------------------------------------------------------------------------
    // Quality 10 or 30 on any printer but the QW410 (old code 58).
    bool hiRes() const;
    QSizeF outputSize() const override;
    QSizeF outputResolution() const override;
    // 1408, 1920 or 2560 dots: the narrowest head the raster fits (a width of 1920 takes 2560).
    quint32 headWidth() const;
    bool supportsDecurl() const override;
    DNPIndexSet availableMulticutModes() const;
    QStringList paperNames() const;
    // The position of the print size among the offered ones; -1 (not found) when not offered.
    qint64 selectedPaperIndex() const;
    void setSelectedPaperIndex(qint64 index);
    // The page offers no quality or overcoat choices of its own.
    DNPIndexSet availablePrintQualities() const { return {}; }
    QStringList printQualityNames() const;
    qint64 selectedPrintQualityIndex() const { return 0; }
    void setSelectedPrintQualityIndex(qint64) {}
    DNPIndexSet availableOvercoats() const { return {}; }
    QStringList overcoatNames() const;
    qint64 selectedOvercoatIndex() const { return 0; }
    void setSelectedOvercoatIndex(qint64) {}

    QString description() const override;
    QString reason() const override;

    // --- Operations --------------------------------------------------------------------------------
    std::shared_ptr<MRVKLN_PrintPage> copy() const override;
    void configureNamedPaper(const QString& paperName, const QString& mediaName) override;
    CIImage imagePreProcessWithOptions(const QVariantMap& options = {}) override;
    // The sheet composed of its parts; null without a print size.
    CIImage imagePreProcessMultiWithOptions(const QVariantMap& options);
    // Yellow, magenta and cyan plane bitmaps, then three blank back planes for a duplex page or a
    // back-side overcoat; empty (with "FAILED to raster data" logged) when the sheet has no raster.
    QList<QByteArray> YMCDataPlanes();

    void encodeWithCoder(KeyedArchiver& coder) const override;
    void initWithCoder(KeyedUnarchiver& coder) override;
    bool initWithOLDQAVO(const QVariant& record) override;

protected:
    MRVKLN_PrintPage_DNP();
    explicit MRVKLN_PrintPage_DNP(EmptyTag tag);
    std::shared_ptr<MRVKLN_PrintPage> renderingCopy() const override;

private:
    void copyDNPFieldsInto(MRVKLN_PrintPage_DNP& page) const;

    bool m_sheetFed = false;
    bool m_decurl = false;
    bool m_overcoatBackside = false;
    qint32 m_mediaSize = 0;
    qint32 m_multicut = 0;
    qint32 m_overcoat = 0;
    qint32 m_quality = 0;
    qint32 m_cutMode = 0;
};

Q_DECLARE_METATYPE(std::shared_ptr<MRVKLN_PrintPage_DNP>)
