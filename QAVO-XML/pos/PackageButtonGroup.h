#pragma once

#include <QString>
#include <QVariantMap>

// One button set of the station: its name and its layout dictionary. It reads as its title, so a
// chooser of sets shows the names.
struct PackageButtonGroup
{
    QString title;
    QVariantMap buttonDict;

    QString description() const { return title; }
    bool operator==(const PackageButtonGroup&) const = default;
};
