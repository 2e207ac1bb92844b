/*
 * Runs one PhoneCommandJob per usable phone whose model is still empty. Jobs are keyed by serial
 * in m_jobs, so a phone is never read twice at once. readMissing() first drops jobs for phones
 * that are gone or no longer usable, then starts the missing ones. Each result comes back through
 * a lambda that removes its entry and emits modelRead().
 */
#include "device/phonemodelreader.h"

#include "device/phonecommandjob.h"

#include <QDebug>

PhoneModelReader::PhoneModelReader(QObject *parent)
    : QObject(parent)
{
}

PhoneModelReader::~PhoneModelReader()
{
    // Jobs still running are deleted at once, so none can call back into the destroyed reader.
    qDeleteAll(m_jobs);
}

void PhoneModelReader::readMissing(const PhoneList &phones)
{
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (phones.find(it.key()).isUsable()) {
            ++it;
            continue;
        }
        it.value()->deleteLater();
        it = m_jobs.erase(it);
    }
    for (const ListedPhone &phone : phones.phones()) {
        const QString serial = phone.handle.serial;
        if (!phone.isUsable() || !phone.handle.model.isEmpty() || m_jobs.contains(serial))
            continue;
        auto *job = new PhoneCommandJob(this);
        m_jobs.insert(serial, job);
        connect(job, &PhoneCommandJob::finished, this, [this, serial, job](const QStringList &lines, const QString &error) {
            // A job dropped by readMissing() may still finish before its deferred deletion; only
            // the job still registered for the serial may act on its output.
            if (m_jobs.value(serial) != job)
                return;
            m_jobs.remove(serial);
            job->deleteLater();
            const QString model = modelFromOutput(lines);
            if (model.isEmpty()) {
                qWarning().noquote() << "phone" << serial << "gave no model" << error << lines;
                return;
            }
            emit modelRead(serial, model);
        });
        job->start(adbCommand(phone.handle, {QStringLiteral("shell"), QStringLiteral("getprop ro.product.model")}),
                   readTimeoutMs);
    }
}

QString PhoneModelReader::modelFromOutput(const QStringList &lines)
{
    for (const QString &line : lines) {
        const QString model = line.trimmed();
        if (!model.isEmpty())
            return model.left(maxModelLength);
    }
    return QString();
}
