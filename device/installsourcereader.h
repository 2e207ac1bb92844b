#pragma once
#include "device/installplan.h"

#include <QFile>
#include <QString>
#include <memory>

class QuaZip;
class QuaZipFile;

// Reads the bytes of one InstallSource in order, a chunk at a time: a plain
// file, or one entry of a ZIP archive inflated as it goes. Nothing is read
// whole, so that a file of several hundred megabytes costs one chunk of memory.
class InstallSourceReader
{
public:
    explicit InstallSourceReader(const InstallSource &source);
    ~InstallSourceReader();
    InstallSourceReader(const InstallSourceReader &) = delete;
    InstallSourceReader &operator=(const InstallSourceReader &) = delete;

    // False with error() set when the file or entry cannot be read.
    bool open();
    // Up to maxSize bytes into buffer; 0 at the end, -1 on a read error.
    qint64 read(char *buffer, qint64 maxSize);
    // Whether the source ended with no error: the entry's check sum matched.
    bool finish();
    QString error() const { return m_error; }

private:
    InstallSource m_source;
    QFile m_file;
    std::unique_ptr<QuaZip> m_zip;
    std::unique_ptr<QuaZipFile> m_entry;
    QString m_error;
};
