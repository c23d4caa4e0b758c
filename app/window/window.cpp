/*
 * Serves the compiled-in page and carries the page's commands over two custom URI schemes of one
 * WebKitGTK view, and passes shell events into the page as script. build_app_context checks the
 * assets once up front. open_main_window registers both schemes on a new web context, points
 * shell.emit at deliver_event and loads the page. Page requests are answered at once from
 * decompressed assets. Command bodies are read whole, handed to handle_call, and finished on the
 * default main context whenever the reply arrives, possibly from another thread; every response
 * passes through finish, which consumes the body bytes.
 */
#include "window/window.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/json.h"
#include "shell/page_assets.h"

// The icon's image bytes, linked into the program and decoded by window_icon.
extern const unsigned char quelta_window_icon[];
extern const std::size_t quelta_window_icon_size;

namespace quelta::window {
namespace {

using quelta::shell::Reply;

// A command body larger than this is refused before it is read whole.
constexpr gsize kMaxCommandBody = gsize{1} << 20;

// The text is moved to the heap, and the GBytes points into it; the free function deletes the
// string when the last reference is released.
GBytes* bytes_of_string(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

GBytes* bytes_of_vector(std::vector<std::uint8_t> data) {
  auto* owned = new std::vector<std::uint8_t>(std::move(data));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
}

// Takes over the caller's reference to `body` and releases it at the end; the stream and the
// response hold their own. The Content-Type header is replaced first, then each extra header is
// appended.
void finish(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* body,
            std::initializer_list<std::pair<const char*, const char*>> headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  // The page reads the type from the headers, which the response's own type does not fill.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(h, "Content-Type", content_type);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name, value);
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// A request without a path is looked up as "/". A missing asset or one that fails to decompress
// gets a 404. Each request decompresses its asset again.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const quelta::shell::PageAsset* asset =
      quelta::shell::find_page_asset(path ? std::string_view(path) : std::string_view("/"));
  std::optional<std::string> body;
  if (asset) body = quelta::shell::decompress_brotli(asset->compressed);
  if (!body) {
    finish(request, 404, "text/plain; charset=utf-8", bytes_of_string("not found"), {});
    return;
  }
  // Both the policy and the asset's content type are views, so they are copied into std::string to
  // get the null-terminated text that c_str gives.
  const std::string csp(quelta::shell::kContentSecurityPolicy);
  finish(request, 200, std::string(asset->content_type).c_str(), bytes_of_string(*body),
         {{"Content-Security-Policy", csp.c_str()},
          {"X-Content-Type-Options", "nosniff"},
          {"Cache-Control", "no-store"}});
}

void answer(WebKitURISchemeRequest* request, Reply reply) {
  const std::pair<const char*, const char*> cors = {"Access-Control-Allow-Origin", kPageOrigin};
  switch (reply.kind) {
    case Reply::Kind::json:
      finish(request, 200, "application/json", bytes_of_string(std::move(reply.text)),
             {cors, {"Cache-Control", "no-store"}});
      break;
    case Reply::Kind::bytes:
      finish(request, 200, "application/octet-stream", bytes_of_vector(std::move(reply.bytes)),
             {cors, {"Cache-Control", "no-store"}});
      break;
    case Reply::Kind::rejected:
      finish(request, 400, "text/plain; charset=utf-8", bytes_of_string(std::move(reply.text)),
             {cors, {"Cache-Control", "no-store"}});
      break;
  }
}

// The whole body of a command request, or nothing when it is larger than the limit or cannot
// be read.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // A request without a body stream counts as empty arguments, not as a failure.
  if (!stream) return std::string();
  std::string body;
  char chunk[16384];
  std::optional<std::string> result;
  while (true) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &error);
    if (n < 0) {
      g_error_free(error);
      break;
    }
    if (n == 0) {
      result = std::move(body);
      break;
    }
    body.append(chunk, static_cast<std::size_t>(n));
    // Reading stops as soon as the total passes 1 MiB; `result` is then still empty, so the caller
    // gets nothing, as it does after a read error.
    if (body.size() > kMaxCommandBody) break;
  }
  g_object_unref(stream);
  return result;
}

// Holds the referenced request and the reply while the reply moves to the main context.
struct PendingReply {
  WebKitURISchemeRequest* request;
  Reply reply;
};

// An OPTIONS preflight gets 204 with the allowed method and header. Any other method than POST is
// rejected with 400, and so is a body that fails read_body. The command name is the path without
// its leading slash: "/status" becomes "status".
void serve_command(WebKitURISchemeRequest* request, gpointer data) {
  const MainWindow& w = *static_cast<MainWindow*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::strcmp(method, "OPTIONS") == 0) {
    finish(request, 204, "text/plain", g_bytes_new(nullptr, 0),
           {{"Access-Control-Allow-Origin", kPageOrigin},
            {"Access-Control-Allow-Methods", "POST"},
            {"Access-Control-Allow-Headers", "content-type"}});
    return;
  }
  if (!method || std::strcmp(method, "POST") != 0) {
    answer(request, Reply::rejected("commands are sent with POST"));
    return;
  }
  std::optional<std::string> body = read_body(request);
  if (!body) {
    answer(request, Reply::rejected("the command's arguments are too large"));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view name = path ? path : "";
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  // The extra reference keeps the request alive until the reply is answered, which may be after
  // this function returns; the callback drops it after answer.
  g_object_ref(request);
  quelta::shell::handle_call(w.shell, name, *body, [request](Reply reply) {
    // The sweep replies from its own thread; the request is finished on the main thread.
    auto* pending = new PendingReply{request, std::move(reply)};
    // With the default context, the call runs at once when made on the thread that owns that
    // context, and otherwise is queued for it; the destroy function frees the PendingReply in both
    // cases.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* r = static_cast<PendingReply*>(p);
          answer(r->request, std::move(r->reply));
          g_object_unref(r->request);
          return G_SOURCE_REMOVE;
        },
        pending, [](gpointer p) { delete static_cast<PendingReply*>(p); });
  });
}

