/*
 * Runs a complete host on an office directory and checks it from outside, over real sockets, and
 * from inside, through its services. HostRun holds the office, the web root and the services;
 * starting it returns the bound ports, which a Client then connects to. The start and stop tests
 * watch three pieces of shared state: the published HTTP state, the HTTP slot and the registry's
 * server. The API tests send requests and then compare the answers with the files in the office
 * directory.
 */
#include "host/host.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "api/folder_stats.hpp"
#include "office/folder.hpp"
#include "office/layout.hpp"
#include "support/fixtures.hpp"
#include "support/host_run.hpp"
#include "support/log_capture.hpp"
#include "sync/room_state.hpp"

namespace tavrin_host::host {
namespace {

namespace fs = std::filesystem;
using tavrin_test::Client;
using tavrin_test::form_request;
using tavrin_test::FormPart;
using tavrin_test::HostRun;
using tavrin_test::LogCapture;
using tavrin_test::read_text;
using tavrin_test::request;
using tavrin_test::write_text;
using http = boost::beast::http::verb;
using tcp = boost::asio::ip::tcp;
using Json = nlohmann::json;

// One stored board update shared by the seed tests. It holds 12 objects and 2 connections, the
// numbers checked after seeding.
std::string yjs_update() { return tavrin_test::read_fixture("web/board-all-kinds.yjs"); }

// A port that was free a moment ago.
std::uint16_t free_port() {
  // Binding to port 0 lets the system pick. The acceptor closes on return, so another process
  // could take the port before the caller binds it.
  boost::asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(tcp::v4(), 0));
  return a.local_endpoint().port();
}

TEST(HostStart, LaysOutTheOfficeServesAndStops) {
  HostRun h;
  LogCapture logs;
  // With the list gone, start has to write one itself, holding just the default folder.
  fs::remove(h.office_dir / "folders.json");
  auto state = h.start();

  for (const char* rel : {"boards/default/yjs", "boards/default/media", "index/yjs", "index/media/images"}) {
    EXPECT_TRUE(fs::is_directory(h.office_dir / rel)) << rel;
  }
  auto folders = Json::parse(read_text(h.office_dir / "folders.json"));
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0]["id"], "default");
  EXPECT_EQ(folders[0]["name"], "Default");
  EXPECT_EQ(folders[0]["color"], "#f5d76e");

  // Clients are given these numbers, so they must be the ports really bound and not the 0 that
  // asks for any.
  EXPECT_NE(state.http_port, 0);
  EXPECT_NE(state.ws_port, 0);
  EXPECT_EQ(state.office_id, h.office->id());
  // The state returned by start is also published in the services, where other parts of the host
  // find it.
  auto published = running_http_state(*h.services);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->http_port, state.http_port);
  EXPECT_TRUE(logs.contains("tavrin_host::http_server", log::Level::Info,
                            fmt::format("HTTP server listening on http://0.0.0.0:{} (web root: {})", state.http_port,
                                        h.web_root.string())));
  EXPECT_TRUE(logs.contains("tavrin_host::websocket", log::Level::Info,
                            fmt::format("Yjs WS server listening on ws://0.0.0.0:{}", state.ws_port)));

  Client client(state.http_port);
  auto health = client.send(request(http::get, "/api/health"));
  ASSERT_EQ(health.result_int(), 200u);
  auto body = Json::parse(health.body());
  EXPECT_EQ(body["httpPort"], state.http_port);
  EXPECT_EQ(body["wsPort"], state.ws_port);
  EXPECT_EQ(body["ok"], true);

  ASSERT_TRUE(h.stop());
  // All three must be cleared: a published state would point at closed ports, and a full slot or a
  // registered server would make the next start refuse.
  EXPECT_FALSE(running_http_state(*h.services));
  EXPECT_FALSE(h.services->http_slot);
  EXPECT_FALSE(h.services->registry.server);
  // A second stop finds nothing to do; a stop with no time at all still succeeds.
  EXPECT_TRUE(h.stop(std::chrono::seconds(0)));
}

