# The configure step's check of the page's npm modules, on made-up page folders: it passes only
# when every package the lock asks for directly is installed at the locked version, and otherwise
# stops with one line that names the packages and the command to run.
#   cmake -DMODULE=<PageModules.cmake> -DWORK=<scratch folder> -P page_modules_test.cmake
if(DEFINED CHECK_WEB)
  # The child: the check alone on one folder, as the configure step runs it.
  include(${MODULE})
  quelta_check_page_modules(${CHECK_WEB})
  return()
endif()

set(lock [=[{
  "name": "page", "version": "1.0.0", "lockfileVersion": 3, "requires": true,
  "packages": {
    "": {"name": "page", "version": "1.0.0",
         "dependencies": {"map-lib": "1.9.4"},
         "devDependencies": {"bundler": "0.28.2", "@scope/driver": "1.66.0"}},
    "node_modules/map-lib": {"version": "1.9.4"},
    "node_modules/bundler": {"version": "0.28.2"},
    "node_modules/@scope/platform": {"version": "0.28.2", "optional": true},
    "node_modules/@scope/driver": {"version": "1.66.0"}
  }
}]=])

# name | what is installed, comma-separated ("package=version", or "package" for a manifest
# without a version; "-" for nothing) | "ok", or the packages the one line names (those of the
# lock's dependencies first, each group in name order).
set(cases
  "nothing installed|-|map-lib, @scope/driver, bundler"
  "all at the locked versions|map-lib=1.9.4,bundler=0.28.2,@scope/driver=1.66.0|ok"
  "a scoped package missing|map-lib=1.9.4,bundler=0.28.2|@scope/driver"
  "a package at another version|map-lib=1.9.3,bundler=0.28.2,@scope/driver=1.66.0|map-lib"
  "a manifest without a version|map-lib=1.9.4,bundler,@scope/driver=1.66.0|bundler")

set(failures 0)
set(n 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 installed)
  list(GET fields 2 expected)
  string(REPLACE "," ";" installed "${installed}")
  math(EXPR n "${n} + 1")
  set(web ${WORK}/case${n})
  file(REMOVE_RECURSE ${web})
  file(WRITE ${web}/package-lock.json "${lock}")
  foreach(package IN LISTS installed)
    if(package STREQUAL "-")
      continue()
    endif()
    string(REPLACE "=" ";" parts "${package}")
    list(GET parts 0 package_name)
    list(LENGTH parts has_version)
    if(has_version EQUAL 2)
      list(GET parts 1 version)
      file(WRITE ${web}/node_modules/${package_name}/package.json
           "{\"name\": \"${package_name}\", \"version\": \"${version}\"}")
    else()
      file(WRITE ${web}/node_modules/${package_name}/package.json "{\"name\": \"${package_name}\"}")
    endif()
  endforeach()

  execute_process(
    COMMAND ${CMAKE_COMMAND} -DMODULE=${MODULE} -DCHECK_WEB=${web} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE code
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(expected STREQUAL "ok")
    if(NOT code EQUAL 0)
      message(SEND_ERROR "${name}: the check failed:\n${err}")
      math(EXPR failures "${failures} + 1")
    endif()
    continue()
  endif()
  # The message is the one line after CMake's own "CMake Error at ..." line.
  string(REGEX MATCHALL "\n   [^\n]*" lines "${err}")
  list(LENGTH lines line_count)
  if(code EQUAL 0)
    message(SEND_ERROR "${name}: the check passed")
    math(EXPR failures "${failures} + 1")
  elseif(NOT line_count EQUAL 1 OR NOT err MATCHES "\n   The page's")
    message(SEND_ERROR "${name}: not one line:\n${err}")
    math(EXPR failures "${failures} + 1")
  else()
    list(GET lines 0 line)
    string(REGEX REPLACE "^\n   " "" line "${line}")
    set(want_line
        "The page's npm modules (${expected}) are missing or differ from the lock: run \"npm ci --prefix ${web}\"")
    if(NOT line STREQUAL want_line)
      message(SEND_ERROR "${name}:\n  got  ${line}\n  want ${want_line}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()

math(EXPR passed "${n} - ${failures}")
message("${passed} passed, ${failures} failed")
if(failures GREATER 0)
  message(FATAL_ERROR "the page modules check went wrong")
endif()
