# Helpers shared by every module, test and tool.

function(qv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# qv_module(<name> SOURCES ... [DEPS ...] [MDLSVC] [EXPORTS])
#   MDLSVC  : part of the model-service deliverable too
#   EXPORTS : holds exported functions; linked whole into the deliverables
function(qv_module name)
  cmake_parse_arguments(M "MDLSVC;EXPORTS" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${M_DEPS} guardc mediasdk Threads::Threads m)
  qv_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY QV_IVSALG_MODULES ${name})
  if(M_EXPORTS)
    set_property(GLOBAL APPEND PROPERTY QV_EXPORT_MODULES ${name})
  endif()
  if(M_MDLSVC)
    set_property(GLOBAL APPEND PROPERTY QV_MDLSVC_MODULES ${name})
  endif()
endfunction()

find_package(Threads REQUIRED)

# qv_fuzz(<name> SOURCES ... [DEPS ...] [CORPUS dir])
# A libFuzzer target (clang, QV_BUILD_FUZZ); tools/test.sh runs each briefly.
function(qv_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_DEPS})
  qv_warnings(${name})
  set(_corpus "${F_CORPUS}")
  if(_corpus AND NOT IS_ABSOLUTE "${_corpus}")
    set(_corpus ${CMAKE_CURRENT_SOURCE_DIR}/${_corpus})
  endif()
  set_property(GLOBAL APPEND PROPERTY QV_FUZZ_TARGETS "$<TARGET_FILE:${name}>|${_corpus}")
endfunction()
