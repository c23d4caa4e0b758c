# Compiles files into the program as byte arrays. The embed tool is built first, then run at
# build time on each input; a cross build, whose programs do not run here, is given one built for
# this machine.
if(CMAKE_CROSSCOMPILING)
  set(QUELTA_EMBED_TOOL "" CACHE FILEPATH "quelta_embed built for the build machine")
  if(NOT EXISTS "${QUELTA_EMBED_TOOL}")
    message(FATAL_ERROR " A cross build needs -DQUELTA_EMBED_TOOL=<a native build>/quelta_embed")
  endif()
  add_executable(quelta_embed IMPORTED)
  set_target_properties(quelta_embed PROPERTIES IMPORTED_LOCATION ${QUELTA_EMBED_TOOL})
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
  add_executable(quelta_embed ${PROJECT_SOURCE_DIR}/tools/embed/embed.cpp)
  target_link_libraries(quelta_embed PRIVATE PkgConfig::BROTLI)
  # The tool runs at build time only; sanitizers would just slow it down.
  target_compile_options(quelta_embed PRIVATE -fno-sanitize=all)
  target_link_options(quelta_embed PRIVATE -fno-sanitize=all)
endif()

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