TEST(HostStart, KeepsAnExistingFoldersFileAndMakesTheDefaultFoldersAlways) {
  HostRun h;
  // Text that is not JSON shows that start neither parses nor rewrites a list that is already
  // there.
  write_text(h.office_dir / "folders.json", "not json at all");
  fs::remove_all(h.office_dir / "boards");
  h.start();
  EXPECT_EQ(read_text(h.office_dir / "folders.json"), "not json at all");
  EXPECT_TRUE(fs::is_directory(h.office_dir / "boards/default/yjs"));
  EXPECT_TRUE(fs::is_directory(h.office_dir / "boards/default/media"));
}

TEST(HostStart, StrictPortInUseFailsAndFreesTheOtherPort) {
  HostRun h;
  boost::asio::io_context io;
  // This acceptor holds its port until the test ends, so both starts below find it in use.
  tcp::acceptor taken(io, tcp::endpoint(tcp::v4(), 0));
  const auto busy = taken.local_endpoint().port();
  // A port chosen beforehand, not 0, so that the test can bind the same one after the failed
  // start.
  const auto ws = free_port();

  auto started = h.try_start({.web_root = h.web_root, .http_port = busy, .ws_port = ws, .strict_ports = true});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, HostStartError::Kind::PortInUse);
  EXPECT_EQ(started.error().listener, ListenerKind::Http);
  EXPECT_EQ(started.error().port, busy);
  // The text goes on with the system's reason in brackets, which varies, so only the beginning is
  // compared.
  EXPECT_TRUE(started.error().text().starts_with(fmt::format("Port {} is in use (", busy))) << started.error().text();
  EXPECT_FALSE(running_http_state(*h.services));
  EXPECT_FALSE(h.services->registry.server);
  // The WebSocket port it had bound is free again.
  tcp::acceptor again(io, tcp::endpoint(tcp::v4(), ws));

  // The same busy port now goes to the other listener, and the error has to name that one.
  auto ws_busy = h.try_start({.web_root = h.web_root, .http_port = 0, .ws_port = busy, .strict_ports = true});
  ASSERT_FALSE(ws_busy);
  EXPECT_EQ(ws_busy.error().listener, ListenerKind::WebSocket);
}

TEST(HostStart, WithoutStrictPortsTakesFreePorts) {
  HostRun h;
  LogCapture logs;
  boost::asio::io_context io;
  // Both ports are held for the whole test, so each listener has to fall back on its own.
  tcp::acceptor a(io, tcp::endpoint(tcp::v4(), 0));
  tcp::acceptor b(io, tcp::endpoint(tcp::v4(), 0));
  const auto http_busy = a.local_endpoint().port();
  const auto ws_busy = b.local_endpoint().port();

  auto started = h.try_start({.web_root = h.web_root, .http_port = http_busy, .ws_port = ws_busy, .strict_ports = false});
  ASSERT_TRUE(started) << started.error().text();
  // The fallback is visible only in the returned state and the log, so callers must use these
  // ports and not the ones they asked for.
  EXPECT_NE(started->http_port, http_busy);
  EXPECT_NE(started->ws_port, ws_busy);
  EXPECT_NE(started->http_port, 0);
  EXPECT_TRUE(logs.contains("tavrin_host::websocket", log::Level::Info,
                            fmt::format("Yjs WS server listening on ws://0.0.0.0:{}", started->ws_port)));
  Client client(started->http_port);
  EXPECT_EQ(client.send(request(http::get, "/api/health")).result_int(), 200u);
}

TEST(HostStart, RefusesToReplaceARunningServer) {
  HostRun h;
  h.start();
  // The board server comes first in a start, so its refusal is the one reported although the HTTP
  // server is running too.
  auto twice = h.try_start({.web_root = h.web_root, .http_port = 0, .ws_port = 0, .strict_ports = true});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind, HostStartError::Kind::BoardServer);
  EXPECT_EQ(twice.error().text(), "Cannot start the board server: Server is already running");
  ASSERT_TRUE(h.stop());

  // An HTTP slot still full: the WebSocket server starts and is stopped again.
  h.services->http_slot.emplace();
  auto blocked = h.try_start({.web_root = h.web_root, .http_port = 0, .ws_port = 0, .strict_ports = true});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), "Cannot start the host: HTTP server is already running");
  // The start failed at its second step, so the first has to be undone: no board server may stay
  // registered.
  EXPECT_FALSE(h.services->registry.server);
  EXPECT_FALSE(running_http_state(*h.services));
  // Takes out the entry put in by hand before the host is torn down.
  h.services->http_slot.reset();
}

