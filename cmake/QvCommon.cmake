# Shared build settings and helpers for every target of the project.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

if(QV_BUILD_APP)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network OpenGL OpenGLWidgets Test Svg
               WebEngineWidgets WebChannel HttpServer)
  # Passwords at rest go to the desktop's secret service.
  find_package(Qt6Keychain REQUIRED)
  set(CMAKE_AUTOMOC ON)
endif()

# Media, audio, storage and device libraries, as imported pkg-config targets (PkgConfig::NAME).
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswresample libswscale)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
if(QV_BUILD_APP)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
endif()

set(QV_WARNINGS -Wall -Wextra)
if(QV_WERROR)
  list(APPEND QV_WARNINGS -Werror)
endif()

# QV_DEBUG_LINES=ON keeps only line tables as debug information (-g1) where the build type asks for debug
# information: a backtrace still names file and line, while compiling takes a fifth to a quarter less time and
# the objects, archives and test programs are a quarter to a tenth of the size (the test programs each link
# the whole application). The test script's normal tree uses it; a tree for a debugger leaves it off.
option(QV_DEBUG_LINES "Limit debug information to line tables (-g1)" OFF)
if(QV_DEBUG_LINES)
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()

if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# qv_target_defaults(target): warnings for our own code.
function(qv_target_defaults target)
  target_compile_options(${target} PRIVATE ${QV_WARNINGS})
endfunction()

# qv_host_web_views(target): the program loads qvwebviews.so (the login window's pages on the browser engine)
# and exports to it the symbols of the application it uses; the module is built with it.
set(QV_WEB_VIEWS_EXPORTS ${PROJECT_BINARY_DIR}/app/qvwebviews.exports)
function(qv_host_web_views target)
  add_dependencies(${target} qvwebviews_exports qvwebviews)
  target_link_options(${target} PRIVATE "LINKER:--export-dynamic-symbol-list=${QV_WEB_VIEWS_EXPORTS}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QV_WEB_VIEWS_EXPORTS})
endfunction()

# Test helpers that many test programs list among their sources (runners, fakes, socket and X server kits)
# are compiled once, into an object library of their own that each of those programs links, instead of once
# per program. They take no per-program definitions. Each entry: source below tests/support, then the
# libraries its code needs.
set(QV_SHARED_TEST_SOURCES
  "ui/page_test_main.cpp|qvapp"
  "qt_test_main.cpp|Qt6::Core"
  "FakeEngineEvents.cpp|qvapp"
  "bridge_events.cpp|qvapp"
  "private_xvfb.cpp|"
  "socket_kit.cpp|"
  "echo_servers.cpp|")

# qv_shared_test_sources(SOURCES_VAR LIBS_VAR): moves the shared helpers out of a test program's source list
# and adds their object libraries to its libraries.
function(qv_shared_test_sources sources_var libs_var)
  set(sources ${${sources_var}})
  set(libs ${${libs_var}})
  foreach(entry ${QV_SHARED_TEST_SOURCES})
    string(REPLACE "|" ";" entry "${entry}")
    list(POP_FRONT entry rel)
    set(src ${CMAKE_SOURCE_DIR}/tests/support/${rel})
    list(FIND sources ${src} at)
    if(at EQUAL -1)
      continue()
    endif()
    list(REMOVE_ITEM sources ${src})
    get_filename_component(stem ${rel} NAME_WE)
    set(objlib qv_testobj_${stem})
    if(NOT TARGET ${objlib})
      add_library(${objlib} OBJECT ${src})
      qv_target_defaults(${objlib})
      target_include_directories(${objlib} PUBLIC ${CMAKE_SOURCE_DIR}/tests)
      target_link_libraries(${objlib} PUBLIC ${entry} GTest::gtest Threads::Threads)
      set_property(GLOBAL APPEND PROPERTY QV_TEST_PROGRAMS ${objlib})
    endif()
    list(APPEND libs ${objlib})
  endforeach()
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${libs_var} ${libs} PARENT_SCOPE)
endfunction()

# Test programs whose tests run longest (one test case for a whole cloud session, a browser engine on a
# private X server, every screenshot of an area), with a rough cost in seconds: ctest starts the tests of
# higher cost first, so that a run on few processors does not end on one long test alone. Every other test
# has no cost of its own.
set(QV_TEST_COSTS
  ipstack_tcp_interop_tests=120
  session_cloud_tests=90
  session_tools_cloud_tests=90
  e2e_tests=60
  login_web_tests=40
  login_web_attack_tests=40
  exchange_attack_tests=40
  luckydraw_attack_tests=40
  service_pages_attack_tests=40
  account_road_tests=30
  appshell_attack_tests=30
  catalogue_road_tests=30
  road_crossed_tests=30
  video_tests=20
  tunnel_tests=10
  tunnel_engine_attack_tests=10)
# Every screenshot program runs as one test per scale.
set(QV_SCREENS_COST 60)

