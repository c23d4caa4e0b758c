// The compiled-in page: its three files stored brotli-compressed in the program, found by the
// path the page asks for and decompressed when served, and the content security policy every
// host serves them with.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelta::shell {

struct PageAsset {
  std::string_view path;  // "/index.html", "/assets/app.js", "/assets/app.css"
  std::string_view content_type;
  std::span<const unsigned char> compressed;
};

// Nothing but the page's own origin, data: images and the map tiles; commands go to the own
// origin (the test host) or the command scheme (the window).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: https://cyberjapandata.gsi.go.jp; "
    "style-src 'self' 'unsafe-inline'; connect-src 'self' quelta-ipc:";

std::span<const PageAsset> page_assets();

// The asset at a request path ("/" is the index; a query or fragment is ignored); nothing for
// any other path.
const PageAsset* find_page_asset(std::string_view path);

// The stored bytes decompressed; nothing when they are not a complete brotli stream or would
// exceed `limit` bytes.
std::optional<std::string> decompress_brotli(std::span<const unsigned char> compressed,
                                             std::size_t limit = std::size_t{64} << 20);

}  // namespace quelta::shell