TEST(HostStart, WaitForHttpStateSeesTheStart) {
  HostRun h;
  // Nothing has started yet, so the wait runs out after 1 ms and gives an empty result.
  EXPECT_FALSE(h.run(wait_for_http_state(*h.services, std::chrono::milliseconds(1))));
  // The waiter may begin before or after the state is published, and must see it either way. With
  // a limit of an hour, a missed wake-up shows as a hanging test instead of passing by chance.
  auto waiting = std::async(std::launch::async, [&] {
    return h.run(wait_for_http_state(*h.services, std::chrono::hours(1)));
  });
  auto state = h.start();
  auto seen = waiting.get();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->http_port, state.http_port);
  // Published already: answered at once.
  EXPECT_TRUE(h.run(wait_for_http_state(*h.services, std::chrono::seconds(0))));
}

// A web-root file too large for the socket buffers: its download stays in progress while the
// client reads nothing.
struct SlowDownload {
  // 48 MiB, 50331648 bytes, written below as 48 blocks of 1 MiB. The size must divide evenly by
  // the block, or the file would come out shorter than kSize.
  static constexpr std::size_t kSize = 48u << 20;
  HostRun h;
  HttpState state;
  std::optional<Client> client;
  std::string head;

  SlowDownload() {
    {
      // The inner scope closes the stream, so the file is complete on disk before the host can
      // serve it.
      std::ofstream out(h.web_root / "big.bin", std::ios::binary);
      std::string block(1 << 20, 'x');
      for (std::size_t i = 0; i < kSize / block.size(); ++i) out << block;
    }
    state = h.start();
    client.emplace(state.http_port);
    // With Connection: close the server ends the connection after the answer, which is what lets
    // expect_complete read to the end.
    client->write_raw("GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // Having read some bytes, the test knows that the answer has begun. Reading no more fills the
    // socket buffers and holds the server in the middle of the file.
    head = client->read_some(4096);
  }

  // The whole answer arrived: head and every byte of the file.
  void expect_complete() {
    // The first bytes have already left the socket, so they are put back in front before the body
    // is measured.
    std::string rest = head + client->read_to_end();
    auto body_at = rest.find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos);
    // The 4 is the blank line, \r\n\r\n, that ends the headers.
    EXPECT_EQ(rest.size() - body_at - 4, kSize);
  }
};

TEST(HostStop, WaitsForADownloadInProgress) {
  SlowDownload d;
  ASSERT_TRUE(d.head.starts_with("HTTP/1.1 200 OK")) << d.head.substr(0, 40);
  // The stop waits for the download, and the download waits for this thread to read, so the stop
  // needs a thread of its own. Called here directly it would wait out its hour.
  auto stopping = std::async(std::launch::async, [&] { return d.h.stop(std::chrono::hours(1)); });
  d.expect_complete();
  EXPECT_TRUE(stopping.get());
  EXPECT_FALSE(running_http_state(*d.h.services));
}

TEST(HostStop, PastTheLimitKeepsTheStateAndASecondStopFinishes) {
  SlowDownload d;
  // The client reads nothing, so the download cannot finish and the 50 ms are bound to run out.
  auto expired = d.h.stop(std::chrono::milliseconds(50));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), "The office did not close in time. It is still open; try again.");
  // After a stop that timed out the office still counts as open, so its state stays published. The
  // slot is already empty, which is why the next stop has no HTTP server left to wait for.
  EXPECT_TRUE(running_http_state(*d.h.services));
  EXPECT_FALSE(d.h.services->http_slot);
  // The HTTP server finishes in the background; the second stop does not wait for it.
  EXPECT_TRUE(d.h.stop(std::chrono::hours(1)));
  EXPECT_FALSE(running_http_state(*d.h.services));
  EXPECT_FALSE(d.h.services->registry.server);
  // The download outlives the second stop: closing the office does not cut off an answer that is
  // still being sent.
  d.expect_complete();
}

