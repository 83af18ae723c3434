# Run by cpack after the install into its staging directory: what Debian's
# policy asks of a package's files beyond what cmake --install puts there,
# a manual page and a changelog compressed with gzip -9n.
file(GLOB staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr"
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr")
list(GET staged 0 usr)
execute_process(COMMAND gzip -9nf "${usr}/share/man/man1/Trawl.1"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND gzip -9nc "${CPACK_TRAWL_SOURCE_DIR}/packaging/changelog"
  OUTPUT_FILE "${usr}/share/doc/trawl/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
