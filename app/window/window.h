// The desktop window on GTK 3 and WebKitGTK: the application context (window settings and the
// checked page assets), the two URI schemes that serve the compiled-in page and carry the
// page's commands, and the event channel into the page. The only platform code of the program;
// the commands, the Runner and the runner thread are the GUI-free shell's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shell/commands.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace quelta::window {

struct WindowConfig {
  const char* label = "main";
  const char* title = "クエルタシミュレーター";
  const char* product = "クエルタシミュレーター";
  const char* description = "クエルタシミュレーター: 災害時の情報伝達とQueltaプロトコルの効果";
  const char* version = "0.1.0";
  const char* app_id = "jp.quelta.simulator";
  const char* page = "index.html";
  int width = 1480;
  int height = 920;
  int min_width = 1100;
  int min_height = 700;
  std::uint8_t background[4] = {11, 13, 16, 255};
};

// What the window is built from; the page assets are checked to decompress when it is built.
struct AppContext {
  WindowConfig window;
};

// Builds the context, or returns the reason it cannot be built.
std::unique_ptr<AppContext> build_app_context(std::string& error);

// The page's scheme and the command scheme: quelta://app/index.html, and
// fetch('quelta-ipc://app/<command>', {method: 'POST', body}) for commands.
inline constexpr const char* kPageScheme = "quelta";
inline constexpr const char* kCommandScheme = "quelta-ipc";
inline constexpr const char* kPageOrigin = "quelta://app";

// The window with its web view, the shell behind its commands. Lives until the process ends.
struct MainWindow {
  quelta::shell::Shell shell;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Registers the schemes, creates the window showing the page, and wires `shell.emit` to the
// page (from any thread). GTK must be initialised; the caller runs the main loop.
MainWindow* open_main_window(const AppContext& context,
                             std::shared_ptr<quelta::shell::SharedRunner> runner);

// The script that hands an event to the page: a "quelta-event" CustomEvent on window whose
// detail is {event, payload}.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace quelta::window
