# SPDX-License-Identifier: MIT
# Renders the man page as plain UTF-8 text with CR LF line ends, the manual
# of the Windows archive, where there is no man, with its Windows sections:
#   cmake -D GROFF=... -D INPUT=Sorvane.1 -D OUTPUT=Sorvane.txt -P render_man_page.cmake
execute_process(COMMAND "${GROFF}" -man -rWI=1 -Tutf8 -P-cbou "${INPUT}"
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff failed on ${INPUT}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
