#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

// What the station knows about DNP dye-sublimation photo printers, as plain functions over constant
// tables: print sizes (the printer's multi-cut codes) with their pixel sizes, names and media, the
// media and the models that take them, how a cut sheet is laid out, the codes and names of print
// quality and overcoat, and the printer's command packets and status texts.
//
// No function fails: an input outside the tables gives a neutral answer (0, "", "unknown", the zero
// size, an empty list). Problems are reported only by log lines on standard error and a missing
// result. Every function works on its arguments and constant tables alone and may be called from
// any thread at the same time.
//
// Sizes are (width across the head, height along the paper) in pixels at 300 x 300 dpi; rectangles
// have their origin at the lower left. Code sets are lists in ascending order without repeats.

using DNPIndexSet = QList<quint32>;

// Print sizes.
QSizeF dnpPixelSizeForPrintSize(quint32 code);
QSizeF dnpHiResPixelSizeForPrintSize(quint32 code);   // 300 x 600 dpi: the height doubled
QString dnpNameForPrintSize(quint32 code);
quint32 dnpPrintSizeForName(const QString& name);
qint32 dnpMediaCodeForPrintSize(quint32 code);
// The print size a rendered sheet of this size is printed on; `equalHalves` picks between the two
// ways of cutting one height ("8 x 5 (x2)" or "(8 x 6) + (8 x 4)").
quint32 dnpPrintSizeForPixelSize(double width, double height, bool equalHalves);
QStringList dnpPrintSizeNamesForCodes(const DNPIndexSet& codes);

// Media. A media menu entry is the media name followed by " media".
qint32 dnpMediaCodeForName(const QString& name);
QString dnpNameForMediaCode(qint32 media);
DNPIndexSet dnpPrintSizesForMedia(qint32 media);
QStringList dnpPrintSizeNamesForMedia(qint32 media);
// A printer's media reply ("MT310", "310"): the code text, its value and what the media offers.
QString dnpMediaCodeTextFromReply(const QString& reply);
qint32 dnpMediaCodeFromReply(const QString& reply);
QString dnpMediaNameFromReply(const QString& reply);
DNPIndexSet dnpPrintSizesForMediaReply(const QString& reply);
quint32 dnpDefaultPrintSizeForMediaReply(const QString& reply);
bool dnpPrintSizeFitsMedia(const QString& reply, quint32 code);

// Models, named by their full names ("DNP DS620"), compared exactly.
QStringList dnpPrinterModelNames();
DNPIndexSet dnpMediaCodesForModel(const QString& model);
QStringList dnpMediaNamesForModel(const QString& model);
QStringList dnpPrintSizeNamesForModel(const QString& model);
// Largest size first, unlike the other menus.
QStringList dnpPrintSizeNamesForModelMedia(const QString& model, const QString& mediaEntry, bool allowMultiPrintNames);

// Print quality (0, 10, 20, 30) and overcoat (0, 1, 15, 21, 22, 31, 101, 121, 122).
QString dnpQualityName(qint32 code);
qint32 dnpQualityCodeForName(const QString& name);
QStringList dnpQualityNamesForCodes(const DNPIndexSet& codes);
QString dnpOvercoatName(qint32 code);
qint32 dnpOvercoatCodeForName(const QString& name);
QStringList dnpOvercoatNamesForCodes(const DNPIndexSet& codes);

// Part layouts: the prints a sheet is cut into, as rectangle strings "{{x, y}, {w, h}}".
QStringList dnpPartRectsForPrintSize(quint32 code, bool hiRes);
QStringList dnpStackPartRects(const QList<quint32>& codes, bool hiRes, double gap);
// The same cutting as size strings "{w, h}", each gap a strip of its own.
QStringList dnpPartSizesForPrintSize(quint32 code, bool hiRes);

// Commands: "\x1bP", the command text padded with blanks to byte 24, the payload length as eight
// digits (blanks without payload), then the payload. None for a fixed-length command whose payload
// has another length; a surplus payload on a command that takes none is logged and sent on.
QString dnpCommandName(quint64 code);   // null for a code without command text
std::optional<QByteArray> dnpCommandPacket(quint64 code, const QByteArray& payload = {});
// Copies the text's bytes (no terminator) into the buffer at the offset; logs and copies nothing
// when they do not fit.
void dnpCopyTextIntoBuffer(const char* text, char* buffer, size_t bufferSize, size_t offset);

// Printer replies.
QString dnpStatusText(const QString& status);
QStringList dnpStatusTextsIdlePrintingStandby();
QStringList dnpStatusTextsIdlePrinting();
QString dnpModelNameForModelNumber(quint32 number);
qint64 dnpMediaQuantityFromReply(const QString& reply);
QString dnpMediaClassName(const QString& text);
