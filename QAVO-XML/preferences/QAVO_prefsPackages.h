#pragma once

#include <QWidget>

// The "Packages" tab. Until the packages, outputs, bundle rules and button sets are edited here,
// the tab says so and opens the folders where their files are kept. Main thread only.
class QAVO_prefsPackages : public QWidget
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit QAVO_prefsPackages(QWidget* parent = nullptr);
};