# qv_test_cost(OUT name): the COST property for a test program's tests (empty when it has none).
function(qv_test_cost out name)
  set(props)
  foreach(entry ${QV_TEST_COSTS})
    if(entry MATCHES "^${name}=(.+)$")
      set(props COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${props} PARENT_SCOPE)
endfunction()

# Unity builds (QV_UNITY): the application library and each test program compile their sources in batches of
# up to 16, one compiler run a batch, so that the Qt, GoogleTest and application headers are read and their
# templates instantiated once a batch instead of once a source (most of a source's compile time here). A
# source that defines helpers under the same names as a neighbour, or includes the X11 headers (whose macros
# break the Qt headers of the sources after it), compiles on its own: QV_UNITY_ALONE, paths below the source
# folder. So do the platform-packet sources, which the packet fuzzer compiles into itself as well: it must find
# them in the library as objects of their own, or it would link both copies. So do the keyboard's filter and
# the plain button, late sources kept out of the batches so that they stay as they were (a new source in a
# batch moves every later source into another batch, and two of them meet under one name). The engine's
# libraries keep one compiler run a source (their C-style sources share many file-local names).
option(QV_UNITY "Compile the application library and the test programs in batches (unity builds)" ON)
set(QV_UNITY_ALONE
  app/Main/FeaturePages.cpp
  app/Controls/KeyboardConventions.cpp
  app/Controls/PlainButton.cpp
  app/Engine/PlatformPackets/PlatformPacketBuilder.cpp
  app/Engine/PlatformPackets/PlatformPacketDispatcher.cpp
  app/Engine/PlatformPackets/PlatformPacketFamilies.cpp
  app/Engine/PlatformPackets/PlatformPacketReader.cpp
  app/Engine/PlatformPackets/PlatformPacketServices.cpp
  app/Engine/PlatformPackets/PlatformRequests.cpp
  app/Engine/PlatformPackets/PlatformRoomList.cpp
  app/Moudule/CloundPan/QVCloudPanView.cpp
  app/Moudule/CloundPan/QVloudPanTaskModel.cpp
  app/Moudule/CustomerService/QVCustomerServiceView.cpp
  app/Moudule/DownHintView/QVDownHintTool.cpp
  app/Moudule/DownHintView/QVDownHintView.cpp
  app/ScreenView/TarvikAskAndAnswer/QVQuesModel.cpp
  app/Main/HomeViewController.cpp
  app/Moudule/IntergralExchange/QVIEDetailView.cpp
  app/Moudule/IntergralExchange/QVIntegralExchangeRecordView.cpp
  app/Moudule/IntergralExchange/QVIntegralRecordView.cpp
  app/Moudule/LuckyDraw/QVLuckyDrawView.cpp
  app/Moudule/Setting/NewSetting/MapLatencyRun.cpp
  app/Moudule/Setting/QVSettingView.cpp
  app/Moudule/PictureLoop/QVCycleScrollView.cpp
  app/Moudule/PictureLoop/QVHomePageView.cpp
  app/UpdateDownload/UpdateSignature.cpp
  tests/home/HomePanelTest.cpp
  tests/ipstack-tcp/test_tcp_callback_close.cpp
  tests/login/web/WebScanTest.cpp
  tests/proxy/limits_test.cpp
  tests/road/LinksRoadTest.cpp
  tests/road/RoadTest.cpp
  tests/road/SmallScreenRoadTest.cpp
  tests/road/UpdateRoadTest.cpp
  tests/streams/engine_streams_test.cpp
  tests/tunnel/tunnel_test.cpp
  tests/udpgw/udpgw_limits_test.cpp
  tests/update/UpdateFlowTest.cpp)

# qv_unity_build(target): compiles the target's C++ sources (all added by now) in batches, leaving out those
# of QV_UNITY_ALONE and generated ones. The batches are files of our own: each includes its sources by their
# path relative to the batch (CMake's own batches name them by absolute path), so that a batch reads the same
# in every clone and ccache, which keys an object by the text it compiles, serves it to a fresh clone in
# another folder.
function(qv_unity_build target)
  if(NOT QV_UNITY)
    return()
  endif()
  # A type of internal linkage (a fixture or helper in an anonymous namespace) used in a file that is not the
  # compiler run's main one is what GCC warns about; in a batch every source is such a file.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(bindir ${target} BINARY_DIR)
  set(unity_dir ${bindir}/${target}.unity)
  set(batch "")
  set(count 0)
  set(index 0)
  set(batches)
  foreach(src ${sources} "")
    if(NOT src STREQUAL "")
      get_filename_component(src ${src} ABSOLUTE BASE_DIR ${dir})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
      # Generated sources (moc, resources) are made during the build and compile on their own.
      string(FIND "${src}" "${CMAKE_BINARY_DIR}/" in_build)
      if(NOT src MATCHES "\\.cpp$" OR rel IN_LIST QV_UNITY_ALONE OR rel MATCHES "^\\.\\." OR in_build EQUAL 0)
        continue()
      endif()
      file(RELATIVE_PATH from_batch ${unity_dir} ${src})
      string(APPEND batch "#include \"${from_batch}\"\n")
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
      math(EXPR count "${count} + 1")
    endif()
    if(count EQUAL 16 OR (src STREQUAL "" AND count GREATER 0))
      file(CONFIGURE OUTPUT ${unity_dir}/unity_${index}.cpp CONTENT "${batch}" @ONLY)
      list(APPEND batches ${unity_dir}/unity_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${batches})
  set_source_files_properties(${batches} TARGET_DIRECTORY ${target} PROPERTIES SKIP_AUTOGEN ON)
