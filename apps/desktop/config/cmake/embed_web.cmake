# mirl_embed_web(<target> <folder> <function>)
# Compresses every file of <folder> into a static library <target> whose
# function <function>() returns the table. Every file of the folder is a
# dependency, so an edited web file rebuilds the table; the glob is re-checked
# at build time, so an added or removed file does too.
function(mirl_embed_web target folder function)
  file(GLOB_RECURSE web_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND embed_web "${folder}" "${out}" "${function}"
    DEPENDS embed_web ${web_files} ${ARGN}
    COMMENT "Embedding web files of ${folder}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC mirl-desktop-config)
  # The compressed streams are long string literals by design.
  set_source_files_properties("${out}" PROPERTIES COMPILE_OPTIONS "-Wno-overlength-strings")
endfunction()
