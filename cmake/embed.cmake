# Embeds files into the binary as byte arrays, generated at build time.
set(QOR_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

# qor_embed(<out.cpp> <symbol> <file>) defines `std::string_view <symbol>()` in namespace qor::assets.
function(qor_embed out symbol file)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol} -P ${QOR_EMBED_SCRIPT}
    DEPENDS ${file} ${QOR_EMBED_SCRIPT}
    VERBATIM)
endfunction()