TEST(Session, LocalAddressesByTheAddressReached) {
  HostRun h;
  auto state = h.start();
  {
    // Without an address the client connects over loopback. Such a client is told all LAN
    // addresses, while one that came in by a LAN address is told that one alone.
    Client client(state.http_port);
    auto reply = client.send(request(http::get, "/api/session"));
    ASSERT_EQ(reply.result_int(), 200u);
    auto s = Json::parse(reply.body());
    EXPECT_EQ(s["localIps"], Json(mdns::lan_ipv4_addresses()));
    // The WebSocket address repeats the host the client reached. Loopback would be useless to a
    // client on another machine.
    EXPECT_EQ(s["wsUrl"], fmt::format("ws://127.0.0.1:{}", state.ws_port));
    EXPECT_EQ(s["officeId"], h.office->id());
    EXPECT_EQ(s["officeName"], "Test office");
    EXPECT_TRUE(s["officeShade"].is_null());
    EXPECT_TRUE(s["officeCabinet"].is_null());
    EXPECT_EQ(s["persistenceDegraded"], false);
    // Keys in their fixed order.
    EXPECT_TRUE(reply.body().starts_with(R"({"wsUrl":)"));
  }
  // A rename while the host runs shows at once; the id stays.
  h.office->shared_manifest()->update([](office::OfficeManifest& m) { m.name = "Renamed"; m.shade = "teal"; });
  // The new name and shade are checked through each LAN address in turn; on a machine without one
  // the loop has nothing to run.
  for (const auto& ip : mdns::lan_ipv4_addresses()) {
    Client client(state.http_port, ip);
    auto reply = client.send(request(http::get, "/api/session"));
    ASSERT_EQ(reply.result_int(), 200u) << ip;
    auto s = Json::parse(reply.body());
    EXPECT_EQ(s["localIps"], Json::array({ip}));
    EXPECT_EQ(s["wsUrl"], fmt::format("ws://{}:{}", ip, state.ws_port));
    EXPECT_EQ(s["officeName"], "Renamed");
    EXPECT_EQ(s["officeShade"], "teal");
    EXPECT_EQ(s["officeId"], h.office->id());
  }
}

TEST(FolderApi, RefusalsAndChanges) {
  HostRun h;
  auto state = h.start();
  const std::string json = "application/json";
  struct Case {
    // Here http is the alias for Beast's verb type declared above, not a namespace.
    http method;
    std::string body;
    std::string content_type;
    unsigned status;
    std::string starts;  // the beginning of the answer's body
  };
  // The status tells the stages apart: 415 for the missing content type, 400 for broken JSON, 422
  // for JSON of the wrong shape, duplicate keys included, and 404 for an id that is not listed.
  // Delete also checks the form of the id and answers 400 for ABC, an empty id or 65 letters,
  // whereas patch just looks Default up and answers 404.
  const Case cases[] = {
      {http::post, R"({"name":"a","color":"b"})", "", 415, "Expected request with `Content-Type: application/json`"},
      {http::post, R"({"name":"a",)", json, 400, "Failed to parse the request body as JSON"},
      {http::post, R"({"color":"b"})", json, 422, "Failed to deserialize the JSON body into the target type"},
      {http::post, R"({"name":"a","name":"b","color":"c"})", json, 422, "Failed to deserialize"},
      {http::patch, R"({"id":"nosuchid00"})", json, 404, R"({"error":"not_found"})"},
      {http::patch, R"({"id":"Default"})", json, 404, R"({"error":"not_found"})"},
      {http::patch, R"({"id":"default","archived":"yes"})", json, 422, "Failed to deserialize"},
      {http::delete_, R"({"id":""})", json, 400, R"({"error":"invalid_id"})"},
      {http::delete_, R"({"id":"ABC"})", json, 400, R"({"error":"invalid_id"})"},
      {http::delete_, fmt::format(R"({{"id":"{}"}})", std::string(65, 'a')), json, 400, R"({"error":"invalid_id"})"},
      {http::delete_, R"({"id":"nosuchid00"})", json, 404, R"({"error":"not_found"})"},
  };
  // Compared byte for byte after the loop, so a refused request that rewrote the file, even with
  // the same folders, would show if the text changed.
  const std::string before = read_text(h.office_dir / "folders.json");
  for (const auto& k : cases) {
    // A refusal before the body is read closes the connection.
    Client once(state.http_port);
    auto reply = once.send(request(k.method, "/api/folders", k.body, k.content_type));
    EXPECT_EQ(reply.result_int(), k.status) << k.body;
    EXPECT_TRUE(reply.body().starts_with(k.starts)) << k.body << " -> " << reply.body();
    EXPECT_EQ(reply[boost::beast::http::field::access_control_allow_origin], "*");
  }
  EXPECT_EQ(read_text(h.office_dir / "folders.json"), before);

  Client c(state.http_port);
  // Empty name and color are valid, and an unknown key is ignored; a missing name or color is what
  // gets refused.
  auto made = c.send(request(http::post, "/api/folders", R"({"name":"","color":"","extra":1})", json));
  ASSERT_EQ(made.result_int(), 200u);
  auto folder = Json::parse(made.body());
  const std::string id = folder["id"];
  EXPECT_EQ(folder["name"], "");
  // A null color is accepted in a patch, unlike the string given for archived in the table above.
  // The doubled braces are fmt's way to write a single one.
  auto patched = c.send(request(http::patch, "/api/folders",
                                fmt::format(R"({{"id":"{}","name":"Trip","archived":true,"color":null}})", id), json));
  ASSERT_EQ(patched.result_int(), 200u);
  EXPECT_EQ(Json::parse(patched.body())["name"], "Trip");
  EXPECT_EQ(Json::parse(patched.body())["archived"], true);
  auto listed = Json::parse(c.send(request(http::get, "/api/folders")).body());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1]["id"], id);

  // Gives the delete something on disk to remove. The folder's entire board directory has to go,
  // not just its line in the list.
  fs::create_directories(h.office_dir / "boards" / id / "media");
  auto deleted = c.send(request(http::delete_, "/api/folders", fmt::format(R"({{"id":"{}"}})", id), json));
  EXPECT_EQ(deleted.result_int(), 200u);
  EXPECT_EQ(deleted.body(), R"({"ok":true})");
  EXPECT_FALSE(fs::exists(h.office_dir / "boards" / id));
  EXPECT_EQ(Json::parse(c.send(request(http::get, "/api/folders")).body()).size(), 1u);

  // An unreadable list: 500 with an empty array.
  write_text(h.office_dir / "folders.json", "{");
  auto broken = c.send(request(http::get, "/api/folders"));
  EXPECT_EQ(broken.result_int(), 500u);
  EXPECT_EQ(broken.body(), "[]");
}

