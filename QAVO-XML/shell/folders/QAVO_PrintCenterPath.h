#pragma once

#include "QAVO_FolderSet.h"

// Where the print-center program takes its print-job packages from: always two sets,
// "QAVO-PrintCenter 1" and "QAVO-PrintCenter 2", so an output can print through either of two
// print-center programs. The folder may lie on another machine.
class QAVO_PrintCenterPath : public QAVO_FolderSetKind<QAVO_PrintCenterPath>
{
public:
    static const QString kClassName;              // "QAVO_PrintCenterPath", also its defaults key
    static const QString kFirstSetName;           // "QAVO-PrintCenter 1"
    static const QString kSecondSetName;          // "QAVO-PrintCenter 2"
    static const QString kPrintCenterDomain;      // "com.vantorel.QavoPrintCenter64"
    static const QString kPrintCenterFolderKey;   // "prefUrlQavoPrintCenterFolder"
    static const QString kPendingFolderName;      // "Jobs To Be Printed---NEW"

    QAVO_PrintCenterPath();
    QAVO_PrintCenterPath(const QString& name, const QUrl& url);
    explicit QAVO_PrintCenterPath(const QString& name);

    static QAVO_FolderSetClass* classObject();

    // The print-center program's own folder from its settings, else the old shared folder.
    static QUrl urlLocalPrintCenter();
    // The first set; the first and the last set of the list.
    static QAVO_PrintCenterPath defaultFolder();
    static QAVO_PrintCenterPath qavoPrintCenter1();
    static QAVO_PrintCenterPath qavoPrintCenter2();

    // URL() + "Jobs To Be Printed---NEW"; made when the set is writeable.
    QUrl urlForJobsPending() const;
    void resetToDefault();

    // Not stored and read by nothing; kept for the preferences.
    bool automatic() const;
    void setAutomatic(bool automatic);

    struct Data;

private:
    explicit QAVO_PrintCenterPath(std::shared_ptr<QAVO_FolderSet::Data> data) : QAVO_FolderSetKind(std::move(data)) {}
    friend class QAVO_FolderSetKind<QAVO_PrintCenterPath>;
    Data* printCenterData() const;
};

Q_DECLARE_METATYPE(QAVO_PrintCenterPath)
