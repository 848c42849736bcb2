/*
 * Holds a real UDP socket on loopback and an in-memory fake to the same expectations: delivery,
 * multicast options, closing and failed binds. A data row named "system" or "fake" picks the kind,
 * and a Sockets object then makes all sockets of that kind for one test. The last test stands
 * apart and checks only the system's list of interfaces.
 */
#include "platform/systemnetworkinterfaces.h"
#include "platform/systemudpsocket.h"
#include "support/fakenetwork.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace mirelune;
using namespace Qt::StringLiterals;

namespace {

// Every socket here is bound to loopback (the real ones) or lives in memory (the fake ones).
const QHostAddress kLoopback(QHostAddress::LocalHost);

struct Sockets {
    // Fake sockets made by the same object share this network, which is how they reach each other;
    // each test has its own, so nothing carries over.
    std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
    bool real = false;

    std::unique_ptr<UdpSocket> make()
    {
        if (real)
            return std::make_unique<SystemUdpSocket>();
        return network->socketFactory()();
    }
    int hops(UdpSocket &socket) const
    {
        // The cast is unchecked, so the socket must come from make() of this same object, where
        // `real` decided its type.
        return real ? static_cast<SystemUdpSocket &>(socket).multicastHops()
                    : static_cast<FakeUdpSocket &>(socket).multicastHops();
    }
    bool loopback(UdpSocket &socket) const
    {
        return real ? static_cast<SystemUdpSocket &>(socket).multicastLoopback()
                    : static_cast<FakeUdpSocket &>(socket).multicastLoopback();
    }
};

} // namespace

// What discovery relies on from a UDP socket, held against the real socket on loopback and against the fake that
// discovery tests use, so that the fake cannot drift from the real thing.
class TestUdpSocket : public QObject {
    Q_OBJECT
private:
    // Reads the `real` column of the current row, so a test that calls this needs a _data function
    // that goes through rows().
    Sockets sockets()
    {
        QFETCH(bool, real);
        Sockets s;
        s.real = real;
        return s;
    }

    static void rows()
    {
        QTest::addColumn<bool>("real");
        QTest::newRow("system") << true;
        QTest::newRow("fake") << false;
    }

private Q_SLOTS:
    void datagramsReachTheSocketBoundAtTheTarget_data() { rows(); }
    void datagramsReachTheSocketBoundAtTheTarget()
    {
        Sockets s = sockets();
        auto sender = s.make();
        auto receiver = s.make();
        QVERIFY2(sender->bind(kLoopback), qPrintable(sender->errorString()));
        QVERIFY2(receiver->bind(kLoopback), qPrintable(receiver->errorString()));
        QVERIFY(sender->localPort() != 0);
        // bind() is given no port, so each socket gets a free one of its own, and the sender
        // learns its target from localPort().
        QVERIFY(sender->localPort() != receiver->localPort());
        QCOMPARE(receiver->localAddress(), kLoopback);

        QSignalSpy received(receiver.get(), &UdpSocket::datagramReceived);
        const QByteArray search("M-SEARCH * HTTP/1.1\nHOST: 239.255.255.250:1900\n\n");
        QVERIFY2(sender->send(search, kLoopback, receiver->localPort()), qPrintable(sender->errorString()));
        QVERIFY(received.wait(5000));
        const auto datagram = received.at(0).at(0).value<Datagram>();
        QCOMPARE(datagram.data, search);
        QCOMPARE(datagram.sender, kLoopback);
        QCOMPARE(datagram.senderPort, sender->localPort());
    }

    void multicastOptionsNeedABoundSocketAndReachIt_data() { rows(); }
    void multicastOptionsNeedABoundSocketAndReachIt()
    {
        Sockets s = sockets();
        auto socket = s.make();
        // Before binding, setting an option has to fail and say why; after it, the same call
        // succeeds.
        QVERIFY(!socket->setMulticastHops(4));
        QVERIFY(!socket->errorString().isEmpty());
        QVERIFY(socket->bind(kLoopback));
        QVERIFY2(socket->setMulticastHops(4), qPrintable(socket->errorString()));
        QVERIFY2(socket->setMulticastLoopback(false), qPrintable(socket->errorString()));
        // The values are read back from the socket rather than inferred from the return value.
        // Loopback is switched off and then on, so a default can't pass for a setting that took
        // effect.
        QCOMPARE(s.hops(*socket), 4);
        QCOMPARE(s.loopback(*socket), false);
        QVERIFY(socket->setMulticastLoopback(true));
        QCOMPARE(s.loopback(*socket), true);
    }

    void aClosedSocketHearsNothingMore_data() { rows(); }
    void aClosedSocketHearsNothingMore()
    {
        Sockets s = sockets();
        auto sender = s.make();
        auto receiver = s.make();
        auto witness = s.make();
        QVERIFY(sender->bind(kLoopback));
        QVERIFY(receiver->bind(kLoopback));
        QVERIFY(witness->bind(kLoopback));
        // The port is read while the socket is still bound, since it is needed as a target after
        // closing.
        const quint16 port = receiver->localPort();
        QSignalSpy lost(receiver.get(), &UdpSocket::datagramReceived);
        QSignalSpy seen(witness.get(), &UdpSocket::datagramReceived);
        receiver->close();
        // The result is ignored because sending to a port nobody listens on may or may not report
        // an error; only the silence of the closed socket counts.
        sender->send("lost", kLoopback, port);
        // Datagrams are delivered in order from one sender: once the second has arrived, the first would have.
        QVERIFY(sender->send("seen", kLoopback, witness->localPort()));
        QVERIFY(seen.wait(5000));
        QCOMPARE(lost.count(), 0);
    }

    void bindingAnAddressTheMachineLacksFails_data() { rows(); }
    void bindingAnAddressTheMachineLacksFails()
    {
        Sockets s = sockets();
        // 192.0.2.1 is reserved for documentation: no machine has it, and binding sends nothing.
        const QHostAddress absent(u"192.0.2.1"_s);
        // This matters to the fake only, which has to be told what it can't bind; the system
        // socket never looks at the network object and fails by itself.
        s.network->unbindable.append(absent);
        auto socket = s.make();
        QVERIFY(!socket->bind(absent));
        QVERIFY(!socket->errorString().isEmpty());
    }

    void theSystemListsLoopbackWithItsNetmask()
    {
        const QList<NetworkInterfaceInfo> interfaces = SystemNetworkInterfaces().list();
        const auto loopback = std::find_if(interfaces.begin(), interfaces.end(), [](const NetworkInterfaceInfo &i) {
            return i.has(NetworkInterfaceInfo::Flag::loopback);
        });
        QVERIFY2(loopback != interfaces.end(), "no loopback interface listed");
        QVERIFY(loopback->has(NetworkInterfaceInfo::Flag::up));
        QVERIFY(!loopback->name.isEmpty());
        QVERIFY(loopback->addresses.contains(InterfaceAddress{kLoopback, 8}));
    }
};

QTEST_GUILESS_MAIN(TestUdpSocket)
#include "tst_udpsocket.moc"
