// The loopback test host: the same dispatcher, Runner and runner thread as the window, carried
// over HTTP on 127.0.0.1 only, so that the page runs unchanged in a browser. The page at "/" and
// "/assets/...", commands as "POST /ipc/<command>", events as server-sent events on
// "GET /events". Requests addressed to another host name, or sent by a page of another origin,
// are refused with 403.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/commands.h"

namespace httplib {
class Server;
}

namespace quelta::testhost {

// The host's main thread: synchronous commands run here one at a time, in arrival order.
struct MainQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool stopped = false;
};
void post(MainQueue& q, std::function<void()> task);
// Runs posted tasks until `stop_main_queue`.
void run_main_queue(MainQueue& q);
// Tasks not yet started are dropped; later posts are dropped at once.
void stop_main_queue(MainQueue& q);

// One listening /events client: the events not yet written to it.
struct EventClient {
  std::deque<std::string> pending;
  bool closed = false;
};

struct EventHub {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::shared_ptr<EventClient>> clients;
};
// At most this many events wait for a client that does not read; older ones are dropped.
inline constexpr std::size_t kMaxPendingEvents = 4096;

// Formats one server-sent event and queues it for every listening client.
void emit_event(EventHub& hub, std::string_view event, std::string_view payload_json);
std::size_t listening_clients(EventHub& hub);

struct TestHost {
  quelta::shell::Shell shell;
  MainQueue main;
  EventHub events;
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  int port = 0;
  ~TestHost();
};

// Binds 127.0.0.1:`port` (0 picks a free port) and serves on a thread of its own, with the
// given Runner behind its commands; the caller runs `host->main`. Nothing when the port cannot
// be bound.
std::unique_ptr<TestHost> start_test_host(std::shared_ptr<quelta::shell::SharedRunner> runner,
                                          std::uint16_t port);
// Stops serving and closes the event streams; the main queue is stopped too.
void stop_test_host(TestHost& host);

}  // namespace quelta::testhost
