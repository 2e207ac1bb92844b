#pragma once
// Reads the model of every usable phone listed whose model is not known yet,
// each by its own adb run, side by side and without blocking the caller's
// thread. A phone that does not answer keeps its place in the list under its
// serial; the next list tries it again.
#include "device/phonelist.h"

#include <QHash>
#include <QObject>

class PhoneCommandJob;

class PhoneModelReader : public QObject
{
    Q_OBJECT
public:
    explicit PhoneModelReader(QObject *parent = nullptr);
    ~PhoneModelReader() override;

    // Starts a read for each usable phone without a model that is not being
    // read; drops the reads of phones no longer listed.
    void readMissing(const PhoneList &phones);
    // Serials being read.
    QStringList reading() const { return m_jobs.keys(); }

    // The model from the output of "getprop ro.product.model": its first
    // line, trimmed, at most maxModelLength characters; empty when none.
    static QString modelFromOutput(const QStringList &lines);
    static constexpr int maxModelLength = 100;
    static constexpr int readTimeoutMs = 15000;

signals:
    void modelRead(const QString &serial, const QString &model);

private:
    QHash<QString, PhoneCommandJob *> m_jobs;
};
