# Precompiled headers for the Qt-heavy targets and the test programs.
#
# Most of the compile time of the application and of its tests goes into reading the same Qt, standard
# library and GoogleTest headers again for every source file. Each of the two application libraries
# precompiles the headers its sources include most; the test programs share three precompiled headers (for
# the programs that link the widgets, those with Qt but no widgets, and those without Qt), each built once
# and reused by every program of its kind (REUSE_FROM: their compile flags match; a program that another
# library gives definitions or options compiles without).
#
# ccache caches the precompiled headers and the objects compiled with them: the launcher (top CMakeLists.txt)
# sets the sloppiness that needs (pch_defines, time_macros, include_file_mtime, include_file_ctime). A tree
# rebuilt in the same folder finds them all; a fresh clone in another folder compiles the sources that use a
# precompiled header again (the header records the folder it was built in: seen with GCC on the whole normal
# tree from a fresh clone, every source with the header compiled again with the cache warm).
# Off by default (QV_PCH, declared in the top CMakeLists.txt); scripts/test turns it on in its fuzz tree only. Measured on the same sources, each compiled with and without the header one after the
# other: Clang compiles an application source in about a fifth of the processor time (the fuzz tree compiles
# the whole application for the platform-packet fuzzer); GCC saves about a quarter on an application source
# and a seventh on a test source, about an eighth of the normal tree's compile time in all. With GCC 12 a
# source compiled with a precompiled header can get a false warning from inlined standard-library code
# (-Warray-bounds in std::string) that it does not get without; the two sources known to do so keep it a
# warning when the headers are on (tests/engine/ and tests/platform-link/CMakeLists.txt).

set(QV_PCH_STD <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory> <mutex>
    <optional> <string> <thread> <utility> <vector>)
set(QV_PCH_QT_CORE <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QHash> <QJsonArray>
    <QJsonDocument> <QJsonObject> <QJsonValue> <QList> <QLoggingCategory> <QObject> <QPointer> <QString>
    <QStringList> <QTimer> <QUrl> <QVariant> <QVariantList> <QVariantMap>)
set(QV_PCH_QT_WIDGETS <QEvent> <QGuiApplication> <QImage> <QLabel> <QMouseEvent> <QPainter> <QPixmap>
    <QPushButton> <QScrollArea> <QScrollBar> <QVBoxLayout> <QWidget>)
# QtTest stays out: its headers change with the Qt modules a program links (QT_GUI_LIB, QT_WIDGETS_LIB...).
set(QV_PCH_TESTS <gtest/gtest.h>)
set(QV_PCH_QT_TESTS <QApplication> <QElapsedTimer> <QLineEdit> <QTemporaryDir>)

# qv_precompile(target headers...): the target precompiles the headers (its sources are all C++).
function(qv_precompile target)
  target_precompile_headers(${target} PRIVATE ${ARGN})
endfunction()

# _qv_usage_targets(OUT target): the targets whose usage requirements (definitions, options, include
# folders) reach target's sources: the libraries it links and, through them, their public ones.
function(_qv_usage_targets out target)
  get_target_property(pending ${target} LINK_LIBRARIES)
  if(NOT pending)
    set(pending)
  endif()
  set(seen)
  while(pending)
    list(POP_FRONT pending current)
    # $<LINK_ONLY:x> passes no usage requirements; other expressions are left out.
    if(current MATCHES "[$<>]" OR current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
    endif()
    get_target_property(deps ${current} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND pending ${deps})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# _qv_test_pch_host(name qt_module headers...): the target that builds one of the test programs' shared
# precompiled headers, with the flags of a test program that links qt_module (none when empty).
function(_qv_test_pch_host name qt)
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/qv_pch_host.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  qv_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${qt} GTest::gtest Threads::Threads)
  qv_precompile(${name} ${ARGN})
endfunction()

# qv_apply_precompiled_headers(): called once every target exists (end of the top CMakeLists.txt).
function(qv_apply_precompiled_headers)
  if(NOT QV_PCH)
    return()
  endif()
  if(TARGET qvfoundation)
    qv_precompile(qvfoundation ${QV_PCH_STD} ${QV_PCH_QT_CORE})
  endif()
  if(TARGET qvapp)
    qv_precompile(qvapp ${QV_PCH_STD} ${QV_PCH_QT_CORE} ${QV_PCH_QT_WIDGETS})
  endif()

  # The test programs, and the test kits that several of them link.
  get_property(programs GLOBAL PROPERTY QV_TEST_PROGRAMS)
  foreach(kit qv_uitest_support peer_webservice engine_test_harness ipstack_testkit)
    if(TARGET ${kit})
      list(APPEND programs ${kit})
    endif()
  endforeach()
  if(NOT programs)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/qv_pch_host.cpp CONTENT "// The precompiled headers of the test programs are built with this file's flags.\n")
  _qv_test_pch_host(qv_pch_tests "" ${QV_PCH_STD} ${QV_PCH_TESTS})
  if(TARGET Qt6::Core)
    _qv_test_pch_host(qv_pch_core_tests Qt6::Core ${QV_PCH_STD} ${QV_PCH_TESTS} ${QV_PCH_QT_CORE})
  endif()
  if(TARGET Qt6::Widgets)
    _qv_test_pch_host(qv_pch_qt_tests Qt6::Widgets ${QV_PCH_STD} ${QV_PCH_TESTS} ${QV_PCH_QT_CORE}
                      ${QV_PCH_QT_WIDGETS} ${QV_PCH_QT_TESTS})
  endif()

  foreach(program ${programs})
    _qv_usage_targets(deps ${program})
    # A kit without GoogleTest lacks its definitions (GTEST_HAS_PTHREAD...): it compiles without.
    if(NOT "GTest::gtest" IN_LIST deps)
      continue()
    endif()
    # So does a program that some other library gives definitions or options (SDL's -D_REENTRANT...).
    set(foreign FALSE)
    foreach(dep ${deps})
      if(NOT dep MATCHES "^(GTest|Qt6|Threads)::")
        get_target_property(defs ${dep} INTERFACE_COMPILE_DEFINITIONS)
        get_target_property(opts ${dep} INTERFACE_COMPILE_OPTIONS)
        if(defs OR opts)
          set(foreign TRUE)
        endif()
      endif()
    endforeach()
    if(foreign)
      continue()
    endif()
    set(host qv_pch_tests)
    if("Qt6::Widgets" IN_LIST deps AND TARGET qv_pch_qt_tests)
      set(host qv_pch_qt_tests)
    elseif("Qt6::Core" IN_LIST deps AND TARGET qv_pch_core_tests)
      set(host qv_pch_core_tests)
    endif()
    target_precompile_headers(${program} REUSE_FROM ${host})
    # The moc compilation unit of a test program is empty unless a header of its own declares a Q_OBJECT
    # (nearly always it does not): read with the precompiled header, each took seconds, spent loading the
    # header alone.
    get_target_property(bindir ${program} BINARY_DIR)
    set_source_files_properties(${bindir}/${program}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${program}
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    # Should the flags still drift apart, GCC compiles without the header and names the flag.
    target_compile_options(${program} PRIVATE -Wno-error=invalid-pch)
  endforeach()
endfunction()
