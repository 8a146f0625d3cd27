# SPDX-License-Identifier: GPL-3.0-or-later
# The program's notices, all made from data/credits.json, the one list of what others wrote that
# ships inside it (the page imports the same file for its About dialog): the Debian copyright
# file, each third-party piece's licence text as installed, and THIRD_PARTY.md. Include it for
# tallowick_write_notices(), or run it as a script to write THIRD_PARTY.md, or with -DCHECK=ON to
# fail when THIRD_PARTY.md is not what credits.json makes or when a library compiled in
# (COMPILED_IN, <CMake package>=<version> items) is not the version credits.json names:
#   cmake -DCREDITS=data/credits.json -DTHIRD_PARTY=THIRD_PARTY.md [-DCHECK=ON] [-DCOMPILED_IN=...] -P Credits.cmake

# One value of the credits; an absent member is a fault of credits.json, named as such.
function(_tallowick_credit out json)
  string(JSON value ERROR_VARIABLE error GET "${json}" ${ARGN})
  if(error)
    string(REPLACE ";" "." where "${ARGN}")
    message(FATAL_ERROR "credits.json: no ${where}: ${error}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# An optional value: empty when absent.
function(_tallowick_credit_or_empty out json)
  string(JSON value ERROR_VARIABLE error GET "${json}" ${ARGN})
  if(error)
    set(value "")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The members of an array, joined by `separator`, each with `prefix` before it.
function(_tallowick_credit_join out json separator prefix)
  string(JSON count LENGTH "${json}" ${ARGN})
  set(joined "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      string(JSON item GET "${json}" ${ARGN} ${index})
      if(index GREATER 0)
        string(APPEND joined "${separator}")
      endif()
      string(APPEND joined "${prefix}${item}")
    endforeach()
  endif()
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# Text as the continuation lines of a Debian copyright field: each line indented by one space, an
# empty line written as " .".
function(_tallowick_dep5_text out text)
  string(REGEX REPLACE "[ \t\r]+\n" "\n" text "${text}")
  string(REGEX REPLACE "^\n+" "" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  # Twice: a run of empty lines overlaps itself.
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}" PARENT_SCOPE)
endfunction()

# The full text of the licence `spdx`, from the file credits.json names beside it.
function(_tallowick_license_text out json credits_dir spdx)
  _tallowick_credit(file "${json}" licenses ${spdx} text)
  if(NOT EXISTS "${credits_dir}/${file}")
    message(FATAL_ERROR "credits.json: the text of ${spdx}, ${file}, is not in ${credits_dir}")
  endif()
  file(READ "${credits_dir}/${file}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The stand-alone License paragraph of the copyright file for `spdx`: the full text, or for a
# licence Debian keeps in /usr/share/common-licenses, the notice and where the text is.
function(_tallowick_dep5_license out json credits_dir spdx)
  _tallowick_credit(name "${json}" licenses ${spdx} debianName)
  _tallowick_credit_or_empty(common "${json}" licenses ${spdx} debianCommonText)
  if(common)
    _tallowick_credit_join(text "${json}" "\n\n" "" licenses ${spdx} notice)
    string(APPEND text "\n\nOn Debian systems, the complete text of the licence can be found in "
                       "\"/usr/share/common-licenses/${common}\".")
  else()
    _tallowick_license_text(text "${json}" "${credits_dir}" ${spdx})
  endif()
  _tallowick_dep5_text(text "${text}")
  set(${out} "License: ${name}\n${text}\n" PARENT_SCOPE)
endfunction()

# Whether credits.json describes the licence every piece names, so no piece ships without its text.
function(_tallowick_check_licenses json)
  string(JSON count LENGTH "${json}" thirdParty)
  _tallowick_credit(spdx "${json}" program license)
  set(used ${spdx})
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      _tallowick_credit(spdx "${json}" thirdParty ${index} license)
      list(APPEND used ${spdx})
    endforeach()
  endif()
  foreach(spdx IN LISTS used)
    string(JSON type ERROR_VARIABLE error TYPE "${json}" licenses ${spdx})
    if(error)
      message(FATAL_ERROR "credits.json names the licence ${spdx}, which its \"licenses\" table lacks")
    endif()
  endforeach()
endfunction()

# Writes, from `credits`, the Debian copyright file `output_dir`/copyright and one licence text per
# third-party piece, `output_dir`/licenses/<id>.txt: its name, version, source, copyright lines
# and its licence's full text, as the licence asks to be carried with every copy. Sets
# `files_var` to the files written, the copyright file first.
function(tallowick_write_notices credits output_dir files_var)
  file(READ "${credits}" json)
  get_filename_component(credits_dir "${credits}" DIRECTORY)
  _tallowick_check_licenses("${json}")

  _tallowick_credit(program "${json}" program name)
  _tallowick_credit(program_license "${json}" program license)
  _tallowick_credit(not_shipped "${json}" notShipped)
  _tallowick_credit_join(copyright "${json}" "\n " "" program copyright)
  _tallowick_credit(dep5_name "${json}" licenses ${program_license} debianName)
  _tallowick_dep5_text(comment "${not_shipped}")
  string(CONCAT text
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${program}\n"
    "Comment:\n${comment}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${copyright}\n"
    "License: ${dep5_name}\n")
  set(licenses ${program_license})
  set(written ${output_dir}/copyright)

  string(JSON count LENGTH "${json}" thirdParty)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      foreach(field id name version source use files license)
        _tallowick_credit(${field} "${json}" thirdParty ${index} ${field})
      endforeach()
      _tallowick_credit(dep5_name "${json}" licenses ${license} debianName)
      _tallowick_credit(title "${json}" licenses ${license} title)
      _tallowick_credit_join(copyright "${json}" "\n " "" thirdParty ${index} copyright)
      _tallowick_dep5_text(comment "${name} ${version} (${source}). ${use}")
      string(APPEND text "\n"
        "Files: ${files}\n"
        "Copyright: ${copyright}\n"
        "License: ${dep5_name}\n"
        "Comment:\n${comment}\n")
      list(APPEND licenses ${license})

      _tallowick_credit_join(lines "${json}" "\n" "Copyright (c) " thirdParty ${index} copyright)
      _tallowick_license_text(license_text "${json}" "${credits_dir}" ${license})
      file(WRITE ${output_dir}/licenses/${id}.txt
           "${name} ${version}\n${source}\n\n${lines}\n\nLicensed under the ${title} (${license}):\n\n"
           "${license_text}")
      list(APPEND written ${output_dir}/licenses/${id}.txt)
    endforeach()
  endif()

  list(REMOVE_DUPLICATES licenses)
  foreach(license IN LISTS licenses)
    _tallowick_dep5_license(paragraph "${json}" "${credits_dir}" ${license})
    string(APPEND text "\n${paragraph}")
  endforeach()
  file(WRITE ${output_dir}/copyright "${text}")
  set(${files_var} ${written} PARENT_SCOPE)
endfunction()

# THIRD_PARTY.md's text, from `credits` (`credits_path` is how the page names it for readers).
function(tallowick_third_party_markdown out credits credits_path)
  file(READ "${credits}" json)
  get_filename_component(credits_folder "${credits_path}" DIRECTORY)
  _tallowick_check_licenses("${json}")
  _tallowick_credit(program "${json}" program name)
  _tallowick_credit(program_license "${json}" program license)
  _tallowick_credit(program_title "${json}" licenses ${program_license} title)
  _tallowick_credit(not_shipped "${json}" notShipped)
  string(CONCAT text
    "# Third-party software in ${program}\n"
    "\n"
    "${program} is licensed ${program_license} (the ${program_title}; see [LICENSE](LICENSE)).\n"
    "The pieces below, written by others, are part of the installed program. The package installs\n"
    "their licence texts in `/usr/share/doc/tallowick/licenses/`, beside the Debian copyright file\n"
    "`/usr/share/doc/tallowick/copyright`, and the About dialog lists them.\n"
    "\n"
    "<!-- Made from ${credits_path} by cmake/Credits.cmake. After changing that file, run\n"
    "     cmake -DCREDITS=${credits_path} -DTHIRD_PARTY=THIRD_PARTY.md -P cmake/Credits.cmake -->\n")

  string(JSON count LENGTH "${json}" thirdParty)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      foreach(field name version source use license)
        _tallowick_credit(${field} "${json}" thirdParty ${index} ${field})
      endforeach()
      _tallowick_credit(license_file "${json}" licenses ${license} text)
      _tallowick_credit_join(copyright "${json}" "\n" "- Copyright © " thirdParty ${index} copyright)
      _tallowick_credit_or_empty(npm "${json}" thirdParty ${index} npm)
      _tallowick_credit_or_empty(package "${json}" thirdParty ${index} cmakePackage)
      set(from "")
      if(npm)
        set(from "- From: the npm package `${npm}`, bundled into the page by the page build\n")
      elseif(package)
        set(from "- From: the CMake package `${package}` found when configuring\n")
      endif()
      string(APPEND text "\n"
        "## ${name} ${version}\n"
        "\n"
        "- Licence: ${license} ([text](${credits_folder}/${license_file}))\n"
        "${copyright}\n"
        "- Source: ${source}\n"
        "${from}"
        "- Use: ${use}\n")
    endforeach()
  endif()
  string(APPEND text "\n## Not in the package\n\n${not_shipped}\n")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Fails unless each library credits.json says is compiled in was found at the version it names.
# `compiled_in`: a list of <CMake package>=<version>, as this build found them.
function(tallowick_check_compiled_in credits compiled_in)
  file(READ "${credits}" json)
  string(JSON count LENGTH "${json}" thirdParty)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    _tallowick_credit_or_empty(package "${json}" thirdParty ${index} cmakePackage)
    if(NOT package)
      continue()
    endif()
    _tallowick_credit(name "${json}" thirdParty ${index} name)
    _tallowick_credit(version "${json}" thirdParty ${index} version)
    set(found "")
    foreach(item IN LISTS compiled_in)
      if(item MATCHES "^${package}=(.*)$")
        set(found "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    if(found STREQUAL "")
      message(FATAL_ERROR "credits.json credits ${name} as the CMake package ${package}, which the build does not report")
    elseif(NOT found VERSION_EQUAL version)
      message(FATAL_ERROR "the program is built with ${name} ${found}, but credits.json credits version ${version}: "
                          "update its entry (and its copyright lines) in ${credits}")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED CREDITS OR NOT DEFINED THIRD_PARTY)
    message(FATAL_ERROR "usage: cmake -DCREDITS=data/credits.json -DTHIRD_PARTY=THIRD_PARTY.md [-DCHECK=ON] "
                        "[-DCOMPILED_IN=<package>=<version>;...] -P Credits.cmake")
  endif()
  # The markdown names credits.json by its path from the folder THIRD_PARTY.md is in.
  get_filename_component(third_party_dir "${THIRD_PARTY}" ABSOLUTE)
  get_filename_component(third_party_dir "${third_party_dir}" DIRECTORY)
  get_filename_component(credits_abs "${CREDITS}" ABSOLUTE)
  file(RELATIVE_PATH credits_path "${third_party_dir}" "${credits_abs}")
  tallowick_third_party_markdown(markdown "${credits_abs}" "${credits_path}")
  if(CHECK)
    if(DEFINED COMPILED_IN)
      tallowick_check_compiled_in("${credits_abs}" "${COMPILED_IN}")
    endif()
    set(present "")
    if(EXISTS "${THIRD_PARTY}")
      file(READ "${THIRD_PARTY}" present)
    endif()
    if(NOT present STREQUAL markdown)
      message(FATAL_ERROR "${THIRD_PARTY} is not what ${CREDITS} makes; write it again with\n"
                          "  cmake -DCREDITS=${credits_path} -DTHIRD_PARTY=THIRD_PARTY.md -P cmake/Credits.cmake\n"
                          "in the source folder")
    endif()
    message(STATUS "${THIRD_PARTY} matches ${CREDITS}")
  else()
    file(WRITE "${THIRD_PARTY}" "${markdown}")
  endif()
endif()
