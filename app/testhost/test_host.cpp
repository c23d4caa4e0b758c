#include "testhost/test_host.h"

#include <httplib.h>

#include <chrono>
#include <future>

#include "shell/page_assets.h"

namespace quelta::testhost {

using quelta::shell::Reply;

void post(MainQueue& q, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.stopped) return;
    q.tasks.push_back(std::move(task));
  }
  q.wake.notify_one();
}

void run_main_queue(MainQueue& q) {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(q.mutex);
      q.wake.wait(lock, [&] { return q.stopped || !q.tasks.empty(); });
      if (q.stopped) return;
      task = std::move(q.tasks.front());
      q.tasks.pop_front();
    }
    task();
  }
}

void stop_main_queue(MainQueue& q) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.stopped = true;
    dropped.swap(q.tasks);
  }
  q.wake.notify_all();
}

void emit_event(EventHub& hub, std::string_view event, std::string_view payload_json) {
  std::string text = "event: " + std::string(event) + "\n";
  // A data line per line of the payload, so that no payload can end the event early.
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = payload_json.find('\n', start);
    text += "data: ";
    text += payload_json.substr(start, nl == std::string_view::npos ? nl : nl - start);
    text += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  text += '\n';
  {
    std::lock_guard<std::mutex> lock(hub.mutex);
    for (const auto& c : hub.clients) {
      if (c->pending.size() >= kMaxPendingEvents) c->pending.pop_front();
      c->pending.push_back(text);
    }
  }
  hub.wake.notify_all();
}

std::size_t listening_clients(EventHub& hub) {
  std::lock_guard<std::mutex> lock(hub.mutex);
  return hub.clients.size();
}

namespace {

constexpr std::size_t kMaxBody = std::size_t{1} << 20;
constexpr std::size_t kServerThreads = 32;
// An idle event stream writes a comment this often, so that a client that left is noticed.
constexpr auto kHeartbeat = std::chrono::seconds(10);

void close_event_clients(EventHub& hub) {
  {
    std::lock_guard<std::mutex> lock(hub.mutex);
    for (const auto& c : hub.clients) c->closed = true;
    hub.clients.clear();
  }
  hub.wake.notify_all();
}

// Replies go out uncompressed: the server would compress a body for any client that accepts
// brotli, at brotli's slowest setting, which takes seconds for a large world description that
// loopback carries whole in a fraction of that. A body handed over by a provider of known length
// is sent as it is.
void set_plain_content(httplib::Response& res, std::string body, std::string_view type) {
  if (body.empty()) {
    res.set_content(std::string(), std::string(type));
    return;
  }
  auto shared = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(
      shared->size(), std::string(type),
      [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(shared->data() + offset, length);
      });
}

// Why a request is refused, or nothing. The host answers only to its own names, so a page that
// rebinds another name to 127.0.0.1 cannot read its replies, and only to its own pages, so no
// other site open in a browser on this machine can drive it. A request without an Origin comes
// from a tool or from the page itself.
std::string_view refusal(const httplib::Request& req, int port) {
  const std::string at = ":" + std::to_string(port);
  const std::string host = req.get_header_value("Host");
  if (req.get_header_value_count("Host") != 1 ||
      (host != "127.0.0.1" + at && host != "localhost" + at)) {
    return "forbidden: foreign host";
  }
  for (std::size_t i = 0; i < req.get_header_value_count("Origin"); ++i) {
    const std::string origin = req.get_header_value("Origin", i);
    if (origin != "http://127.0.0.1" + at && origin != "http://localhost" + at) {
      return "forbidden: foreign origin";
    }
  }
  return {};
}

void serve_asset(const httplib::Request& req, httplib::Response& res) {
  const quelta::shell::PageAsset* asset = quelta::shell::find_page_asset(req.path);
  std::optional<std::string> body;
  if (asset) body = quelta::shell::decompress_brotli(asset->compressed);
  if (!body) {
    res.status = 404;
    set_plain_content(res, "not found", "text/plain; charset=utf-8");
    return;
  }
  res.set_header("Content-Security-Policy", std::string(quelta::shell::kContentSecurityPolicy));
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
  set_plain_content(res, std::move(*body), asset->content_type);
}

void serve_command(TestHost& host, const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.matches[1];
  auto done = std::make_shared<std::promise<Reply>>();
  std::future<Reply> reply = done->get_future();
  post(host.main, [&host, name, body = req.body, done] {
    quelta::shell::handle_call(host.shell, name, body,
                               [done](Reply r) { done->set_value(std::move(r)); });
  });
  Reply r;
  try {
    r = reply.get();
  } catch (const std::future_error&) {
    r = Reply::rejected("the test host is stopping");
  }
  res.set_header("Cache-Control", "no-store");
  switch (r.kind) {
    case Reply::Kind::json:
      set_plain_content(res, std::move(r.text), "application/json");
      break;
    case Reply::Kind::bytes:
      // The server never compresses raw bytes.
      res.set_content(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size(),
                      "application/octet-stream");
      break;
    case Reply::Kind::rejected:
      res.status = 400;
      set_plain_content(res, std::move(r.text), "text/plain; charset=utf-8");
      break;
  }
}

void serve_events(TestHost& host, httplib::Response& res) {
  auto client = std::make_shared<EventClient>();
  // The first write tells the client it is subscribed.
  client->pending.push_back(": listening\n\n");
  {
    std::lock_guard<std::mutex> lock(host.events.mutex);
    host.events.clients.push_back(client);
  }
  EventHub& hub = host.events;
  res.set_header("Cache-Control", "no-store");
  auto last_write = std::make_shared<std::chrono::steady_clock::time_point>();
  res.set_chunked_content_provider(
      "text/event-stream",
      [&hub, client, last_write](std::size_t, httplib::DataSink& sink) {
        std::deque<std::string> batch;
        {
          std::unique_lock<std::mutex> lock(hub.mutex);
          hub.wake.wait_for(lock, std::chrono::milliseconds(250),
                            [&] { return client->closed || !client->pending.empty(); });
          if (client->closed) {
            sink.done();
            return true;
          }
          batch.swap(client->pending);
        }
        const auto now = std::chrono::steady_clock::now();
        if (batch.empty() && now - *last_write >= kHeartbeat) batch.push_back(":\n\n");
        if (!batch.empty()) *last_write = now;
        for (const std::string& text : batch) {
          if (!sink.write(text.data(), text.size())) return false;
        }
        return sink.is_writable();
      },
      [&hub, client](bool) {
        std::lock_guard<std::mutex> lock(hub.mutex);
        std::erase(hub.clients, client);
      });
}

}  // namespace

