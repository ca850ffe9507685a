#pragma once

// What the preference tabs' tests share: a window to show a tab in, and a fake desktop opener that
// records what the station asks it to open or reveal.
#include "SpinUntil.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace prefstest {

// The tab in a window of its own, shown.
template <class Tab>
struct ShownTab
{
    ShownTab()
    {
        window = std::make_unique<QWidget>();
        window->resize(920, 720);
        auto* layout = new QVBoxLayout(window.get());
        tab = new Tab(window.get());
        layout->addWidget(tab);
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
    }
    std::unique_ptr<QWidget> window;
    Tab* tab = nullptr;
};

// A "gio" first on PATH that writes its arguments, one call a line, into a file.
class RecordingOpener
{
public:
    RecordingOpener()
    {
        m_folder = QDir::temp().filePath(QStringLiteral("fake-opener"));
        QDir().mkpath(m_folder);
        m_record = QDir(m_folder).filePath(QStringLiteral("calls"));
        QFile::remove(m_record);
        QFile script(QDir(m_folder).filePath(QStringLiteral("gio")));
        script.open(QIODevice::WriteOnly | QIODevice::Truncate);
        script.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n").arg(m_record).toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_oldPath = qgetenv("PATH");
        qputenv("PATH", m_folder.toUtf8() + ':' + m_oldPath);
    }
    ~RecordingOpener() { qputenv("PATH", m_oldPath); }
    QStringList calls() const
    {
        QFile file(m_record);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString m_folder;
    QString m_record;
    QByteArray m_oldPath;
};

// The visible alerts whose informative text contains `text`.
inline QList<QMessageBox*> visibleAlertsWith(const QString& text)
{
    QList<QMessageBox*> found;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() && box->informativeText().contains(text))
            found.append(box);
    return found;
}

} // namespace prefstest