struct PendingEvent {
  WebKitWebView* view;
  std::string script;
};

// The script is built on the emitting thread; only its evaluation is moved to the default main
// context. The view pointer is used without a reference, since the window lives until the process
// ends.
void deliver_event(WebKitWebView* view, std::string_view event, std::string_view payload) {
  auto* pending = new PendingEvent{view, event_script(event, payload)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* e = static_cast<PendingEvent*>(p);
        webkit_web_view_evaluate_javascript(e->view, e->script.data(),
                                            static_cast<gssize>(e->script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer p) { delete static_cast<PendingEvent*>(p); });
}

// The pixbuf belongs to the loader, so it gets a reference of its own before the loader is
// released. Returns null when the bytes do not decode.
GdkPixbuf* window_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, quelta_window_icon, quelta_window_icon_size, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon) g_object_ref(icon);
  }
  g_object_unref(loader);
  return icon;
}

}  // namespace

// Every asset is decompressed once, so a broken one stops the program at start rather than at its
// first request. The page is then looked up as "/" plus the default config's page, i.e.
// "/index.html".
std::unique_ptr<AppContext> build_app_context(std::string& error) {
  for (const quelta::shell::PageAsset& a : quelta::shell::page_assets()) {
    if (!quelta::shell::decompress_brotli(a.compressed)) {
      error = "the compiled-in asset " + std::string(a.path) + " does not decompress";
      return nullptr;
    }
  }
  if (!quelta::shell::find_page_asset(std::string("/") + WindowConfig{}.page)) {
    error = "the page is not among the compiled-in assets";
    return nullptr;
  }
  return std::make_unique<AppContext>();
}

// The event name is quoted as a JSON string, and the payload is inserted as it stands, so it must
// already be valid JSON. For event x and payload [1], the result is window.dispatchEvent(new
// CustomEvent('quelta-event',{detail:{event:"x",payload:[1]}}));
std::string event_script(std::string_view event, std::string_view payload_json) {
  std::string script = "window.dispatchEvent(new CustomEvent('quelta-event',{detail:{event:";
  append_json_string(script, event);
  script += ",payload:";
  script += payload_json;
  script += "}}));";
  return script;
}

MainWindow* open_main_window(const AppContext& context,
                             std::shared_ptr<quelta::shell::SharedRunner> runner) {
  const WindowConfig& cfg = context.window;
  // Never deleted: the window, and the shell that serve_command reaches through `w`, live until
  // the process ends.
  auto* w = new MainWindow;
  w->shell.runner = std::move(runner);
  w->shell.spawn = quelta::shell::detached_thread_spawner();

  WebKitWebContext* web = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web, kPageScheme, serve_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(web, kCommandScheme, serve_command, w, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  for (const char* scheme : {kPageScheme, kCommandScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }

  w->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web));
  // The view holds its own reference to the context, so this one can be dropped.
  g_object_unref(web);
  // The 0–255 config bytes are scaled to GDK's 0–1 range: 11 becomes about 0.043.
  const GdkRGBA background = {cfg.background[0] / 255.0, cfg.background[1] / 255.0,
                              cfg.background[2] / 255.0, cfg.background[3] / 255.0};
  webkit_web_view_set_background_color(w->view, &background);
  WebKitWebView* view = w->view;
  w->shell.emit = [view](std::string_view event, std::string payload) {
    deliver_event(view, event, payload);
  };

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, cfg.title);
  gtk_window_set_role(win, cfg.label);
  gtk_window_set_default_size(win, cfg.width, cfg.height);
  GdkGeometry min = {};
  min.min_width = cfg.min_width;
  min.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &min, GDK_HINT_MIN_SIZE);
  GtkCssProvider* css = gtk_css_provider_new();
  // The formatted rule, such as "window { background-color: #0b0d10; }", is well under 96
  // characters.
  char rule[96];
  std::snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }", cfg.background[0],
                cfg.background[1], cfg.background[2]);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  if (GdkPixbuf* icon = window_icon()) {
    gtk_window_set_icon(win, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  // Closing the window quits gtk_main, which ends the program's main loop.
  g_signal_connect(w->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  const std::string uri = std::string(kPageOrigin) + "/" + cfg.page;
  webkit_web_view_load_uri(w->view, uri.c_str());
  gtk_widget_show_all(w->window);
  return w;
}

}  // namespace quelta::window
