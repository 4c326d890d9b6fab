# `make package`: the install rules and CPack's Debian package. Everything the programs reach at run
# time lives in one folder, /usr/lib/lumacue: the three programs with pxsim and pxctl beside them
# (--demo starts that pxsim), MediaPlayer/ and Firmware/ (found beside the running program through
# /proc/self/exe, so the links in /usr/bin reach them). Nothing is started on installation; the
# post-install step only has udev read its rules again.
include(GNUInstallDirs)
set(LUMACUE_FOLDER lib/lumacue)
set(packaging "${CMAKE_SOURCE_DIR}/packaging")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
find_program(HELP2MAN help2man)
find_program(GZIP gzip)

install(TARGETS Lumacue512 LumacueRGB Lumacue6 pxsim pxctl RUNTIME DESTINATION ${LUMACUE_FOLDER})
install(TARGETS lumacue-mediaplayer RUNTIME DESTINATION ${LUMACUE_FOLDER}/MediaPlayer)
install(FILES "${packaging}/Firmware/README" DESTINATION ${LUMACUE_FOLDER}/Firmware)

# Run at install time, inside the tree being installed ($DESTDIR when CPack stages the package).
set(root "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}")

# The commands: relative links into the folder; the simulator and pxctl get the product's prefix, as
# their plain names are too general for /usr/bin.
foreach(entry Lumacue512=Lumacue512 LumacueRGB=LumacueRGB Lumacue6=Lumacue6 lumacue-pxsim=pxsim
              lumacue-pxctl=pxctl)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 command)
  list(GET entry 1 program)
  install(CODE "file(MAKE_DIRECTORY \"${root}/bin\")
    file(CREATE_LINK \"../${LUMACUE_FOLDER}/${program}\" \"${root}/bin/${command}\" SYMBOLIC)")
endforeach()

# Manual pages from each command's --help, run as installed (no display needed); pxsim and pxctl have
# no --version, the package's version stands in.
foreach(entry "Lumacue512=the DMX512 lighting console" "LumacueRGB=two RGB lamps and the shows of one light controller"
              "Lumacue6=six channels and the shows of one light controller"
              "lumacue-pxsim=PX-40 controller simulator for trying the programs without hardware"
              "lumacue-pxctl=talk to one PX controller (or the simulator) from the command line")
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} command)
  math(EXPR eq "${eq} + 1")
  string(SUBSTRING "${entry}" ${eq} -1 what)
  set(version "")
  if(command MATCHES "^lumacue-")
    set(version "--version-string=${PROJECT_VERSION}")
  endif()
  install(CODE "
    if(NOT EXISTS \"${HELP2MAN}\" OR NOT EXISTS \"${GZIP}\")
      message(FATAL_ERROR \"help2man and gzip make the manual pages (scripts/install-deps installs them)\")
    endif()
    set(page \"${root}/${CMAKE_INSTALL_MANDIR}/man1/${command}.1\")
    file(MAKE_DIRECTORY \"${root}/${CMAKE_INSTALL_MANDIR}/man1\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                            \"${HELP2MAN}\" -N ${version} \"--name=${what}\" -o \"\${page}\" \"${root}/bin/${command}\"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${GZIP}\" -9nf \"\${page}\" COMMAND_ERROR_IS_FATAL ANY)")
endforeach()

install(FILES "${packaging}/com.tarvex.Lumacue512.desktop" "${packaging}/com.tarvex.LumacueRGB.desktop"
              "${packaging}/com.tarvex.Lumacue6.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES "${packaging}/com.tarvex.Lumacue512.metainfo.xml" "${packaging}/com.tarvex.LumacueRGB.metainfo.xml"
              "${packaging}/com.tarvex.Lumacue6.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES "${packaging}/lumacue.svg" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# TAG+="uaccess": the user logged in at the seat opens the adapter, with no group to join.
install(FILES "${CMAKE_SOURCE_DIR}/scripts/udev/60-lumacue-ftdi.rules" DESTINATION lib/udev/rules.d)
install(FILES "${packaging}/copyright" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumacue)
install(CODE "
  file(COPY \"${packaging}/changelog\" DESTINATION \"${root}/${CMAKE_INSTALL_DATADIR}/doc/lumacue\")
  execute_process(COMMAND \"${GZIP}\" -9nf \"${root}/${CMAKE_INSTALL_DATADIR}/doc/lumacue/changelog\"
                  COMMAND_ERROR_IS_FATAL ANY)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumacue)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Lumacue maintainers <maintainers@lumacue.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DMX512 stage lighting console and compact controllers")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Lumacue512 drives the 512 channels of one DMX universe through an Art-Net node,
an FT232R-based USB-DMX adapter or a PX-series light controller found on the
network, and plays, records, backs up and schedules the controller's shows.
LumacueRGB and Lumacue6 are small front ends for one light controller.
.
The controller simulator (lumacue-pxsim) and pxctl are included: every program
started with --demo drives a simulated controller, so no hardware is needed
to try them.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from the shared libraries the programs link. libftdi1 is loaded at start
# when present (USB output) and the media player runs ffmpeg's ffplay and ffprobe: recommended.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, libftdi1-2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${packaging}/postinst;${packaging}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
include(CPack)
