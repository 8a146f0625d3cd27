# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DFRONTEND_DIR=... -DPAGE_DIR=... -DNPM=... -P build_page.cmake
# Builds the page with Vite into PAGE_DIR/dist and lists its files in PAGE_DIR/page.gresource.xml.

if(NOT EXISTS ${FRONTEND_DIR}/node_modules/.bin/vite)
  message(STATUS "Installing the page's npm packages (npm ci)")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "npm ci failed in ${FRONTEND_DIR}")
  endif()
endif()

execute_process(COMMAND ${NPM} run --silent build -- --outDir ${PAGE_DIR}/dist --emptyOutDir --logLevel warn
                WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "the page build (npm run build) failed")
endif()
if(NOT EXISTS ${PAGE_DIR}/dist/index.html)
  message(FATAL_ERROR "the page build left no index.html in ${PAGE_DIR}/dist")
endif()

# Uncompressed on purpose: the web view then reads each file straight from the mapped program
# instead of a copy inflated on the heap at every request.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${PAGE_DIR}/dist ${PAGE_DIR}/dist/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/app/tallowick/page\">\n")
foreach(file IN LISTS files)
  string(REPLACE "&" "&amp;" name "${file}")
  string(REPLACE "<" "&lt;" name "${name}")
  string(APPEND xml "    <file>${name}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${PAGE_DIR}/page.gresource.xml "${xml}")
