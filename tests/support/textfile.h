#pragma once
// Whole-file text access for fixtures (UTF-8).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace lumbra::test {

// The file's text; empty when it cannot be read.
inline QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Writes the file whole, creating its folder; a failure fails the running test.
inline void writeText(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

} // namespace lumbra::test
