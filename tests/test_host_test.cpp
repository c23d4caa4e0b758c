/*
 * Tests the local HTTP test host through a real client, checking four things. It serves the
 * packaged page assets under a content security policy. It routes POST /ipc/<command> to the shell
 * commands. It streams shell events to /events listeners. It refuses any request whose Host or
 * Origin is not its own. The fixture starts the host on a free port and runs the host's main queue
 * on a separate thread for the length of each test. TearDown stops the host before joining that
 * thread. EventHub is also tested on its own, with a client that has no connection.
 */
#include "testhost/test_host.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "frame/json.h"
#include "shell/page_assets.h"
#include "shell/sweep.h"
#include "spec/catalogue.h"

namespace quelta::testhost {
namespace {

using namespace std::chrono_literals;

struct TestHostServer : ::testing::Test {
  std::shared_ptr<shell::SharedRunner> runner = std::make_shared<shell::SharedRunner>();
  // Port 0 lets the host take any free port, and host->port reports it. Start can fail, which
  // SetUp asserts.
  std::unique_ptr<TestHost> host = start_test_host(runner, 0);
  std::thread main_thread;

  void SetUp() override {
    ASSERT_TRUE(host);
    // If the assertion above fails, no thread is started; TearDown checks both host and joinable
    // for that case.
    main_thread = std::thread([this] { run_main_queue(host->main); });
  }
  void TearDown() override {
    if (host) stop_test_host(*host);
    if (main_thread.joinable()) main_thread.join();
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", host->port);
    // The timeouts make a stalled server fail the test instead of hanging it.
    c.set_connection_timeout(5s);
    c.set_read_timeout(10s);
    return c;
  }
};

TEST_F(TestHostServer, ServesThePageWithItsPolicy) {
  httplib::Client c = client();
  const struct {
    const char* path;
    const char* asset;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/assets/app.js", "/assets/app.js", "text/javascript; charset=utf-8"},
      {"/assets/app.css?v=1", "/assets/app.css", "text/css; charset=utf-8"},
  };
  // "/" maps to index.html, and a query string is ignored when finding the asset. Bodies equal the
  // decompressed embedded asset, so the server decompresses before sending.
  for (const auto& k : cases) {
    auto res = c.Get(k.path);
    ASSERT_TRUE(res) << k.path;
    EXPECT_EQ(res->status, 200) << k.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), k.type);
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), shell::kContentSecurityPolicy);
    EXPECT_EQ(res->body, shell::decompress_brotli(shell::find_page_asset(k.asset)->compressed));
  }
  EXPECT_NE(c.Get("/")->body.find("assets/app.js"), std::string::npos);
  // Unknown assets, a path with "..", and a GET on an ipc route all get 404.
  for (const char* path : {"/nope", "/assets/other.js", "/assets/../index.html", "/ipc/status"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST_F(TestHostServer, CommandsRoundTrip) {
  httplib::Client c = client();
  // Commands are POSTs to /ipc/<name> with a JSON body, and their replies are JSON.
  auto list = c.Post("/ipc/list_scenarios", "{}", "application/json");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_EQ(list->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(list->body, scenario_list_json(scenario_list()));

  auto status = c.Post("/ipc/status", R"({"eventsFrom":0,"seriesFrom":0})", "application/json");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  // Before any sim exists, status is null and frame is an empty octet-stream.
  EXPECT_EQ(status->body, "null");

  auto frame = c.Post("/ipc/frame", "", "text/plain");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->status, 200);
  EXPECT_EQ(frame->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(frame->body.empty());

  JsonWriter params;
  write_json(params, scenario_list().at(1).defaults);
  auto created = c.Post("/ipc/create_sim", R"({"id":"kawauchi","params":)" + params.out + "}",
                        "application/json");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 200);
  EXPECT_EQ(created->body.rfind(R"({"id":"kawauchi",)", 0), 0u);
  frame = c.Post("/ipc/frame", "", "text/plain");
  ASSERT_TRUE(frame);
  // Once a sim exists, a frame carries more than 8 bytes.
  EXPECT_GT(frame->body.size(), 8u);

  const struct {
    const char* path;
    const char* body;
    const char* text;
  } rejected[] = {
      {"/ipc/Status", "{}", "Command Status not found"},
      {"/ipc/advance", "{}",
       "invalid args `minutes` for command `advance`: command advance missing required key "
       "minutes"},
      {"/ipc/create_sim", R"({"id":"x","params":[]})",
       "invalid args `params` for command `create_sim`: invalid length 0, expected struct "
       "SimParams with 28 elements"},
  };
  // Command names are case sensitive. Missing keys and wrongly shaped params give 400 with a
  // plain-text message naming the argument and the command.
  for (const auto& r : rejected) {
    auto res = c.Post(r.path, r.body, "application/json");
    ASSERT_TRUE(res) << r.path;
    EXPECT_EQ(res->status, 400) << r.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res->body, r.text);
  }
}

// A browser accepts brotli and gzip; replies still go out as they are.
TEST_F(TestHostServer, RepliesGoOutUncompressed) {
  httplib::Client c = client();
  // With client decompression off, any Content-Encoding the server set would show in the raw
  // reply. Each reply is then checked for no such header and a length equal to the body.
  c.set_decompress(false);
  const httplib::Headers accepts{{"Accept-Encoding", "br, gzip"}};
  JsonWriter params;
  write_json(params, scenario_list().at(0).defaults);
  const std::string create = R"({"id":"shelter","params":)" + params.out + "}";
  const auto asset = [](const char* path) {
    return *shell::decompress_brotli(shell::find_page_asset(path)->compressed);
  };
  const struct {
    const char* path;
    std::string body;  // empty for a GET
    int status;
    std::string prefix;  // what the reply starts with
  } cases[] = {
      {"/", "", 200, asset("/index.html")},
      {"/assets/app.js", "", 200, asset("/assets/app.js")},
      {"/assets/app.css", "", 200, asset("/assets/app.css")},
      {"/assets/other.js", "", 404, "not found"},
      {"/ipc/list_scenarios", "{}", 200, scenario_list_json(scenario_list())},
      {"/ipc/create_sim", create, 200, R"({"id":"shelter",)"},
      {"/ipc/Status", "{}", 400, "Command Status not found"},
  };
  for (const auto& k : cases) {
    auto res = k.body.empty() ? c.Get(k.path, accepts)
                              : c.Post(k.path, accepts, k.body, "application/json");
    ASSERT_TRUE(res) << k.path;
    EXPECT_EQ(res->status, k.status) << k.path;
    EXPECT_FALSE(res->has_header("Content-Encoding"))
        << k.path << ": " << res->get_header_value("Content-Encoding");
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(res->body.rfind(k.prefix, 0), 0u) << k.path;
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size())) << k.path;
  }
}