// The metadata is a plain form field without a file name, while the update below is sent as a
// file.
FormPart meta_part(std::string_view meta) { return {"meta", std::nullopt, "application/json", std::string(meta)}; }
FormPart update_part(std::string bytes) { return {"update", "update", "application/octet-stream", std::move(bytes)}; }

// Several cases carry more than one fault, and the error returned shows which check comes first.
// The order is metadata, form of the id, id already listed, media paths, then the update.
TEST(SeedFolder, ValidationOrder) {
  HostRun h;
  auto state = h.start();
  // A listed case file with a seed-shaped id.
  auto folders = folder::read_folders_file(h.office_dir / "folders.json");
  ASSERT_TRUE(folders);
  // The id has the ten lower-case letters and digits a seed id needs, so it gets past the form
  // check and fails only because it is listed.
  folders->push_back(folder::Folder{.id = "taken00000", .name = "T", .color = "c", .created_at = 1});
  ASSERT_TRUE(folder::write_folders_file(h.office_dir / "folders.json", *folders));

  const std::string good = yjs_update();
  // A media path that the seed route refuses. It is paired with another fault to show which one is
  // reported.
  const std::string bad_media = R"("media":["/media/index/images/abc"])";
  struct Case {
    std::string name;
    std::vector<FormPart> parts;
    unsigned status;
    std::string error;
  };
  // For example, the listed id together with bad media answers 409 and not 400, so the list is
  // consulted before the paths. Bad media without an update answers invalid_id, so the paths come
  // before the update.
  const Case cases[] = {
      {"no meta", {update_part(good)}, 400, "invalid_upload"},
      {"meta not json", {meta_part("{"), update_part(good)}, 400, "invalid_upload"},
      {"meta without color", {meta_part(R"({"id":"abcdefghij","name":"n"})")}, 400, "invalid_upload"},
      {"short id before everything else", {meta_part(R"({"id":"abc","name":"n","color":"c"})")}, 400,
       "invalid_folder_id"},
      {"upper-case id", {meta_part(R"({"id":"abcdefghiJ","name":"n","color":"c"})")}, 400, "invalid_folder_id"},
      {"eleven characters", {meta_part(R"({"id":"abcdefghijk","name":"n","color":"c"})")}, 400, "invalid_folder_id"},
      {"listed id before bad media",
       {meta_part(R"({"id":"taken00000","name":"n","color":"c",)" + bad_media + "}")}, 409, "id_taken"},
      {"bad media before a missing update", {meta_part(R"({"id":"abcdefghij","name":"n","color":"c",)" + bad_media + "}")},
       400, "invalid_id"},
      {"unknown kind",
       {meta_part(R"({"id":"abcdefghij","name":"n","color":"c","media":["/media/folders/abc/pictures/xyz"]})")}, 400,
       "invalid_id"},
      {"trailing slash",
       {meta_part(R"({"id":"abcdefghij","name":"n","color":"c","media":["/media/folders/abc/images/xyz/"]})")}, 400,
       "invalid_id"},
      {"no update", {meta_part(R"({"id":"abcdefghij","name":"n","color":"c"})")}, 400, "invalid_update"},
      {"update that does not decode",
       {meta_part(R"({"id":"abcdefghij","name":"n","color":"c"})"), update_part("\xff\xff\xff\xff")}, 400,
       "invalid_update"},
  };
  for (const auto& k : cases) {
    Client c(state.http_port);
    auto reply = c.send(form_request("/api/folders/seeded", k.parts));
    EXPECT_EQ(reply.result_int(), k.status) << k.name;
    EXPECT_EQ(reply.body(), fmt::format(R"({{"error":"{}"}})", k.error)) << k.name;
    // A refusal at any of these stages must leave no board directory behind.
    EXPECT_FALSE(fs::exists(h.office_dir / "boards/abcdefghij")) << k.name;
  }
}

