// The server connection and its object factory.

#include <gtest/gtest.h>

#include "StubServer.h"
#include "host/NetConnection.h"
#include "toolkit/Exceptions.h"

namespace {

// Checks when a server connection calls the installed factory and where a failed attempt surfaces.
// The fixture installs a factory that logs its tries and can refuse the first few, and the tests
// then drive the connection through SetConnected and AppServer. With the throw switch off, a
// failure is kept in LastError until AppServer needs the server. With it on, SetConnected raises
// at once. The factory is shared by the process, so a test that needs one installs it before
// connecting.
class NetConnectionTest : public testing::Test {
protected:
    // The installed lambda captures this fixture, so it is taken out while the fixture and its log
    // still exist; left in place, a later connect would write to a destroyed object.
    void TearDown() override { host::SetServerObjectFactory(nullptr); }

    // A factory that fails `failures` times, then connects; it logs each try.
    void InstallFactory(int failures)
    {
        host::SetServerObjectFactory([this, failures](const std::string& hostName, int port) mutable
                                         -> std::unique_ptr<wire::IrdmApurFatGM> {
            log.push_back("connect " + hostName + ":" + std::to_string(port));
            // The count lives in the mutable lambda and runs down over the tries. With failures =
            // 2 the first two calls throw, and the third finds 0 and connects.
            if (failures-- > 0)
                throw tk::Exception("Connection refused");
            return std::make_unique<hosttest::StubServer>(hostName + ":" + std::to_string(port));
        });
    }

    std::vector<std::string> log;
    host::TNetConnection netApurFatGM{nullptr, "netApurFatGM"};
};

TEST_F(NetConnectionTest, BeforeConnectRunsFirstAndSetsTheAddress)
{
    InstallFactory(0);
    netApurFatGM.OnBeforeConnect = [&](tk::TObject& sender) {
        EXPECT_EQ(&sender, &netApurFatGM);
        log.push_back("before connect");
        netApurFatGM.SetHost("10.1.1.1");
        netApurFatGM.SetPort(9001);
    };
    netApurFatGM.SetThrowException(false);
    netApurFatGM.SetConnected(true);
    EXPECT_TRUE(netApurFatGM.Connected());
    EXPECT_EQ(log, (std::vector<std::string>{"before connect", "connect 10.1.1.1:9001"}));
    EXPECT_EQ(dynamic_cast<hosttest::StubServer&>(netApurFatGM.AppServer()).address, "10.1.1.1:9001");

    netApurFatGM.SetConnected(true);  // connected already: nothing
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(NetConnectionTest, WithTheSwitchOffAFailedConnectIsSilentThenUseIsAClearError)
{
    InstallFactory(2);
    netApurFatGM.SetHost("srv");
    netApurFatGM.SetPort(211);
    netApurFatGM.SetThrowException(false);
    EXPECT_NO_THROW(netApurFatGM.SetConnected(true));
    EXPECT_FALSE(netApurFatGM.Connected());
    EXPECT_EQ(netApurFatGM.LastError(), "Connection refused");

    // Using the server tries once more, then names the address.
    try {
        netApurFatGM.AppServer();
        ADD_FAILURE() << "no error";
    } catch (const tk::Exception& e) {
        EXPECT_STREQ(e.what(), "Sem conexão com o servidor de aplicação (srv:211): Connection refused");
    }
    // One try came from SetConnected and one from AppServer, so a single use of the server makes
    // one new attempt and does not loop.
    EXPECT_EQ(log.size(), 2u);

    // The third try succeeds.
    EXPECT_NO_THROW(netApurFatGM.AppServer());
    EXPECT_TRUE(netApurFatGM.Connected());
}

TEST_F(NetConnectionTest, WithTheSwitchOnAFailedConnectRaises)
{
    InstallFactory(1);
    netApurFatGM.SetHost("srv");
    netApurFatGM.SetPort(211);
    netApurFatGM.SetThrowException(true);
    try {
        netApurFatGM.SetConnected(true);
        ADD_FAILURE() << "no error";
    } catch (const tk::Exception& e) {
        EXPECT_STREQ(e.what(), "Sem conexão com o servidor de aplicação (srv:211): Connection refused");
    }
    EXPECT_FALSE(netApurFatGM.Connected());
}

TEST_F(NetConnectionTest, WithoutFactoryTheConnectionCannotConnect)
{
    netApurFatGM.SetThrowException(false);
    netApurFatGM.SetConnected(true);
    EXPECT_FALSE(netApurFatGM.Connected());
    EXPECT_EQ(netApurFatGM.LastError(), "no server-object factory is installed");
}

TEST_F(NetConnectionTest, DisconnectReleasesTheServerObject)
{
    InstallFactory(0);
    int disconnects = 0;
    netApurFatGM.OnAfterDisconnect = [&](tk::TObject&) { ++disconnects; };
    netApurFatGM.SetConnected(true);
    netApurFatGM.SetConnected(false);
    EXPECT_FALSE(netApurFatGM.Connected());
    // A second disconnect must not fire OnAfterDisconnect again, so the count stays at 1.
    netApurFatGM.SetConnected(false);  // not connected: nothing
    EXPECT_EQ(disconnects, 1);
}

}  // namespace
