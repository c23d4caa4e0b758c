# Compiles files into the program as byte arrays. The embed tool is built for the host first,
# then run at build time on each input.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
add_executable(quelta_embed ${PROJECT_SOURCE_DIR}/tools/embed/embed.cpp)
target_link_libraries(quelta_embed PRIVATE PkgConfig::BROTLI)
# The tool runs at build time only; sanitizers would just slow it down.
target_compile_options(quelta_embed PRIVATE -fno-sanitize=all)
target_link_options(quelta_embed PRIVATE -fno-sanitize=all)

# quelta_embed_files(<out_var> [BROTLI] <symbol> <file> [<symbol> <file> ...])
# Appends the generated sources to <out_var>. Each symbol becomes
#   extern const unsigned char <symbol>[]; extern const std::size_t <symbol>_size;
# With BROTLI the arrays hold the files brotli-compressed.
function(quelta_embed_files out_var)
  # Makefile generators do not create the folder of a custom command's output, nor does the tool.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(args ${ARGN})
  set(mode)
  list(GET args 0 first)
  if(first STREQUAL "BROTLI")
    list(REMOVE_AT args 0)
    set(mode --brotli)
  endif()
  set(sources)
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} symbol)
    list(GET args ${j} file)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
    add_custom_command(
      OUTPUT ${out}
      COMMAND quelta_embed ${mode} ${symbol} ${file} ${out}
      DEPENDS quelta_embed ${file}
      COMMENT "Embedding ${file}"
      VERBATIM)
    list(APPEND sources ${out})
  endforeach()
  set(${out_var} ${${out_var}} ${sources} PARENT_SCOPE)
endfunction()
