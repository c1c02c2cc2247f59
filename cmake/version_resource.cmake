# Gives a Windows DLL its version resource (cmake/version.rc.in): the project's
# version as file and product version, the product name, the description given and
# the copyright.
function(zvk_add_version_resource target name description)
  set(zvk_rc_name ${name})
  set(zvk_rc_description ${description})
  set(rc ${CMAKE_BINARY_DIR}/${name}.version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
