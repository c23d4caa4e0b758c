/*
 * Serves the page's three embedded files by request path from a fixed table, and decodes Brotli
 * data in bounded chunks.
 */
#include "shell/page_assets.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

extern const unsigned char quelta_page_index_html[];
extern const std::size_t quelta_page_index_html_size;
extern const unsigned char quelta_page_app_js[];
extern const std::size_t quelta_page_app_js_size;
extern const unsigned char quelta_page_app_css[];
extern const std::size_t quelta_page_app_css_size;

namespace quelta::shell {

std::span<const PageAsset> page_assets() {
  // Built once on first call; the spans point at data linked into the program.
  static const std::array<PageAsset, 3> assets = {{
      {"/index.html",
       "text/html; charset=utf-8",
       {quelta_page_index_html, quelta_page_index_html_size}},
      {"/assets/app.js",
       "text/javascript; charset=utf-8",
       {quelta_page_app_js, quelta_page_app_js_size}},
      {"/assets/app.css",
       "text/css; charset=utf-8",
       {quelta_page_app_css, quelta_page_app_css_size}},
  }};
  return assets;
}

const PageAsset* find_page_asset(std::string_view path) {
  // A query or fragment is ignored, so "/?v=2" becomes "/" and then "/index.html".
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") path = "/index.html";
  for (const PageAsset& a : page_assets()) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

// Gives the decoded text, or nothing on a decoder error, on truncated input, on trailing input or
// once the output passes `limit`.
std::optional<std::string> decompress_brotli(std::span<const unsigned char> compressed,
                                             std::size_t limit) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = compressed.data();
  std::size_t avail_in = compressed.size();
  std::array<std::uint8_t, 16384> chunk;
  while (true) {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                                &avail_out, &next_out, nullptr);
    // Each round appends what the decoder wrote into the 16384-byte chunk.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
    // The check comes after appending, so at most one chunk past `limit` is ever held.
    if (out.size() > limit) return std::nullopt;
    if (r == BROTLI_DECODER_RESULT_SUCCESS)
      return avail_in == 0 ? std::optional(out) : std::nullopt;
    // Any other result, including needing more input once all input has been given, ends decoding.
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

}  // namespace quelta::shell
