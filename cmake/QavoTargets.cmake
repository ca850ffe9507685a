# Helpers that give every subsystem folder the same shape: one static library from the folder's
# sources, one test program from its tests/ folder (or, for a folder sorted into sub-folders, from
# the sources and tests/ folders of all of them).

# Precompiled headers. Reading the Qt and standard headers is about half of what compiling one of
# our sources costs, so each library and each test program precompiles the ones its sources share,
# in sets: `std`, `core` (QtCore), `gui` (QtGui), `widgets` (QtWidgets) and `test` (GoogleTest and the
# QtCore classes the tests wait with). A library names its sets with PRECOMPILE, or takes those of
# its folder (QAVO_PRECOMPILE, set in the folder's CMakeLists.txt); its test program takes the
# library's sets and `test`. A target with fewer than QAVO_PCH_MIN_SOURCES sources gets none: making
# the precompiled header costs about as much as compiling three sources, and loading it costs each
# source about half of what it saves. Configure with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON to check
# that every source still includes what it uses.
set(QAVO_PCH_MIN_SOURCES 6)
set(QAVO_PCH_std <algorithm> <atomic> <cmath> <cstdint> <cstring> <functional> <memory> <mutex>
    <optional> <vector>)
set(QAVO_PCH_core <QByteArray> <QDateTime> <QDebug> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QMap>
    <QMutex> <QObject> <QPointer> <QString> <QStringList> <QUrl> <QVariant> <QVariantMap>)
set(QAVO_PCH_gui <QColor> <QImage> <QPainter> <QPainterPath>)
set(QAVO_PCH_widgets <QAbstractButton> <QApplication> <QMessageBox> <QPushButton> <QWidget>)
set(QAVO_PCH_test <gtest/gtest.h> <QCoreApplication> <QDeadlineTimer> <QTemporaryDir> <QTimer>)

# Precompiles the headers of the named sets for the C++ sources of `target`.
function(qavo_precompile target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(count LESS QAVO_PCH_MIN_SOURCES)
    return()
  endif()
  set(headers)
  foreach(set IN LISTS ARGN)
    if(NOT DEFINED QAVO_PCH_${set})
      message(FATAL_ERROR "qavo_precompile: unknown header set ${set}")
    endif()
    list(APPEND headers ${QAVO_PCH_${set}})
  endforeach()
  list(REMOVE_DUPLICATES headers)
  list(REMOVE_ITEM headers "")
  if(headers)
    # For the C++ sources only (">" is written $<ANGLE-R> inside a generator expression).
    list(TRANSFORM headers REPLACE ">$" "$<ANGLE-R>")
    list(TRANSFORM headers REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
    target_precompile_headers(${target} PRIVATE ${headers})
    # ccache follows a precompiled header given with -include only with this sloppiness: it cannot
    # see the macros and the time macros that the header's compiled form holds.
    if(QAVO_CCACHE)
      set(launcher ${QAVO_CCACHE})
      list(INSERT launcher 3 "CCACHE_SLOPPINESS=pch_defines,time_macros")
      set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
    endif()
  endif()
endfunction()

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

# qavo_library(<name> [DIRS <dir>...] [RECURSE] [PUBLIC <libs>...] [PRIVATE <libs>...]
#              [PRECOMPILE <set>...])
# Sources are the .cpp files directly in the listed folders (default: the current one). With RECURSE,
# the folders below them count too, at any depth, except tests/ folders: a subsystem may sort its
# files into sub-folders without listing them. Every listed folder, and every folder below them
# that holds sources, is on the library's public include path. A folder whose subsystem is not
# written yet still gets its library, from a generated empty source, so the libraries above it link
# unchanged. The library precompiles the header sets of PRECOMPILE (default: the folder's
# QAVO_PRECOMPILE), and its test program those and `test`.
function(qavo_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "DIRS;PUBLIC;PRIVATE;PRECOMPILE" ${ARGN})
  if(NOT DEFINED ARG_PRECOMPILE)
    set(ARG_PRECOMPILE ${QAVO_PRECOMPILE})
  endif()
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
  set_target_properties(${name} PROPERTIES AUTOMOC ON QAVO_PRECOMPILE "${ARG_PRECOMPILE}")
  if(compiled)
    qavo_precompile(${name} ${ARG_PRECOMPILE})
  endif()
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
  get_target_property(precompile ${library} QAVO_PRECOMPILE)
  if(NOT precompile)
    set(precompile)
  endif()
  qavo_precompile(${exe} ${precompile} test)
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
