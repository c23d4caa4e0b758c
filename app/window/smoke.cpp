// quelta-window-smoke [screenshot.png]: the program's window under a real display server (Xvfb
// in CI). Opens the window as the program does, waits for the compiled-in page, then checks
// from inside the page that commands round-trip over the command scheme with their reply forms,
// that the page's content security policy is in force, and that an event posted on the shell's
// event channel reaches the page. Then it waits until the map area shows the person dots of the
// first scenario, and writes the screenshot when asked. Exit status 0 when all holds.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "shell/call_args.h"
#include "shell/runner.h"
#include "shell/sweep.h"
#include "window/window.h"

namespace {

using quelta::shell::JsonValue;

// Every callback reaches this one object through a pointer to main's local, which stays valid
// because gtk_main runs inside main. `status` starts at 1, so any quit that does not pass through
// a successful stop reports failure; `loaded` makes the page script run once; `snapshots` counts
// tries.
struct Smoke {
  quelta::window::MainWindow* w = nullptr;
  std::string screenshot;
  bool loaded = false;
  int status = 1;
  int snapshots = 0;
};

// The middle of the map, clear of its overlays (mode chips, legend, zoom buttons) and of the
// side panels, in a 1480 x 920 window.
constexpr int kMapLeft = 330, kMapRight = 1060, kMapTop = 130, kMapBottom = 680;
// Offline the map is dark; persons are drawn as light or coloured dots.
constexpr int kDotPixelsWanted = 400;
// At 500 ms between snapshots, 40 tries give the dots about 20 seconds to appear, inside the
// 60-second overall timeout.
constexpr int kSnapshotTries = 40;

// Counts pixels in the map rectangle whose brightest channel is at least 110, with the rectangle
// clipped to the surface: on a 1000-pixel-wide snapshot, x runs from 330 to 999. ARGB32 keeps each
// pixel as one 32-bit word with red, green and blue in the lower three bytes, hence the shifts.
// Returns -1 for any other surface kind, which is below the wanted count and so retries and then
// fails.
int dot_pixels(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
    return -1;
  }
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int count = 0;
  for (int y = kMapTop; y < std::min(kMapBottom, height); ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = kMapLeft; x < std::min(kMapRight, width); ++x) {
      const std::uint32_t p = row[x];
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (std::max({r, g, b}) >= 110) ++count;
    }
  }
  return count;
}

// The reason is printed only on failure; quitting the loop returns control to main, which exits
// with `status`.
void stop(Smoke& s, int status, const std::string& why) {
  if (status != 0) std::fprintf(stderr, "window smoke test: %s\n", why.c_str());
  s.status = status;
  gtk_main_quit();
}

// Runs an async function body in the page and hands its string result to `next`.
void run_in_page(Smoke& s, const char* body, void (*next)(Smoke&, const std::string&)) {
  // Carries the Smoke and the continuation through the callback's single data pointer; the
  // unique_ptr in the callback frees it on every path out.
  struct Call {
    Smoke* s;
    void (*next)(Smoke&, const std::string&);
  };
  // The body is run as an async function, so the page script can await; the string it returns
  // becomes the JSCValue handed to the callback.
  webkit_web_view_call_async_javascript_function(
      s.w->view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (!value) {
          std::string why = std::string("script failed: ") + error->message;
          g_error_free(error);
          stop(*call->s, 1, why);
          return;
        }
        char* text = jsc_value_to_string(value);
        const std::string out = text ? text : "";
        g_free(text);
        g_object_unref(value);
        call->next(*call->s, out);
      },
      new Call{&s, next});
}

// Null when the key is absent, which number_is and text_is treat as a mismatch.
const JsonValue* member(const JsonValue& v, const char* key) { return v.find(key); }

// Only a number the parser stored as an unsigned integer matches; a number of any other kind
// fails, even when its value equals `n`.
bool number_is(const JsonValue* v, std::uint64_t n) {
  return v && v->type == JsonValue::Type::number && v->number.kind == v->number.unsigned_int &&
         v->number.u == n;
}

bool text_is(const JsonValue* v, std::string_view t) {
  return v && v->type == JsonValue::Type::string && v->text == t;
}

// Snapshots the window until the map shows the dots, then writes the last one when asked.
void check_dots(Smoke& s) {
  webkit_web_view_get_snapshot(
      s.w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        Smoke& s = *static_cast<Smoke*>(data);
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (!surface) {
          std::string why = std::string("no snapshot: ") + error->message;
          g_error_free(error);
          stop(s, 1, why);
          return;
        }
        const int dots = dot_pixels(surface);
        // The increment is evaluated only while too few dots are seen, so `snapshots` counts the
        // retries. Once 40 snapshots have been taken, the code falls through with the last
        // surface.
        if (dots < kDotPixelsWanted && ++s.snapshots < kSnapshotTries) {
          cairo_surface_destroy(surface);
          g_timeout_add(
              500,
              [](gpointer data) -> gboolean {
                check_dots(*static_cast<Smoke*>(data));
                return G_SOURCE_REMOVE;
              },
              &s);
          return;
        }
        // The screenshot is written before the dot count is judged, so a failing run still leaves
        // the image to inspect.
        if (!s.screenshot.empty() &&
            cairo_surface_write_to_png(surface, s.screenshot.c_str()) != CAIRO_STATUS_SUCCESS) {
          cairo_surface_destroy(surface);
          stop(s, 1, "cannot write " + s.screenshot);
          return;
        }
        cairo_surface_destroy(surface);
        if (dots < kDotPixelsWanted) {
          stop(s, 1, "the map shows no person dots (" + std::to_string(dots) + " light pixels)");
          return;
        }
        std::printf("window smoke test: %d light pixels of person dots on the map\n", dots);
        stop(s, 0, "");
      },
      &s);
}

