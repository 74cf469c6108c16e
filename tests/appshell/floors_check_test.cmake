# The floors check of app/ on small trees: an include that reaches up a floor (by its path from app/, beside
# the file, through "..", or in angle brackets) fails and is named with its file and line; includes on the same
# floor or down pass; a file in a folder no floor lists fails. Finally the real app/ passes.
# Run: cmake -DCHECK=<CheckFloors.cmake> -DAPP=<app folder> -DWORK=<scratch folder> -P floors_check_test.cmake

foreach(var CHECK APP WORK)
  if(NOT ${var})
    message(FATAL_ERROR "floors_check_test: ${var} is not set")
  endif()
endforeach()

set(failures 0)

# run_case(<name> <expect: pass|fail> <expected text or ""> <file> <content> [<file> <content> ...])
# Files are written under a fresh tree; "\n" in a content is a line break.
function(run_case name expect expected)
  set(tree "${WORK}/${name}")
  file(REMOVE_RECURSE "${tree}")
  set(args ${ARGN})
  list(LENGTH args count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} file)
    list(GET args ${j} content)
    file(WRITE "${tree}/${file}" "${content}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DAPP_DIR=${tree} -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(ok TRUE)
  if(expect STREQUAL "pass" AND NOT result EQUAL 0)
    set(ok FALSE)
  elseif(expect STREQUAL "fail" AND result EQUAL 0)
    set(ok FALSE)
  endif()
  if(NOT expected STREQUAL "")
    string(FIND "${out}" "${expected}" at)
    if(at LESS 0)
      set(ok FALSE)
    endif()
  endif()
  if(NOT ok)
    message("FAILED ${name}: expected ${expect} with \"${expected}\", got ${result}:\n${out}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  else()
    message("ok ${name}")
    file(REMOVE_RECURSE "${tree}")
  endif()
endfunction()

set(guard "#pragma once\n")

run_case(down_and_level pass ""
  "Controls/Button.h" "${guard}#include <QString>\n#include \"UI/Design.h\"\n"
  "UI/Design.h" "${guard}"
  "Manager/Users.cpp" "#include \"Controls/Button.h\"\n#include \"Moudule/AutoLogin/Config.h\"\n"
  "Moudule/AutoLogin/Config.h" "${guard}"
  "Moudule/Home/Home.cpp" "#include \"Manager/Users.cpp\"\n#include \"Main/Host.h\"\n#include \"Home.h\"\n"
  "Moudule/Home/Home.h" "${guard}"
  "Main/Host.h" "${guard}"
  "Shell/Root.cpp" "#include \"AppDelegate.h\"\n#include \"Main/Host.h\"\n"
  "AppDelegate.h" "${guard}"
  "main.cpp" "#include \"Shell/Root.cpp\"\n")

# The line named is the include's own, also when the same include comes again further down.
run_case(foundation_to_screens fail "Controls/Button.cpp:3: error: #include \"Main/Host.h\" reaches up from the foundation floor to the screens floor"
  "Controls/Button.cpp" "// a button\n\n#include \"Main/Host.h\"\n"
  "Main/Host.h" "${guard}")
run_case(second_fault_in_a_file fail "Controls/Button.cpp:4: error: #include \"Shell/Root.h\""
  "Controls/Button.cpp" "#include \"UI/Design.h\"\n#include \"Shell/Root.h\" // once\n\n#include \"Shell/Root.h\"\n"
  "UI/Design.h" "${guard}"
  "Shell/Root.h" "${guard}")
run_case(services_to_shell fail "Engine/Bridge/Manager.h:2: error: #include \"Shell/Bridge.h\" reaches up from the services floor to the shell floor"
  "Engine/Bridge/Manager.h" "${guard}#include \"Shell/Bridge.h\"\n"
  "Shell/Bridge.h" "${guard}")
# AutoLogin is a service although it sits in the screens' folder.
run_case(autologin_to_screen fail "Moudule/AutoLogin/Config.cpp:1: error: #include \"Moudule/Login/Login.h\" reaches up from the services floor to the screens floor"
  "Moudule/AutoLogin/Config.cpp" "#include \"Moudule/Login/Login.h\"\n"
  "Moudule/Login/Login.h" "${guard}")
run_case(screen_to_delegate fail "Moudule/Login/Login.cpp:1: error: #include \"AppDelegate.h\" reaches up from the screens floor to the shell floor"
  "Moudule/Login/Login.cpp" "#include \"AppDelegate.h\"\n"
  "AppDelegate.h" "${guard}")
run_case(relative_path fail "Engine/Bridge/Manager.cpp:1: error: #include \"../../Shell/Root.h\" reaches up from the services floor to the shell floor (Shell/Root.h)"
  "Engine/Bridge/Manager.cpp" "#include \"../../Shell/Root.h\"\n"
  "Shell/Root.h" "${guard}")
run_case(angle_brackets fail "Network/Web.cpp:1: error:   #  include <Manager/Users.h>"
  "Network/Web.cpp" "  #  include <Manager/Users.h>\n"
  "Manager/Users.h" "${guard}")
run_case(no_floor fail "on no floor (add the folder to cmake/CheckFloors.cmake): Attic/Old.cpp"
  "Attic/Old.cpp" "// old\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DAPP_DIR=${APP} -P ${CHECK} RESULT_VARIABLE result ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message("FAILED real_app:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