// Only the host's own names and pages are answered; anything else gets 403 and runs nothing.
TEST_F(TestHostServer, RefusesForeignHostsAndOrigins) {
  const std::string port = std::to_string(host->port);
  const std::string own = "127.0.0.1:" + port;
  const std::string other_port = "127.0.0.1:" + std::to_string(host->port + 1);
  const std::string foreign_host = "forbidden: foreign host";
  const std::string foreign_origin = "forbidden: foreign origin";
  const struct {
    const char* method;
    const char* path;
    std::string host;    // empty: the client's own, 127.0.0.1:PORT
    std::string origin;  // empty: none
    int status;
    std::string body;  // what the reply starts with
  } cases[] = {
      {"GET", "/", "", "", 200, "<!doctype html>"},
      {"GET", "/", "localhost:" + port, "", 200, "<!doctype html>"},
      {"GET", "/assets/app.js", "", "http://127.0.0.1:" + port, 200, ""},
      {"POST", "/ipc/list_scenarios", "", "http://127.0.0.1:" + port, 200, R"([{"id":"shelter",)"},
      {"POST", "/ipc/list_scenarios", "localhost:" + port, "http://localhost:" + port, 200,
       R"([{"id":"shelter",)"},
      {"POST", "/ipc/list_scenarios", "", "http://localhost:" + port, 200, R"([{"id":"shelter",)"},
      {"GET", "/nope", "", "", 404, "not found"},
      {"GET", "/", "evil.example:" + port, "", 403, foreign_host},
      {"GET", "/", "evil.example", "", 403, foreign_host},
      {"GET", "/", "127.0.0.1", "", 403, foreign_host},
      {"GET", "/", other_port, "", 403, foreign_host},
      {"GET", "/events", "rebound.example:" + port, "", 403, foreign_host},
      {"GET", "/nope", "evil.example:" + port, "", 403, foreign_host},
      {"POST", "/ipc/list_scenarios", "rebound.example:" + port, "", 403, foreign_host},
      {"POST", "/ipc/list_scenarios", "", "http://evil.example", 403, foreign_origin},
      {"POST", "/ipc/list_scenarios", "", "null", 403, foreign_origin},
      {"POST", "/ipc/list_scenarios", "", "http://" + other_port, 403, foreign_origin},
      {"POST", "/ipc/list_scenarios", "", "https://" + own, 403, foreign_origin},
      {"POST", "/ipc/list_scenarios", "", own, 403, foreign_origin},
      {"POST", "/ipc/nope", "", "http://evil.example", 403, foreign_origin},
      {"GET", "/assets/app.js", "", "http://evil.example", 403, foreign_origin},
  };
  httplib::Client c = client();
  for (const auto& k : cases) {
    httplib::Headers headers;
    if (!k.host.empty()) headers.emplace("Host", k.host);
    if (!k.origin.empty()) headers.emplace("Origin", k.origin);
    auto res = std::string_view(k.method) == "GET"
                   ? c.Get(k.path, headers)
                   : c.Post(k.path, headers, "{}", "application/json");
    const std::string what =
        std::string(k.method) + " " + k.path + " Host " + k.host + " Origin " + k.origin;
    ASSERT_TRUE(res) << what;
    EXPECT_EQ(res->status, k.status) << what;
    EXPECT_EQ(res->body.rfind(k.body, 0), 0u) << what << ": " << res->body.substr(0, 80);
  }

  // A refused command does not run, and its body is not taken for a request of its own on the
  // same connection.
  JsonWriter params;
  write_json(params, scenario_list().at(1).defaults);
  const std::string create = R"({"id":"kawauchi","params":)" + params.out + "}";
  // A complete create_sim request is carried as the body of a refused one. If the server did not
  // consume the refused body, it could read that body as a separate request on the kept-alive
  // connection.
  const std::string smuggled =
      "POST /ipc/create_sim HTTP/1.1\r\nHost: " + own +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(create.size()) +
      "\r\n\r\n" + create;
  // Keep-alive makes the following status call reuse the same connection, where a leftover body
  // would be read.
  c.set_keep_alive(true);
  const struct {
    std::string host;
    std::string origin;
    std::string body;
  } refused[] = {
      {"", "http://evil.example", create},
      {"rebound.example:" + port, "", create},
      {"", "http://evil.example", smuggled},
      {"rebound.example:" + port, "", smuggled},
  };
  for (const auto& r : refused) {
    httplib::Headers headers;
    if (!r.host.empty()) headers.emplace("Host", r.host);
    if (!r.origin.empty()) headers.emplace("Origin", r.origin);
    auto res = c.Post("/ipc/create_sim", headers, r.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << r.host << r.origin;
    // Status must still be null after each refusal, which shows that no sim was created by either
    // the refused request or its body.
    auto status = c.Post("/ipc/status", R"({"eventsFrom":0,"seriesFrom":0})", "application/json");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, "null") << r.host << r.origin;
  }
}

