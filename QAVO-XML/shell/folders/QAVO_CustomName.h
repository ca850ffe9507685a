#pragma once

#include "QAVO_FolderSet.h"

// A folder set without fields or defaults of its own: its list starts empty and is stored under
// its class name.
class QAVO_CustomName : public QAVO_FolderSetKind<QAVO_CustomName>
{
public:
    static const QString kClassName;   // "QAVO_CustomName"

    QAVO_CustomName();
    QAVO_CustomName(const QString& name, const QUrl& url);
    explicit QAVO_CustomName(const QString& name);

    static QAVO_FolderSetClass* classObject();

private:
    explicit QAVO_CustomName(std::shared_ptr<Data> data) : QAVO_FolderSetKind(std::move(data)) {}
    friend class QAVO_FolderSetKind<QAVO_CustomName>;
};

Q_DECLARE_METATYPE(QAVO_CustomName)