TEST(SeedFolder, PlacesMediaFillsTheBoardAndCountsIt) {
  HostRun h;
  auto state = h.start();
  Client c(state.http_port);
  const fs::path source = h.office_dir / "boards/default/media/images";
  fs::create_directories(source);
  // The picture and its preview share the id in front of the first dot. The request names just the
  // id, and both files have to arrive.
  write_text(source / "pic0000001.png", "png bytes");
  write_text(source / "pic0000001.board.jpg", "preview");

  // The same picture is named twice, once with a query, and a third path has no file. The query is
  // ignored, the repeat does no harm and the missing file is passed over, so the seed still
  // succeeds.
  const std::string meta = R"({"id":"seeded0001","name":"Moved","color":"#fff","media":[)"
                           R"("/media/folders/default/images/pic0000001?v=2","/media/folders/default/images/pic0000001",)"
                           R"("/media/folders/default/images/missing001"]})";
  // The update goes before the metadata here and after it in other tests: the order of the parts
  // must not matter.
  auto reply = c.send(form_request("/api/folders/seeded", {update_part(yjs_update()), meta_part(meta)}));
  ASSERT_EQ(reply.result_int(), 200u) << reply.body();
  auto folder = Json::parse(reply.body());
  EXPECT_EQ(folder["id"], "seeded0001");
  EXPECT_EQ(folder["name"], "Moved");

  const fs::path target = h.office_dir / "boards/seeded0001/media/images";
  // Equal inode numbers mean one file with two names, provided both lie on the same file system,
  // as they do here inside one office directory. Deleting one name leaves the other usable.
  struct stat a{}, b{};
  ASSERT_EQ(::stat((source / "pic0000001.png").c_str(), &a), 0);
  ASSERT_EQ(::stat((target / "pic0000001.png").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);  // linked, not copied
  EXPECT_EQ(read_text(target / "pic0000001.board.jpg"), "preview");

  auto listed = Json::parse(c.send(request(http::get, "/api/folders")).body());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1]["id"], "seeded0001");

  // The same id again: listed now.
  auto again = c.send(form_request("/api/folders/seeded", {update_part(yjs_update()), meta_part(meta)}));
  EXPECT_EQ(again.result_int(), 409u);

  auto stats = c.send(request(http::get, "/api/folders/stats"));
  ASSERT_EQ(stats.result_int(), 200u);
  auto all = Json::parse(stats.body());
  ASSERT_TRUE(all.contains("seeded0001")) << stats.body();
  // The expected counts are stored next to the update they were taken for, so a changed update
  // fixture needs its stats changed with it.
  EXPECT_EQ(all["seeded0001"], Json::parse(tavrin_test::read_fixture("web/board-all-kinds.stats.json")));
  ASSERT_TRUE(all.contains("default"));
  // A board without content still gets an entry, with zeros, rather than being left out.
  EXPECT_EQ(all["default"]["objectCount"], 0);
  EXPECT_EQ(all["default"]["lastUpdatedAt"], 0);

  // Archived case files are left out.
  auto archived = c.send(request(http::patch, "/api/folders", R"({"id":"seeded0001","archived":true})",
                                 "application/json"));
  ASSERT_EQ(archived.result_int(), 200u);
  EXPECT_FALSE(Json::parse(c.send(request(http::get, "/api/folders/stats")).body()).contains("seeded0001"));
}

