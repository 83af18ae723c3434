# Run by cmake --install: writes share/trawl/web/lighttpd.conf, the example
# configuration with the installed places of the page and the programs, now
# that the prefix is known (--prefix, or the package's /usr).
set(prefix "${CMAKE_INSTALL_PREFIX}")
# lighttpd would read a quote or a backslash in a path as the string's end.
if(prefix MATCHES "[\"\\]")
  message(FATAL_ERROR "lighttpd.conf cannot name the prefix ${prefix}")
endif()
file(READ "${TRAWL_SOURCE_DIR}/src/web/lighttpd.conf" body)
file(WRITE "${TRAWL_BINARY_DIR}/installed/lighttpd.conf"
"# The search page of this installation. Start it with the directory that
# holds the collection, stopwords.txt and docs/, and a port:
#   TRAWL_COLLECTION=DIR TRAWL_PORT=8080 lighttpd -D -f ${prefix}/${TRAWL_WEB_DIR}/lighttpd.conf
var.trawl_port = env.TRAWL_PORT
var.trawl_web = \"${prefix}/${TRAWL_WEB_DIR}\"
var.trawl_cgi_dir = \"${prefix}/${TRAWL_CGI_DIR}\"
var.trawl_collection = env.TRAWL_COLLECTION

${body}")
file(INSTALL "${TRAWL_BINARY_DIR}/installed/lighttpd.conf"
  DESTINATION "${prefix}/${TRAWL_WEB_DIR}")
