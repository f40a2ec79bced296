# Runs the layer check (CHECK) on a tree of sources (ROOT) in which every
# include the check must refuse carries the comment "// refused", and fails
# unless the check fails, names each of those includes by file and line, and
# names no other.
#   cmake -DROOT=<tree> -DCHECK=<check_layers.cmake> -P expect_layer_refusals.cmake
cmake_minimum_required(VERSION 3.18)

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with includes it must refuse:\n${output}")
endif()

file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/*.cpp" "${ROOT}/*.h")
set(expected 0)
foreach(file ${files})
  file(STRINGS "${ROOT}/${file}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "include[ \t]*([<\"][^>\"]+[>\"]).*// refused")
      math(EXPR expected "${expected} + 1")
      string(FIND "${output}" "${file}:${number}: includes ${CMAKE_MATCH_1}: " at)
      if(at EQUAL -1)
        message(FATAL_ERROR "not refused: ${file}:${number}: ${CMAKE_MATCH_1}\ncheck said:\n${output}")
      endif()
    endif()
  endforeach()
endforeach()

string(REPLACE ";" "," output "${output}")
string(REGEX MATCHALL "[^\n]+:[0-9]+: includes [^\n]+" named "${output}")
list(LENGTH named count)
if(NOT count EQUAL expected)
  message(FATAL_ERROR "the check refused ${count} includes, ${expected} marked:\n${output}")
endif()
message("refused all ${expected} marked includes and no other")
