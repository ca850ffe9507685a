#pragma once

#include <QString>
#include <QStringList>

#include <memory>

struct FilterDescription;
struct FilterHost;
struct FilterRegistry;

// Every filter known to the process, by name: the system filters (registered on first use) and
// those that plug-ins add. Descriptions are checked on the way in; a bad one is logged and skipped.
class CIFilterRegistry
{
public:
    static CIFilterRegistry& shared();

    // Answers whether the description was accepted; `origin` names the plug-in for the log.
    bool add(const FilterDescription* description, const QString& origin);
    const FilterDescription* find(const QString& name) const;
    QStringList names() const;

    static const FilterHost* host();
    // A registry handle for one plug-in's registration function.
    std::unique_ptr<FilterRegistry> registryFor(const QString& origin);

    struct Private;

private:
    CIFilterRegistry();
    ~CIFilterRegistry();
    std::unique_ptr<Private> d;
};
