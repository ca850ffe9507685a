#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// A short list of numbers as filters take them: positions, rectangles, colour-matrix rows.
class CIVector
{
public:
    CIVector() = default;
    CIVector(std::initializer_list<double> values) : m_values(values) {}
    explicit CIVector(const QList<double>& values) : m_values(values) {}

    // The text form "[x y z w]"; reading accepts spaces and commas between the numbers.
    static CIVector vectorWithString(const QString& text, bool* ok = nullptr);
    QString stringRepresentation() const;

    qsizetype count() const { return m_values.size(); }
    double valueAtIndex(qsizetype index) const { return index < m_values.size() ? m_values[index] : 0.0; }
    const QList<double>& values() const { return m_values; }

    bool operator==(const CIVector& other) const { return m_values == other.m_values; }
    bool operator!=(const CIVector& other) const { return !(*this == other); }

private:
    QList<double> m_values;
};

Q_DECLARE_METATYPE(CIVector)