// Expects exactly one recorded event, namely sweep-progress with done 1 and total 2, matching what
// check_round_trip emits.
void check_events(Smoke& s, const std::string& result) {
  const std::optional<JsonValue> v = quelta::shell::parse_json(result);
  if (!v || v->type != JsonValue::Type::array || v->items.size() != 1 ||
      !text_is(member(v->items[0], "event"), "sweep-progress") ||
      !number_is(member(*member(v->items[0], "payload"), "done"), 1) ||
      !number_is(member(*member(v->items[0], "payload"), "total"), 2)) {
    stop(s, 1, "the page did not receive the event: " + result);
    return;
  }
  check_dots(s);
}

void check_round_trip(Smoke& s, const std::string& result) {
  const std::optional<JsonValue> v = quelta::shell::parse_json(result);
  // Expects 3 scenarios, the content type of each reply form (json, json, octet-stream), status
  // 400 with the shell's text for the unknown command Nope, and eval blocked by the page's content
  // security policy.
  if (!v || v->type != JsonValue::Type::object || !number_is(member(*v, "scenarios"), 3) ||
      !text_is(member(*v, "listType"), "application/json") ||
      !text_is(member(*v, "statusType"), "application/json") ||
      !text_is(member(*v, "frameType"), "application/octet-stream") ||
      !number_is(member(*v, "badStatus"), 400) ||
      !text_is(member(*v, "badText"), "Command Nope not found") ||
      !text_is(member(*v, "eval"), "blocked")) {
    stop(s, 1, "unexpected round trip: " + result);
    return;
  }
  // The event goes out from another thread, as the sweep's progress does.
  quelta::shell::EmitFn emit = s.w->shell.emit;
  // The thread is joined at once, so the emit has returned before the timeout. Delivery still
  // needs the main loop to evaluate the script, and the 500 ms wait gives it that time before
  // __smokeEvents is read.
  std::thread([emit] {
    emit(quelta::shell::kSweepProgressEvent, quelta::shell::sweep_progress_json(1, 2));
  }).join();
  g_timeout_add(
      500,
      [](gpointer data) -> gboolean {
        run_in_page(*static_cast<Smoke*>(data), "return JSON.stringify(window.__smokeEvents);",
                    check_events);
        return G_SOURCE_REMOVE;
      },
      &s);
}

// The listener is installed first, so that the event emitted later is recorded in __smokeEvents. A
// frame must be empty or at least 8 bytes. new Function must throw under the page's content
// security policy, giving 'blocked'.
constexpr const char* kRoundTrip = R"(
  window.__smokeEvents = [];
  window.addEventListener('quelta-event', (e) => window.__smokeEvents.push(e.detail));
  const call = (name, args) =>
    fetch('quelta-ipc://app/' + name, {method: 'POST', body: JSON.stringify(args)});
  const list = await call('list_scenarios', {});
  const scenarios = (await list.json()).length;
  // The page may have created its first world already: the status is null or a record.
  const status = await call('status', {eventsFrom: 0, seriesFrom: 0});
  const statusText = await status.text();
  if (statusText !== 'null' && !statusText.startsWith('{"t":')) throw new Error(statusText);
  const frame = await call('frame', {});
  const frameBytes = (await frame.arrayBuffer()).byteLength;
  if (frameBytes !== 0 && frameBytes < 8) throw new Error('frame of ' + frameBytes + ' bytes');
  const bad = await call('Nope', {});
  let evalResult;
  try { new Function('return 1')(); evalResult = 'allowed'; } catch (e) { evalResult = 'blocked'; }
  return JSON.stringify({scenarios, listType: list.headers.get('content-type'),
    statusType: status.headers.get('content-type'), frameType: frame.headers.get('content-type'),
    badStatus: bad.status,
    badText: await bad.text(), eval: evalResult});
)";

}  // namespace

int main(int argc, char** argv) {
  Smoke s;
  // The first argument, when given, is the screenshot path; without it no PNG is written.
  if (argc > 1) s.screenshot = argv[1];
  std::string error;
  std::unique_ptr<quelta::window::AppContext> context = quelta::window::build_app_context(error);
  if (!context) {
    std::fprintf(stderr, "window smoke test: %s\n", error.c_str());
    return 1;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "window smoke test: no display\n");
    return 1;
  }
  auto runner = std::make_shared<quelta::shell::SharedRunner>();
  quelta::shell::start_runner_thread(runner);
  s.w = quelta::window::open_main_window(*context, runner);
  // load-changed fires several times per load; only the first FINISHED starts the checks.
  g_signal_connect(s.w->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     Smoke& s = *static_cast<Smoke*>(data);
                     if (event != WEBKIT_LOAD_FINISHED || s.loaded) return;
                     s.loaded = true;
                     run_in_page(s, kRoundTrip, check_round_trip);
                   }),
                   &s);
  // Returning TRUE stops other handlers of load-failed; the run ends with the URI and the reason.
  g_signal_connect(s.w->view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* e,
                                  gpointer data) -> gboolean {
                     stop(*static_cast<Smoke*>(data), 1,
                          std::string("page failed to load: ") + uri + ": " + e->message);
                     return TRUE;
                   }),
                   &s);
  // The overall guard: if no check has stopped the loop within 60 seconds, the run fails as timed
  // out.
  g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        stop(*static_cast<Smoke*>(data), 1, "timed out");
        return G_SOURCE_REMOVE;
      },
      &s);
  gtk_main();
  if (s.status == 0) std::printf("window smoke test: ok\n");
  return s.status;
}
