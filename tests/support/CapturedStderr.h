#pragma once

#include "Logger.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

// Everything written to descriptor 2 (the Logger's lines among it) while it lives, read back as text.
// Header-only: it flushes the Logger, so only programs that link foundation include it.
class CapturedStderr
{
public:
    CapturedStderr()
    {
        Logger::flush();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const QByteArray path = QFile::encodeName(m_dir.filePath(QStringLiteral("stderr.txt")));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStderr() { restore(); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    QString text()
    {
        restore();
        QFile file(m_dir.filePath(QStringLiteral("stderr.txt")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QStringList lines() { return text().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        Logger::flush();
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryDir m_dir;
    int m_saved = -1;
};
