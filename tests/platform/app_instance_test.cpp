// The socket beside the lock: a request crosses whole, and nothing else is taken for one.
#include "common/test_env.h"
#include "platform/app_instance.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>
#include <gtest/gtest.h>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

// Makes one QCoreApplication per process for the socket code to run under; argc and argv are
// static because QCoreApplication keeps references to them for its lifetime.
void ensure_core_application()
{
    static int argc = 1;
    static char name[] = "platform_tests";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Three requests, one default-constructed, must decode back equal; then each malformed buffer must
// decode to nothing: empty, foreign text, three bytes short, one byte long, byte 4 overwritten, or
// an Action with no action name.
TEST(AppInstance, RequestsSurviveTheWireAndJunkIsRefused)
{
    InstanceRequest open;
    open.kind = InstanceRequest::Kind::Open;
    open.arguments = {"/in/a b.eml", "/in/ünï.corvanepins"};
    open.activation_token = "token-1";
    InstanceRequest action;
    action.kind = InstanceRequest::Kind::Action;
    action.action = "search";
    for (const InstanceRequest &r : {InstanceRequest{}, open, action})
        EXPECT_EQ(decode_instance_request(encode_instance_request(r)), r);

    QByteArray truncated = encode_instance_request(open);
    truncated.chop(3);
    QByteArray longer = encode_instance_request(open) + "x";
    QByteArray kind = encode_instance_request(open);
    kind[4] = char(9);
    InstanceRequest nameless;
    nameless.kind = InstanceRequest::Kind::Action;
    for (const QByteArray &junk : {QByteArray(), QByteArray("GET / HTTP/1.0\r\n"), truncated,
                                   longer, kind, encode_instance_request(nameless)})
        EXPECT_FALSE(decode_instance_request(junk)) << junk.toHex().toStdString();
}

TEST(AppInstance, TheSocketCarriesARequestWithoutABus)
{
    ensure_core_application();
    TempAppEnv env;
    // A bus address that cannot exist leaves the socket as the only channel, so the server must be
    // on the socket and not on the bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    const InstanceAddress address{"com.mereholt.corvane.test", "/com/mereholt/corvane",
                                  env.root() + "/corvane.sock"};
    std::vector<InstanceRequest> got;
    {
        InstanceServer server(address, [&](const InstanceRequest &r) { got.push_back(r); });
        ASSERT_TRUE(server.on_socket()) << server.socket_error().toStdString();
        EXPECT_FALSE(server.on_bus());

        InstanceRequest request;
        request.kind = InstanceRequest::Kind::Open;
        request.arguments = {"/in/plan.eml"};
        bool sent = false;
        QString error;
        // The send runs on its own thread; spin_until waits on this one, up to 5000 ms, for the
        // handler to record the request.
        std::thread client([&] { sent = send_to_instance(address, request, 3000, 0, &error); });
        EXPECT_TRUE(spin_until([&] { return !got.empty(); }, 5000));
        client.join();
        EXPECT_TRUE(sent) << error.toStdString();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], request);

        // A peer that sends something else is cut off and changes nothing.
        std::thread rogue([&] {
            QLocalSocket s;
            s.connectToServer(address.socket_path);
            if (s.waitForConnected(2000)) {
                // Twenty bytes: a four-byte prefix and sixteen bytes of text; the client then
                // waits to be disconnected.
                s.write(QByteArray("\0\0\0\x10garbage-garbage!", 20));
                s.waitForBytesWritten(1000);
                s.waitForDisconnected(2000);
            }
        });
        // Gives the server time to read and refuse the rogue bytes before the count is checked
        // again.
        spin(300);
        rogue.join();
        EXPECT_EQ(got.size(), 1u);
    }
    // The server gone, its file is gone and nobody answers.
    EXPECT_FALSE(QFileInfo::exists(address.socket_path));
    EXPECT_FALSE(send_to_instance(address, InstanceRequest{}, 500, 0));
    // Clears the variable set above so later tests do not inherit the unreachable bus.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