TEST_F(TestHostServer, OversizedBodiesAreRefused) {
  httplib::Client c = client();
  // A body one byte over 1 MiB is refused with 413.
  auto res = c.Post("/ipc/advance", std::string((1u << 20) + 1, ' '), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
}

TEST_F(TestHostServer, EventsReachAListeningClient) {
  std::mutex m;
  std::condition_variable cv;
  std::string received;
  // The receiver returns false once stop is set, which ends the streaming GET. The emit after
  // setting it makes the receiver run once more, see the flag and let the listener be joined.
  std::atomic<bool> stop{false};
  std::thread listener([&] {
    httplib::Client c = client();
    c.Get("/events", [&](const char* data, std::size_t n) {
      {
        std::lock_guard<std::mutex> lock(m);
        received.append(data, n);
      }
      cv.notify_all();
      return !stop.load();
    });
  });
  auto wait_for = [&](std::string_view text) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, 10s, [&] { return received.find(text) != std::string::npos; });
  };
  // Waiting for the ": listening" comment ensures the client is registered before anything is
  // emitted, so no event is missed.
  ASSERT_TRUE(wait_for(": listening\n\n"));
  EXPECT_EQ(listening_clients(host->events), 1u);
  // Events emitted through the shell reach the stream as event and data lines ended by a blank
  // line.
  host->shell.emit(shell::kSweepProgressEvent, shell::sweep_progress_json(1, 4));
  host->shell.emit(shell::kSweepProgressEvent, shell::sweep_progress_json(2, 4));
  EXPECT_TRUE(
      wait_for("event: sweep-progress\ndata: {\"done\":1,\"total\":4}\n\n"
               "event: sweep-progress\ndata: {\"done\":2,\"total\":4}\n\n"))
      << received;
  stop = true;
  host->shell.emit(shell::kSweepProgressEvent, shell::sweep_progress_json(3, 4));
  listener.join();
}

TEST(EventHub, PayloadLinesCannotEndAnEvent) {
  EventHub hub;
  auto client = std::make_shared<EventClient>();
  // The client is added straight to the hub with no connection, so emitted events stay in its
  // pending queue.
  hub.clients.push_back(client);
  // Each payload line gets its own "data:" prefix, so the "\n\n" inside becomes an empty data line
  // and cannot end the event early.
  emit_event(hub, "sweep-progress", "{\"a\":\n\n1}");
  ASSERT_EQ(client->pending.size(), 1u);
  EXPECT_EQ(client->pending[0], "event: sweep-progress\ndata: {\"a\":\ndata: \ndata: 1}\n\n");
  // Emits past kMaxPendingEvents do not grow the queue beyond that cap.
  for (std::size_t i = 0; i < kMaxPendingEvents + 5; ++i) emit_event(hub, "e", "{}");
  EXPECT_EQ(client->pending.size(), kMaxPendingEvents);
}

}  // namespace
}  // namespace quelta::testhost
