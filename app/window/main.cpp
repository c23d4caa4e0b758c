// The desktop program: one Runner behind its lock, the runner thread, and one window showing
// the compiled-in page until it is closed.
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "shell/runner.h"
#include "window/window.h"

namespace {

// Status 101 is also what main returns when the context cannot be built, so every failure before
// the window opens ends with the same status.
[[noreturn]] void fatal_stop(const std::string& text) {
  std::fprintf(stderr, "quelta: %s\n", text.c_str());
  std::exit(101);
}

// Carries the thread's result back through pthread_create's void* argument: the context on
// success, otherwise the reason from build_app_context or the text of the caught exception.
struct ContextJob {
  std::unique_ptr<quelta::window::AppContext> context;
  std::string error;
};

// The context is built on a thread of its own with an 8 MiB stack, joined before any window.
ContextJob build_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  // The two calls are chained with &&, so a failed stack-size setting skips thread creation;
  // `thread` is joined only when both succeeded, because fatal_stop exits first.
  const bool started = pthread_attr_setstacksize(&attr, std::size_t{8} << 20) == 0 &&
                       pthread_create(
                           &thread, &attr,
                           [](void* p) -> void* {
                             auto* j = static_cast<ContextJob*>(p);
                             // An exception must not cross the C thread function's boundary, so it
                             // is turned into the error text instead.
                             try {
                               j->context = quelta::window::build_app_context(j->error);
                             } catch (const std::exception& e) {
                               j->error = e.what();
                             }
                             return nullptr;
                           },
                           &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) fatal_stop("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return job;
}

}  // namespace

int main() {
  auto runner = std::make_shared<quelta::shell::SharedRunner>();
  try {
    quelta::shell::start_runner_thread(runner);
  } catch (const std::exception& e) {
    fatal_stop(std::string("unable to start the runner thread: ") + e.what());
  }

  ContextJob job = build_context_on_large_stack();
  if (!job.context) {
    std::fprintf(stderr, "error: building the generated application context failed: %s\n",
                 job.error.c_str());
    return 101;
  }

  const quelta::window::WindowConfig& cfg = job.context->window;
  g_set_prgname(cfg.app_id);
  g_set_application_name(cfg.product);
  if (!gtk_init_check(nullptr, nullptr)) {
    fatal_stop("error while running the app: cannot open the display");
  }
  // The returned window is not kept: it lives until the process ends, and its destroy signal quits
  // gtk_main, after which main returns 0.
  quelta::window::open_main_window(*job.context, runner);
  gtk_main();
  return 0;
}
