# The layers of the programs, checked on every build:
#   cmake -DROOT=<source folder> -P scripts/check_layers.cmake
# Every #include of the product sources under ROOT (doorkit/, app/, startup/,
# update/, dsz/) is checked against the layer of the file that has it. An
# include of a layer the file may not use, of another layer's private header,
# or of a system header outside the platform is printed as
#   <file>:<line>: includes <header>: <why>
# and the check fails (exit code 1) after listing all of them.

cmake_minimum_required(VERSION 3.18)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -P check_layers.cmake")
endif()

# The layer a file belongs to, by its path under ROOT ("" for none).
function(layer_of path out)
  if(path MATCHES "^doorkit/(telnet[.]|posix/rawmode[.])")
    set(layer line)
  elseif(path MATCHES "^doorkit/posix/" OR path STREQUAL "doorkit/platform.h")
    set(layer platform)
  elseif(path MATCHES "^doorkit/(textio|linespec|cp437|bytemask|fileio)[.]")
    set(layer text)
  elseif(path MATCHES "^doorkit/")
    set(layer kit)
  elseif(path MATCHES "^app/nodelist/")
    set(layer nodelist)
  elseif(path MATCHES "^app/")
    set(layer app)
  elseif(path MATCHES "^startup/")
    set(layer startup)
  elseif(path MATCHES "^update/")
    set(layer update)
  elseif(path MATCHES "^dsz/")
    set(layer dsz)
  else()
    set(layer "")
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

# What each layer may include: its own headers and those of the layers below
# it, as its CMake library links them.
set(uses_text text)
set(uses_line line)
set(uses_platform text line platform)
set(uses_kit text line platform kit)
set(uses_nodelist text nodelist)
set(uses_app text line platform kit nodelist app)
set(uses_startup text line platform kit nodelist app startup)
set(uses_update text nodelist update)
set(uses_dsz text line dsz)

# Headers only their own layer includes: the POSIX side's shared pieces and
# the kit's inside. The others reach the platform through doorkit/platform.h.
set(private_headers "doorkit/posix/posix_internal.h=platform" "doorkit/kit_internal.h=kit")

# Layers with system code of their own: the platform, the line library (the
# terminal's settings), and the two programs that are not doors. Elsewhere
# only the C++ library's headers (no ".h") and the compiler's vector
# intrinsics may be included with <...>.
set(system_layers line platform update dsz)
set(compiler_headers emmintrin.h immintrin.h)

file(GLOB_RECURSE files RELATIVE "${ROOT}"
  "${ROOT}/doorkit/*.cpp" "${ROOT}/doorkit/*.h"
  "${ROOT}/app/*.cpp" "${ROOT}/app/*.h"
  "${ROOT}/startup/*.cpp" "${ROOT}/startup/*.h"
  "${ROOT}/update/*.cpp" "${ROOT}/update/*.h"
  "${ROOT}/dsz/*.cpp" "${ROOT}/dsz/*.h")
list(SORT files)

set(refused 0)
foreach(file ${files})
  layer_of("${file}" layer)
  # One list element a line; the characters a CMake list treats specially
  # (; [ ] \) play no part in an include and are made harmless first.
  file(READ "${ROOT}/${file}" text)
  foreach(special ";" "[" "]" "\\")
    string(REPLACE "${special}" "_" text "${text}")
  endforeach()
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(quote "${CMAKE_MATCH_1}")
    set(header "${CMAKE_MATCH_2}")
    set(why "")
    if(quote STREQUAL "<")
      set(shown "<${header}>")
      if(NOT layer IN_LIST system_layers
         AND (header MATCHES "[./]") AND NOT header IN_LIST compiler_headers)
        set(why "a system header outside the platform (doorkit/posix/)")
      endif()
    else()
      set(shown "\"${header}\"")
      layer_of("${header}" target)
      if(target STREQUAL "")
        set(why "not a header of the programs' layers")
      elseif(NOT target IN_LIST uses_${layer})
        string(REPLACE ";" ", " allowed "${uses_${layer}}")
        set(why "the ${layer} layer may not use the ${target} layer (it may use: ${allowed})")
      else()
        foreach(entry ${private_headers})
          string(REPLACE "=" ";" entry "${entry}")
          list(GET entry 0 private)
          list(GET entry 1 owner)
          if(header STREQUAL private AND NOT layer STREQUAL owner)
            set(why "private to the ${owner} layer")
          endif()
        endforeach()
      endif()
    endif()
    if(why)
      message("${file}:${number}: includes ${shown}: ${why}")
      math(EXPR refused "${refused} + 1")
    endif()
  endforeach()
endforeach()

if(refused GREATER 0)
  message(FATAL_ERROR "${refused} include(s) break the layers (see docs/architecture.md)")
endif()
