// The end of a peer session, over a real loopback socket: whatever ends it, the session lets go
// of the room's broadcast, and its tasks end (one left waiting keeps the session's link and
// frames: the sanitizer build's leak check reports them at exit).
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "rooms/rooms.hpp"
#include "rt/sleep.hpp"
#include "support/room_host.hpp"
#include "sync/peer_session.hpp"

namespace tavrin_host {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using boost::asio::use_awaitable;
using boost::asio::ip::tcp;
using tavrin_test::RoomHost;

const RoomId kBoard = RoomId::board("s3ss10nend");

// A client frame, masked as a client must (with a zero mask, so the payload stays readable).
std::vector<std::uint8_t> client_frame(std::uint8_t first, std::vector<std::uint8_t> payload, bool masked = true) {
  std::vector<std::uint8_t> frame;
  frame.push_back(first);
  frame.push_back(static_cast<std::uint8_t>((masked ? 0x80 : 0) | payload.size()));
  if (masked) frame.resize(frame.size() + 4, 0);
  for (std::uint8_t byte : payload) frame.push_back(byte);
  return frame;
}

// Waits for `done`; gives up after a minute so that a session that never ends fails the test.
awaitable<bool> eventually(std::function<bool()> done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) co_return true;
    co_await rt::sleep(10ms);
  }
  co_return done();
}

// A connected client and host socket on loopback; with `buffer`, the client's receive buffer and
// the host's send buffer are that small.
awaitable<std::pair<tcp::socket, tcp::socket>> loopback_pair(int buffer = 0) {
  auto ex = co_await boost::asio::this_coro::executor;
  tcp::acceptor acceptor(ex, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  tcp::socket client(ex);
  client.open(tcp::v4());
  if (buffer != 0) client.set_option(tcp::socket::receive_buffer_size(buffer));
  co_await client.async_connect(acceptor.local_endpoint(), use_awaitable);
  tcp::socket server = co_await acceptor.async_accept(use_awaitable);
  if (buffer != 0) server.set_option(tcp::socket::send_buffer_size(buffer));
  co_return std::pair{std::move(client), std::move(server)};
}

// A session started as the server starts one; finished once its end ran.
struct Session {
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  bool is_finished() const { return ended->load(); }
};

awaitable<Session> start_session(tcp::socket server, const std::shared_ptr<Room>& room,
                                 const rt::CancelToken& shutdown) {
  Session session;
  auto sweeps = websocket::KeepaliveSweeps::watching(websocket::PeerTimings{}.keepalive_period, shutdown);
  auto ended = [flag = session.ended](std::shared_ptr<Room>, std::shared_ptr<websocket::PeerLink>, websocket::PeerResult) {
    *flag = true;
  };
  co_await websocket::start_peer_session(std::move(server), room, websocket::PeerTimings{}, *sweeps,
                                         std::move(ended));
  co_return session;
}

// The test board, counted with one user; null (with a failure reported) when it does not open.
awaitable<std::shared_ptr<Room>> open_board(RoomHost& h) {
  auto opened = co_await open_room(kBoard, h.rooms(), h.office, true);
  EXPECT_TRUE(opened);
  co_return opened ? *opened : nullptr;
}

const RoomConfig kQuietRooms{.snapshot_delay = std::chrono::hours(24), .eviction_delay = std::chrono::hours(24)};

TEST(PeerSession, EveryEndReleasesTheRoomBroadcast) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> sent;  // by the client before it stops
    bool hang_up;                    // the client closes its socket afterwards
  };
  // Without a hang-up the host answers with a close frame and drops the connection; the client
  // reads to the end first, so that the socket is gone before the session is told to end.
  const std::vector<Case> cases = {
      {"close frame", client_frame(0x88, {0x03, 0xe8}), false},
      {"broken frame (unmasked)", client_frame(0x82, {0x00, 0x00}, false), false},
      {"hang-up without a frame", {}, true},
      {"message, then hang-up", client_frame(0x82, {0x00, 0x00}), true},
  };
  for (const Case& c : cases) {
    RoomHost h(kQuietRooms);
    h.run([&]() -> awaitable<void> {
      std::shared_ptr<Room> room = co_await open_board(h);
      if (!room) co_return;

      auto [client, server] = co_await loopback_pair();
      rt::CancelToken shutdown;
      Session session = co_await start_session(std::move(server), room, shutdown);
      const bool subscribed = co_await eventually([&] { return room->broadcast->sender.receiver_count() == 1; });
      EXPECT_TRUE(subscribed) << c.name;

      if (!c.sent.empty()) co_await boost::asio::async_write(client, boost::asio::buffer(c.sent), use_awaitable);
      if (c.hang_up) {
        client.close();
      } else {
        std::vector<std::uint8_t> sink(4096);
        while (true) {
          auto [ec, n] = co_await client.async_read_some(boost::asio::buffer(sink), boost::asio::as_tuple(use_awaitable));
          if (ec) break;
        }
      }
      const bool ended = co_await eventually([&] { return session.is_finished(); });
      EXPECT_TRUE(ended) << c.name;

      // The server's token stays uncancelled: the session's own end lets go of the broadcast.
      const bool released = co_await eventually([&] { return room->broadcast->sender.receiver_count() == 0; });
      EXPECT_TRUE(released) << c.name << ": the session still holds the room broadcast";
    }());
  }
}

// A peer that stops reading leaves a write of the host under way for good; the session must still
// end when the server's token is cancelled, or the peer would stay counted in its room.
TEST(PeerSession, ACancelledSessionEndsWhileItsPeerReadsNothing) {
  RoomHost h(kQuietRooms);
  h.run([&]() -> awaitable<void> {
    std::shared_ptr<Room> room = co_await open_board(h);
    if (!room) co_return;

    auto [client, server] = co_await loopback_pair(4096);
    rt::CancelToken shutdown;
    Session session = co_await start_session(std::move(server), room, shutdown);
    EXPECT_TRUE(co_await eventually([&] { return room->broadcast->sender.receiver_count() == 1; }));

    // Far more than the socket buffers take: the host's write stays under way.
    for (int i = 0; i < 200; ++i) room->broadcast->sender.send(make_message(std::vector<std::uint8_t>(64 * 1024, 7)));
    EXPECT_TRUE(co_await eventually([&] { return client.available() > 0; }));

    shutdown.cancel();
    const bool ended = co_await eventually([&] { return session.is_finished(); });
    EXPECT_TRUE(ended) << "the session waits for a write its peer never takes";
    EXPECT_TRUE(co_await eventually([&] { return room->broadcast->sender.receiver_count() == 0; }));
    client.close();
  }());
}

}  // namespace
}  // namespace tavrin_host
