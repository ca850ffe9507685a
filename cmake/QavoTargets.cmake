# Helpers that give every subsystem folder the same shape: one static library from the folder's
# sources, one test program from its tests/ folder (or, for a folder sorted into sub-folders, from
# the sources and tests/ folders of all of them).

# The folders below each of `dirs` (relative to the current source folder), at any depth, leaving out
# every tests/ folder and what lies in it. With a non-empty `named`, only the folders of that name.
function(_qavo_folders_below out named)
  set(result)
  foreach(dir IN LISTS ARGN)
    get_filename_component(base "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(GLOB_RECURSE below LIST_DIRECTORIES true CONFIGURE_DEPENDS "${base}/*")
    foreach(path IN LISTS below)
      if(NOT IS_DIRECTORY "${path}")
        continue()
      endif()
      file(RELATIVE_PATH relative "${base}" "${path}")
      get_filename_component(leaf "${path}" NAME)
      get_filename_component(parent "${relative}" DIRECTORY)
      if(named)
        # A tests/ folder of its own, not one inside another tests/ folder.
        if(leaf STREQUAL named AND NOT parent MATCHES "(^|/)tests(/|$)")
          list(APPEND result "${path}")
        endif()
      elseif(NOT relative MATCHES "(^|/)tests(/|$)")
        list(APPEND result "${path}")
      endif()
    endforeach()
  endforeach()
  list(SORT result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# qavo_library(<name> [DIRS <dir>...] [RECURSE] [PUBLIC <libs>...] [PRIVATE <libs>...])
# Sources are the .cpp files directly in the listed folders (default: the current one). With RECURSE,
# the folders below them count too, at any depth, except tests/ folders: a subsystem may sort its
# files into sub-folders without listing them. Every listed folder, and every folder below them
# that holds sources, is on the library's public include path. A folder whose subsystem is not
# written yet still gets its library, from a generated empty source, so the libraries above it link
# unchanged.
function(qavo_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "DIRS;PUBLIC;PRIVATE" ${ARGN})
  if(NOT ARG_DIRS)
    set(ARG_DIRS .)
  endif()
  set(include_dirs)
  foreach(dir IN LISTS ARG_DIRS)
    list(APPEND include_dirs "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
  endforeach()
  set(source_dirs ${include_dirs})
  if(ARG_RECURSE)
    _qavo_folders_below(below "" ${ARG_DIRS})
    list(APPEND source_dirs ${below})
  endif()
  set(sources)
  foreach(dir IN LISTS source_dirs)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c" "${dir}/*.h")
    list(APPEND sources ${found})
    if(found AND NOT dir IN_LIST include_dirs)
      list(APPEND include_dirs "${dir}")
    endif()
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
  target_include_directories(${name} PUBLIC ${include_dirs})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()

# qavo_test_code(<target>...): test code compiles at -O1 in the optimised build types (about a fifth
# less compile time than -O2); the program code the tests drive keeps the build type's optimisation,
# and benchmarks stay Release.
function(qavo_test_code)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  endforeach()
endfunction()

# qavo_tests(<library> [GUI] [RECURSE] [LIBS <libs>...] [DIR <dir>])
# One GoogleTest program per library, from <dir>/*.cpp (default: tests/), labelled with the folder.
# With RECURSE, also from every <sub-folder>/tests/*.cpp below the current folder, at any depth, so
# that each sub-folder keeps its tests beside it. Every tests folder used is on the program's include
# path, so a test includes a helper header of another sub-folder's tests by its name.
function(qavo_tests library)
  if(NOT QAVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "GUI;RECURSE" "DIR" "LIBS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR tests)
  endif()
  set(test_dirs)
  if(NOT ARG_RECURSE OR IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}")
    list(APPEND test_dirs "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}")
  endif()
  if(ARG_RECURSE)
    _qavo_folders_below(below tests .)
    list(APPEND test_dirs ${below})
    list(REMOVE_DUPLICATES test_dirs)
  endif()
  set(sources)
  foreach(dir IN LISTS test_dirs)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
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
  target_include_directories(${exe} PRIVATE ${test_dirs})
  set_target_properties(${exe} PROPERTIES AUTOMOC ON
                        RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  qavo_test_code(${exe})
  file(RELATIVE_PATH label "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  qavo_discover_tests(${exe} "${label}" 300)
endfunction()

# qavo_discover_tests(<test program> <label> <seconds> [<inotify instances>])
# Registers each GoogleTest test of the program with CTest, labelled, with a time limit of `seconds`
# (scaled in a sanitized build), offscreen and told where the stage and the sources are. Tests that
# start whole programs name how many inotify instances they may hold at once (every file-event
# stream takes one, and a user has 128): scripts/test.sh then runs no more of them side by side
# than the user's limit allows.
function(qavo_discover_tests exe label seconds)
  math(EXPR timeout "${seconds} * ${QAVO_TEST_TIME_SCALE}")
  math(EXPR discovery "60 * ${QAVO_TEST_TIME_SCALE}")
  set(resources)
  if(ARGC GREATER 3)
    set(resources RESOURCE_GROUPS "inotify:${ARGV3}")
  endif()
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${discovery}
    PROPERTIES LABELS "${label}" TIMEOUT ${timeout} ${resources}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QAVO_STAGE_DIR=${QAVO_STAGE_DIR};QAVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};QAVO_TEST_TIME_SCALE=${QAVO_TEST_TIME_SCALE}")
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
