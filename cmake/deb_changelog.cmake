# The Debian changelog made from CHANGELOG.md: each released version (not
# "Unreleased") becomes an entry of the source package, newest first, its items
# as "*" lines under a "[ Added ]"-style heading per kind, dated at noon UTC of
# its release day and signed by the packages' maintainer. Written compressed
# (gzip -9n), as Debian ships a native package's changelog.
function(zvk_write_deb_changelog changelog_md maintainer out_gz)
  file(STRINGS ${changelog_md} lines ENCODING UTF-8)
  set(text "")
  set(in_release OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "^## \\[([0-9.]+)\\] - ([0-9]+)-([0-9]+)-([0-9]+)")
      if(in_release)
        string(APPEND text "\n -- ${maintainer}  ${date}\n\n")
      endif()
      set(version ${CMAKE_MATCH_1})
      # The release day, not today: CMake formats only the current time, so the
      # weekday comes from a date computed by the shell tool every Debian has.
      execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4} 12:00:00"
                      OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      string(APPEND text "zvkinstrument (${version}) unstable; urgency=medium\n")
      set(in_release ON)
    elseif(line MATCHES "^## ")
      set(in_release OFF)
    elseif(in_release AND line MATCHES "^### (.*)")
      string(APPEND text "\n  [ ${CMAKE_MATCH_1} ]\n")
    elseif(in_release AND line MATCHES "^- (.*)")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(in_release AND line MATCHES "^  (.*)")
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    elseif(in_release AND NOT line STREQUAL "")
      string(APPEND text "\n  ${line}\n")
    endif()
  endforeach()
  if(in_release)
    string(APPEND text "\n -- ${maintainer}  ${date}\n")
  endif()
  if(text STREQUAL "")
    message(FATAL_ERROR "${changelog_md} has no released version")
  endif()
  get_filename_component(plain ${out_gz} NAME_WLE)
  get_filename_component(dir ${out_gz} DIRECTORY)
  file(WRITE ${dir}/${plain} "${text}")
  execute_process(COMMAND gzip -9nf ${plain} WORKING_DIRECTORY ${dir} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
