# The report font is fetched at configure time, never committed: npm packs the
# font package into the build folder, the TrueType file and its licence are
# extracted, the font's SHA-256 is checked, and the file is compressed
# reproducibly for embedding. Nothing from the package is ever run.
#
# ORVANEL_REPORT_FONT_FILE may name an already checked copy of the TrueType
# file (another build folder's, for one); its hash is checked again.

set(ORVANEL_REPORT_FONT_PACKAGE "@expo-google-fonts/noto-sans-sc@0.4.3")
set(ORVANEL_REPORT_FONT_MEMBER "package/400Regular/NotoSansSC_400Regular.ttf")
set(ORVANEL_REPORT_FONT_LICENSE_MEMBER "package/LICENSE_FONT")
set(ORVANEL_REPORT_FONT_SHA256 "d45f67f0a7c0ca3f256950777ce6a61cc7ce5f9696d02900cbbaac25f8aa7d16")
# The licence text that ships with the font is pinned as well.
set(ORVANEL_REPORT_FONT_LICENSE_SHA256 "1c05c68c34f9708415aada51f17e1b0092d2cea709bf4a94cd38114f9e73d7d9")
set(ORVANEL_REPORT_FONT_FILE "" CACHE FILEPATH "An already checked copy of the report font (optional)")

set(report_font_dir "${CMAKE_BINARY_DIR}/_deps/report-font")
set(report_font_ttf "${report_font_dir}/NotoSansSC_400Regular.ttf")
set(report_font_license "${report_font_dir}/LICENSE_FONT")
set(report_font_gz "${report_font_dir}/NotoSansSC_400Regular.ttf.gz")
file(MAKE_DIRECTORY "${report_font_dir}")

function(report_font_check path member expected)
  file(SHA256 "${path}" actual)
  if(NOT actual STREQUAL expected)
    file(REMOVE "${path}")
    message(FATAL_ERROR "Report font check failed: package ${ORVANEL_REPORT_FONT_PACKAGE}, file "
                        "${member}: expected SHA-256 ${expected}, got ${actual}")
  endif()
endfunction()

if(ORVANEL_REPORT_FONT_FILE AND NOT EXISTS "${report_font_ttf}")
  if(NOT EXISTS "${ORVANEL_REPORT_FONT_FILE}")
    message(FATAL_ERROR "ORVANEL_REPORT_FONT_FILE names no file: ${ORVANEL_REPORT_FONT_FILE}")
  endif()
  file(COPY_FILE "${ORVANEL_REPORT_FONT_FILE}" "${report_font_ttf}")
  get_filename_component(given_dir "${ORVANEL_REPORT_FONT_FILE}" DIRECTORY)
  if(EXISTS "${given_dir}/LICENSE_FONT")
    file(COPY_FILE "${given_dir}/LICENSE_FONT" "${report_font_license}")
  endif()
endif()

if(NOT EXISTS "${report_font_ttf}" OR NOT EXISTS "${report_font_license}")
  find_program(NPM_EXECUTABLE npm)
  if(NOT NPM_EXECUTABLE)
    message(FATAL_ERROR "npm is needed to fetch the report font package ${ORVANEL_REPORT_FONT_PACKAGE} "
                        "(scripts/install-deps installs it)")
  endif()
  set(pack_dir "${report_font_dir}/pack")
  file(REMOVE_RECURSE "${pack_dir}")
  file(MAKE_DIRECTORY "${pack_dir}")
  # --ignore-scripts: packing only downloads; no script of the package runs.
  execute_process(COMMAND "${NPM_EXECUTABLE}" pack --ignore-scripts --silent "${ORVANEL_REPORT_FONT_PACKAGE}"
                  WORKING_DIRECTORY "${pack_dir}" RESULT_VARIABLE npm_result OUTPUT_VARIABLE npm_output
                  ERROR_VARIABLE npm_error)
  file(GLOB tarballs "${pack_dir}/*.tgz")
  list(LENGTH tarballs tarball_count)
  if(NOT npm_result EQUAL 0 OR NOT tarball_count EQUAL 1)
    message(FATAL_ERROR "Fetching the report font package ${ORVANEL_REPORT_FONT_PACKAGE} failed "
                        "(file ${ORVANEL_REPORT_FONT_MEMBER}, expected SHA-256 ${ORVANEL_REPORT_FONT_SHA256}, "
                        "no file fetched): ${npm_error}")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${tarballs}" DESTINATION "${pack_dir}"
       PATTERNS "${ORVANEL_REPORT_FONT_MEMBER}" "${ORVANEL_REPORT_FONT_LICENSE_MEMBER}")
  foreach(member IN ITEMS "${ORVANEL_REPORT_FONT_MEMBER}" "${ORVANEL_REPORT_FONT_LICENSE_MEMBER}")
    if(NOT EXISTS "${pack_dir}/${member}")
      message(FATAL_ERROR "The report font package ${ORVANEL_REPORT_FONT_PACKAGE} holds no ${member}")
    endif()
  endforeach()
  report_font_check("${pack_dir}/${ORVANEL_REPORT_FONT_MEMBER}" "${ORVANEL_REPORT_FONT_MEMBER}"
                    "${ORVANEL_REPORT_FONT_SHA256}")
  file(RENAME "${pack_dir}/${ORVANEL_REPORT_FONT_MEMBER}" "${report_font_ttf}")
  file(RENAME "${pack_dir}/${ORVANEL_REPORT_FONT_LICENSE_MEMBER}" "${report_font_license}")
  file(REMOVE_RECURSE "${pack_dir}")
  file(REMOVE "${report_font_gz}")
endif()
# Checked on every configure, whichever way the files came.
report_font_check("${report_font_ttf}" "${ORVANEL_REPORT_FONT_MEMBER}" "${ORVANEL_REPORT_FONT_SHA256}")
report_font_check("${report_font_license}" "${ORVANEL_REPORT_FONT_LICENSE_MEMBER}"
                  "${ORVANEL_REPORT_FONT_LICENSE_SHA256}")

if(NOT EXISTS "${report_font_gz}" OR "${report_font_ttf}" IS_NEWER_THAN "${report_font_gz}")
  execute_process(COMMAND gzip -9n -c "${report_font_ttf}" OUTPUT_FILE "${report_font_gz}.part"
                  RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "Compressing the report font failed (gzip exit ${gzip_result})")
  endif()
  file(RENAME "${report_font_gz}.part" "${report_font_gz}")
endif()

set(ORVANEL_REPORT_FONT_GZ "${report_font_gz}")
# The licence ships beside the executables and with the installed resources.
file(COPY "${report_font_license}" DESTINATION "${CMAKE_BINARY_DIR}/share/orvanel")
install(FILES "${report_font_license}" DESTINATION share/orvanel)
