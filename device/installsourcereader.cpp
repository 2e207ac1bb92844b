/*
 * Streams one InstallSource: a plain file through QFile, or a ZIP entry that QuaZip locates and
 * QuaZipFile inflates chunk by chunk. open() must succeed before read() is used. finish() closes
 * the entry, which is when its check sum is verified. Every failure leaves a message for error().
 */
#include "device/installsourcereader.h"

#include <quazip.h>
#include <quazipfile.h>

InstallSourceReader::InstallSourceReader(const InstallSource &source)
    : m_source(source)
{
}

InstallSourceReader::~InstallSourceReader()
{
    // The entry is built on m_zip, so it is closed before the archive.
    if (m_entry)
        m_entry->close();
    if (m_zip)
        m_zip->close();
}

bool InstallSourceReader::open()
{
    if (m_source.entryName.isEmpty()) {
        m_file.setFileName(m_source.path);
        if (!m_file.open(QIODevice::ReadOnly)) {
            m_error = QStringLiteral("cannot open %1: %2").arg(m_source.path, m_file.errorString());
            return false;
        }
        return true;
    }
    m_zip = std::make_unique<QuaZip>(m_source.path);
    if (!m_zip->open(QuaZip::mdUnzip)) {
        m_error = QStringLiteral("cannot open the archive %1 (%2)").arg(m_source.path).arg(m_zip->getZipError());
        return false;
    }
    // Entry names are matched case-sensitively.
    if (!m_zip->setCurrentFile(m_source.entryName, QuaZip::csSensitive)) {
        m_error = QStringLiteral("no entry %1 in %2").arg(m_source.entryName, m_source.path);
        return false;
    }
    m_entry = std::make_unique<QuaZipFile>(m_zip.get());
    if (!m_entry->open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read the entry %1 of %2 (%3)")
                      .arg(m_source.entryName, m_source.path)
                      .arg(m_entry->getZipError());
        return false;
    }
    return true;
}

qint64 InstallSourceReader::read(char *buffer, qint64 maxSize)
{
    // m_entry exists only for an archive source; otherwise the plain file is read.
    QIODevice *device = m_entry ? static_cast<QIODevice *>(m_entry.get()) : &m_file;
    const qint64 n = device->read(buffer, maxSize);
    if (n < 0)
        m_error = QStringLiteral("read error in %1: %2").arg(m_source.path, device->errorString());
    return n;
}

bool InstallSourceReader::finish()
{
    if (!m_entry)
        return true;
    // Closing the entry is where the check sum is compared; a mismatch shows up as a nonzero zip
    // error.
    m_entry->close();
    const int status = m_entry->getZipError();
    // After the reset, a second finish() returns true and the destructor does not close the entry
    // again.
    m_entry.reset();
    if (status != 0) {
        m_error = QStringLiteral("the entry %1 of %2 is damaged (%3)").arg(m_source.entryName, m_source.path).arg(status);
        return false;
    }
    return true;
}
