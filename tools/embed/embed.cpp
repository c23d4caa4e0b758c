// Writes a C++ source file that holds the bytes of one input file as a constant array, stored
// as they are or brotli-compressed.
// Usage: quelta_embed [--brotli] <symbol> <input> <output.cpp>
#include <brotli/encode.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The densest brotli stream of the input.
bool compress(std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             bytes.size(), bytes.data(), &size, out.data())) {
    return false;
  }
  out.resize(size);
  bytes.swap(out);
  return true;
}

int main(int argc, char** argv) {
  const bool brotli = argc == 5 && std::string(argv[1]) == "--brotli";
  if (brotli) ++argv, --argc;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s [--brotli] <symbol> <input> <output.cpp>\n", argv[0]);
    return 2;
  }
  const std::string symbol = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (brotli && !compress(bytes)) {
    std::fprintf(stderr, "cannot compress %s\n", argv[2]);
    return 1;
  }
  std::string out;
  out.reserve(bytes.size() * 4 + 256);
  out += "// Generated at build time from " + std::string(argv[2]) + (brotli ? " (brotli)" : "") +
         "; do not edit.\n";
  out += "#include <cstddef>\n";
  out += "extern const unsigned char " + symbol + "[];\n";
  out += "extern const std::size_t " + symbol + "_size;\n";
  // One extra zero byte so the array is never empty; the size excludes it.
  out += "alignas(16) const unsigned char " + symbol + "[] = {\n";
  static const char* hex = "0123456789abcdef";
  std::size_t col = 0;
  for (unsigned char b : bytes) {
    out += "0x";
    out += hex[b >> 4];
    out += hex[b & 15];
    out += ',';
    if (++col == 32) {
      out += '\n';
      col = 0;
    }
  }
  out += "0};\n";
  out += "const std::size_t " + symbol + "_size = " + std::to_string(bytes.size()) + ";\n";
  std::ofstream o(argv[3], std::ios::binary);
  o << out;
  if (!o) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
