# Helpers that give every subsystem folder the same shape: one static library from the folder's
# sources, one test program from its tests/ folder.

# qavo_library(<name> [DIRS <dir>...] [PUBLIC <libs>...] [PRIVATE <libs>...])
# Sources are the .cpp files directly in the listed folders (default: the current one). A folder
# whose subsystem is not written yet still gets its library, from a generated empty source, so the
# libraries above it link unchanged.
function(qavo_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;PUBLIC;PRIVATE" ${ARGN})
  if(NOT ARG_DIRS)
    set(ARG_DIRS .)
  endif()
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c"
         "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
    list(APPEND sources ${found})
  endforeach()
  # Headers are listed too, so that moc sees a new Q_OBJECT header without a fresh configure.
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.(cpp|c)$")
  if(NOT compiled)
    set(empty "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(CONFIGURE OUTPUT "${empty}" CONTENT "// ${name} has no sources yet.\n")
    set(sources "${empty}")
  endif()
  add_library(${name} STATIC ${sources})
  foreach(dir IN LISTS ARG_DIRS)
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
  endforeach()
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()

# qavo_tests(<library> [GUI] [LIBS <libs>...] [DIR <dir>])
# One GoogleTest program per library, from <dir>/*.cpp (default: tests/), labelled with the folder.
function(qavo_tests library)
  if(NOT QAVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "GUI" "DIR" "LIBS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR tests)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(exe ${library}_tests)
  add_executable(${exe} ${sources})
  if(ARG_GUI)
    target_link_libraries(${exe} PRIVATE qavo_test_main_gui)
  else()
    target_link_libraries(${exe} PRIVATE qavo_test_main)
  endif()
  target_link_libraries(${exe} PRIVATE ${library} ${ARG_LIBS} qavo_test_support GTest::gtest GTest::gmock)
  target_include_directories(${exe} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}")
  set_target_properties(${exe} PROPERTIES AUTOMOC ON
                        RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  file(RELATIVE_PATH label "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${label}" TIMEOUT 300
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QAVO_STAGE_DIR=${QAVO_STAGE_DIR};QAVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# Executables are staged where an installation puts them.
function(qavo_stage_executable target where)
  if(where STREQUAL "bin")
    set(dir "${QAVO_STAGE_BIN}")
  elseif(where STREQUAL "libexec")
    set(dir "${QAVO_STAGE_LIBEXEC}")
  else()
    message(FATAL_ERROR "qavo_stage_executable: unknown place ${where}")
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${dir}")
endfunction()

# A filter plug-in: an ELF shared library named <name>.plugin in the resources folder, exporting
# only its registration function.
function(qavo_plugin name)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    set(empty "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(CONFIGURE OUTPUT "${empty}" CONTENT "// ${name} has no sources yet.\n")
    set(sources "${empty}")
  endif()
  add_library(${name} MODULE ${sources})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".plugin"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${QAVO_STAGE_RESOURCES}")
endfunction()
