/*
 * Owns the peers one test talks to. start() brings up the adb server and the market simulator as
 * asked and publishes them through environment variables. addPhone() starts simulated phones and
 * keeps them in start order. stop() ends the phones, then the market, then the server. Each of
 * start() and addPhone() clears m_error first and sets it when a step fails.
 */
#include "testpeers.h"

#include "adbserver.h"
#include "marketsim.h"
#include "ports.h"
#include "simphone.h"
#include "testmain.h"

TestPeers::TestPeers() = default;

TestPeers::~TestPeers() { stop(); }

bool TestPeers::start(const Options &options)
{
    m_error.clear();
    // The port is published before any peer starts, so processes started afterwards inherit
    // LUMBRA_AGENT_PORT.
    if (options.agentPort) {
        m_agentPort = QByteArray::number(lumbra::test::freePortBelowEphemeral());
        qputenv("LUMBRA_AGENT_PORT", m_agentPort);
    }
    // A repeated start() keeps an existing server, so adbRunning only matters when the server is
    // first made.
    if (options.adb && !m_adb) {
        m_adb = std::make_unique<AdbServer>(options.adbRunning);
        // With adbRunning false only the port is reserved, so there is nothing to check.
        if (options.adbRunning && !m_adb->isRunning()) {
            m_error = QStringLiteral("adb server did not start on port %1 (log: %2)")
                          .arg(m_adb->port())
                          .arg(m_adb->logPath());
            return false;
        }
    }
    if (options.market && !m_market) {
        m_market = std::make_unique<MarketSim>();
        if (!m_market->isRunning()) {
            m_error = QStringLiteral("market simulator did not start");
            return false;
        }
        // The URL is set only once the market answers.
        qputenv("LUMBRA_MARKET_URL", m_market->url().toUtf8());
    }
    return true;
}

QStringList TestPeers::phoneArguments(const Phone &phone)
{
    QStringList arguments = SimPhone::profileArguments(phone.profile);
    if (!phone.model.isEmpty())
        arguments << QStringLiteral("--model") << phone.model;
    // Only a non-default state or a fixed port adds an option, so a default Phone yields just the
    // profile's arguments.
    if (phone.state != QLatin1String("device"))
        arguments << QStringLiteral("--state") << phone.state;
    if (phone.port != 0)
        arguments << QStringLiteral("--port") << QString::number(phone.port);
    return arguments + phone.extraArguments;
}

SimPhone *TestPeers::addPhone(const Phone &phone)
{
    m_error.clear();
    if (!m_adb) {
        m_error = QStringLiteral("no adb server: start() first");
        return nullptr;
    }
    // On any failure below, sim is destroyed on return, which stops the half-started phone.
    auto sim = std::make_unique<SimPhone>(phoneArguments(phone));
    if (!sim->isRunning()) {
        m_error = QStringLiteral("simulated phone (%1) did not start").arg(phone.profile);
        return nullptr;
    }
    if (phone.waitAttached && !sim->waitAttached(15000, phone.state)) {
        m_error = QStringLiteral("simulated phone %1 not listed as \"%2\"").arg(sim->serial(), phone.state);
        return nullptr;
    }
    m_phones.push_back(std::move(sim));
    return m_phones.back().get();
}

void TestPeers::removePhone(SimPhone *phone)
{
    for (auto it = m_phones.begin(); it != m_phones.end(); ++it) {
        if (it->get() == phone) {
            // Erasing destroys the SimPhone, which unplugs and stops it; a pointer not owned here
            // is ignored.
            m_phones.erase(it);
            return;
        }
    }
}

void TestPeers::removePhones() { m_phones.clear(); }

void TestPeers::stop()
{
    // Phones first: each unplugs itself from the server it is attached to.
    removePhones();
    m_market.reset();
    m_adb.reset();
}

quint16 TestPeers::adbPort() const { return m_adb ? m_adb->port() : 0; }

QList<SimPhone *> TestPeers::phones() const
{
    QList<SimPhone *> list;
    for (const auto &phone : m_phones)
        list << phone.get();
    return list;
}

SimPhone *TestPeers::phone(int index) const
{
    // An index out of range gives nullptr rather than an exception.
    return index >= 0 && index < int(m_phones.size()) ? m_phones.at(size_t(index)).get() : nullptr;
}

QString TestPeers::home() { return lumbra::test::testHome(); }
