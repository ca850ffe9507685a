#pragma once

// Independent readers for the hand-offs of the road: the command-line tools read what the station
// and the processor wrote, so that a fault of our own readers cannot hide a fault of our writers.
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

namespace QavoRoad {

// The camera writer beside the test program, started on `folder` (three 24 MP photos, in chunks
// with pauses) with any further arguments. Null, with `why`, when it cannot start.
std::unique_ptr<QProcess> startCameraWriter(const QString& folder, const QStringList& arguments, QString* why);

// The photo's settings record as `exiv2 -pX` finds it in the XMP, turned into an XML property list
// by `plistutil`; empty, with `why`, when there is none or a tool failed.
QString settingsRecordByExiv2(const QString& photo, QString* why);

} // namespace QavoRoad
