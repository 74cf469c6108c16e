# The client starts without the browser engine, the media libraries, the crypto library, SQLite and udev:
# neither the executable nor any library it loads at start needs Qt WebEngine or what comes with it (Qt Quick,
# Qml, WebChannel, Positioning), nor libavcodec, libavutil, SDL2 or libsamplerate, nor libcrypto, libsqlite3 or
# libudev. The engine's pages come from qvwebviews.so, loaded after the first window; the media libraries are
# loaded when a session first decodes or plays, the other three when the client first signs in, opens its
# records, watches its USB devices or checks an update.
# FILE is the executable.
execute_process(COMMAND ldd ${FILE} OUTPUT_VARIABLE libraries RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${FILE}")
endif()
string(REGEX MATCHALL "libQt6(WebEngine[A-Za-z]*|Quick[A-Za-z]*|Qml[A-Za-z]*|WebChannel[A-Za-z]*|Positioning[A-Za-z]*)\\.so"
       found "${libraries}")
string(REGEX MATCHALL "lib(avcodec|avutil|SDL2[-.0-9]*|samplerate|crypto|sqlite3|udev)\\.so" media "${libraries}")
list(APPEND found ${media})
if(found)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "${FILE} loads at start: ${found} (for libcrypto, SQLite or udev: a function the client "
                      "calls is missing from app/Shell/LibrariesOnFirstUse.h)")
endif()
string(REGEX MATCHALL "\n" lines "${libraries}")
list(LENGTH lines count)
message(STATUS "${FILE}: ${count} libraries at start, none of the browser engine, the media side, the crypto library, SQLite or udev")
