#pragma once

#include <QByteArray>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QAbstractButton;

// The station's package button grid as the preferences embed it. The grid itself lives above this
// library; the application registers the maker at start-up, and without one no grid is made. The
// editing mode belongs to the grid: when it turns from on to off the grid hands its groups to the
// end-of-editing receiver, in display order, as one-entry dictionaries {label: {"r.c": PLU code}}.
// Main thread only.
class QAVO_PackageButtonGridView : public QWidget
{
    Q_OBJECT
public:
    using MakeButton = std::function<QAbstractButton*()>;
    using DidEndEditing = std::function<void(const QVariantList& groups)>;
    using Maker = std::function<QAVO_PackageButtonGridView*(QWidget* parent)>;

    static void setMaker(Maker maker);
    // A new grid with editing off; null when no maker is registered.
    static QAVO_PackageButtonGridView* make(QWidget* parent = nullptr);

    using QWidget::QWidget;

    virtual bool isEditing() const = 0;
    virtual void setIsEditing(bool isEditing) = 0;
    // The grid calls it for every new button of a cell.
    virtual void setMakeButton(MakeButton makeButton) = 0;
    virtual void setDidEndEditing(DidEndEditing didEndEditing) = 0;
    // Replaces the groups by those of the layout dictionary; buttons send `action` to `target`.
    virtual void fillFromLayout(QObject* target, const QByteArray& action, const QVariantMap& layout) = 0;
    // The groups shown now, in the form the end-of-editing receiver gets.
    virtual QVariantList currentGroups() const = 0;

Q_SIGNALS:
    void isEditingChanged(bool isEditing);
};
