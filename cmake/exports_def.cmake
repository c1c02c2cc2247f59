# Writes the module definition files of the Windows DLL from the public header, so
# the exports are listed in one place:
# - `dll_def` links the DLL. On 32-bit Windows hosts import the stdcall-decorated
#   names: an underscore, the name, "@" and the argument bytes (8 per double, 4 for
#   the rest). On 64-bit Windows there is one calling convention and the names are
#   plain.
# - `import_def` makes the import libraries (GNU and LLVM dlltool read it alike). On
#   32-bit Windows a host compiled against the header refers to `_name@N`, which
#   must import the DLL's export `_name@N` by that exact name. The `_name@N` line
#   makes the import itself (the tools add an underscore to the symbol and take it
#   off the imported name again); the `name@N == _name@N` line gives it the symbol
#   the host uses.
# - `msvc_def` makes zvkInstrument.lib on 32-bit Windows: the plain `name@N` lines,
#   whose imports cmake/msvc_import_names.py then makes take the DLL's `_name@N`.
function(zvk_write_exports_defs header dll_def import_def msvc_def)
  file(READ ${header} text)
  string(REGEX MATCHALL "ZVK_EXPORT int ZVKAPI [A-Za-z_0-9]+\\([^)]*\\)" decls "${text}")
  set(exports "")
  set(imports "")
  set(msvc "")
  foreach(decl IN LISTS decls)
    string(REGEX REPLACE "ZVK_EXPORT int ZVKAPI ([A-Za-z_0-9]+)\\(.*" "\\1" name "${decl}")
    if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
      string(APPEND exports "  ${name}\n")
      continue()
    endif()
    string(REGEX REPLACE ".*\\((.*)\\)" "\\1" params "${decl}")
    set(bytes 0)
    if(NOT params STREQUAL "void")
      string(REPLACE "," ";" params "${params}")
      foreach(param IN LISTS params)
        if(param MATCHES "double" AND NOT param MATCHES "\\*")
          math(EXPR bytes "${bytes} + 8")
        else()
          math(EXPR bytes "${bytes} + 4")
        endif()
      endforeach()
    endif()
    string(APPEND exports "  _${name}@${bytes} = ${name}@${bytes}\n")
    string(APPEND imports "  _${name}@${bytes}\n  ${name}@${bytes} == _${name}@${bytes}\n")
    string(APPEND msvc "  ${name}@${bytes}\n")
  endforeach()
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(imports "${exports}")
  endif()
  file(GENERATE OUTPUT ${dll_def} CONTENT "LIBRARY zvkInstrument.dll\nEXPORTS\n${exports}")
  file(GENERATE OUTPUT ${import_def} CONTENT "LIBRARY zvkInstrument.dll\nEXPORTS\n${imports}")
  file(GENERATE OUTPUT ${msvc_def} CONTENT "LIBRARY zvkInstrument.dll\nEXPORTS\n${msvc}")
endfunction()
