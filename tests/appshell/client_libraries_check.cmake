# The client starts without the browser engine and without the media libraries: neither the executable nor
# any library it loads at start needs Qt WebEngine or what comes with it (Qt Quick, Qml, WebChannel,
# Positioning), nor libavcodec, libavutil, SDL2 or libsamplerate. The engine's pages come from qvwebviews.so,
# loaded after the first window; the media libraries are loaded when a session first decodes or plays.
# FILE is the executable.
execute_process(COMMAND ldd ${FILE} OUTPUT_VARIABLE libraries RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${FILE}")
endif()
string(REGEX MATCHALL "libQt6(WebEngine[A-Za-z]*|Quick[A-Za-z]*|Qml[A-Za-z]*|WebChannel[A-Za-z]*|Positioning[A-Za-z]*)\\.so"
       found "${libraries}")
string(REGEX MATCHALL "lib(avcodec|avutil|SDL2[-.0-9]*|samplerate)\\.so" media "${libraries}")
list(APPEND found ${media})
if(found)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "${FILE} loads at start: ${found}")
endif()
string(REGEX MATCHALL "\n" lines "${libraries}")
list(LENGTH lines count)
message(STATUS "${FILE}: ${count} libraries at start, none of the browser engine or the media side")
