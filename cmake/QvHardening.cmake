# The distribution's hardening flags, as dpkg-buildflags gives them, for every optimised build of the client
# and its tests, so that the Debian package's binaries (packaging/) carry them: fortified libc functions
# (-D_FORTIFY_SOURCE), the stack protector, format-string checks, read-only relocations and, with
# QV_BIND_NOW, immediate binding. Taken from dpkg-buildflags (DEB_BUILD_MAINT_OPTIONS=hardening=+all) when it is
# installed, leaving out what the build type decides (-g, -O2, file prefix maps) and -Wdate-time (the
# application's trace lines carry the build time on purpose). Not with the sanitizers or the fuzzers (their
# own instrumentation), nor without optimisation, which fortification needs.
option(QV_HARDENING "Compile and link with the distribution's hardening flags (dpkg-buildflags)" ON)
option(QV_BIND_NOW "Resolve every symbol at start (-z now), as the hardening flags ask" ON)

if(QV_HARDENING AND NOT QV_SANITIZE AND NOT QV_FUZZ AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  find_program(QV_DPKG_BUILDFLAGS dpkg-buildflags)
  if(QV_DPKG_BUILDFLAGS)
    set(qv_hardening_compile "")
    set(qv_hardening_link "")
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                              ${QV_DPKG_BUILDFLAGS} --get ${kind}
                      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      foreach(flag IN LISTS flags)
        if(flag MATCHES "^-D_FORTIFY_SOURCE=|^-fstack-protector|^-fstack-clash-protection$|^-fcf-protection|^-Wformat|^-Werror=format-security$")
          list(APPEND qv_hardening_compile ${flag})
        elseif(flag MATCHES "^-Wl,-z,relro$" OR (QV_BIND_NOW AND flag MATCHES "^-Wl,-z,now$"))
          list(APPEND qv_hardening_link ${flag})
        endif()
      endforeach()
    endforeach()
    # -D_FORTIFY_SOURCE replaces the compiler's own level, if it has one.
    if(qv_hardening_compile MATCHES "-D_FORTIFY_SOURCE")
      add_compile_options(-U_FORTIFY_SOURCE)
    endif()
    add_compile_options(${qv_hardening_compile})
    add_link_options(${qv_hardening_link})
    message(STATUS "Hardening: ${qv_hardening_compile} ${qv_hardening_link}")
  endif()
endif()
