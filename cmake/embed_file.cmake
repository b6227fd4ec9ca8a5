# Writes a C++ header that holds one file's bytes as a std::string_view,
# every byte as a \x escape: any byte at all (a NUL, a quote, UTF-8, a ")"
# that would end a raw string) reaches the program as it is in the file.
#   cmake -DINPUT=FILE -DOUTPUT=HEADER -DNAME=kIdentifier [-DLABEL=TEXT] -P embed_file.cmake
# LABEL names the file in the header's first line (the file's name if not given).
# Run at build time by vsm_embed_file (the top CMakeLists.txt).
foreach(argument INPUT OUTPUT NAME)
    if(NOT DEFINED ${argument})
        message(FATAL_ERROR "embed_file.cmake needs -D${argument}=...")
    endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")

# 32 bytes a line, each line one string literal; adjacent literals join.
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
    "\\1;" words "${hex}")
set(body "")
set(line "")
set(count 0)
foreach(word IN LISTS words)
    string(APPEND line "${word}")
    math(EXPR count "${count} + 1")
    if(count EQUAL 8)
        string(APPEND body "${line}\n")
        set(line "")
        set(count 0)
    endif()
endforeach()
string(APPEND body "${line}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" body "${body}")
string(REGEX REPLACE "([^\n]+)" "    \"\\1\"" body "${body}")
if(size EQUAL 0)
    set(body "    \"\"")
endif()
string(STRIP "${body}" body)

if(DEFINED LABEL)
    set(source "${LABEL}")
else()
    get_filename_component(source "${INPUT}" NAME)
endif()
file(WRITE "${OUTPUT}.tmp"
"// ${source} as built into the program, written by cmake/embed_file.cmake
// from that file at build time: edit the file, not this.
#pragma once

#include <string_view>

inline constexpr std::string_view ${NAME}(
    ${body},
    ${size});
")
# Rewritten only when its bytes change, so nothing that includes it is built
# again for nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
