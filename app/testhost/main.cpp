// quelta-testhost [--port N]: the page and its commands over HTTP on 127.0.0.1 for browser
// tests. The first line on standard output is "listening on http://127.0.0.1:PORT".
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "shell/runner.h"
#include "testhost/test_host.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: quelta-testhost [--port N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  if (argc == 3 && std::string_view(argv[1]) == "--port") {
    const char* end = argv[2] + std::strlen(argv[2]);
    auto [p, ec] = std::from_chars(argv[2], end, port);
    if (ec != std::errc() || p != end) return usage();
  } else if (argc != 1) {
    return usage();
  }

  auto runner = std::make_shared<quelta::shell::SharedRunner>();
  quelta::shell::start_runner_thread(runner);
  std::unique_ptr<quelta::testhost::TestHost> host =
      quelta::testhost::start_test_host(runner, port);
  if (!host) {
    std::fprintf(stderr, "quelta-testhost: cannot listen on 127.0.0.1:%u\n",
                 static_cast<unsigned>(port));
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%d\n", host->port);
  std::fflush(stdout);
  quelta::testhost::run_main_queue(host->main);
  return 0;
}
