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
