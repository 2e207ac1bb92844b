#pragma once
// The real peers one test process talks to: a private adb server, any number
// of simulated phones attached to it and, when asked, the market simulator.
//
//   TestPeers peers;                                   // in the test object
//   QVERIFY2(peers.start(TestPeers::Options::withMarket()), qPrintable(peers.error()));
//   TestPeers::Phone modern;
//   modern.profile = "modern";
//   modern.model = "X9";
//   SimPhone *phone = peers.addPhone(modern);
//   QVERIFY2(phone, qPrintable(peers.error()));        // attached as "device"
//   SimPhone *second = peers.addPhone();               // a classic one beside it
//   peers.market()->configure(...);
//   peers.removePhone(phone);                          // unplugged and stopped
//   peers.removePhones();                              // in cleanup(): every phone
//   peers.stop();                                      // phones, market, server
//
// Options::marketOnly() starts no adb server; Options::noAdbServer() reserves
// a private server port nobody answers on.
// The process's home and XDG folders are the private ones LUMBRA_TEST_MAIN
// made (home()). start() points ANDROID_ADB_SERVER_PORT at the private server,
// LUMBRA_MARKET_URL at the market and, with agentPort, LUMBRA_AGENT_PORT at a
// port nothing else is handed. Phones are numbered in the order they were
// added; each has its own serial ("127.0.0.1:<port>"), so several phones at
// once are just several addPhone() calls. The destructor stops what runs.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class AdbServer;
class MarketSim;
class SimPhone;

class TestPeers
{
public:
    struct Options
    {
        bool adb = true;
        // With adb: false only reserves the server's port, so the code under
        // test finds no server there (and whatever server it starts on that
        // port is ended with the rest).
        bool adbRunning = true;
        bool market = false;
        // Reserve a port for the on-phone agent's forward (LUMBRA_AGENT_PORT).
        bool agentPort = false;

        // The usual sets: the server and the market; the market alone.
        static Options withMarket()
        {
            Options options;
            options.market = true;
            return options;
        }
        static Options marketOnly()
        {
            Options options = withMarket();
            options.adb = false;
            return options;
        }
        static Options noAdbServer()
        {
            Options options;
            options.adbRunning = false;
            return options;
        }
    };
    struct Phone
    {
        QString profile = QStringLiteral("classic"); // one of SimPhone::profiles()
        QString model;                                // empty: the simulator's own
        QString state = QStringLiteral("device");     // "device", "unauthorized", "recovery", ...
        quint16 port = 0;                             // fixes the serial; 0: any free port
        QStringList extraArguments;                   // more options for sim/phone.py
        bool waitAttached = true;                     // wait until listed in its state
    };

    TestPeers();
    ~TestPeers();
    TestPeers(const TestPeers &) = delete;
    TestPeers &operator=(const TestPeers &) = delete;

    // Starts the server (and the market); false with error() when one did not come up.
    bool start() { return start(Options()); }
    bool start(const Options &options);
    // Starts one more phone; nullptr with error() when it did not start or attach.
    SimPhone *addPhone() { return addPhone(Phone()); }
    SimPhone *addPhone(const Phone &phone);
    // Unplugs and stops one phone (the others stay).
    void removePhone(SimPhone *phone);
    // Unplugs and stops every phone; the server and the market stay (for a
    // test's cleanup(), so no phone outlives the test that made it).
    void removePhones();
    // Every phone, then the market, then the server.
    void stop();

    AdbServer *adb() const { return m_adb.get(); }
    MarketSim *market() const { return m_market.get(); }
    quint16 adbPort() const;
    QList<SimPhone *> phones() const;
    SimPhone *phone(int index = 0) const;
    QByteArray agentPort() const { return m_agentPort; }
    static QString home();
    QString error() const { return m_error; }

    // The arguments for sim/phone.py that make such a phone.
    static QStringList phoneArguments(const Phone &phone);

private:
    std::unique_ptr<AdbServer> m_adb;
    std::unique_ptr<MarketSim> m_market;
    std::vector<std::unique_ptr<SimPhone>> m_phones;
    QByteArray m_agentPort;
    QString m_error;
};