TEST(SeedFolder, AFailedMediaStepRemovesTheNewBoard) {
  HostRun h;
  auto state = h.start();
  Client c(state.http_port);
  const fs::path source = h.office_dir / "boards/default/media/files";
  fs::create_directories(source);
  write_text(source / "doc0000001.pdf", "pdf");
  // The new board's media folder cannot be made: a file stands in its way.
  fs::create_directories(h.office_dir / "boards/broken0001");
  write_text(h.office_dir / "boards/broken0001/media", "in the way");

  const std::string meta =
      R"({"id":"broken0001","name":"n","color":"c","media":["/media/folders/default/files/doc0000001"]})";
  auto reply = c.send(form_request("/api/folders/seeded", {meta_part(meta), update_part(yjs_update())}));
  EXPECT_EQ(reply.result_int(), 500u);
  EXPECT_EQ(reply.body(), R"({"error":"failed"})");
  // The cleanup takes the new board's whole directory, including the file that stood there before
  // the request.
  EXPECT_FALSE(fs::exists(h.office_dir / "boards/broken0001"));
  // One entry, the default folder: a seed that fails must not be listed.
  EXPECT_EQ(Json::parse(c.send(request(http::get, "/api/folders")).body()).size(), 1u);
  // Undoing the seed must not reach the files the media came from.
  EXPECT_TRUE(fs::exists(source / "doc0000001.pdf"));
}

TEST(SeedFolder, TwoSeedsOfOneNewIdAtOnce) {
  HostRun h;
  auto state = h.start();
  const std::string meta = R"({"id":"twice00001","name":"n","color":"c"})";
  // Each call opens its own connection, since the two run on different threads and must be able to
  // overlap.
  auto seed = [&] {
    Client c(state.http_port);
    return c.send(form_request("/api/folders/seeded", {meta_part(meta), update_part(yjs_update())})).result_int();
  };
  auto first = std::async(std::launch::async, seed);
  auto second = std::async(std::launch::async, seed);
  std::vector<unsigned> statuses{first.get(), second.get()};
  // Either request may win, so the statuses are sorted before the comparison: one 200 and one 409,
  // in whichever order they came.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<unsigned>{200, 409}));
  // The loser's refusal must not damage the winner's board, so the stored state has to count the
  // same 12 objects and 2 connections as the fixture.
  auto stored = h.run(board_state(h.services->registry, "twice00001"));
  ASSERT_TRUE(stored);
  auto counted = count_board(stored->update);
  EXPECT_EQ(counted.object_count, 12u);
  EXPECT_EQ(counted.connection_count, 2u);
}

