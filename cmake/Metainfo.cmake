# SPDX-License-Identifier: GPL-3.0-or-later
# The AppStream metadata from its template: the version, the release date and, when an address is
# given, the screenshot. Include it for tallowick_write_metainfo(), or run it as a script:
#   cmake -DTEMPLATE=... -DOUTPUT=... -DVERSION=... -DDATE=YYYY-MM-DD [-DSCREENSHOT_URL=...] -P Metainfo.cmake

function(tallowick_write_metainfo template output version date screenshot_url)
  if(NOT date MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
    message(FATAL_ERROR "The release date must read YYYY-MM-DD, not \"${date}\"")
  endif()
  set(TALLOWICK_METAINFO_VERSION "${version}")
  set(TALLOWICK_METAINFO_DATE "${date}")
  set(TALLOWICK_METAINFO_SCREENSHOTS "")
  if(NOT screenshot_url STREQUAL "")
    # Software centres fetch the image themselves: only a plain web address will do.
    if(NOT screenshot_url MATCHES "^https?://[^ \t\r\n]+$")
      message(FATAL_ERROR "TALLOWICK_SCREENSHOT_URL must be an http or https address, not \"${screenshot_url}\"")
    endif()
    set(url "${screenshot_url}")
    string(REPLACE "&" "&amp;" url "${url}")
    string(REPLACE "<" "&lt;" url "${url}")
    string(REPLACE ">" "&gt;" url "${url}")
    string(REPLACE "\"" "&quot;" url "${url}")
    string(CONCAT TALLOWICK_METAINFO_SCREENSHOTS
      "  <screenshots>\n"
      "    <screenshot type=\"default\">\n"
      "      <caption>Check results arriving in the window</caption>\n"
      "      <image type=\"source\">${url}</image>\n"
      "    </screenshot>\n"
      "  </screenshots>\n")
  endif()
  configure_file("${template}" "${output}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED SCREENSHOT_URL)
    set(SCREENSHOT_URL "")
  endif()
  tallowick_write_metainfo("${TEMPLATE}" "${OUTPUT}" "${VERSION}" "${DATE}" "${SCREENSHOT_URL}")
endif()
