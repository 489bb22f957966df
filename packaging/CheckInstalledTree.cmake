# Installs the build into a scratch prefix and checks what arrived: the executable, the desktop
# entry, the metainfo, the copyright and the icon, scalable and as a PNG of the right pixel size
# in every size folder.
#
#   cmake -DBUILD_DIR=... -DPREFIX=... -DAPP_ID=... -DICON_SIZES=16;24;... -DBINDIR=bin
#         -DDATADIR=share -DDOCDIR=share/doc/vantomir -P CheckInstalledTree.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

set(problems)
foreach(file ${BINDIR}/vantomir ${DATADIR}/applications/${APP_ID}.desktop
        ${DATADIR}/metainfo/${APP_ID}.metainfo.xml ${DATADIR}/icons/hicolor/scalable/apps/${APP_ID}.svg)
  if(NOT EXISTS ${PREFIX}/${file})
    list(APPEND problems "${file} is missing")
  endif()
endforeach()

set(copyright ${PREFIX}/${DOCDIR}/copyright)
if(EXISTS ${copyright})
  file(STRINGS ${copyright} format LIMIT_COUNT 1)
  if(NOT format MATCHES "^Format: https://www\\.debian\\.org/doc/packaging-manuals/copyright-format/1\\.0/?$")
    list(APPEND problems "${DOCDIR}/copyright is not in the machine-readable format")
  endif()
else()
  list(APPEND problems "${DOCDIR}/copyright is missing")
endif()

# A PNG starts with its 8-byte signature and the IHDR chunk: length, type, then width and height
# as 32-bit big-endian numbers at offsets 16 and 20.
foreach(size IN LISTS ICON_SIZES)
  set(file ${DATADIR}/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
  if(NOT EXISTS ${PREFIX}/${file})
    list(APPEND problems "${file} is missing")
    continue()
  endif()
  file(READ ${PREFIX}/${file} header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 0 16 signature)
  string(SUBSTRING "${header}" 24 8 chunk)
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT chunk STREQUAL "49484452")
    list(APPEND problems "${file} is not a PNG")
    continue()
  endif()
  string(SUBSTRING "${header}" 32 8 width)
  string(SUBSTRING "${header}" 40 8 height)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  if(NOT width EQUAL size OR NOT height EQUAL size)
    list(APPEND problems "${file} is ${width}x${height} pixels")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "the installed tree in ${PREFIX} is not complete:\n  ${text}")
endif()
file(REMOVE_RECURSE ${PREFIX})
