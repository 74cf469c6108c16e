# The client starts without the browser engine: neither the executable nor any library it loads at start
# needs Qt WebEngine or what comes with it (Qt Quick, Qml, WebChannel, Positioning). The engine's pages come
# from qvwebviews.so, loaded after the first window. FILE is the executable.
execute_process(COMMAND ldd ${FILE} OUTPUT_VARIABLE libraries RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${FILE}")
endif()
string(REGEX MATCHALL "libQt6(WebEngine[A-Za-z]*|Quick[A-Za-z]*|Qml[A-Za-z]*|WebChannel[A-Za-z]*|Positioning[A-Za-z]*)\\.so"
       found "${libraries}")
if(found)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "${FILE} loads at start: ${found}")
endif()
string(REGEX MATCHALL "\n" lines "${libraries}")
list(LENGTH lines count)
message(STATUS "${FILE}: ${count} libraries at start, none of the browser engine")
