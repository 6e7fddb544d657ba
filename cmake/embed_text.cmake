# Embeds a text file in a C++ header as a raw string literal:
# cmake -DIN=FILE -DOUT=HEADER -DNAME=IDENTIFIER -P embed_text.cmake
file(READ "${IN}" text)
string(FIND "${text}" ")epsf_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the closing delimiter )epsf_text\"")
endif()
get_filename_component(name "${IN}" NAME)
set(header "// Generated from ${name} at build time; edit that file instead.\n")
string(APPEND header "static const char ${NAME}[] = R\"epsf_text(${text})epsf_text\";\n")
file(WRITE "${OUT}" "${header}")
