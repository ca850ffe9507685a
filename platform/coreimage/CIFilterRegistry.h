#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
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

    // The engine behind the host's person masks: the people of an upright picture as a grey mask
    // of any size (white marks a person), or a null image with the reason. Set from above, where
    // the engine lives; an empty one (the default) means there is none.
    using PersonSegmentation = std::function<QImage(const QImage& picture, unsigned quality, QString* error)>;
    static void setPersonSegmentation(const PersonSegmentation& segmentation);
    static bool hasPersonSegmentation();
    // A registry handle for one plug-in's registration function.
    std::unique_ptr<FilterRegistry> registryFor(const QString& origin);

    struct Private;

private:
    CIFilterRegistry();
    ~CIFilterRegistry();
    std::unique_ptr<Private> d;
};
