#pragma once

#include <QtGlobal>

// Byte counts from kibibytes, mebibytes, gibibytes and tebibytes (powers of 1024). A count too large
// to be held saturates to the largest value instead of wrapping around.
quint64 bytesFromKB(quint64 kilobytes);
quint64 bytesFromMB(quint64 megabytes);
quint64 bytesFromGB(quint64 gigabytes);
quint64 bytesFromTB(quint64 terabytes);