endfunction()

# qv_test_program_build(target): a test program's own code compiles at -Og in optimised builds (a third less
# time than -O2 for the same source), while the application, engine and peers it tests keep the build type's
# optimisation; its sources compile in batches (qv_unity_build).
function(qv_test_program_build target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)
  qv_unity_build(${target})
endfunction()

# qv_add_gtest(NAME name LABELS l1 [l2...] SOURCES ... [LIBS ...] [TIMEOUT s] [WHOLE_PROGRAM])
# One GoogleTest executable; each TEST becomes a CTest test carrying the labels.
# Widget tests run offscreen and audio goes to the dummy driver.
# WHOLE_PROGRAM: the program is one CTest test of that name instead, listed before the program exists (for a
# program that a test fixture builds: tests discovered from the program would be missing until it is built).
function(qv_add_gtest)
  cmake_parse_arguments(T "WHOLE_PROGRAM" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT "${T_SOURCES}" MATCHES "main\\.cpp")
    list(APPEND T_LIBS GTest::gtest_main)
  endif()
  qv_shared_test_sources(T_SOURCES T_LIBS)
  add_executable(${T_NAME} ${T_SOURCES})
  qv_target_defaults(${T_NAME})
  qv_test_program_build(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY QV_TEST_PROGRAMS ${T_NAME})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # Discovery at test time writes the properties into a generated script that splits list values once
  # more; escaped separators keep every label and every environment variable.
  set(env "QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=dummy;QV_SOURCE_DIR=${CMAKE_SOURCE_DIR};QV_BINARY_DIR=${CMAKE_BINARY_DIR}")
  set(labels "${T_LABELS}")
  string(REPLACE ";" "\\\\\\\\\\\\\\;" env "${env}")
  string(REPLACE ";" "\\\\\\\\\\\\\\;" labels "${labels}")
  qv_test_cost(cost ${T_NAME})
  if(T_WHOLE_PROGRAM)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=dummy;QV_SOURCE_DIR=${CMAKE_SOURCE_DIR};QV_BINARY_DIR=${CMAKE_BINARY_DIR}"
      ${cost})
    return()
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      LABELS "${labels}"
      TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "${env}"
      ${cost})
endfunction()

# qv_add_screens(NAME name LABEL label SOURCES ... [LIBS ...] [TIMEOUT s])
# The screenshot program of one screen area, run once at scale 1 and once at scale 2 (labels <label> and
# screens): offscreen in a normal run, on the X server of scripts/screens when it sets QV_SCREENS_XVFB.
# PNGs go to <build>/screens/.
function(qv_add_screens)
  cmake_parse_arguments(S "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT S_TIMEOUT)
    set(S_TIMEOUT 120)
  endif()
  qv_shared_test_sources(S_SOURCES S_LIBS)
  add_executable(${S_NAME} ${S_SOURCES})
  qv_target_defaults(${S_NAME})
  qv_test_program_build(${S_NAME})
  target_link_libraries(${S_NAME} PRIVATE ${S_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY QV_TEST_PROGRAMS ${S_NAME})
  target_include_directories(${S_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  foreach(scale 1 2)
    add_test(NAME ${S_LABEL}.screens.${scale}x COMMAND ${S_NAME})
    set_tests_properties(${S_LABEL}.screens.${scale}x PROPERTIES
      LABELS "${S_LABEL};screens"
      TIMEOUT ${S_TIMEOUT}
      COST ${QV_SCREENS_COST}
      ENVIRONMENT "QT_SCALE_FACTOR=${scale};QV_BINARY_DIR=${CMAKE_BINARY_DIR};QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()

# qv_add_fuzzer(NAME name SOURCES ... LIBS ...): a libFuzzer target (only with QV_FUZZ and clang).
function(qv_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_include_directories(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set_property(GLOBAL APPEND PROPERTY QV_FUZZERS ${F_NAME})
endfunction()

# qv_fuzz_instrument(target): in the fuzz build, a library a fuzzer links is compiled with the fuzzer's
# coverage and sanitizers too, so that the fuzzer sees (and guards) the library's code.
function(qv_fuzz_instrument target)
  if(QV_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(${target} INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()

# qv_add_subdirectories(): add every direct subfolder that has a CMakeLists.txt.
function(qv_add_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
