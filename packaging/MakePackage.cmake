# Makes the client's Debian packages from the build (cmake -P, run by the target deb):
#   DEB          this build's tree at VERSION
#   RAISED_DEB   the same tree with bin/qvclient replaced by the install component "raised" (the client built
#                at RAISED_VERSION)
# Each: staged with `cmake --install` under /usr (stripped), the Debian documents added (copyright,
# changelog) and manual pages compressed, dependencies computed by dpkg-shlibdeps from the package's binaries
# and from LOADED_LIBRARIES (a program linked to the libraries the client loads by name), the control file
# written by dpkg-gencontrol, and the archive built by dpkg-deb with root as owner (no fakeroot needed).
# Arguments: BINARY_DIR TEMPLATES OUT VERSION RAISED_VERSION DEB RAISED_DEB LOADED_LIBRARIES.

foreach(tool dpkg-shlibdeps dpkg-gencontrol dpkg-deb gzip)
  find_program(QV_TOOL_${tool} ${tool})
  if(NOT QV_TOOL_${tool})
    message(FATAL_ERROR "${tool} is missing (scripts/setup installs it)")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "failed (${rc}): ${line}")
  endif()
endfunction()

# make_package(NAME VERSION DEB [COMPONENT]): stages the tree (then COMPONENT over it) and builds DEB.
function(make_package name version deb)
  # The Debian tools' layout: the package's tree in debian/qvclient below their working folder.
  set(work ${OUT}/work/${name})
  set(stage ${work}/debian/qvclient)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${stage})

  set(ENV{DESTDIR} ${stage})
  run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix /usr --strip)
  if(ARGC GREATER 3)
    run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix /usr --strip --component ${ARGV3})
  endif()
  unset(ENV{DESTDIR})

  # The Debian documents: the copyright file and the (native) package's changelog.
  file(STRINGS ${TEMPLATES}/control.in maintainer REGEX "^Maintainer: ")
  string(REGEX REPLACE "^Maintainer: " "" maintainer "${maintainer}")
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${work}/debian/changelog
       "qvclient (${version}) unstable; urgency=medium\n\n"
       "  * Release ${version}.\n\n"
       " -- ${maintainer}  ${date}\n")
  configure_file(${TEMPLATES}/control.in ${work}/debian/control COPYONLY)
  set(doc ${stage}/usr/share/doc/qvclient)
  file(MAKE_DIRECTORY ${doc})
  configure_file(${TEMPLATES}/copyright ${doc}/copyright COPYONLY)
  configure_file(${work}/debian/changelog ${doc}/changelog COPYONLY)
  run(${QV_TOOL_gzip} -9nf ${doc}/changelog)
  file(GLOB_RECURSE manuals ${stage}/usr/share/man/*)
  foreach(page ${manuals})
    run(${QV_TOOL_gzip} -9nf ${page})
  endforeach()

  # Directories 0755, files 0644, programs 0755 (whatever the umask was when they were made).
  run(chmod -R u=rwX,go=rX ${stage})

  # The program that stands for the libraries loaded by name sits in a tree of its own, never packaged.
  # (dpkg-shlibdeps takes the folder above DEBIAN/ as a binary's package tree.)
  file(MAKE_DIRECTORY ${stage}/DEBIAN ${work}/debian/loaded-libraries/DEBIAN)
  file(COPY ${LOADED_LIBRARIES} DESTINATION ${work}/debian/loaded-libraries)
  get_filename_component(loaded ${LOADED_LIBRARIES} NAME)
  file(GLOB_RECURSE programs LIST_DIRECTORIES false RELATIVE ${work} ${stage}/usr/bin/* ${stage}/usr/lib/qvclient/*)
  run(${QV_TOOL_dpkg-shlibdeps} -Tdebian/substvars ${programs} debian/loaded-libraries/${loaded}
      WORKING_DIRECTORY ${work})
  run(${QV_TOOL_dpkg-gencontrol} -pqvclient -v${version} -cdebian/control -ldebian/changelog
      -Tdebian/substvars -fdebian/files -P${stage} WORKING_DIRECTORY ${work})

  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/usr/*)
  list(SORT files)
  set(sums "")
  foreach(f ${files})
    file(MD5 ${stage}/${f} sum)
    string(APPEND sums "${sum}  ${f}\n")
  endforeach()
  file(WRITE ${stage}/DEBIAN/md5sums "${sums}")
  run(chmod 0644 ${stage}/DEBIAN/md5sums ${stage}/DEBIAN/control)

  get_filename_component(dir ${deb} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  # Only this build's package in the folder (a former version's would match qvclient_*.deb too).
  file(GLOB former ${dir}/qvclient_*.deb)
  if(former)
    file(REMOVE ${former})
  endif()
  run(${QV_TOOL_dpkg-deb} --root-owner-group -Zxz --build ${stage} ${deb})
endfunction()

make_package(normal ${VERSION} ${DEB})
make_package(raised ${RAISED_VERSION} ${RAISED_DEB} raised)