// A multipart upload of a file of `size` bytes, streamed chunked (no declared length).
unsigned upload(Client& c, std::string_view target, std::size_t size, std::string* body_out = nullptr) {
  // A chunk is its size in hex, a line end, the bytes and another line end; a block of 1 MiB is
  // announced as 100000. An empty chunk would end the body early, so callers must not pass empty
  // text.
  auto chunk = [&c](std::string_view bytes) {
    c.write_raw(fmt::format("{:x}\r\n", bytes.size()));
    c.write_raw(bytes);
    c.write_raw("\r\n");
  };
  // No Content-Length is sent, so the server cannot refuse by a declared size and has to count the
  // bytes as they come.
  c.write_raw(fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary={}\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n",
                          target, tavrin_test::kBoundary));
  chunk(fmt::format("--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n",
                    tavrin_test::kBoundary));
  const std::string block(1 << 20, 'z');
  for (std::size_t left = size; left > 0;) {
    // The last block is cut to what is left: 104857601 bytes make 100 full blocks and one of a
    // single byte.
    const std::size_t n = std::min(left, block.size());
    try {
      chunk(std::string_view(block).substr(0, n));
    } catch (const boost::system::system_error&) {
      break;  // refused mid-body: the answer is waiting
    }
    left -= n;
  }
  // The server may have answered and closed by now. A failed write is ignored because the reply
  // read below decides the result.
  try {
    chunk(fmt::format("\r\n--{}--\r\n", tavrin_test::kBoundary));
    // The chunk of size 0 marks the end of the body.
    c.write_raw("0\r\n\r\n");
  } catch (const boost::system::system_error&) {
  }
  auto reply = c.read_reply();
  if (body_out) *body_out = reply.body();
  return reply.result_int();
}

TEST(MediaRoutes, UploadLimitAndRanges) {
  HostRun h;
  auto state = h.start();
  const fs::path files = h.office_dir / "boards/default/media/files";
  {
    Client c(state.http_port);
    std::string body;
    // 104857600 is exactly 100 MiB and still accepted; one byte more, in the next block, is not.
    // The limit applies to the file's bytes, not to the form around them.
    ASSERT_EQ(upload(c, "/api/folders/default/media", 104'857'600, &body), 200u) << body;
    auto item = Json::parse(body);
    EXPECT_EQ(item["size"], 104'857'600u);
    EXPECT_EQ(item["kind"], "files");
    EXPECT_EQ(fs::file_size(*fs::directory_iterator(files)), 104'857'600u);
    // Cleared so that the next check can tell whether the refused upload left anything behind.
    fs::remove_all(files);
  }
  {
    Client c(state.http_port);
    std::string body;
    EXPECT_EQ(upload(c, "/api/folders/default/media", 104'857'601, &body), 413u);
    EXPECT_EQ(body, R"({"error":"too_large"})");
    // The directory may be missing or empty, but no part of the refused file may remain.
    EXPECT_TRUE(!fs::exists(files) || fs::is_empty(files));
  }
  {
    Client c(state.http_port);
    std::string body;
    ASSERT_EQ(upload(c, "/api/folders/Bad/media", 10, &body), 400u);
    EXPECT_EQ(body, R"({"error":"invalid_folder_id"})");
  }
  Client c(state.http_port);
  auto stored = c.send(form_request(
      "/api/index/media", {{"file", "notes.txt", "text/plain", "0123456789abcdefghij"}}));
  ASSERT_EQ(stored.result_int(), 200u) << stored.body();
  auto item = Json::parse(stored.body());
  // The server chooses the kind and the id, so the path is built from its answer.
  const std::string path = fmt::format("/media/index/{}/{}", std::string(item["kind"]), std::string(item["id"]));

  auto whole = c.send(request(http::get, path + "?original"));
  ASSERT_EQ(whole.result_int(), 200u);
  EXPECT_EQ(whole.body(), "0123456789abcdefghij");
  auto ranged = request(http::get, path + "?original");
  // Both ends of a range are included and count from 0, so 5-9 is five bytes, 56789.
  ranged.set(boost::beast::http::field::range, "bytes=5-9");
  auto part = c.send(ranged);
  EXPECT_EQ(part.result_int(), 206u);
  EXPECT_EQ(part.body(), "56789");
  auto beyond = request(http::get, path);
  // The file has 20 bytes, so a range that starts at 100 covers none of it and gets 416.
  beyond.set(boost::beast::http::field::range, "bytes=100-");
  EXPECT_EQ(c.send(beyond).result_int(), 416u);
  // A well-formed path to something not stored is 404, while an unknown kind or a malformed folder
  // id is 400.
  EXPECT_EQ(c.send(request(http::get, "/media/index/files/nosuchid01")).result_int(), 404u);
  EXPECT_EQ(c.send(request(http::get, "/media/index/pictures/abc")).result_int(), 400u);
  EXPECT_EQ(c.send(request(http::get, "/media/folders/Bad/files/abc")).result_int(), 400u);
}

}  // namespace
}  // namespace tavrin_host::host
