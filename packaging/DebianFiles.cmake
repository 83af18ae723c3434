# Run by cpack after the install into its staging directory: what Debian's
# policy asks of a package's files beyond what cmake --install puts there,
# the manual pages and a changelog compressed with gzip -9n.
file(GLOB staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr"
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr")
list(GET staged 0 usr)
file(GLOB pages "${usr}/share/man/man1/*.1")
execute_process(COMMAND gzip -9nf ${pages} COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND gzip -9nc "${CPACK_TRAWL_SOURCE_DIR}/packaging/changelog"
  OUTPUT_FILE "${usr}/share/doc/trawl/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
