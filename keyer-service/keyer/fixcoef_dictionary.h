#pragma once

// The dictionary form of a fixcoef record: the property-list dictionary that travels in a photo's
// settings record under "fixcoef", "bodyCoef" and "edgeCoef". The only part of the keyer that
// speaks Qt's value types.

#include "fixcoef.h"

#include <QStringList>
#include <QVariantMap>

inline constexpr QLatin1StringView kFixcoefKeyPrefix{"settings->para."};

// The 69 keys, prefix included, in the order in which the writer adds them.
QStringList fixcoefDictionaryKeys();

// The record's dictionary: all 69 keys, less a name whose bytes are not valid UTF-8.
QVariantMap convertFIXCOEF(const fixcoef* rec);

// Writes the 69 fields from the dictionary and no other field. Missing keys read as 0 or the empty
// name. Answers false when the dictionary is malformed (a short array, an entry of the wrong kind);
// what could be read is read then, and nothing is read past the end of an array.
bool readCKSettings(fixcoef* rec, const QVariantMap& dict);
