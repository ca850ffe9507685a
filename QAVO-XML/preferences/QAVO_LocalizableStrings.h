#pragma once

#include <QTranslator>

// The application's strings table ("Localizable"): the English texts of the names that pop-up
// items are made from (PopUpButtonItem), so that menus read "Start a sitting" rather than
// "startupStartSitting". A name without an entry shows as it is. Installed once at start-up.
class QAVO_LocalizableStrings : public QTranslator
{
    Q_OBJECT
public:
    static void install();

    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};
