# Helpers shared by the project's CMake files.

# zephrola_library(NAME DIR [DEPS ...] [PRIVATE DEPS ...]): a static library of every .cpp/.h in
# DIR, so each folder owns its file list and adding a file needs no CMake edit. Dependencies
# after PRIVATE are linked but their headers stay inside the library: a backend (Qt Network,
# mpg123, PulseAudio) cannot be included by accident from the layers above.
function(zephrola_library name dir)
  set(_public ${ARGN})
  set(_private)
  list(FIND _public PRIVATE _at)
  if(NOT _at EQUAL -1)
    list(SUBLIST _public ${_at} -1 _private)
    list(POP_FRONT _private)
    list(SUBLIST _public 0 ${_at} _public)
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${dir})
  if(_public)
    target_link_libraries(${name} PUBLIC ${_public})
  endif()
  if(_private)
    target_link_libraries(${name} PRIVATE ${_private})
  endif()
endfunction()

# zephrola_test(NAME SOURCES... [LIBS ...] [LABELS ...] [FIXTURES ...] [TIMEOUT n]):
# a GoogleTest executable with the shared test main, registered with CTest as one test.
function(zephrola_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE zephrola_testmain ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set(_env "QT_QPA_PLATFORM=offscreen")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}")
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
endfunction()

# zephrola_class_library(NAME DIR CLASSES c1 c2 ... DEPS d1 d2 ...): a static library of the
# named classes of DIR (Class.cpp, and Class.h where it exists).
function(zephrola_class_library name dir)
  cmake_parse_arguments(L "" "" "CLASSES;DEPS" ${ARGN})
  set(_src)
  foreach(c ${L_CLASSES})
    list(APPEND _src ${dir}/${c}.cpp)
    if(EXISTS ${dir}/${c}.h)
      list(APPEND _src ${dir}/${c}.h)
    endif()
  endforeach()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${dir})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()
