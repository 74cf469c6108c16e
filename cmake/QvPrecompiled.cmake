# Precompiled headers for the Qt-heavy targets and the test programs.
#
# Most of the compile time of the application and of its tests goes into reading the same Qt, standard
# library and GoogleTest headers again for every source file. Each of the two application libraries
# precompiles the headers its sources include most; the test programs share three precompiled headers (for
# the programs that link the widgets, those with Qt but no widgets, and those without Qt), each built once
# and reused by every program of its kind (REUSE_FROM: their compile flags match; should a program's flags
# ever drift apart, GCC names the flag with -Winvalid-pch, an error with QV_WERROR).
#
# ccache caches the precompiled headers and the objects compiled with them: the launcher (top CMakeLists.txt)
# sets the sloppiness that needs (pch_defines, time_macros, include_file_mtime, include_file_ctime).
# QV_PCH=OFF compiles every source on its own (for checking that each one includes what it uses).

option(QV_PCH "Precompile the Qt, standard library and GoogleTest headers most sources include" ON)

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

# _qv_links_target(OUT target wanted): whether target links wanted, directly or through the libraries it
# links.
function(_qv_links_target out target wanted)
  set(pending ${target})
  set(seen)
  set(found FALSE)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    if(current STREQUAL wanted)
      set(found TRUE)
      break()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
    endif()
    get_target_property(type ${current} TYPE)
    set(props INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(imported ${current} IMPORTED)
      if(NOT imported)
        list(APPEND props LINK_LIBRARIES)
      endif()
    endif()
    foreach(prop ${props})
      get_target_property(deps ${current} ${prop})
      if(NOT deps)
        continue()
      endif()
      foreach(dep ${deps})
        # $<LINK_ONLY:x> and the like: the name inside.
        string(REGEX REPLACE "^\\$<[A-Z_]+:([^>]+)>$" "\\1" dep "${dep}")
        if(NOT dep MATCHES "[$<>]")
          list(APPEND pending ${dep})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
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
    # A kit without GoogleTest lacks its definitions (GTEST_HAS_PTHREAD...): it compiles without.
    _qv_links_target(with_gtest ${program} GTest::gtest)
    if(NOT with_gtest)
      continue()
    endif()
    set(host qv_pch_tests)
    _qv_links_target(with_core ${program} Qt6::Core)
    if(with_core)
      set(host qv_pch_core_tests)
      _qv_links_target(with_widgets ${program} Qt6::Widgets)
      if(with_widgets)
        set(host qv_pch_qt_tests)
      endif()
    endif()
    target_precompile_headers(${program} REUSE_FROM ${host})
  endforeach()
endfunction()
