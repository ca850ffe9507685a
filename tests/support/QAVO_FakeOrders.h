/*
 * Holds packages and a job in memory for tests, which fill the public members directly. Job's
 * category lookups share the private lookUp(), and the category string passed selects the inner
 * map of the package's replacements. Values given to addReplacements() go into the job's own map,
 * which lookUp() reads only for the empty category. Appending to packages and calling setJob() are
 * separate steps, and neither does the other.
 */
#pragma once

// A package and a job as the orders library will provide them, reduced to what templates and
// outputs ask of them, with the job's lookup rules: a key's replacement value in the package named (by PLU code or
// name, ignoring case and a trailing "PRT" or "LS"), else in the first package, else the job's own.

#include "QAVO_Job.h"
#include "QAVO_Package.h"

#include <QColor>

#include <memory>
#include <optional>

namespace fakeorders {

class Package : public QAVO_Package
{
public:
    void parseXML(const std::function<void()>& completion) override
    {
        // Runs before parseXML() returns; an empty std::function would throw when called, hence
        // the check.
        if (completion)
            completion();
    }
    // Null until setJob() is called, and again once the job has been destroyed.
    QAVO_JobPtr job() const override { return m_job.lock(); }
    void setJob(const QAVO_JobPtr& job) override { m_job = job; }
    QList<XmlElement> upgradeElements() const override { return {}; }
    QList<QAVO_PackageRequirementPtr> companionRequirements() const override { return {}; }
    // The colour, border and corner setters drop their argument, so these getters keep answering
    // an invalid colour or nullopt.
    QColor backgroundColor() const override { return {}; }
    void setBackgroundColor(const QColor&) override {}
    QColor borderColor() const override { return {}; }
    void setBorderColor(const QColor&) override {}
    QColor textColor() const override { return {}; }
    void setTextColor(const QColor&) override {}
    std::optional<qreal> borderWidth() const override { return std::nullopt; }
    void setBorderWidth(std::optional<qreal>) override {}
    std::optional<qreal> cornerRadius() const override { return std::nullopt; }
    void setCornerRadius(std::optional<qreal>) override {}

    std::optional<qint64> quantityMultiplier() const override { return quantity; }
    void setQuantityMultiplier(const QVariant& value) override
    {
        // A value that does not convert clears the quantity instead of keeping the old one: "12"
        // gives 12, "abc" gives nullopt.
        bool ok = false;
        const qint64 read = value.toLongLong(&ok);
        quantity = ok ? std::optional<qint64>(read) : std::nullopt;
    }

    // The package's replacement values ("key"), by category ("" for plain values).
    QMap<QString, QVariantMap> replacements;
    std::optional<qint64> quantity;

private:
    std::weak_ptr<QAVO_Job> m_job;   // the job holds its packages; as in the real package, not the other way
};

class Job : public QAVO_Job
{
public:
    explicit Job(QUrl container = {}) : m_container(std::move(container)) {}

    // Reports failure with a default Error before returning; the callback must be callable, as it
    // is not checked.
    void writeToURL(const QUrl&, const std::function<void(bool, const Error&)>& result) override { result(false, Error()); }
    QString printJobID() const override { return {}; }
    QUrl documentURL() const override { return {}; }
    QUrl urlJobContainer() const override { return m_container; }
    bool isWaitingForProcessing() const override { return false; }
    void processJob(const Completion& done) override { done({}, Error()); }

    void addReplacements(const QVariantMap& added) override
    {
        // An existing key gets the new value; keys absent from `added` stay.
        for (auto it = added.cbegin(); it != added.cend(); ++it)
            m_replacements.insert(it.key(), it.value());
    }
    QVariant replacementForKey(const QString& key) const override { return m_replacements.value(key); }
    // The null QString compares equal to "", so this reads the plain values.
    QVariant valueForKey(const QString& key, const QString& name) const override { return lookUp({}, key, name); }
    QVariant templateForKey(const QString& key, const QString& name) const override { return lookUp(QStringLiteral("template"), key, name); }
    QVariant cropRectForKey(const QString& key, const QString& name) const override { return lookUp(QStringLiteral("croprect"), key, name); }
    QVariant destinationRectForKey(const QString& key, const QString& name) const override { return lookUp(QStringLiteral("croppeddestrect"), key, name); }
    QVariant destinationSizeForKey(const QString& key, const QString& name) const override { return lookUp(QStringLiteral("maxdestrect"), key, name); }
    QVariant rotationForKey(const QString& key, const QString& name) const override { return lookUp(QStringLiteral("rotation"), key, name); }

    // Order matters, since the first is the fallback in lookUp(); entries must not be null.
    QList<std::shared_ptr<Package>> packages;

private:
    // Removes one suffix at most, trying "PRT" first: "ABCprt" becomes "ABC", and "ABCLSPRT"
    // becomes "ABCLS".
    static QString withoutSuffix(QString name)
    {
        for (const QLatin1String suffix : {QLatin1String("PRT"), QLatin1String("LS")}) {
            if (name.endsWith(suffix, Qt::CaseInsensitive))
                return name.chopped(suffix.size());
        }
        return name;
    }

    QVariant lookUp(const QString& category, const QString& key, const QString& name) const
    {
        std::shared_ptr<Package> chosen = packages.isEmpty() ? nullptr : packages.first();
        const QString wanted = withoutSuffix(name);
        for (const auto& package : packages) {
            if (wanted.compare(package->pluCode(), Qt::CaseInsensitive) == 0 || wanted.compare(package->name(), Qt::CaseInsensitive) == 0) {
                chosen = package;
                // With duplicate codes or names the earliest package wins.
                break;
            }
        }
        // Tests for the key, not for a valid value, so a key stored with an invalid QVariant still
        // hides the job's value.
        if (chosen && chosen->replacements.value(category).contains(key))
            return chosen->replacements.value(category).value(key);
        // A missing "template" or "rotation" entry gives an invalid QVariant even when the job's
        // own map has that key.
        return category.isEmpty() ? m_replacements.value(key) : QVariant();
    }

    QUrl m_container;
    QVariantMap m_replacements;
};

} // namespace fakeorders