TestHost::~TestHost() { stop_test_host(*this); }

std::unique_ptr<TestHost> start_test_host(std::shared_ptr<quelta::shell::SharedRunner> runner,
                                          std::uint16_t port) {
  auto host = std::make_unique<TestHost>();
  host->shell.runner = std::move(runner);
  host->shell.spawn = quelta::shell::detached_thread_spawner();
  host->server = std::make_unique<httplib::Server>();
  httplib::Server& svr = *host->server;
  svr.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  svr.set_payload_max_length(kMaxBody);
  // Address reuse only: a port shared with another process would split the page's calls.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  TestHost* h = host.get();
  host->shell.emit = [h](std::string_view event, std::string payload) {
    emit_event(h->events, event, payload);
  };
  // Every route, and every other path too, refuses a foreign request. Routes and not a handler
  // ahead of routing, since the server reads a request's body only on its way to a route: a
  // body left unread would be taken for the connection's next request.
  const auto guarded = [h](auto serve) {
    return [h, serve](const httplib::Request& req, httplib::Response& res) {
      const std::string_view refused = refusal(req, h->port);
      if (refused.empty()) {
        serve(req, res);
        return;
      }
      res.status = 403;
      set_plain_content(res, std::string(refused), "text/plain; charset=utf-8");
    };
  };
  svr.Get("/", guarded(serve_asset));
  svr.Get("/index.html", guarded(serve_asset));
  svr.Get(R"(/assets/[^/]+)", guarded(serve_asset));
  svr.Post(R"(/ipc/([^/]+))", guarded([h](const httplib::Request& req, httplib::Response& res) {
             serve_command(*h, req, res);
           }));
  svr.Get("/events",
          guarded([h](const httplib::Request&, httplib::Response& res) { serve_events(*h, res); }));
  const auto not_found = guarded([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    set_plain_content(res, "not found", "text/plain; charset=utf-8");
  });
  svr.Get(".*", not_found);
  svr.Post(".*", not_found);
  svr.Put(".*", not_found);
  svr.Patch(".*", not_found);
  svr.Delete(".*", not_found);
  svr.Options(".*", not_found);

  if (port == 0) {
    host->port = svr.bind_to_any_port("127.0.0.1");
    if (host->port <= 0) return nullptr;
  } else {
    if (!svr.bind_to_port("127.0.0.1", port)) return nullptr;
    host->port = port;
  }
  host->listener = std::thread([h] { h->server->listen_after_bind(); });
  return host;
}

void stop_test_host(TestHost& host) {
  stop_main_queue(host.main);
  close_event_clients(host.events);
  if (host.server) host.server->stop();
  if (host.listener.joinable()) host.listener.join();
}

}  // namespace quelta::testhost
