# The layering rules, checked over the source tree (ctest "layers"; run by hand with
# cmake -DSOURCE_DIR=<checkout> -P tools/check_layers.cmake):
#   core/      includes only core/ and platform/ (and system headers)
#   platform/  includes only platform/
#   datatypes/ includes only core/, platform/ and datatypes/ (the lexer, datatypes/lexer/, too)
#   io/        includes only core/, platform/, datatypes/ and io/ (never natives/)
#   console/   includes only the runtime interface api/zel.h and console/
#   startup/, api/ and the units below never include console/: the console hands its routines
#              to api::start
# Every include that breaks a rule is listed, and the check fails.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers: pass -DSOURCE_DIR=<the source tree>")
endif()

set(violations "")

# layer: the folder; rule: ALLOWED (every included path must match pattern) or FORBIDDEN (no
# included path may match it).
function(check_includes layer rule pattern)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${layer}/*.cpp ${SOURCE_DIR}/${layer}/*.h
                          ${SOURCE_DIR}/${layer}/*.def ${SOURCE_DIR}/${layer}/*.inc)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" path "${line}")
      set(matches FALSE)
      if(path MATCHES "${pattern}")
        set(matches TRUE)
      endif()
      if((rule STREQUAL "ALLOWED" AND NOT matches) OR (rule STREQUAL "FORBIDDEN" AND matches))
        file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
        list(APPEND violations "${rel} includes \"${path}\"")
      endif()
    endforeach()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

check_includes(core ALLOWED "^(core|platform)/")
check_includes(platform ALLOWED "^platform/")
check_includes(datatypes ALLOWED "^(core|platform|datatypes)/")
check_includes(io ALLOWED "^(core|platform|datatypes|io)/")
check_includes(console ALLOWED "^(api/zel\\.h|console/)")

foreach(layer startup api natives library backend)
  check_includes(${layer} FORBIDDEN "^console/")
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Layering broken:\n  ${text}")
endif()
message(STATUS "Layering holds: core/, platform/, datatypes/ and io/ include no upper layer; console/ uses only api/zel.h and nothing below it includes console/")
