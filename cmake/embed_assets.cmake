# Turns one file into a C++ header that holds its bytes as a constexpr std::string_view, so pages
# ship inside the binary while their HTML, CSS and JavaScript stay real files in the tree.
#
#   cmake -DINPUT=file -DOUTPUT=header.hpp -DNAME=identifier -DNAMESPACE=ns -P embed_assets.cmake
foreach(var INPUT OUTPUT NAME NAMESPACE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_assets.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
# Sixteen bytes to a line of adjacent string literals, every byte a \x escape, so no content can
# end the literal early and the header stays readable in a debugger.
set(lines "")
set(offset 0)
while(offset LESS hex_length)
  string(SUBSTRING "${hex}" ${offset} 32 chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
  string(APPEND lines "\n    \"${chunk}\"")
  math(EXPR offset "${offset} + 32")
endwhile()
if(lines STREQUAL "")
  set(lines " \"\"")
endif()
math(EXPR size "${hex_length} / 2")
get_filename_component(input_name "${INPUT}" NAME)

set(text "// Generated from ${input_name} by cmake/embed_assets.cmake; edit that file instead.
#pragma once

#include <string_view>

namespace ${NAMESPACE} {

// The ${size} bytes of ${input_name}, unchanged (the size is given, so a zero byte would count too).
inline constexpr std::string_view ${NAME}{${lines},
    ${size}};

}  // namespace ${NAMESPACE}
")

# Only a changed header is written again, so its users rebuild only when the asset changed.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
