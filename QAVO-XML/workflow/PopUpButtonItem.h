#pragma once

#include <QMetaType>
#include <QString>

// One item of a pop-up menu made from a plain name: the menu shows the application's localized text
// for the name, while the item compares equal to (and hashes as) the plain name itself.
class PopUpButtonItem
{
public:
    PopUpButtonItem() = default;
    static PopUpButtonItem itemWithString(const QString& string);

    QString title() const { return m_title; }
    // What the menu shows.
    QString description() const;

    bool operator==(const PopUpButtonItem& other) const { return m_title == other.m_title; }
    bool operator==(const QString& title) const { return m_title == title; }

private:
    explicit PopUpButtonItem(const QString& title) : m_title(title) {}
    QString m_title;
};

inline size_t qHash(const PopUpButtonItem& item, size_t seed = 0)
{
    return qHash(item.title(), seed);
}

Q_DECLARE_METATYPE(PopUpButtonItem)
